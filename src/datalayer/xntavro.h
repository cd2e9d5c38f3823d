#pragma once
// XnTavro: runs an outside program silently and waits for it with a time limit; a program still
// running at the limit is killed. Programs are started from an argument list, never through a
// shell. Used to run the cabinet expander ("cabextract -q -d <folder> <file>", 40 seconds).

#include <QString>
#include <QStringList>

namespace tavro {

enum class XnRunResult {
    Finished,  // the program ended within the limit
    TimedOut,  // the program was killed at the limit
    FailedToStart,  // the program could not be started (missing, not executable)
    Failed,  // the program ended by itself with a non-zero exit status
    Crashed,  // the program ended on a signal
};

class XnTavro {
public:
    XnTavro() { Class_Initialize(); }

    // Runs the program with the arguments and waits at most NumofSeconds (0 or less: a program
    // still running is killed at once). Only an exit status of 0 is Finished; a program that had
    // to be killed is TimedOut (and terminated() true until the next run, so a failed start never
    // carries an earlier run's kill). A failed start, a kill, a non-zero exit and a crash are
    // written to the log; the result tells the caller which.
    [[nodiscard]] XnRunResult RunapCompletelySilentTimeOut(const QString& program, const QStringList& arguments,
                                                           qint32 NumofSeconds);

    // The same for a command line C (split into program and arguments with the usual quoting);
    // CMD2 is not used (callers pass the same command line).
    [[nodiscard]] XnRunResult RunapCompletelySilentTimeOut(const QString& C, const QString& CMD2, qint32 NumofSeconds);

    // The largest file the next programs may write (RLIMIT_FSIZE in the child; a write past it
    // ends the program on SIGXFSZ, which counts as Crashed); 0 or less: no limit.
    void setFileSizeLimit(qint64 bytes) { m_fileSizeLimit = bytes; }

    [[nodiscard]] bool terminated() const { return m_terminated; }
    qint64 timeoutMilliseconds() const { return m_timeoutMs; }

private:
    void Class_Initialize() {}

    bool m_terminated = false;
    qint64 m_timeoutMs = 0;
    qint64 m_fileSizeLimit = 0;
};

}  // namespace tavro
