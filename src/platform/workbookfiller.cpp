#include "platform/workbookfiller.h"

#include "platform/durablefile.h"
#include "platform/notifier.h"
#include "platform/settingsfile.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

namespace tavro::platform {

namespace {

const QString kName = QStringLiteral("WorkbookFiller: ");
constexpr const char* kStartLimit = "WorkbookStartSeconds";
constexpr const char* kCallLimit = "WorkbookCallSeconds";
constexpr int kDefaultLimitSeconds = 60;
// How long an ending helper gets to close its office before its group is killed.
constexpr int kEndMilliseconds = 15000;

// The office's profile folders are named <prefix><server's pid>-XXXXXX in the temporary folder; its
// pipe (the office's own naming) /tmp/OSL_PIPE_<uid>_<pipe name>, the pipe name
// tavro-workbook-<server's pid>-<32 random hex digits>: /tmp is every account's, so the name is
// not one to guess, and the helper speaks to what listens there only once it is its own office.
const QString kProfilePrefix = QStringLiteral("tavro-office-");
const QString kPipePrefix = QStringLiteral("tavro-workbook-");

QString pipeFileName(const QString& pipe) { return QStringLiteral("OSL_PIPE_%1_%2").arg(::getuid()).arg(pipe); }

QStringList pipeFolders()
{
    QStringList folders{QStringLiteral("/tmp"), QStringLiteral("/var/tmp"), QDir::tempPath()};
    folders.removeDuplicates();
    return folders;
}

// True when no process of that id runs any more.
[[nodiscard]] bool processGone(const QString& pidText)
{
    bool ok = false;
    const qint64 pid = pidText.toLongLong(&ok);
    return ok && pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// True when `path` is a socket of this account at which nothing listens any more (an office
// killed with its group leaves its own): looked at without following a link, and a socket whose
// listener is only busy counts as alive.
[[nodiscard]] bool deadSocketOfOurs(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    sockaddr_un address{};
    if (::lstat(name.constData(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != ::getuid()
        || size_t(name.size()) >= sizeof address.sun_path)
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (probe < 0)
        return false;
    const bool refused =
        ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 && errno == ECONNREFUSED;
    ::close(probe);
    return refused;
}

// The profiles and pipes a stopped or killed earlier run of this account left: those whose
// server process is gone are removed, and the single-instance sockets of offices that no longer
// run (only this account's, never through a link). Looked at before each start of a helper: the
// temporary folder may differ from one start to the next.
void removeStaleLeftovers()
{
    const QDir temp(QDir::tempPath());
    for (const QFileInfo& entry :
         temp.entryInfoList({kProfilePrefix + QLatin1Char('*')}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot)) {
        const QString pid = entry.fileName().mid(kProfilePrefix.size()).section(QLatin1Char('-'), 0, 0);
        if (!entry.isSymLink() && entry.ownerId() == ::getuid() && processGone(pid))
            ignoreOutcome(durable::removeFolder(entry.filePath()));  // clutter only: the next start tries again
    }
    const QString pipeStart = pipeFileName(kPipePrefix);
    for (const QString& folder : pipeFolders())
        for (const QFileInfo& entry :
             QDir(folder).entryInfoList({pipeStart + QLatin1Char('*')}, QDir::System | QDir::Files | QDir::Hidden)) {
            const QString pid = entry.fileName().mid(pipeStart.size()).section(QLatin1Char('-'), 0, 0);
            if (entry.ownerId() == ::getuid() && processGone(pid))
                ::unlink(QFile::encodeName(entry.filePath()).constData());
        }
    const QString singleOffice = pipeFileName(QStringLiteral("SingleOfficeIPC_"));
    for (const QString& folder : pipeFolders())
        for (const QFileInfo& entry :
             QDir(folder).entryInfoList({singleOffice + QLatin1Char('*')}, QDir::System | QDir::Files | QDir::Hidden))
            if (deadSocketOfOurs(entry.filePath()))
                ::unlink(QFile::encodeName(entry.filePath()).constData());
}

std::unique_ptr<WorkbookFiller>& installedFiller()
{
    static std::unique_ptr<WorkbookFiller> filler;
    return filler;
}

}  // namespace

const WorkbookCell* WorkbookSheetValues::find(const QString& name) const
{
    for (const auto& value : values)
        if (value.first == name)
            return &value.second;
    return nullptr;
}

OfficeOptions OfficeOptions::fromSettings()
{
    OfficeOptions options;
    options.helper = SettingsFile::value(QStringLiteral("Software/Tavro/Workbook/Helper")).toString();
    if (options.helper.isEmpty())
        options.helper =
            QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("tavro-workbook-helper.py"));
    options.office =
        SettingsFile::value(QStringLiteral("Software/Tavro/Workbook/Office"), QStringLiteral("soffice")).toString();
    return options;
}

// One running helper and its office. Everything it started shares the helper's process group,
// so one kill by the group's id ends all of it.
struct OfficeWorkbookFiller::Helper {
    QProcess process;
    // The office's profile, named after this process so a later run can tell whose it was.
    QTemporaryDir profile{
        QDir(QDir::tempPath()).filePath(QStringLiteral("%1%2-XXXXXX").arg(kProfilePrefix).arg(::getpid()))};
    QString pipe;  // the name the office listens on
    QByteArray errors;
    qint64 group = 0;  // the helper's id, which is its group's; kept after the helper itself ended

    ~Helper()
    {
        // The helper removes these when it ends in order; after a kill they are still there.
        if (process.state() != QProcess::NotRunning)
            killGroup();
        if (!pipe.isEmpty())
            for (const QString& folder : pipeFolders())
                ::unlink(QFile::encodeName(QDir(folder).filePath(pipeFileName(pipe))).constData());
        // Walked from the folder that holds it, never through a link (QTemporaryDir's own removal
        // goes by path).
        profile.setAutoRemove(false);
        if (profile.isValid())
            ignoreOutcome(durable::removeFolder(profile.path()));  // clutter only: the next start removes it
    }

    void killGroup()
    {
        if (group > 0)
            ::kill(static_cast<pid_t>(-group), SIGKILL);
        process.waitForFinished(5000);
    }

    // The next line of the helper's output, waiting at most until the deadline.
    Outcome<QByteArray> readLine(const QDeadlineTimer& deadline, const QString& what)
    {
        while (!process.canReadLine()) {
            if (process.state() == QProcess::NotRunning)
                return Failure::of(Fault::Failed, what + QStringLiteral(": the workbook helper ended") + errorText());
            if (deadline.hasExpired())
                return Failure::of(Fault::TimedOut, what + QStringLiteral(": no answer within the limit"));
            process.waitForReadyRead(static_cast<int>(qMax<qint64>(1, qMin<qint64>(deadline.remainingTime(), 1000))));
        }
        return process.readLine().trimmed();
    }

    QString errorText()
    {
        errors += process.readAllStandardError();
        const QByteArray tail = errors.right(400).trimmed();
        return tail.isEmpty() ? QString() : QStringLiteral(" (") + QString::fromUtf8(tail) + QLatin1Char(')');
    }
};

OfficeWorkbookFiller::OfficeWorkbookFiller(OfficeOptions options) : m_options(std::move(options)) {}

OfficeWorkbookFiller::~OfficeWorkbookFiller() { end(); }

bool OfficeWorkbookFiller::running() const { return m_helper && m_helper->process.state() != QProcess::NotRunning; }

qint64 OfficeWorkbookFiller::processGroup() const { return running() ? m_helper->group : 0; }

void OfficeWorkbookFiller::end()
{
    if (!m_helper)
        return;
    std::unique_ptr<Helper> helper = std::move(m_helper);
    if (helper->process.state() != QProcess::NotRunning) {
        // Closing its input tells the helper to end its office; what is left at the limit is killed.
        helper->process.closeWriteChannel();
        if (!helper->process.waitForFinished(kEndMilliseconds))
            logLine(kName + QStringLiteral("the workbook helper did not end; it was killed"), true);
    }
    helper->killGroup();
}

namespace {

// Sends one request and reads its answer; at the call limit or on a dead helper the group is
// killed and the filler is left without a helper, so the next call starts afresh.
Outcome<QJsonObject> call(std::unique_ptr<OfficeWorkbookFiller::Helper>& helper, const QJsonObject& request,
                          const QString& what)
{
    const QDeadlineTimer deadline(
        qint64(SettingsFile::limitSeconds(QString::fromLatin1(kCallLimit), kDefaultLimitSeconds)) * 1000);
    helper->process.write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
    Outcome<QByteArray> line = helper->readLine(deadline, what);
    QJsonObject answer;
    if (line) {
        QJsonParseError error;
        answer = QJsonDocument::fromJson(*line, &error).object();
        if (error.error != QJsonParseError::NoError)
            line = Failure::of(Fault::Failed, what + QStringLiteral(": the workbook helper answered \"")
                                                  + QString::fromUtf8(line->left(200)) + QLatin1Char('"'));
    }
    if (!line) {
        logLine(kName + line.error(), true);
        helper->killGroup();
        helper.reset();
        return line.failure();
    }
    if (answer.value(QStringLiteral("officeEnded")).toBool()) {
        // A dead office is never asked again: the helper ends, and the next call starts afresh.
        logLine(kName + what + QStringLiteral(": the office had ended; a fresh one is started for the next call"),
                true);
        helper->killGroup();
        helper.reset();
    }
    return answer;
}

}  // namespace

namespace {

Outcome<void> startHelper(std::unique_ptr<OfficeWorkbookFiller::Helper>& slot, const OfficeOptions& options)
{
    if (!QFileInfo(options.helper).isFile())
        return Failure::of(Fault::NotFound, QStringLiteral("the workbook helper is missing: ") + options.helper);
    removeStaleLeftovers();
    auto helper = std::make_unique<OfficeWorkbookFiller::Helper>();
    if (!helper->profile.isValid())
        return Failure::of(Fault::File,
                           QStringLiteral("no folder for the office profile: ") + helper->profile.errorString());
    const quint64 random[2] = {QRandomGenerator::system()->generate64(), QRandomGenerator::system()->generate64()};
    helper->pipe = kPipePrefix + QStringLiteral("%1-").arg(::getpid())
                   + QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(random), sizeof random).toHex());
    helper->process.setProgram(options.python);
    // The pipe name goes on the helper's input, never in a command line another account can read.
    helper->process.setArguments({options.helper, options.office, helper->profile.path()});
    helper->process.setChildProcessModifier([] { ::setpgid(0, 0); });
    helper->process.start();
    if (!helper->process.waitForStarted(10000))
        return Failure::of(Fault::Failed, QStringLiteral("the workbook helper could not be started: ")
                                              + helper->process.errorString());
    helper->group = helper->process.processId();
    helper->process.write(helper->pipe.toLatin1() + '\n');
    const int limit = SettingsFile::limitSeconds(QString::fromLatin1(kStartLimit), kDefaultLimitSeconds);
    Outcome<QByteArray> line =
        helper->readLine(QDeadlineTimer(qint64(limit) * 1000), QStringLiteral("starting the office"));
    const QJsonObject ready = line ? QJsonDocument::fromJson(*line).object() : QJsonObject();
    if (!line || !ready.value(QStringLiteral("ready")).toBool()) {
        helper->killGroup();
        const QString why = line ? QStringLiteral("the office could not be started: ")
                                       + ready.value(QStringLiteral("error")).toString(QString::fromUtf8(*line))
                                 : line.error();
        logLine(kName + why, true);
        return Failure::of(line ? Fault::Failed : line.kind(), why);
    }
    slot = std::move(helper);
    return {};
}

QString answerError(const QJsonObject& answer)
{
    const QString error = answer.value(QStringLiteral("error")).toString();
    return error.isEmpty() ? QStringLiteral("the workbook helper gave no reason") : error;
}

}  // namespace

Outcome<QJsonObject> OfficeWorkbookFiller::request(const QJsonObject& request, const QString& what, bool* started)
{
    // A request met by an office that had died was not done: it goes once more to a fresh one.
    for (int attempt = 0;; ++attempt) {
        Outcome<bool> now = ensureHelper();
        if (started)
            *started = *started || !now || *now;
        if (!now)
            return now.failure();
        Outcome<QJsonObject> answer = call(m_helper, request, what);
        if (!answer || attempt > 0 || !answer->value(QStringLiteral("untouched")).toBool())
            return answer;
    }
}

Outcome<bool> OfficeWorkbookFiller::ensureHelper()
{
    if (running())
        return false;
    m_helper.reset();
    if (auto started = startHelper(m_helper, m_options); !started)
        return started.failure();
    return true;
}

WorkbookFill OfficeWorkbookFiller::fill(const QString& path, const WorkbookValues& values)
{
    WorkbookFill result;
    // The office fills a copy beside the workbook, which takes the workbook's place only when it
    // was stored whole: a fill that fails or is killed half-way leaves the workbook as it was.
    const QString copy = durable::temporaryNameFor(path, QStringLiteral("fill"));
    if (auto staged = durable::stage(path, copy); !staged) {
        result.result = staged.failure();
        return result;
    }
    QJsonArray pairs;
    for (const auto& value : values)
        pairs.append(QJsonArray{value.first, value.second});
    Outcome<QJsonObject> answer = request(QJsonObject{{QStringLiteral("op"), QStringLiteral("fill")},
                                                      {QStringLiteral("path"), QFileInfo(copy).absoluteFilePath()},
                                                      {QStringLiteral("values"), pairs}},
                                          QStringLiteral("filling ") + path, &result.started);
    if (answer) {
        result.opened = answer->value(QStringLiteral("opened")).toBool();
        result.sheets = answer->value(QStringLiteral("sheets")).toInt();
        result.written = answer->value(QStringLiteral("written")).toInt();
        if (!answer->value(QStringLiteral("ok")).toBool())
            result.result = Failure::of(result.opened ? Fault::Failed : Fault::File, answerError(*answer));
        else if (auto synced = durable::syncFile(copy); !synced)
            result.result = synced.failure();
        else if (auto placed = durable::replace(copy, path); !placed)
            result.result = placed.failure();
    } else {
        result.result = answer.failure();
    }
    if (!result.result.ok())
        ignoreOutcome(durable::remove(copy));  // the failure is what the caller needs; the copy is only clutter
    return result;
}

Outcome<QList<WorkbookSheetValues>> OfficeWorkbookFiller::read(const QString& path, const QStringList& names)
{
    Outcome<QJsonObject> answer = request(QJsonObject{{QStringLiteral("op"), QStringLiteral("read")},
                                                      {QStringLiteral("path"), QFileInfo(path).absoluteFilePath()},
                                                      {QStringLiteral("names"), QJsonArray::fromStringList(names)}},
                                          QStringLiteral("reading ") + path);
    if (!answer)
        return answer.failure();
    if (!answer->value(QStringLiteral("ok")).toBool())
        return Failure::of(Fault::Failed, answerError(*answer));
    QList<WorkbookSheetValues> sheets;
    for (const QJsonValue& sheet : answer->value(QStringLiteral("sheets")).toArray()) {
        WorkbookSheetValues values;
        values.sheet = sheet[QStringLiteral("name")].toString();
        const QJsonObject found = sheet[QStringLiteral("values")].toObject();
        for (const QString& name : names)
            if (found.contains(name))
                values.values.append({name, WorkbookCell{found[name][QStringLiteral("kind")].toString(),
                                                         found[name][QStringLiteral("text")].toString()}});
        sheets.append(values);
    }
    return sheets;
}

Outcome<void> OfficeWorkbookFiller::create(const QString& path, const WorkbookLayout& layout)
{
    QJsonArray names;
    for (const auto& name : layout.names)
        names.append(QJsonObject{{QStringLiteral("name"), name.name},
                                 {QStringLiteral("sheet"), name.sheet},
                                 {QStringLiteral("cell"), name.cell}});
    QJsonArray formulas;
    for (const auto& formula : layout.formulas)
        formulas.append(QJsonArray{formula.first, formula.second});
    Outcome<QJsonObject> answer =
        request(QJsonObject{{QStringLiteral("op"), QStringLiteral("create")},
                            {QStringLiteral("path"), QFileInfo(path).absoluteFilePath()},
                            {QStringLiteral("sheets"), QJsonArray::fromStringList(layout.sheets)},
                            {QStringLiteral("names"), names},
                            {QStringLiteral("textCells"), QJsonArray::fromStringList(layout.textCells)},
                            {QStringLiteral("merges"), QJsonArray::fromStringList(layout.merges)},
                            {QStringLiteral("formulas"), formulas}},
                QStringLiteral("making ") + path);
    if (!answer)
        return answer.failure();
    if (!answer->value(QStringLiteral("ok")).toBool())
        return Failure::of(Fault::Failed, answerError(*answer));
    return {};
}

WorkbookFiller& installedWorkbookFiller()
{
    auto& filler = installedFiller();
    if (!filler)
        filler = std::make_unique<OfficeWorkbookFiller>();
    return *filler;
}

void setWorkbookFiller(std::unique_ptr<WorkbookFiller> filler)
{
    auto& slot = installedFiller();
    if (slot)
        slot->end();
    slot = std::move(filler);
}

void endWorkbookFiller()
{
    if (auto& filler = installedFiller())
        filler->end();
}

}  // namespace tavro::platform
