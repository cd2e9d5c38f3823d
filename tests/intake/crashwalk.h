#pragma once
// The crash walk of the intake: sample installations laid out once and copied back before each
// run, a scheduled check in a child process (tavro-crashrun, forked by its server) ended at its
// N-th fault point, clean checks after it, and what the installation then holds. Shared by the
// crash tests.
#include "intake/packageref.h"
#include "mail/mailsession.h"
#include "platform/db.h"
#include "platform/faultpoints.h"
#include "platform/mailstore.h"
#include "platform/settingsfile.h"
#include "platform/zipwriter.h"
#include "support/printtext.h"
#include "support/testsupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QSqlRecord>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <future>
#include <sys/stat.h>
#include <unistd.h>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <ostream>
#include <tuple>
#include <utility>
#include <vector>

using namespace tavro;

namespace {

// One application as its sender made it.
struct Application {
    QString ref;  // {NL-0001}
    QString packageName;  // {NL-0001}_APP.QVX
    QMap<QString, QByteArray> files;  // name in the package -> content (QVX.XML not included)
};

inline Application makeApplication(const QString& ref, bool withPlan = true)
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

// The bytes of a package holding the entries, with the package password.
inline QByteArray zipBytes(const QList<platform::ZipEntry>& entries, const QString& folder)
{
    const QString path = folder + QStringLiteral("/.package");
    if (!platform::writeZip(path, entries, intake::packagePassword().toUtf8()))
        return {};
    QFile f(path);
    const QByteArray bytes = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    QFile::remove(path);
    return bytes;
}

inline QByteArray packageBytes(const Application& a, const QString& folder)
{
    QString documents;
    for (auto it = a.files.cbegin(); it != a.files.cend(); ++it) {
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

// A package of further documents: its description lists each file under the number of its name,
// sheet 01, at the revision given (none: the first).
inline QByteArray documentsPackageBytes(const QMap<QString, QByteArray>& files, const QString& folder, const QString& revision = {})
{
    QString xml = QStringLiteral("<BuildingApplication><ApplicationDetails/>");
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        xml += QStringLiteral("<PhysicalDocuments><FileName>%1</FileName><DocNo>%2</DocNo><SheetNo>01</SheetNo>%3"
                              "</PhysicalDocuments>")
                   .arg(it.key(), it.key().section(QLatin1Char('.'), 0, 0),
                        revision.isEmpty() ? QString() : QStringLiteral("<RevNo>") + revision + QStringLiteral("</RevNo>"));
    QList<platform::ZipEntry> entries{{QStringLiteral("QVX.XML"), (xml + QStringLiteral("</BuildingApplication>")).toUtf8()}};
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        entries << platform::ZipEntry{it.key(), it.value()};
    return zipBytes(entries, folder);
}

inline bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

inline QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline int run(const QString& program, const QStringList& args, const QProcessEnvironment& env, QByteArray* output = nullptr,
        int waitMs = 120000)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(waitMs)) {
        p.kill();
        p.waitForFinished();
        if (output)
            *output = p.readAll() + "\n<time limit>";
        return -1;
    }
    if (output)
        *output = p.readAll();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// Copies the folder `from` to `to` (which must not exist) as `cp -a` does: every file, folder and
// link with its mode and times, in this process: starting cp for each slot at every walk point
// cost more than the copying itself. Answers why it failed ("" when it did not).
inline std::string copyTree(const std::string& from, const std::string& to)
{
    struct stat st{};
    if (::lstat(from.c_str(), &st) != 0)
        return from + ": " + std::strerror(errno);
    const timespec times[2] = {st.st_atim, st.st_mtim};
    if (S_ISLNK(st.st_mode)) {
        std::string target(size_t(st.st_size) + 1, '\0');
        const ssize_t n = ::readlink(from.c_str(), target.data(), target.size());
        if (n < 0 || ::symlink(target.substr(0, size_t(n)).c_str(), to.c_str()) != 0)
            return to + ": " + std::strerror(errno);
        ::utimensat(AT_FDCWD, to.c_str(), times, AT_SYMLINK_NOFOLLOW);
        return {};
    }
    if (S_ISDIR(st.st_mode)) {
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
        if (failure.empty() && (::chmod(to.c_str(), st.st_mode & 07777) != 0 || ::utimensat(AT_FDCWD, to.c_str(), times, 0) != 0))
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
        const std::string failure = to + ": " + std::strerror(errno);
        ::close(in);
        return failure;
    }
    std::string failure;
    for (off_t left = st.st_size; left > 0 && failure.empty();) {
        ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, size_t(left), 0);
        if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)) {
            char buffer[65536];
            n = ::read(in, buffer, sizeof buffer);
            if (n > 0 && ::write(out, buffer, size_t(n)) != n)
                n = -1;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            failure = to + (n < 0 ? ": " + std::string(std::strerror(errno)) : std::string(": the source ended early"));
        else
            left -= n;
    }
    if (failure.empty() && (::fchmod(out, st.st_mode & 07777) != 0 || ::futimens(out, times) != 0))
        failure = to + ": " + std::strerror(errno);
    ::close(in);
    if (::close(out) != 0 && failure.empty())
        failure = to + ": " + std::strerror(errno);
    return failure;
}

// Copies each (from, to) pair side by side; the failures found, one line each.
inline QStringList copyTrees(const QList<std::pair<QString, QString>>& pairs)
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

struct ChildRun {
    int status = -1;
    QByteArray output;
    qint64 points = -1;  // "points N" of a run that was not ended by the seam
    bool faulted() const { return status == platform::kFaultExitStatus; }
};

// One installation the runs start from; several run side by side, each with its own N.
struct Slot {
    int index = 0;
    QString live, pristine, inst, inbound;
    QString store;  // the submissions mailbox's mail store
    QString templateDb, runDb;  // PostgreSQL
    platform::PgParams runParams;
    QMap<QString, QString> installEnv;  // from the installation's tavro.env
};

// The children's fsync calls answer at once when eatmydata is installed: a child ended by the
// fault seam leaves its writes in the page cache, so what the next run and the judge read is the
// same, and the walk no longer waits on the disk at every commit (the syncs themselves are
// tested in-process). Without it the children run as they are, only slower.
inline const QString& noSyncWrapper()
{
    static const QString wrapper = QStandardPaths::findExecutable(QStringLiteral("eatmydata"));
    return wrapper;
}

// Runs the processes side by side and waits for each; `noSync`: under the wrapper above.
inline QList<std::pair<int, QByteArray>> runAll(const QList<std::tuple<QString, QStringList, QProcessEnvironment>>& commands,
                                                bool noSync = true)
{
    std::vector<std::unique_ptr<QProcess>> processes;
    for (const auto& [program, args, env] : commands) {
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

// The runs of tavro-crashrun forked by one `tavro-crashrun serve` started once per test (under
// the wrapper above, as the runs themselves were), so that the walk pays the start of a process
// (exec, the dynamic loader, the SQL driver plugins) once and not at every run. Each run answers
// as the program started on its own would: its exit status and what it wrote.
class CrashRunServer {
public:
    // The server's own environment: bound at its start, as every run would bind on its way.
    static QProcessEnvironment environment()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("TAVRO_FAULT_AT"));
        env.insert(QStringLiteral("LD_BIND_NOW"), QStringLiteral("1"));
        return env;
    }

    explicit CrashRunServer(const QStringList& options = {}, const QProcessEnvironment& env = environment())
    {
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const QStringList args = QStringList{QStringLiteral("serve")} + options;
        if (noSyncWrapper().isEmpty())
            m_process.start(QStringLiteral(TAVRO_CRASHRUN), args);
        else
            m_process.start(noSyncWrapper(), QStringList{QStringLiteral(TAVRO_CRASHRUN)} + args);
        m_process.waitForStarted(30000);
    }
    ~CrashRunServer()
    {
        // Its input closed, the server kills what still runs and ends.
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(30000)) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }
    CrashRunServer(const CrashRunServer&) = delete;
    CrashRunServer& operator=(const CrashRunServer&) = delete;

    qint64 processId() const { return m_process.processId(); }

    // Starts a run: `env` is its whole environment, its stdout and stderr go to `output`.
    bool send(const QString& id, const QString& mode, const QProcessEnvironment& env, const QString& output)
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

    // The next run that ended: its id and exit status (-1: ended by a signal or the time limit);
    // nothing when none ended within the wait.
    std::optional<std::pair<QString, int>> next(QDeadlineTimer wait)
    {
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

    // The runs side by side (mode, environment), their outputs in `folder`: answers each (status,
    // output) in the order given, as runAll does for programs started on their own.
    QList<std::pair<int, QByteArray>> runs(const QList<std::pair<QString, QProcessEnvironment>>& requests, const QString& folder)
    {
        QList<std::pair<int, QByteArray>> results(requests.size(), {-1, QByteArray("<not started by the run server>")});
        QMap<QString, std::pair<qsizetype, QString>> waiting;  // id -> index, output file
        QDir().mkpath(folder);
        for (qsizetype i = 0; i < requests.size(); ++i) {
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
        for (const auto& [index, output] : std::as_const(waiting))
            results[index] = {-1, readFile(output) + "\n<no answer from the run server>"};
        return results;
    }

private:
    QProcess m_process;
    qint64 m_runs = 0;
};

class NeverLose : public test::BackendTest {
protected:
    static constexpr int kSlots = 3;

    void SetUp() override
    {
        BackendTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        m_pg = GetParam() == platform::DbKind::Postgres;
        QList<std::tuple<QString, QStringList, QProcessEnvironment>> makes;
        for (int i = 0; i < kSlots; ++i) {
            Slot s;
            s.index = i;
            s.live = m_root.path() + QStringLiteral("/live%1").arg(i);
            s.pristine = m_root.path() + QStringLiteral("/pristine%1").arg(i);
            s.inst = s.live + QStringLiteral("/inst");
            s.inbound = s.inst + QStringLiteral("/central/QVX/QVXInbound");
            s.store = s.inst + QStringLiteral("/mail/Submissions");
            QStringList makeArgs{s.inst, QStringLiteral("--no-application")};
            if (m_pg) {
                const QString id = QStringLiteral("nl_%1_%2").arg(QCoreApplication::applicationPid()).arg(i);
                s.templateDb = id + QStringLiteral("_t");
                s.runDb = id + QStringLiteral("_r");
                ignoreOutcome(db().exec(QStringLiteral("DROP DATABASE IF EXISTS ") + s.templateDb + QStringLiteral(" WITH (FORCE)")));
                ASSERT_TRUE(db().exec(QStringLiteral("CREATE DATABASE ") + s.templateDb)) << db().lastError().text.toStdString();
                platform::PgParams params = testDb().params();
                params.schema.clear();
                params.database = s.templateDb;
                makeArgs << QStringLiteral("--server") << params.toConnectionText();
                s.runParams = params;
                s.runParams.database = s.runDb;
            }
            m_slots << s;
            makes.append({QStringLiteral(TAVRO_MAKE_SAMPLE), makeArgs, baseEnv(s)});
        }
        const auto made = runAll(makes);
        for (const auto& [status, output] : made)
            ASSERT_EQ(status, 0) << output.toStdString();

        for (Slot& s : m_slots) {
            {
                platform::Db server = serverDb(s, s.templateDb);
                ASSERT_TRUE(server.open()) << server.lastError().text.toStdString();
                prepareServer(server, s);
                server.remove();
                if (HasFatalFailure())
                    return;
            }
            if (m_pg) {
                // The installation reaches the database made afresh for each run.
                const QString provider = s.inst + QStringLiteral("/user/Provider.Cfg");
                QByteArray text = readFile(provider);
                ASSERT_TRUE(text.contains(s.templateDb.toLatin1()));
                text.replace(s.templateDb.toLatin1(), s.runDb.toLatin1());
                ASSERT_TRUE(writeFile(provider, text));
            }
            for (const char* sub : {"xdg/config", "xdg/data", "xdg/run"})
                ASSERT_TRUE(QDir().mkpath(s.live + QLatin1Char('/') + QLatin1String(sub)));
            QFile::setPermissions(s.live + QStringLiteral("/xdg/run"),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            for (const QByteArray& line : readFile(s.inst + QStringLiteral("/tavro.env")).split('\n')) {
                const qsizetype eq = line.indexOf('=');
                if (eq <= 0)
                    continue;
                QByteArray value = line.mid(eq + 1);
                if (value.startsWith('\''))
                    value = value.mid(1, value.size() - 2);
                s.installEnv.insert(QString::fromLatin1(line.left(eq)), QString::fromLocal8Bit(value));
            }
        }
    }

    void TearDown() override
    {
        m_runServer.reset();  // no run outlives the test
        for (const Slot& s : m_slots)
            closeLooks(s);
        if (m_pg) {
            for (const Slot& s : m_slots) {
                if (s.templateDb.isEmpty())
                    continue;
                ignoreOutcome(db().exec(QStringLiteral("DROP DATABASE IF EXISTS ") + s.runDb + QStringLiteral(" WITH (FORCE)")));
                ignoreOutcome(db().exec(QStringLiteral("DROP DATABASE IF EXISTS ") + s.templateDb + QStringLiteral(" WITH (FORCE)")));
            }
        }
        BackendTest::TearDown();
    }

    // The server settings of the sample installation the walk starts from.
    virtual void prepareServer(platform::Db& server, const Slot&)
    {
        // Packages are deleted once registered, as installations run.
        ASSERT_TRUE(server.exec(QStringLiteral("UPDATE %1 SET %2 = ?")
                                    .arg(server.quoteName(serverTable(QStringLiteral("GENERALSETTINGS"))),
                                         server.quoteName(QStringLiteral("AUTOTEMPDELETE"))),
                                {platform::Db::toDbBool(true)}))
            << server.lastError().text.toStdString();
    }

    static QProcessEnvironment baseEnv(const Slot& s)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), s.live + QStringLiteral("/xdg/config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), s.live + QStringLiteral("/xdg/data"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), s.live + QStringLiteral("/xdg/run"));
        env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.remove(QStringLiteral("TAVRO_FAULT_AT"));
        return env;
    }

    // Keeps each live installation as it stands as the start of every run.
    void keepAsPristine()
    {
        QList<std::pair<QString, QString>> copies;
        for (const Slot& s : m_slots)
            copies.append({s.live, s.pristine});
        const QStringList failures = copyTrees(copies);
        ASSERT_TRUE(failures.isEmpty()) << failures.join(QLatin1Char('\n')).toStdString();
    }

    void restorePristine(const Slot& s) { restoreSlots({s}); }

    // What makes a database as a copy of the source: its files copied (the server checkpoints),
    // which under load costs the server less than the default, the whole source written into the
    // write-ahead log.
    static QString copyOf(const QString& source)
    {
        return QStringLiteral(" TEMPLATE ") + source + QStringLiteral(" STRATEGY FILE_COPY");
    }

    // The slots' folders are copied back side by side; their databases, on PostgreSQL, made
    // afresh one after the other on the test's own connection.
    void restoreSlots(const QList<Slot>& slots)
    {
        QList<std::pair<QString, QString>> copies;
        for (const Slot& s : slots) {
            closeLooks(s);
            ASSERT_TRUE(QDir(s.live).removeRecursively());
            copies.append({s.pristine, s.live});
        }
        const QStringList failures = copyTrees(copies);
        ASSERT_TRUE(failures.isEmpty()) << failures.join(QLatin1Char('\n')).toStdString();
        if (!m_pg)
            return;
        for (const Slot& s : slots) {
            ASSERT_TRUE(db().exec(QStringLiteral("DROP DATABASE IF EXISTS ") + s.runDb + QStringLiteral(" WITH (FORCE)")))
                << db().lastError().text.toStdString();
            ASSERT_TRUE(db().exec(QStringLiteral("CREATE DATABASE ") + s.runDb + copyOf(s.templateDb)))
                << db().lastError().text.toStdString();
        }
    }

    // Runs of tavro-crashrun side by side (mode, whole environment), forked by the test's server.
    QList<std::pair<int, QByteArray>> crashRuns(const QList<std::pair<QString, QProcessEnvironment>>& requests)
    {
        if (!m_runServer)
            m_runServer = std::make_unique<CrashRunServer>();
        return m_runServer->runs(requests, m_root.path() + QStringLiteral("/runs"));
    }

    // The child in each slot side by side (in the first `count` slots when given); faultAt[i]
    // arms slot i (0: a clean run).
    QList<ChildRun> children(const QString& mode, const QList<qint64>& faultAt, qsizetype count = -1)
    {
        QList<std::pair<QString, QProcessEnvironment>> requests;
        for (int i = 0; i < (count < 0 ? m_slots.size() : std::min(count, m_slots.size())); ++i) {
            QProcessEnvironment env = baseEnv(m_slots.at(i));
            for (auto it = m_slots.at(i).installEnv.cbegin(); it != m_slots.at(i).installEnv.cend(); ++it)
                env.insert(it.key(), it.value());
            if (faultAt.value(i) > 0)
                env.insert(QStringLiteral("TAVRO_FAULT_AT"), QString::number(faultAt.value(i)));
            requests.append({mode, env});
        }
        QList<ChildRun> outcomes;
        static const QRegularExpression points(QStringLiteral("^points (\\d+)$"), QRegularExpression::MultilineOption);
        for (const auto& [status, output] : crashRuns(requests)) {
            ChildRun o;
            o.status = status;
            o.output = output;
            const QRegularExpressionMatch m = points.match(QString::fromLocal8Bit(output));
            if (m.hasMatch())
                o.points = m.captured(1).toLongLong();
            outcomes << o;
        }
        return outcomes;
    }

    // Puts every package of FAILED back into the inbound folder, as an operator does once the
    // cause is mended; one whose name waits in the inbound folder already stays where it is.
    static void putBackFailed(const Slot& slot)
    {
        const QString failed = slot.inbound + QStringLiteral("/FAILED/");
        for (const QString& name : QDir(failed).entryList(QDir::Files)) {
            if (name.endsWith(QLatin1String(".reason.txt")) || name.endsWith(QLatin1String(".log.txt")))
                continue;
            // A second failure of one name was kept as "<name>.2": it goes back under its own name.
            const qsizetype end = name.lastIndexOf(QLatin1String(".QVX"), -1, Qt::CaseInsensitive);
            const QString original = end < 0 ? name : name.left(end + 4);
            if (!QFile::rename(failed + name, slot.inbound + QLatin1Char('/') + original))
                continue;
            QFile::remove(failed + name + QStringLiteral(".reason.txt"));
            QFile::remove(failed + name + QStringLiteral(".log.txt"));
        }
    }

    // Every point up to kDensePoints; beyond, the walk samples: the step between groups of kSlots
    // consecutive points grows by one group every kDensePoints, so a long walk stays within a few
    // minutes on two cores while every kind of step (each package, mail and sending step) is
    // still met near its start, where the faults that matter sit.
    static constexpr qint64 kDensePoints = 25;
    qint64 m_densePoints = kDensePoints;  // a walk of every point sets it beyond the last
    bool m_putBackFailed = true;  // whether FAILED is put back and scanned again after each N
    bool m_checkExitStatus = false;  // whether each clean run's exit status is judged

    // Why a clean run's exit status is not what the installation's exit-status table gives a
    // check that ran to its end ("" when it is): 0 for a normal end, 5 for a check that reported
    // a failure, with its "ER:" lines in the day's log. `logged` is what the run added to it.
    static QString exitStatusFault(const ChildRun& run, const QString& logged)
    {
        static const QMap<int, QString> table{{0, QStringLiteral("the run ended normally")},
                                              {1, QStringLiteral("a fatal start-up message")},
                                              {2, QStringLiteral("another copy is already running")},
                                              {3, QStringLiteral("the manager login failed")},
                                              {4, QStringLiteral("the configuration check stopped the check")},
                                              {5, QStringLiteral("the check reported a failure")}};
        if (run.status == 0)
            return {};
        if (run.status == 5)
            return logged.contains(QLatin1String("ER:"))
                       ? QString()
                       : QStringLiteral("exit status 5 (the check reported a failure) with no ER: line in the day's log");
        return QStringLiteral("exit status %1 (%2) from a check that ran to its end")
            .arg(run.status)
            .arg(table.value(run.status, QStringLiteral("not in the table")));
    }

    // Clean runs in every slot; each must finish and, when judged, end with the status the table
    // gives it. Fails the test (with the slot's N and why) when one did not.
    bool cleanRuns(const QString& mode, const QList<qint64>& at, const char* what)
    {
        QList<qsizetype> logBefore;
        for (const Slot& s : m_slots)
            logBefore << dayLog(s).size();
        const QList<ChildRun> runs = children(mode, {});
        for (int i = 0; i < runs.size(); ++i) {
            if (runs.at(i).points < 0) {
                ADD_FAILURE() << "N=" << at.at(i) << ": " << what << " did not finish\n" << runs.at(i).output.toStdString();
                return false;
            }
            if (!m_checkExitStatus)
                continue;
            const QString fault = exitStatusFault(runs.at(i), dayLog(m_slots.at(i)).mid(logBefore.at(i)));
            if (!fault.isEmpty()) {
                ADD_FAILURE() << "N=" << at.at(i) << ": " << what << ": " << fault.toStdString() << "\n"
                              << runs.at(i).output.toStdString();
                return false;
            }
        }
        return true;
    }

    // Ends a check at N = 1, 2, … (one N per slot at a time) until a check runs to its end;
    // after each, `clean` clean checks run and `check` judges the slot; then every package in
    // FAILED is put back, a clean scan runs and `check` judges once more. Fails at the first N
    // that leaves a fault. Answers the N at which a check first ran to its end.
    qint64 walkFaultPoints(const QString& mode, int clean, const std::function<QStringList(const Slot&)>& check)
    {
        for (qint64 n = 1; n < 5000; n += kSlots * (1 + (n - 1) / m_densePoints)) {
            restoreSlots(m_slots);
            if (HasFatalFailure())
                return 0;
            QList<qint64> at;
            for (const Slot& s : m_slots)
                at << n + s.index;
            const QList<ChildRun> crashed = children(mode, at);
            for (int c = 0; c < clean; ++c)
                if (!cleanRuns(mode, at, "the clean check"))
                    return 0;
            bool ended = false;
            for (int i = 0; i < m_slots.size(); ++i) {
                const ChildRun& o = crashed.at(i);
                if (!o.faulted() && o.points < 0) {
                    ADD_FAILURE() << "N=" << at.at(i) << ": status " << o.status << "\n" << o.output.toStdString();
                    return 0;
                }
                const QStringList faults = check(m_slots.at(i));
                if (!faults.isEmpty()) {
                    ADD_FAILURE() << "ended at point " << at.at(i) << ":\n"
                                  << faults.join(QLatin1Char('\n')).toStdString() << "\n"
                                  << o.output.toStdString() << dayLog(m_slots.at(i)).right(6000).toStdString();
                    return 0;
                }
                if (!o.faulted() && !ended) {
                    ended = true;
                    n = at.at(i);
                }
            }
            if (m_putBackFailed) {
                for (const Slot& s : m_slots)
                    putBackFailed(s);
                if (!cleanRuns(QStringLiteral("scan"), at, "the scan after the put-back"))
                    return 0;
                for (int i = 0; i < m_slots.size(); ++i) {
                    const QStringList faults = check(m_slots.at(i));
                    if (!faults.isEmpty()) {
                        ADD_FAILURE() << "ended at point " << at.at(i) << ", after the put-back:\n"
                                      << faults.join(QLatin1Char('\n')).toStdString() << "\n"
                                      << dayLog(m_slots.at(i)).right(6000).toStdString();
                        return 0;
                    }
                }
            }
            if (ended) {
                for (int i = 0; i < m_slots.size(); ++i)
                    if (!crashed.at(i).faulted() && !m_complete(m_slots.at(i)).isEmpty())
                        ADD_FAILURE() << "the run that met no fault left unregistered: "
                                      << m_complete(m_slots.at(i)).join(QLatin1Char(' ')).toStdString();
                return n;
            }
        }
        ADD_FAILURE() << "the check never ran to its end";
        return 0;
    }

    // --- what the installation holds ---------------------------------------------------------

    QString serverTable(const QString& table) const { return m_pg ? table + QStringLiteral("-TAVRO") : table; }

    platform::Db serverDb(const Slot& slot, const QString& database = {})
    {
        const QString name = QStringLiteral("neverlose-server-%1").arg(slot.index);
        if (m_pg) {
            platform::PgParams params = slot.runParams;
            if (!database.isEmpty())
                params.database = database;
            return platform::Db::postgres(name, params);
        }
        return platform::Db::sqlite(name, slot.inst + QStringLiteral("/data/Tavro.mdb"), false);
    }
    platform::Db registerDb(const Slot& slot)
    {
        const QString name = QStringLiteral("neverlose-main-%1").arg(slot.index);
        if (m_pg)
            return platform::Db::postgres(name, slot.runParams);
        return platform::Db::sqlite(name, slot.inst + QStringLiteral("/data/HALDB.MDB"), false);
    }

    // The judge's connections of a slot, kept open from one look to the next: opening one costs
    // the server more than a look's statements. Every statement of a look commits on its own, so
    // each look reads what the last run committed. On PostgreSQL the server's and the register's
    // tables are in one database and one connection serves both. closeLooks() comes before the
    // slot's databases are made afresh or replaced.
    platform::Db& serverLook(const Slot& slot) { return look(slot, false); }
    platform::Db& registerLook(const Slot& slot) { return look(slot, !m_pg); }
    void closeLooks(const Slot& slot)
    {
        const auto it = m_looks.find(slot.index);
        if (it == m_looks.end())
            return;
        it->second.first.remove();
        it->second.second.remove();
        m_looks.erase(it);
    }

    static QList<QVariantList> rows(platform::Db& db, const QString& sql, const QVariantList& values = {})
    {
        QList<QVariantList> result;
        platform::Query q(db);
        if (!q.exec(sql, values)) {
            ADD_FAILURE() << sql.toStdString() << ": " << q.error().text.toStdString();
            return result;
        }
        const int columns = q.raw().record().count();
        while (q.next()) {
            QVariantList row;
            for (int c = 0; c < columns; ++c)
                row << q.value(c);
            result << row;
        }
        return result;
    }

    static bool inFailed(const Slot& slot, const QString& packageName)
    {
        const QString failed = slot.inbound + QStringLiteral("/FAILED/");
        for (const QString& name : QDir(failed).entryList(QDir::Files, QDir::Name)) {
            if (!name.startsWith(packageName, Qt::CaseInsensitive) || name.contains(QLatin1String(".reason.txt"))
                || name.endsWith(QLatin1String(".log.txt")))
                continue;
            if (!readFile(failed + name + QStringLiteral(".reason.txt")).trimmed().isEmpty())
                return true;
        }
        return false;
    }
    static bool waiting(const Slot& slot, const QString& packageName)
    {
        return QFileInfo::exists(slot.inbound + QLatin1Char('/') + packageName);
    }

    static QString dayLog(const Slot& slot)
    {
        QString text;
        for (const QFileInfo& f : QDir(slot.inst + QStringLiteral("/central")).entryInfoList({QStringLiteral("TAVROLOG*.TXT")}))
            text += QString::fromLatin1(readFile(f.filePath()));
        return text;
    }

    // The whole state against the applications: returns the faults found, one line each.
    QStringList judge(const Slot& slot, const QList<Application>& applications, const QSet<QString>& stillMailed)
    {
        QStringList faults;
        platform::Db& server = serverLook(slot);
        platform::Db& reg = registerLook(slot);
        if (!server.open() || !reg.open())
            return {QStringLiteral("the databases can't be opened: ") + server.lastError().text + reg.lastError().text};
        const QString subLog = server.quoteName(serverTable(QStringLiteral("SUBMISSIONLOG")));
        const QString attachLog = server.quoteName(serverTable(QStringLiteral("ATTACHLOG")));

        const auto c = [&server](const char* column) { return server.quoteName(QLatin1String(column)); };

        // No submission number serves two packages, and no package has two numbers: the form's
        // name ("AF{REF}...") tells which package an attachment row came from.
        static const QRegularExpression formRef(QStringLiteral("^AF(\\{[^}]*\\})"), QRegularExpression::CaseInsensitiveOption);
        QMap<QString, QSet<QString>> refsOfSub;
        QMap<QString, QSet<QString>> subsOfRef;
        for (const QVariantList& r :
             rows(server, QStringLiteral("SELECT %1, %2 FROM ").arg(c("SUBID"), c("ATTACHNAME")) + attachLog)) {
            const QRegularExpressionMatch m = formRef.match(r.at(1).toString());
            if (!m.hasMatch())
                continue;
            refsOfSub[r.at(0).toString()].insert(m.captured(1).toUpper());
            subsOfRef[m.captured(1).toUpper()].insert(r.at(0).toString());
        }
        for (auto it = refsOfSub.cbegin(); it != refsOfSub.cend(); ++it)
            if (it.value().size() > 1)
                faults << QStringLiteral("submission %1 serves %2 packages").arg(it.key()).arg(it.value().size());
        for (const QVariantList& r : rows(server, QStringLiteral("SELECT %1, %2 FROM ").arg(c("SUBID"), c("KVNREF")) + subLog)) {
            const QSet<QString> refs = refsOfSub.value(r.at(0).toString());
            if (!refs.isEmpty() && !refs.contains(r.at(1).toString().toUpper()))
                faults << QStringLiteral("submission %1 of %2 holds the documents of another package")
                              .arg(r.at(0).toString(), r.at(1).toString());
        }

        QSet<QString> complete;
        for (const Application& a : applications) {
            const QList<QVariantList> subs = rows(
                server, QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?").arg(c("SUBID"), subLog, c("KVNREF")), {a.ref});
            const bool kept = waiting(slot, a.packageName) || inFailed(slot, a.packageName) || stillMailed.contains(a.ref);
            if (subs.size() > 1) {
                faults << a.ref + QStringLiteral(" is registered %1 times").arg(subs.size());
                continue;
            }
            if (subsOfRef.value(a.ref).size() > 1)
                faults << a.ref + QStringLiteral(" has attachment rows under %1 submission numbers").arg(subsOfRef.value(a.ref).size());
            if (subs.isEmpty()) {
                if (!kept)
                    faults << a.ref + QStringLiteral(" is lost: not registered, not waiting, not in FAILED");
                continue;
            }
            const QString sub = subs.first().first().toString();
            const QString why = registeredWhole(server, reg, sub, a);
            if (why.isEmpty())
                complete.insert(a.packageName.toUpper());
            else if (!inFailed(slot, a.packageName))
                faults << a.ref + QStringLiteral(" is registered as %1 but not whole (%2) and not in FAILED").arg(sub, why);
        }

        // Every submission has exactly one receipt (sent or queued, its RECLOG row): none is lost
        // with a run that ended before its sending step, none goes twice.
        for (const QVariantList& r : rows(server, QStringLiteral("SELECT %1 FROM ").arg(c("SUBID")) + subLog)) {
            const QList<QVariantList> receipts =
                rows(server, QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2 = ?")
                                 .arg(server.quoteName(serverTable(QStringLiteral("RECLOG"))), c("SUBID")),
                     {r.at(0)});
            const qint64 n = receipts.isEmpty() ? -1 : receipts.first().first().toLongLong();
            if (n != 1)
                faults << QStringLiteral("submission %1 has %2 receipts").arg(r.at(0).toString()).arg(n);
        }

        // A success line stands for a registration that happened (an application registered
        // before the walk is judged by its own rules).
        QSet<QString> judged;
        for (const Application& a : applications)
            judged.insert(a.packageName.toUpper());
        static const QRegularExpression fileFound(QStringLiteral("File found :(\\S+)"));
        QString current;
        for (const QString& line : dayLog(slot).split(QLatin1Char('\n'))) {
            const QRegularExpressionMatch m = fileFound.match(line);
            if (m.hasMatch())
                current = m.captured(1).trimmed().toUpper();
            else if (line.contains(QLatin1String("App processed successfully")) && judged.contains(current)
                     && !complete.contains(current))
                faults << QStringLiteral("the log says %1 was processed successfully, but it is not registered whole")
                              .arg(current);
        }
        return faults;
    }

    // Empty when the submission holds the application's documents, each with its stored file.
    QString registeredWhole(platform::Db& server, platform::Db& reg, const QString& sub, const Application& a)
    {
        const QList<QVariantList> attached =
            rows(server, QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?")
                             .arg(server.quoteName(QStringLiteral("ATTACHNAME")),
                                  server.quoteName(serverTable(QStringLiteral("ATTACHLOG"))), server.quoteName(QStringLiteral("SUBID"))),
                 {sub});
        if (attached.size() != a.files.size())
            return QStringLiteral("%1 attachment rows").arg(attached.size());
        // The form is numbered "<sub>/<rev>", every other document "<sub>-<i>-<docno>/<rev>".
        const auto c = [&reg](const char* column) { return reg.quoteName(QLatin1String(column)); };
        QList<QVariantList> docs;
        for (const QVariantList& d :
             rows(reg, QStringLiteral("SELECT %1, %2, %3 FROM %4").arg(c("DWGNO"), c("FILEDESC"), c("EXT"), c("NEWMAIN"))))
            if (d.at(0).toString().startsWith(sub + QLatin1Char('/')) || d.at(0).toString().startsWith(sub + QLatin1Char('-')))
                docs << d;
        if (docs.size() != a.files.size())
            return QStringLiteral("%1 register documents").arg(docs.size());
        QSet<QByteArray> stored;
        for (const QVariantList& d : docs) {
            const QString file = d.at(1).toString().trimmed() + d.at(2).toString().trimmed();
            if (!QFileInfo::exists(file))
                return QStringLiteral("no file for ") + d.at(0).toString();
            stored.insert(readFile(file));
        }
        for (const QByteArray& content : a.files)
            if (!stored.contains(content))
                return QStringLiteral("a document's file does not hold what was sent");
        return {};
    }

    // No register record without its stored file: every document row the register holds names a
    // file that is in place. Answers the rows that don't, one line each.
    QStringList documentsWithoutFile(const Slot& slot)
    {
        platform::Db& reg = registerLook(slot);
        if (!reg.open())
            return {QStringLiteral("the register can't be opened: ") + reg.lastError().text};
        const auto c = [&reg](const char* column) { return reg.quoteName(QLatin1String(column)); };
        QStringList faults;
        for (const QVariantList& d :
             rows(reg, QStringLiteral("SELECT %1, %2, %3 FROM %4").arg(c("DWGNO"), c("FILEDESC"), c("EXT"), c("NEWMAIN")))) {
            const QString file = d.at(1).toString().trimmed() + d.at(2).toString().trimmed();
            if (!QFileInfo(file).isFile())
                faults << QStringLiteral("document %1 is registered without its file (%2)").arg(d.at(0).toString().trimmed(), file);
        }
        return faults;
    }

    // The submissions mailbox's profile, a mail store of the installation: receipts and problem
    // mails wait in its Outbox, the mail road reads its Inbox.
    void saveMailProfile(const Slot& s)
    {
        // The installation's own settings folder when its environment file names one.
        test::EnvVars env;
        env.set("XDG_CONFIG_HOME", s.installEnv.value(QStringLiteral("XDG_CONFIG_HOME"), s.live + QStringLiteral("/xdg/config")));
        MailProfile profile;
        profile.name = QStringLiteral("Submissions");
        profile.store = s.store;
        profile.fromAddress = QStringLiteral("submissions@council.example");
        ASSERT_TRUE(fnSaveMailProfile(profile));
        ASSERT_TRUE(platform::SettingsFile::setValue(mailProfilesKey() + QStringLiteral("DefaultProfile"), profile.name));
    }

    // Registers the application in every slot before the walk, so that the walk's further
    // documents have it to join: the state after is what each run starts from.
    void registerBeforehand(const Application& a)
    {
        for (const Slot& s : m_slots) {
            saveMailProfile(s);
            if (m_pg) {
                ASSERT_TRUE(db().exec(QStringLiteral("CREATE DATABASE ") + s.runDb + copyOf(s.templateDb)))
                    << db().lastError().text.toStdString();
            }
            ASSERT_TRUE(writeFile(s.inbound + QLatin1Char('/') + a.packageName, packageBytes(a, m_root.path())));
        }
        children(QStringLiteral("scan"), {});
        for (const Slot& s : m_slots) {
            ASSERT_TRUE(notRegistered(s, {a}).isEmpty()) << dayLog(s).toStdString();
            closeLooks(s);  // the run's database is copied: nobody may be connected to it
            if (m_pg) {
                ASSERT_TRUE(db().exec(QStringLiteral("DROP DATABASE ") + s.templateDb + QStringLiteral(" WITH (FORCE)")));
                ASSERT_TRUE(db().exec(QStringLiteral("CREATE DATABASE ") + s.templateDb + copyOf(s.runDb)))
                    << db().lastError().text.toStdString();
            }
        }
    }

    // Further documents for the application registered beforehand (form, PLAN1, PLANR): PLAN2
    // added (_ADD), PLAN1's file replaced (_REP), PLANR revised to B (_REV). Each counts once,
    // and a package that is neither waiting nor in FAILED has done its work.
    QStringList judgeFurtherDocuments(const Slot& slot, const Application& a, const QByteArray& added,
                                      const QByteArray& replaced)
    {
        QStringList faults;
        platform::Db& server = serverLook(slot);
        platform::Db& reg = registerLook(slot);
        if (!server.open() || !reg.open())
            return {QStringLiteral("the databases can't be opened")};
        const auto c = [&server](const char* column) { return server.quoteName(QLatin1String(column)); };
        const auto done = [&](const char* kind) {
            const QString name = a.ref + QLatin1String(kind) + QStringLiteral(".QVX");
            return !waiting(slot, name) && !inFailed(slot, name);
        };
        const QList<QVariantList> subs =
            rows(server, QStringLiteral("SELECT %1, %2 FROM %3 WHERE %4 = ?")
                             .arg(c("SUBID"), c("NUMDOCS"), server.quoteName(serverTable(QStringLiteral("SUBMISSIONLOG"))), c("KVNREF")),
                 {a.ref});
        if (subs.size() != 1)
            return {a.ref + QStringLiteral(" has %1 submissions").arg(subs.size())};
        const QString sub = subs.first().at(0).toString();
        const int numDocs = subs.first().at(1).toInt();

        const QList<QVariantList> plan2 =
            rows(server, QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2 = ? AND UPPER(%3) = 'PLAN2.PDF'")
                             .arg(server.quoteName(serverTable(QStringLiteral("ATTACHLOG"))), c("SUBID"), c("ATTACHNAME")),
                 {sub});
        const qint64 addedRows = plan2.isEmpty() ? 0 : plan2.first().first().toLongLong();
        if (addedRows > 1)
            faults << QStringLiteral("the additional document has %1 attachment rows").arg(addedRows);
        if (numDocs != 3 && numDocs != 4)
            faults << QStringLiteral("NUMDOCS of %1 is %2").arg(sub).arg(numDocs);
        if (done("_ADD") && numDocs != 4)
            faults << QStringLiteral("the additional documents are gone but NUMDOCS is %1").arg(numDocs);

        const auto rc = [&reg](const char* column) { return reg.quoteName(QLatin1String(column)); };
        int addedDocs = 0, revisedDocs = 0, unrevised = 0;
        QByteArray plan1;
        for (const QVariantList& d :
             rows(reg, QStringLiteral("SELECT %1, %2, %3 FROM %4").arg(rc("DWGNO"), rc("FILEDESC"), rc("EXT"), rc("NEWMAIN")))) {
            const QString dwgNo = d.at(0).toString();
            if (!dwgNo.startsWith(sub + QLatin1Char('-')))
                continue;
            const QByteArray content = readFile(d.at(1).toString().trimmed() + d.at(2).toString().trimmed());
            if (content == added)
                ++addedDocs;
            if (dwgNo.contains(QLatin1String("-PLAN1/")))
                plan1 = content;
            if (dwgNo.endsWith(QLatin1String("-PLANR/B")))
                ++revisedDocs;
            if (dwgNo.endsWith(QLatin1String("-PLANR/A")))
                ++unrevised;
        }
        if (addedDocs > 1 || (done("_ADD") && addedDocs != 1))
            faults << QStringLiteral("the additional document is registered %1 times").arg(addedDocs);
        if (done("_REP") && plan1 != replaced)
            faults << QStringLiteral("the replacement is gone but PLAN1 holds \"%1\"").arg(QString::fromLatin1(plan1));
        if (revisedDocs > 1 || revisedDocs + unrevised != 1 || (done("_REV") && revisedDocs != 1))
            faults << QStringLiteral("PLANR: %1 at revision B, %2 at A").arg(revisedDocs).arg(unrevised);
        return faults;
    }

    // The applications not registered whole in the slot (the run that met no fault must have
    // registered every one of them).
    QStringList notRegistered(const Slot& slot, const QList<Application>& applications)
    {
        QStringList missing;
        platform::Db& server = serverLook(slot);
        platform::Db& reg = registerLook(slot);
        if (!server.open() || !reg.open())
            return {QStringLiteral("the databases can't be opened")};
        for (const Application& a : applications) {
            const QList<QVariantList> subs =
                rows(server, QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?")
                                 .arg(server.quoteName(QStringLiteral("SUBID")),
                                      server.quoteName(serverTable(QStringLiteral("SUBMISSIONLOG"))),
                                      server.quoteName(QStringLiteral("KVNREF"))),
                     {a.ref});
            if (subs.size() != 1 || !registeredWhole(server, reg, subs.first().first().toString(), a).isEmpty())
                missing << a.ref;
        }
        return missing;
    }

    platform::Db& look(const Slot& slot, bool registerFile)
    {
        auto& [server, reg] = m_looks[slot.index];
        platform::Db& db = registerFile ? reg : server;
        if (!db.isValid())
            db = registerFile ? registerDb(slot) : serverDb(slot);
        return db;
    }

    bool m_pg = false;
    std::map<int, std::pair<platform::Db, platform::Db>> m_looks;  // slot -> server's, register's
    test::TempDir m_root;
    std::unique_ptr<CrashRunServer> m_runServer;
    QList<Slot> m_slots;
    std::function<QStringList(const Slot&)> m_complete = [](const Slot&) { return QStringList(); };
};

}  // namespace
