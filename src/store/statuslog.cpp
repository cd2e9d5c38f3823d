#include "store/statuslog.h"

#include "datalayer/localconfig.h"
#include "datalayer/texthelpers.h"
#include "datalayer/winhelpers.h"
#include "platform/clock.h"
#include "platform/durablefile.h"
#include "platform/notifier.h"
#include "platform/paths.h"
#include "store/errorlog.h"
#include "store/mailclient.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QTextStream>

namespace tavro {

namespace {

StatusLogValues g_statusLog;
// Guards the daily file: lines from the lower layers may come from a worker thread.
QMutex g_fileMutex;

QString earlyLogFolder()
{
    if (!g_statusLog.gstrEarlyLogFolder.isEmpty())
        return g_statusLog.gstrEarlyLogFolder;
    return platform::userDataFolder();
}

QString logFolder()
{
    const QString central = fnTrimSpaces(localConfig().gstrCentralPath);
    if (!central.isEmpty())
        return central;
    return earlyLogFolder();
}

QString dailyLogPath(const QDateTime& at, const QString& folder = logFolder())
{
    return platform::joinPath(folder, QStringLiteral("TAVROLOG")) + at.toString(QStringLiteral("dd-MM-yy"))
           + QStringLiteral(".TXT");
}

// A day's log that can't be written (a link, FIFO or device at its name, never followed) is said
// once on the run's error output (the failure names it): the log itself can't carry the line.
void reportUnwritableLog(const QString& path, const QString& why)
{
    static QSet<QString> reported;
    if (reported.contains(path))
        return;
    reported.insert(path);
    QTextStream(stderr) << "ER:The day's log can't be written: " << platform::logSafeText(why) << Qt::endl;
}

// One line at the end of the day's log (or, with `early`, of the early one); a failure is also said
// once on the error output.
Outcome<void> appendToDailyFile(const QString& line, bool early = false)
{
    QMutexLocker lock(&g_fileMutex);
    const QDateTime now = platform::Clock::now();
    const QString path = early ? dailyLogPath(now, earlyLogFolder()) : dailyLogPath(now);
    if (!early)
        g_statusLog.gstrLogFileName = path;

    // The central folder is never made here: a wrong central path must not scatter folders. The
    // early folder is ours and is made on first use.
    const bool central = !early && !fnTrimSpaces(localConfig().gstrCentralPath).isEmpty();
    if (!central)
        ignoreOutcome(platform::makePrivatePath(QFileInfo(path).absolutePath()));  // the append says it failed

    const QByteArray header = QStringLiteral("Tavro Server Log File %1\r\n")
                                  .arg(now.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")))
                                  .toUtf8();
    const QByteArray out = (platform::Clock::now().toString(QStringLiteral("HH:mm:ss")) + QLatin1Char('\t') + line
                            + QStringLiteral("\r\n"))
                               .toUtf8();
    // The central log is shared by the installation's accounts: it takes the folder's group.
    const Outcome<void> appended = platform::durable::append(
        path, out, header, central ? platform::durable::Sharing::Group : platform::durable::Sharing::Account);
    if (!appended)
        reportUnwritableLog(path, appended.error());
    return appended;
}

// [LOGFILES] off keeps the day's log unwritten (but for the lines that ask for it), but a run's
// errors are never lost: once the options are read, its error lines go to the run's error output
// (which cron mails to the account).
[[nodiscard]] bool onErrorOutput(const QString& line)
{
    const MailClientSettingsValues& options = mailClientSettings();
    return options.loaded && !options.gblnLogFiles && line.startsWith(QLatin1String("ER:"));
}

// The logger's daily file and the activity window's wish: the sinks of the store's own places.
void installFileSinks()
{
    platform::InstalledSinks& sinks = platform::logSinks();
    sinks.dailyFile = [](const QString& line, bool toFile) {
        const MailClientSettingsValues& options = mailClientSettings();
        if (toFile || options.gblnLogFiles)
            // A line the day's log can't take has been said on the error output: the log can't carry it.
            ignoreOutcome(appendToDailyFile(line));
        if (onErrorOutput(line))
            QTextStream(stderr) << line << Qt::endl;
    };
    sinks.activityWanted = [] { return mailClientSettings().gblnVerbose || g_statusLog.gblnTestingMode; };
}

}  // namespace

void setStatusOutputs(StatusOutputs outputs) { platform::logSinks().statusLine = std::move(outputs.statusLine); }

void setStatusLineTap(StatusLineTap tap) { platform::logSinks().tap = std::move(tap); }

StatusLogValues& statusLog() { return g_statusLog; }

void resetStatusLog()
{
    platform::setBoxSink({});
    platform::setStatusWriter({});
    g_statusLog = StatusLogValues{};
    platform::InstalledSinks& sinks = platform::logSinks();
    sinks.statusLine = {};
    sinks.tap = {};
    sinks.errorTable = {};
}

QString fnDailyLogPath() { return dailyLogPath(platform::Clock::now()); }

void subLogStatus(QString& message, StatusWindow window, bool isError, bool toFile)
{
    if (!platform::logSinks().dailyFile)
        installFileSinks();
    message = platform::logLine(platform::LogEntry{message, isError, window == StatusWindow::Main, toFile});
}

void subLogStatus(const QString& message, StatusWindow window, bool isError, bool toFile)
{
    QString copy = message;
    subLogStatus(copy, window, isError, toFile);
}

void subLogStatusEarlyToo(const QString& message, bool isError)
{
    QString line = message;
    subLogStatus(line, StatusWindow::None, isError, true);
    if (!fnTrimSpaces(localConfig().gstrCentralPath).isEmpty())
        ignoreOutcome(appendToDailyFile(platform::logSafeText(line), true));  // a failure is said on the error output
}

void installStatusWriter()
{
    installFileSinks();
    platform::setStatusWriter([](const QString& message, bool isError, bool toFile) {
        platform::logLine(platform::LogEntry{message, isError, false, toFile});
    });
}

void installStatusLogSink()
{
    installStatusWriter();
    platform::logSinks().errorTable = subLogError;
    platform::setLogSink([](const QString& line, bool isError) {
        const QString message = platform::logLine(platform::LogEntry{line, isError});
        if (!onErrorOutput(platform::logSafeText(message)))  // said there already
            QTextStream(stderr) << platform::logSafeText(message) << Qt::endl;
    });
    // A box nobody answered is what the operator reads after a scheduled run: its own text, in
    // the daily file even before the log options are read.
    platform::setBoxSink([](const QString& line, bool isError) {
        platform::logLine(platform::LogEntry{line, false, false, true});
        QTextStream(stderr) << (isError ? "ER:" : "") << platform::logSafeText(line) << Qt::endl;
    });
}

}  // namespace tavro
