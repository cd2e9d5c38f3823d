/*
 * Builds encrypted application packages for crash tests, copies folder trees with their modes and
 * times, and runs programs either directly or through a long-lived run server. The package
 * builders describe their files in a QVX.XML and hand everything to one zip helper, which goes
 * through a temporary file. CrashRunServer keeps one child process: requests go down its standard
 * input as lines, and answers come back on its standard output, matched by id. In both batch
 * runners, results stand in the order of the requests, with -1 for a run that gave no normal exit
 * code.
 */
#include "support/crashwalk/crashwalk.h"

namespace tavro::crashwalk {

// For ref "12" this gives the package name 12_APP.QVX and a form AF12FORM.PDF. The AF prefix
// matters: packageBytes tells the form from the plans by it.
Application makeApplication(const QString& ref, bool withPlan)
{
    Application a;
    a.ref = ref;
    a.packageName = ref + QStringLiteral("_APP.QVX");
    const QString form = QStringLiteral("AF") + ref + QStringLiteral("FORM.PDF");
    a.files.insert(form, QByteArray("%PDF-1.4 form of ") + ref.toLatin1());
    if (withPlan)
        a.files.insert(QStringLiteral("PLAN1.PDF"), QByteArray("%PDF-1.4 plan of ") + ref.toLatin1());
    return a;
}

// Writes the archive to a fixed name in the folder, reads it back and deletes it, so calls sharing
// a folder must not overlap. An empty result means the archive could not be written or read.
QByteArray zipBytes(const QList<platform::ZipEntry>& entries, const QString& folder)
{
    const QString path = folder + QStringLiteral("/.package");
    if (!platform::writeZip(path, entries, intake::packagePassword().toUtf8()))
        return {};
    QFile f(path);
    const QByteArray bytes = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    QFile::remove(path);
    return bytes;
}

QByteArray packageBytes(const Application& a, const QString& folder)
{
    QString documents;
    for (auto it = a.files.cbegin(); it != a.files.cend(); ++it) {
        // The form gets DocNo F and no SheetNo. Any other file takes the part of its name before
        // the first dot, so PLAN1.PDF becomes DocNo PLAN1 with SheetNo 01.
        const bool form = it.key().startsWith(QLatin1String("AF"));
        documents += QStringLiteral("<PhysicalDocuments><FileName>%1</FileName><DocNo>%2</DocNo>%3</PhysicalDocuments>")
                         .arg(it.key(), form ? QStringLiteral("F") : it.key().section(QLatin1Char('.'), 0, 0),
                              form ? QString() : QStringLiteral("<SheetNo>01</SheetNo>"));
    }
    QList<platform::ZipEntry> entries;
    entries << platform::ZipEntry{QStringLiteral("QVX.XML"),
                                  QStringLiteral("<BuildingApplication><ApplicationDetails><SITE>1 High St</SITE>"
                                                 "<EMAIL>agent@plans.example</EMAIL></ApplicationDetails>"
                                                 "<APP_FORENAME>Ann</APP_FORENAME><APP_SURNAME>Lee</APP_SURNAME>%1"
                                                 "</BuildingApplication>")
                                      .arg(documents)
                                      .toUtf8()};
    for (auto it = a.files.cbegin(); it != a.files.cend(); ++it)
        entries << platform::ZipEntry{it.key(), it.value()};
    return zipBytes(entries, folder);
}

// Unlike packageBytes, this leaves the application details empty and treats each file as a
// numbered sheet. RevNo is left out altogether when the revision is empty, rather than written as
// an empty element.
QByteArray documentsPackageBytes(const QMap<QString, QByteArray>& files, const QString& folder, const QString& revision)
{
    QString xml = QStringLiteral("<BuildingApplication><ApplicationDetails/>");
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        xml += QStringLiteral("<PhysicalDocuments><FileName>%1</FileName><DocNo>%2</DocNo><SheetNo>01</SheetNo>%3"
                              "</PhysicalDocuments>")
                   .arg(it.key(), it.key().section(QLatin1Char('.'), 0, 0),
                        revision.isEmpty() ? QString()
                                           : QStringLiteral("<RevNo>") + revision + QStringLiteral("</RevNo>"));
    QList<platform::ZipEntry> entries{
        {QStringLiteral("QVX.XML"), (xml + QStringLiteral("</BuildingApplication>")).toUtf8()}};
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        entries << platform::ZipEntry{it.key(), it.value()};
    return zipBytes(entries, folder);
}

// Creates missing parent folders and replaces an existing file. A short write counts as failure.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// A file that is missing or unreadable gives the same empty result as an empty one.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Returns the exit code, or -1 when the program crashed or did not finish within waitMs. Standard
// error is merged into the output, which may be null if the caller doesn't want it.
int run(const QString& program, const QStringList& args, const QProcessEnvironment& env, QByteArray* output, int waitMs)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(waitMs)) {
        p.kill();
        // The second wait reaps the killed child and collects what it had printed before the
        // output is read.
        p.waitForFinished();
        if (output)
            *output = p.readAll() + "\n<time limit>";
        return -1;
    }
    if (output)
        *output = p.readAll();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// Copies one entry, calling itself for folders, and returns an empty string on success or "path:
// reason" for the first failure. The target must not exist yet: mkdir, symlink, mknod and O_EXCL
// all refuse an existing name. A failed copy leaves behind what was already made.
std::string copyTree(const std::string& from, const std::string& to)
{
    struct stat st {};
    // lstat does not follow links, so a symbolic link is copied as a link and not as what it
    // points to.
    if (::lstat(from.c_str(), &st) != 0)
        return from + ": " + std::strerror(errno);
    // Taken before anything is read, since reading the source can move its access time.
    const timespec times[2] = {st.st_atim, st.st_mtim};
    if (S_ISLNK(st.st_mode)) {
        // readlink adds no terminating zero and returns the length, so the target is cut to n
        // characters below.
        std::string target(size_t(st.st_size) + 1, '\0');
        const ssize_t n = ::readlink(from.c_str(), target.data(), target.size());
        if (n < 0 || ::symlink(target.substr(0, size_t(n)).c_str(), to.c_str()) != 0)
            return to + ": " + std::strerror(errno);
        ::utimensat(AT_FDCWD, to.c_str(), times, AT_SYMLINK_NOFOLLOW);
        return {};
    }
    if (S_ISDIR(st.st_mode)) {
        // Owner-only write access at first lets entries be created even when the source folder is
        // read-only, such as 0555; the real mode follows at the end.
        if (::mkdir(to.c_str(), 0700) != 0)
            return to + ": " + std::strerror(errno);
        DIR* dir = ::opendir(from.c_str());
        if (!dir)
            return from + ": " + std::strerror(errno);
        std::string failure;
        while (const dirent* e = ::readdir(dir)) {
            const std::string name = e->d_name;
            if (name == "." || name == "..")
                continue;
            failure = copyTree(from + '/' + name, to + '/' + name);
            if (!failure.empty())
                break;
        }
        ::closedir(dir);
        // The folder's own mode and times last, once its entries are in.
        if (failure.empty()
            && (::chmod(to.c_str(), st.st_mode & 07777) != 0 || ::utimensat(AT_FDCWD, to.c_str(), times, 0) != 0))
            failure = to + ": " + std::strerror(errno);
        return failure;
    }
    if (!S_ISREG(st.st_mode)) {
        // A socket or pipe a run left (its lock or single-instance socket): made anew, as cp -a does.
        if (::mknod(to.c_str(), st.st_mode, st.st_rdev) != 0 || ::utimensat(AT_FDCWD, to.c_str(), times, 0) != 0)
            return to + ": " + std::strerror(errno);
        return {};
    }
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return from + ": " + std::strerror(errno);
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) {
        // The message is built before close, which could overwrite errno.
        const std::string failure = to + ": " + std::strerror(errno);
        ::close(in);
        return failure;
    }
    std::string failure;
    for (off_t left = st.st_size; left > 0 && failure.empty();) {
        // The null offsets make the kernel advance both file positions, so each pass continues
        // where the last one stopped. It may copy less than asked, hence the loop over what is
        // left.
        ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, size_t(left), 0);
        // These errors mean the kernel or file system can't do the copy itself, so this pass goes
        // through a buffer instead. A file of 150000 bytes then takes passes of 65536, 65536 and
        // 18928.
        if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)) {
            char buffer[65536];
            n = ::read(in, buffer, sizeof buffer);
            if (n > 0 && ::write(out, buffer, size_t(n)) != n)
                n = -1;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // Zero bytes with some still left means the source shrank after lstat.
        if (n <= 0)
            failure = to + (n < 0 ? ": " + std::string(std::strerror(errno)) : std::string(": the source ended early"));
        else
            left -= n;
    }
    // Times are set after the last write, because writing would change them again. The mask keeps
    // only permission bits: 0100644 becomes 0644.
    if (failure.empty() && (::fchmod(out, st.st_mode & 07777) != 0 || ::futimens(out, times) != 0))
        failure = to + ": " + std::strerror(errno);
    ::close(in);
    // Some file systems report a write error only on close, so its result counts too, unless an
    // earlier failure is already held.
    if (::close(out) != 0 && failure.empty())
        failure = to + ": " + std::strerror(errno);
    return failure;
}

// Copies each pair in its own thread, so no target may lie within another pair's trees. Every copy
// is waited for even after one fails, and the failures come back in the order of the pairs; an
// empty list means success.
QStringList copyTrees(const QList<std::pair<QString, QString>>& pairs)
{
    std::vector<std::future<std::string>> copies;
    for (const auto& [from, to] : pairs)
        copies.push_back(std::async(std::launch::async, copyTree, QFile::encodeName(from).toStdString(),
                                    QFile::encodeName(to).toStdString()));
    QStringList failures;
    for (auto& c : copies)
        if (const std::string failure = c.get(); !failure.empty())
            failures << QString::fromStdString(failure);
    return failures;
}

// Looked up once and kept for the life of the process. The tool turns fsync and similar calls into
// no-ops; the path is empty where it is not installed, and callers then start the program
// directly.
const QString& noSyncWrapper()
{
    static const QString wrapper = QStandardPaths::findExecutable(QStringLiteral("eatmydata"));
    return wrapper;
}

// Starts all commands before waiting for any, so they run side by side. The time limit is counted
// from when a command's turn to be waited for comes, so later ones can have run longer than 120
// seconds.
QList<std::pair<int, QByteArray>> runAll(const QList<std::tuple<QString, QStringList, QProcessEnvironment>>& commands,
                                         bool noSync)
{
    std::vector<std::unique_ptr<QProcess>> processes;
    for (const auto& [program, args, env] : commands) {
        // QProcess can be neither copied nor moved, so the vector holds pointers.
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(env);
        p->setProcessChannelMode(QProcess::MergedChannels);
        if (!noSync || noSyncWrapper().isEmpty())
            p->start(program, args);
        else
            p->start(noSyncWrapper(), QStringList{program} + args);
        processes.push_back(std::move(p));
    }
    QList<std::pair<int, QByteArray>> results;
    for (auto& p : processes) {
        if (!p->waitForFinished(120000)) {
            p->kill();
            p->waitForFinished();
            results.append({-1, p->readAll() + "\n<time limit>"});
            continue;
        }
        results.append({p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -1, p->readAll()});
    }
    return results;
}

// Drops a TAVRO_FAULT_AT inherited from the caller, so that a run gets one only if it is added
// afterwards. LD_BIND_NOW makes the dynamic linker resolve all symbols at startup instead of at
// first call.
QProcessEnvironment CrashRunServer::environment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("TAVRO_FAULT_AT"));
    env.insert(QStringLiteral("LD_BIND_NOW"), QStringLiteral("1"));
    return env;
}

CrashRunServer::CrashRunServer(const QStringList& options, const QProcessEnvironment& env)
{
    m_process.setProcessEnvironment(env);
    // Standard output stays readable for answer lines, while the server's errors go straight to
    // this process's own standard error.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const QStringList args = QStringList{QStringLiteral("serve")} + options;
    if (noSyncWrapper().isEmpty())
        m_process.start(QStringLiteral(TAVRO_CRASHRUN), args);
    else
        m_process.start(noSyncWrapper(), QStringList{QStringLiteral(TAVRO_CRASHRUN)} + args);
    m_process.waitForStarted(30000);
}

CrashRunServer::~CrashRunServer()
{
    // Its input closed, the server kills what still runs and ends.
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(30000)) {
        m_process.kill();
        m_process.waitForFinished(10000);
    }
}

qint64 CrashRunServer::processId() const { return m_process.processId(); }

// Sends one line of tab-separated fields: id, mode, output path, then each variable as name=value.
// Percent-encoding keeps tabs and line breaks inside a value from splitting the line: a tab
// travels as %09.
bool CrashRunServer::send(const QString& id, const QString& mode, const QProcessEnvironment& env, const QString& output)
{
    if (m_process.state() != QProcess::Running)
        return false;
    QByteArray line = id.toUtf8().toPercentEncoding() + '\t' + mode.toUtf8().toPercentEncoding() + '\t'
                      + QFile::encodeName(output).toPercentEncoding();
    for (const QString& name : env.keys())
        line += '\t' + (name + QLatin1Char('=') + env.value(name)).toLocal8Bit().toPercentEncoding();
    line += '\n';
    return m_process.write(line) == line.size() && m_process.waitForBytesWritten(30000);
}

// Reads one answer line, an id and a status parted by a space: "7 0" gives id 7 with status 0.
// Nothing is returned on timeout, a stopped server or a malformed line.
std::optional<std::pair<QString, int>> CrashRunServer::next(QDeadlineTimer wait)
{
    // Buffered lines are tried first, so answers already received are still delivered after the
    // server has ended.
    while (!m_process.canReadLine())
        if (m_process.state() != QProcess::Running || !m_process.waitForReadyRead(int(wait.remainingTime())))
            return std::nullopt;
    const QList<QByteArray> fields = m_process.readLine().trimmed().split(' ');
    bool ok = false;
    const int status = fields.value(1).toInt(&ok);
    if (fields.size() != 2 || !ok)
        return std::nullopt;
    return std::pair{QString::fromUtf8(fields.first()), status};
}

QList<std::pair<int, QByteArray>> CrashRunServer::runs(const QList<std::pair<QString, QProcessEnvironment>>& requests,
                                                       const QString& folder)
{
    // Each slot starts as "not started", so a request that send refuses needs no further handling.
    QList<std::pair<int, QByteArray>> results(requests.size(), {-1, QByteArray("<not started by the run server>")});
    QMap<QString, std::pair<qsizetype, QString>> waiting;  // id -> index, output file
    QDir().mkpath(folder);
    for (qsizetype i = 0; i < requests.size(); ++i) {
        // The counter goes on across calls: after a batch of three, the next begins at 4. A late
        // answer to an earlier batch therefore matches no waiting id and is skipped below.
        const QString id = QString::number(++m_runs);
        const QString output = folder + QStringLiteral("/run-") + id;
        if (send(id, requests.at(i).first, requests.at(i).second, output))
            waiting.insert(id, {i, output});
    }
    // The server holds each run to its time limit; this only guards against a server gone.
    const QDeadlineTimer deadline(180000);
    while (!waiting.isEmpty()) {
        const auto answer = next(deadline);
        if (!answer)
            break;
        const auto it = waiting.constFind(answer->first);
        if (it == waiting.cend())
            continue;
        results[it->first] = {answer->second, readFile(it->second)};
        QFile::remove(it->second);
        waiting.erase(it);
    }
    // Reached with entries only when the answers stopped early. Whatever output these runs left is
    // still reported, and their files stay in the folder.
    for (const auto& [index, output] : std::as_const(waiting))
        results[index] = {-1, readFile(output) + "\n<no answer from the run server>"};
    return results;
}

}  // namespace tavro::crashwalk
