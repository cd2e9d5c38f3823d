/*
 * Starts one child process, blocks until it ends or the limit passes, and turns what happened into
 * a result and a log line for each failure. The command-line overload only splits its text and
 * hands over to the argument-list one. There the file-size limit must be set before the start, and
 * the outcome is judged in a fixed order: not started, killed, crashed, non-zero status, finished.
 */
#include "datalayer/xntavro.h"

#include "platform/notifier.h"
#include "platform/program.h"

#include <QProcess>

#include <climits>
#include <sys/resource.h>
#include <unistd.h>

namespace tavro {

namespace {
const QString kName = QStringLiteral("XnTavro.RunapCompletelySilentTimeOut: ");
}

XnRunResult XnTavro::RunapCompletelySilentTimeOut(const QString& program, const QStringList& arguments,
                                                  qint32 NumofSeconds)
{
    // Widened to 64 bits before multiplying: 3000000 seconds is 3000000000 ms, beyond a 32-bit
    // int, so the wait below is capped at INT_MAX. A negative count becomes 0.
    m_timeoutMs = qMax<qint64>(0, static_cast<qint64>(NumofSeconds) * 1000);
    m_terminated = false;

    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    if (m_fileSizeLimit > 0) {
        const rlim_t limit = static_cast<rlim_t>(m_fileSizeLimit);
        // Runs in the child between fork and exec. The hard limit is lowered with the soft one, so
        // an unprivileged program can't raise it again.
        process.setChildProcessModifier([limit] {
            const rlimit fileSize{limit, limit};
            if (::setrlimit(RLIMIT_FSIZE, &fileSize) != 0)
                ::_exit(126);  // never run without the limit asked for
        });
    }
    process.start();
    const bool started = process.waitForStarted();
    platform::processPendingEvents();
    if (!started) {
        platform::logLine(kName + program + QStringLiteral(" could not be started: ") + process.errorString(), true);
        return XnRunResult::FailedToStart;
    }

    // A zero limit must not become "wait for ever" (QProcess reads -1 that way).
    const bool ended = m_timeoutMs == 0 ? process.state() == QProcess::NotRunning
                                        : process.waitForFinished(static_cast<int>(qMin<qint64>(m_timeoutMs, INT_MAX)));
    // waitForFinished also returns false for a program that has ended already, so the state
    // decides whether there is anything to kill.
    if (!ended && process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(5000);
        m_terminated = true;
        platform::logLine(kName + program + QStringLiteral(" was ended after ") + QString::number(NumofSeconds)
                              + QStringLiteral(" seconds"),
                          true);
        return XnRunResult::TimedOut;
    }
    // Asked before the exit code, which means nothing after a crash.
    if (process.exitStatus() == QProcess::CrashExit) {
        platform::logLine(kName + program + QStringLiteral(" crashed"), true);
        return XnRunResult::Crashed;
    }
    if (process.exitCode() != 0) {
        platform::logLine(kName + program + QStringLiteral(" ended with status ") + QString::number(process.exitCode()),
                          true);
        return XnRunResult::Failed;
    }
    return XnRunResult::Finished;
}

XnRunResult XnTavro::RunapCompletelySilentTimeOut(const QString& C, const QString& /*CMD2*/, qint32 NumofSeconds)
{
    const QStringList words = QProcess::splitCommand(C);
    if (words.isEmpty()) {
        m_terminated = false;
        platform::logLine(kName + QStringLiteral("nothing to run"), true);
        return XnRunResult::FailedToStart;
    }
    return RunapCompletelySilentTimeOut(words.first(), words.mid(1), NumofSeconds);
}

}  // namespace tavro
