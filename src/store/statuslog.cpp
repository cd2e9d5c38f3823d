#include "store/statuslog.h"

#include "datalayer/localconfig.h"
#include "datalayer/texthelpers.h"
#include "datalayer/winhelpers.h"
#include "platform/clock.h"
#include "platform/notifier.h"
#include "platform/paths.h"
#include "store/mailclient.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QTextStream>

namespace tavro {

namespace {

StatusLog g_statusLog;
StatusOutputs g_outputs;
StatusLineTap g_tap;
// Guards the daily file: lines from the lower layers may come from a worker thread.
QMutex g_fileMutex;
// A hook that logs would call the writer again; its line still reaches the file, but the hooks
// are not entered a second time.
thread_local int t_depth = 0;

QString logFolder()
{
    const QString central = fnTrimSpaces(localConfig().gstrCentralPath);
    if (!central.isEmpty())
        return central;
    if (!g_statusLog.gstrEarlyLogFolder.isEmpty())
        return g_statusLog.gstrEarlyLogFolder;
    return platform::userDataFolder();
}

QString dailyLogPath(const QDateTime& at)
{
    return platform::joinPath(logFolder(), QStringLiteral("TAVROLOG")) + at.toString(QStringLiteral("dd-MM-yy"))
           + QStringLiteral(".TXT");
}

bool appendToDailyFile(const QString& line)
{
    QMutexLocker lock(&g_fileMutex);
    const QDateTime now = platform::Clock::now();
    const QString path = dailyLogPath(now);
    g_statusLog.gstrLogFileName = path;

    // The central folder is never made here: a wrong central path must not scatter folders. The
    // early folder is ours and is made on first use.
    if (fnTrimSpaces(localConfig().gstrCentralPath).isEmpty())
        QDir().mkpath(QFileInfo(path).absolutePath());

    const bool isNew = !QFileInfo::exists(path);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    QByteArray out;
    if (isNew) {
        out += QStringLiteral("Tavro Server Log File %1\r\n")
                   .arg(now.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")))
                   .toUtf8();
    }
    out += (platform::Clock::now().toString(QStringLiteral("HH:mm:ss")) + QLatin1Char('\t') + line
            + QStringLiteral("\r\n"))
               .toUtf8();
    return file.write(out) == out.size();
}

// Runs one output; whatever it throws stays inside it.
template <typename F> void tryOutput(F&& output)
{
    try {
        output();
    } catch (...) {
    }
}

}  // namespace

void setStatusOutputs(StatusOutputs outputs) { g_outputs = std::move(outputs); }

void setStatusLineTap(StatusLineTap tap) { g_tap = std::move(tap); }

StatusLog& statusLog() { return g_statusLog; }

void resetStatusLog()
{
    platform::setBoxSink({});
    platform::setStatusWriter({});
    g_statusLog = StatusLog{};
    g_outputs = StatusOutputs{};
    g_tap = {};
}

QString fnDailyLogPath() { return dailyLogPath(platform::Clock::now()); }

void subLogStatus(QString& message, StatusWindow window, bool isError, bool toFile)
{
    if (isError)
        message = QStringLiteral("ER:") + message.toUpper();

    ++t_depth;
    const bool firstLevel = t_depth == 1;
    QString line;
    tryOutput([&] { line = fnLogSafeText(message); });

    if (g_tap)
        tryOutput([&] { g_tap(line); });

    if (firstLevel && window == StatusWindow::Main && g_outputs.statusLine)
        tryOutput([&] { g_outputs.statusLine(line); });

    if (firstLevel && (mailClientSettings().gblnVerbose || g_statusLog.gblnTestingMode)) {
        tryOutput([&] {
            subAddActivityLine(platform::Clock::now().toString(QStringLiteral("HH:mm:ss")) + QLatin1Char('\t') + line);
        });
    }

    if (toFile || mailClientSettings().gblnLogFiles)
        tryOutput([&] { appendToDailyFile(line); });
    --t_depth;
}

void subLogStatus(const QString& message, StatusWindow window, bool isError, bool toFile)
{
    QString copy = message;
    subLogStatus(copy, window, isError, toFile);
}

void installStatusWriter()
{
    platform::setStatusWriter([](const QString& message, bool isError, bool toFile) {
        subLogStatus(message, StatusWindow::None, isError, toFile);
    });
}

void installStatusLogSink()
{
    installStatusWriter();
    platform::setLogSink([](const QString& line, bool isError) {
        QString message = line;
        subLogStatus(message, StatusWindow::None, isError, false);
        QTextStream(stderr) << fnLogSafeText(message) << Qt::endl;
    });
    // A box nobody answered is what the operator reads after a scheduled run: its own text, in
    // the daily file even before the log options are read.
    platform::setBoxSink([](const QString& line, bool isError) {
        subLogStatus(line, StatusWindow::None, false, true);
        QTextStream(stderr) << (isError ? "ER:" : "") << fnLogSafeText(line) << Qt::endl;
    });
}

}  // namespace tavro
