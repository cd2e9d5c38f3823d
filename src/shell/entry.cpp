#include "shell/entry.h"

#include "datalayer/connections.h"
#include "datalayer/startup.h"
#include "datalayer/texthelpers.h"
#include "datalayer/users.h"
#include "intake/inboundfolder.h"
#include "mail/mailsession.h"
#include "mail/recipients.h"
#include "mail/spooler.h"
#include "mailintake/mailtypecheck.h"
#include "mailintake/subsheets.h"
#include "pages/frmverbose.h"
#include "pages/windowhelpers.h"
#include "platform/durablefile.h"
#include "platform/logger.h"
#include "platform/notifier.h"
#include "platform/paths.h"
#include "platform/program.h"
#include "platform/version.h"
#include "shell/checkservices.h"
#include "shell/frmservices.h"
#include "shell/loginflow.h"
#include "shell/runstate.h"
#include "shell/startup.h"
#include "store/errorlog.h"
#include "store/mailaccounts.h"
#include "store/mailclient.h"
#include "store/statuslog.h"
#include "store/supportmail.h"
#include "submission/lookups.h"
#include "tasks/chasing.h"
#include "tasks/corvix.h"
#include "tasks/numberupdate.h"
#include "tasks/sync.h"
#include "tasks/tasklist.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QLockFile>
#include <QRegularExpression>

#include <clocale>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>

namespace tavro {

namespace {

// The load of a run without a window: the host's defaults (no login possible, nothing drawn).
class HeadlessHost final : public ShellHost {};

// One value of the environment file as a shell reads it: plain characters, or pieces in single
// quotes with \' between them (as tavro-make-sample writes it); nothing for what a shell would
// expand, split or run.
std::optional<QByteArray> envValue(const QByteArray& text)
{
    static const QByteArray shellCharacters = QByteArrayLiteral("$`\\\"' \t;&|<>()*?[]{}#~!");
    QByteArray value;
    for (qsizetype i = 0; i < text.size();) {
        if (text.at(i) == '\'') {
            const qsizetype close = text.indexOf('\'', i + 1);
            if (close < 0)
                return std::nullopt;
            value += text.mid(i + 1, close - i - 1);
            i = close + 1;
        } else if (text.mid(i, 2) == "\\'") {
            value += '\'';
            i += 2;
        } else if (shellCharacters.contains(text.at(i))) {
            return std::nullopt;
        } else {
            value += text.at(i++);
        }
    }
    return value;
}

}  // namespace

Outcome<void> fnLoadEnvFile(const QString& path)
{
    if (Outcome<void> own = platform::refuseForeignFile(path); !own)
        return own;
    const Outcome<QByteArray> text = platform::durable::readRegular(path, platform::durable::Owner::Anyone);
    if (!text)
        return text.failure();
    static const QRegularExpression assignment(QStringLiteral("^(?:export\\s+)?([A-Za-z_][A-Za-z0-9_]*)=(.*)$"));
    QList<std::pair<QByteArray, QByteArray>> values;
    const QList<QByteArray> lines = text->split('\n');
    for (qsizetype n = 0; n < lines.size(); ++n) {
        const QByteArray line = lines.at(n).trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const QRegularExpressionMatch match = assignment.match(QString::fromUtf8(line));
        const std::optional<QByteArray> value =
            match.hasMatch() ? envValue(match.captured(2).toUtf8()) : std::optional<QByteArray>();
        if (!value)
            return Failure::of(Fault::Refused, QStringLiteral("line %1 of %2 is not NAME=value with the value plain "
                                                              "or in single quotes")
                                                   .arg(n + 1)
                                                   .arg(platform::typedWord(path)));
        values.append({match.captured(1).toUtf8(), *value});
    }
    for (const auto& [name, value] : values)
        qputenv(name.constData(), value);
    return {};
}

[[nodiscard]] bool fnHasDisplay()
{
    const QString platform = qEnvironmentVariable("QT_QPA_PLATFORM");
    if (!platform.isEmpty())
        return !platform.startsWith(QLatin1String("offscreen")) && !platform.startsWith(QLatin1String("minimal"));
    return !qEnvironmentVariable("DISPLAY").isEmpty() || !qEnvironmentVariable("WAYLAND_DISPLAY").isEmpty();
}

QString fnInstanceLockPath()
{
    // The user's data folder, not $XDG_RUNTIME_DIR: a run from cron has none, and a lock in a
    // folder of its own would let it run beside the copy of the desktop session.
    return platform::joinPath(platform::userDataFolder(), QStringLiteral("tavro-server.lock"));
}

void subReadyDataFolder()
{
    const QString folder = platform::userDataFolder();
    const Outcome<void> own = platform::ownFolder(folder);
    if (own)
        return;
    // The marks wait, each with its own line, until this is mended; the lock and the early log
    // still get their place.
    subLogStatus(QStringLiteral("The account's data folder: ") + own.error(), StatusWindow::None, true, true);
    const QString mend = platform::mendingCommand(folder);
    if (!mend.isEmpty())
        subLogStatus(QStringLiteral("The command that mends it, in its own letters: ") + mend, StatusWindow::None,
                     false, true);
    ignoreOutcome(platform::makePrivatePath(folder));  // one that can't be made fails the lock, which says so
}

void subRefuseUnreadableFlags()
{
    // Either reading of a word that is no yes/no could send a password in the clear or hold back
    // every receipt: the run goes no further, naming each.
    QStringList faults = fnMailProfileFlagFaults();
    if (const Outcome<bool> tail = fnMatchReferenceTail(); !tail)
        faults << tail.error();
    if (faults.isEmpty())
        return;
    platform::msgBox(faults.join(QStringLiteral("\r\n")), platform::MsgButtons::Ok, platform::MsgIcon::Critical,
                     QStringLiteral("Nimbra Error"));
    platform::endProgram(kExitStartupFailed);
}

void subInstallShellServices()
{
    // Prompts and notices to register users: by their stored address, or as an internal message.
    installRegisterRecipients();
}

void subShutdown()
{
    subEndSheetOffice();  // the office of the submission sheets, if one was started
    CloseTavro();
    if (runState().gblnVerboseShown) {
        if (frmVerbose* verbose = frmVerbose::existing())
            verbose->close();
        runState().gblnVerboseShown = false;
    }
    runState().gblnTemplateFormLoaded = false;
    if (mailClientSettings().gblnCheckSpooler)
        checkServices().spoolerWait();
    CloseAllDatabases();
}

void subShutdownWithWindows()
{
    subShutdown();
    platform::setInteractiveRun(false);
    removeWindowServices();
}

int Main(int argc, char** argv)
{
    platform::keepFreedMemoryForReuse();
    std::setlocale(LC_ALL, "");
    QString commandLine;
    for (int i = 1; i < argc; ++i)
        commandLine += (i > 1 ? QStringLiteral(" ") : QString()) + QString::fromLocal8Bit(argv[i]);
    // The environment file comes before anything looks at the environment (the display among it).
    const QString envFile = fnGetRunValue(commandLine, QStringLiteral("ENVFILE"));
    const Outcome<void> environment = envFile.isEmpty() ? Outcome<void>() : fnLoadEnvFile(envFile);
    const QString startWord = fnGetRunValue(commandLine, QStringLiteral("START"));
    const QString endWord = fnGetRunValue(commandLine, QStringLiteral("END"));
    const bool windowed = fnHasDisplay() && !(!startWord.isEmpty() && fnEndsAutomatically(endWord));

    std::unique_ptr<QCoreApplication> app =
        windowed ? std::make_unique<QApplication>(argc, argv) : std::make_unique<QCoreApplication>(argc, argv);
    app->setApplicationName(platform::kApplicationName);
    installStatusLogSink();
    if (!environment) {
        platform::msgBox(QStringLiteral("The environment file can't be used: ") + environment.error(),
                         platform::MsgButtons::Ok, platform::MsgIcon::Critical, QStringLiteral("Nimbra Error"));
        return kExitStartupFailed;
    }
    subRefuseForeignSettings();  // ends the program when another account could have chosen them
    subRefuseUnreadableFlags();
    subInstallShellServices();

    subLogStatus(QStringLiteral("Starting for user:") + fnStartingUserName(), StatusWindow::None, false, true);

    subReadyDataFolder();
    QLockFile lock(fnInstanceLockPath());
    lock.setStaleLockTime(0);  // a lock is stale only when its process is gone
    if (!lock.tryLock(0)) {
        subLogStatus(QStringLiteral("Tavro Server Couldnt run as it was already running"), StatusWindow::None, false,
                     true);
        return kExitAlreadyRunning;
    }
    // A routine that ends the program from deep inside (a failed login, a fatal start-up box)
    // lets the lock go first, so the next scheduled run does not meet a stale lock file.
    platform::setEndHandler([&lock](int status) {
        lock.unlock();
        std::exit(status);
    });

    try {
        RunStateValues& rs = runState();
        rs.gstrCommandLine = commandLine;
        rs.gstrStartWord = startWord;
        platform::setStartWordRun(!startWord.isEmpty());  // the service signs what it starts itself
        rs.gstrEndWord = endWord;
        rs.gblnRunning = true;

        if (!windowed) {
            HeadlessHost host;
            frmServices_Load(host);
            rs.gblnRunning = false;  // there is no window to wait for
        } else {
            installWindowServices();
            platform::setInteractiveRun(false);  // the load of a START run shows no box
            frmServices window;
            if (startWord.isEmpty())
                platform::setInteractiveRun(true);  // the login and its boxes need the operator
            window.load();
            platform::setInteractiveRun(true);
            if (fnEndsAutomatically(endWord)) {
                window.close();
            } else {
                window.show();
                while (rs.gblnRunning)
                    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
                QCoreApplication::processEvents();
            }
            subShutdownWithWindows();
            return rs.exitStatus;
        }
        subShutdown();
        return rs.exitStatus;
    } catch (const std::exception& e) {
        subLogStatus(QStringLiteral("MAIN:") + QString::fromLocal8Bit(e.what()), StatusWindow::None, true);
        return kExitStartupFailed;
    }
}

}  // namespace tavro
