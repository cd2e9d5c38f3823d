// The sendmail transport of sendmailtransport.h.
#include "platform/sendmailtransport.h"

#include "platform/logger.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

namespace tavro::platform {

namespace {

using ProgramStop = std::shared_ptr<const std::atomic<bool>>;

[[nodiscard]] bool stopWasAsked(const ProgramStop& stop) { return stop && stop->load(); }

// sendmail's exit statuses (sysexits.h) that refuse the mail or an address for good: usage,
// data, no such user, no such host.
[[nodiscard]] bool refusedForGood(int status) { return status == 64 || status == 65 || status == 67 || status == 68; }

// Those that ask to be tried later: an input or output error, a temporary failure.
[[nodiscard]] bool asksLater(int status) { return status == 74 || status == 75; }

// A signal as a line names it: "SIGSEGV (11)".
QString signalNamed(int signal)
{
    const char* abbreviation = ::sigabbrev_np(signal);
    return abbreviation ? QStringLiteral("SIG%1 (%2)").arg(QLatin1String(abbreviation)).arg(signal)
                        : QString::number(signal);
}

// The end of what the program writes on its error output. The pipe is read whenever it has
// something (the waits on the program read it too), so a program that writes without end never
// blocks on it, and only the last kKept bytes are held: a flood costs no memory.
class SendmailErrors {
public:
    explicit SendmailErrors(QProcess& process)
        : m_process(process),
          m_reading(QObject::connect(&process, &QProcess::readyReadStandardError, [this] { take(); }))
    {
    }
    ~SendmailErrors() { QObject::disconnect(m_reading); }
    SendmailErrors(const SendmailErrors&) = delete;
    SendmailErrors& operator=(const SendmailErrors&) = delete;

    // The line's text with the last 300 characters the program wrote, on one line, in its own letters.
    QString with(const QString& text)
    {
        take();
        const QString said = QString::fromLocal8Bit(m_tail).simplified().right(300);
        return said.isEmpty() ? text + QStringLiteral(" (it wrote nothing on its error output)")
                              : text + QStringLiteral(": ") + typedWord(said);
    }

private:
    static constexpr qsizetype kKept = 4096;
    void take()
    {
        m_tail += m_process.readAllStandardError();
        if (m_tail.size() > kKept)
            m_tail = m_tail.right(kKept);
    }
    QProcess& m_process;
    QMetaObject::Connection m_reading;
    QByteArray m_tail;
};

// The pipe the program reads the mail from. Both ends stay here, the write end until all the mail
// went and the read end until the program ended: a program that ended or was stopped leaves what it
// did not read in the pipe, where it can be seen, and writing to it never raises SIGPIPE.
class MailPipe {
public:
    MailPipe()
    {
        int ends[2] = {-1, -1};
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return;
        m_read = ends[0];
        m_write = ends[1];
        (void)::fcntl(m_write, F_SETFL, O_NONBLOCK);  // the program's end stays blocking
    }
    ~MailPipe()
    {
        closeWriteEnd();
        if (m_read >= 0)
            ::close(m_read);
    }
    MailPipe(const MailPipe&) = delete;
    MailPipe& operator=(const MailPipe&) = delete;

    [[nodiscard]] bool made() const { return m_read >= 0; }
    int readEnd() const { return m_read; }
    int writeEnd() const { return m_write; }
    void closeWriteEnd()
    {
        if (m_write >= 0)
            ::close(m_write);
        m_write = -1;
    }
    // True when the program left some of the mail unread (asked once the write end is closed and
    // the program has ended: a read then never blocks).
    [[nodiscard]] bool leftUnread() const
    {
        pollfd ready{m_read, POLLIN, 0};
        char byte = 0;
        return ::poll(&ready, 1, 0) == 1 && (ready.revents & POLLIN) != 0 && ::read(m_read, &byte, 1) == 1;
    }

private:
    int m_read = -1;
    int m_write = -1;
};

// One run of the program for one mail.
struct SendmailRun {
    QString program;
    int limitMs = 0;
    ProgramStop stop;
    QProcess process;
    MailPipe pipe;
    SendmailErrors errors{process};

    // Ends the program and whatever it started (its own process group), and waits for it.
    void end()
    {
        if (const qint64 pid = process.processId(); pid > 0)
            ::kill(-pid_t(pid), SIGKILL);
        process.kill();
        (void)process.waitForFinished(10000);  // killed: it ends at once, the wait only reaps it
    }
    [[nodiscard]] bool ended() const { return process.state() == QProcess::NotRunning; }
    Failure failure(Fault kind, const QString& text) { return Failure::of(kind, errors.with(text)); }
    // The failure of a program that ended before it had the mail (what it left unread, it never had).
    Failure endedEarly()
    {
        if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
            return failure(Fault::Mail, QStringLiteral("The sendmail program %1 ended with status 0 without reading "
                                                       "the whole mail, so it did not take the mail")
                                            .arg(typedWord(program)));
        return statusFailure();
    }
    // The program's failure by its exit status; one ended by a signal here had not read all the
    // mail, so it took nothing.
    Failure statusFailure()
    {
        if (process.exitStatus() != QProcess::NormalExit)
            return failure(Fault::Mail, QStringLiteral("The sendmail program %1 was ended by the signal %2 before it "
                                                       "had read the whole mail, so it did not take the mail")
                                            .arg(typedWord(program), signalNamed(process.exitCode())));
        const int status = process.exitCode();
        return failure(
            refusedForGood(status) ? Fault::Undeliverable : Fault::Mail,
            QStringLiteral("The sendmail program %1 ended with status %2").arg(typedWord(program)).arg(status));
    }
    // The failure of a program ended by a signal after it had read the whole mail (a crash at its
    // exit, a kill, SIGPIPE from its relay): as for one that did not end, it may have passed it on.
    Failure signalledAfterReading()
    {
        return failure(Fault::Unanswered, QStringLiteral("The sendmail program %1 was ended by the signal %2 after "
                                                         "it had read the whole mail: whether it passed the mail on "
                                                         "is not known")
                                              .arg(typedWord(program), signalNamed(process.exitCode())));
    }
};

// The failure of a program stopped before it had read the whole mail, at a stop of the send or
// as it `late` (what it did not do) the limit: it took nothing.
Failure stoppedUnread(SendmailRun& run, const char* late)
{
    if (stopWasAsked(run.stop))
        return run.failure(Fault::Mail, QStringLiteral("The sending was stopped before the sendmail program had read "
                                                       "the whole mail, so it did not take it"));
    return run.failure(Fault::TimedOut, QStringLiteral("The sendmail program %1 %2 %3 seconds and was stopped, so it "
                                                       "did not take the mail")
                                            .arg(typedWord(run.program), QLatin1String(late))
                                            .arg(run.limitMs / 1000));
}

// Writes `data` into the pipe as the program reads it. Nothing when all of it went; else the
// failure, the program ended.
std::optional<Failure> feed(SendmailRun& run, const char* data, qsizetype size)
{
    QDeadlineTimer idle(run.limitMs);
    while (size > 0) {
        const ssize_t n = ::write(run.pipe.writeEnd(), data, size_t(size));
        if (n > 0) {
            data += n;
            size -= n;
            idle.setRemainingTime(run.limitMs);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            const QString why = QString::fromLocal8Bit(std::strerror(errno));
            run.end();
            return run.failure(Fault::Mail,
                               QStringLiteral("The mail could not be handed to the sendmail program: %1").arg(why));
        }
        pollfd room{run.pipe.writeEnd(), POLLOUT, 0};
        // Only a pause until there is room: the write above says whether there is.
        (void)::poll(&room, 1, int(std::clamp<qint64>(idle.remainingTime(), 0, 50)));
        (void)run.process.waitForFinished(0);  // reads its error output, and sees it end
        if (run.ended())
            return run.endedEarly();
        if (stopWasAsked(run.stop) || idle.hasExpired()) {
            run.end();
            return stoppedUnread(run, "took no more of the mail for");
        }
    }
    return std::nullopt;
}

// Hands the whole message to the program, lines with the local line end (LF). Nothing when all
// of it went; else the failure, the program ended.
std::optional<Failure> writeMessage(SendmailRun& run, const MessagePieces& message)
{
    std::optional<Failure> stopped;
    bool pendingCr = false;
    const bool read = message([&](const char* data, qsizetype size) {
        if (stopped)
            return;
        QByteArray piece = pendingCr ? QByteArray("\r") + QByteArray(data, size) : QByteArray(data, size);
        pendingCr = piece.endsWith('\r');
        if (pendingCr)
            piece.chop(1);
        piece.replace("\r\n", "\n");
        stopped = feed(run, piece.constData(), piece.size());
    });
    if (!stopped && !read) {
        run.end();
        return run.failure(Fault::Mail, QStringLiteral("The message's file could not be read to its end"));
    }
    if (!stopped && pendingCr)
        stopped = feed(run, "\r", 1);
    return stopped;
}

// One wait for the program to end, in short steps so that a stop of the send ends it at once:
// true when it ended within the limit.
[[nodiscard]] bool awaitEnd(SendmailRun& run)
{
    const QDeadlineTimer deadline(run.limitMs);
    for (;;) {
        if (run.process.waitForFinished(int(std::clamp<qint64>(deadline.remainingTime(), 0, 50))) || run.ended())
            return true;
        if (deadline.hasExpired() || stopWasAsked(run.stop))
            return false;
    }
}

// The failure of a program that did not end in time, or was stopped, once it had all the mail in
// its pipe: it took nothing when it left some unread; else it may have passed the mail on.
Failure notEnded(SendmailRun& run)
{
    run.end();
    const bool stopped = stopWasAsked(run.stop);
    if (run.pipe.leftUnread())
        return stoppedUnread(run, "did not read the whole mail within");
    const QString how = stopped ? QStringLiteral("The sending was stopped after the sendmail program %1 had read the "
                                                 "whole mail, before it ended")
                                      .arg(typedWord(run.program))
                                : QStringLiteral("The sendmail program %1 was stopped after it had read the whole "
                                                 "mail, as it did not end within %2 seconds")
                                      .arg(typedWord(run.program))
                                      .arg(run.limitMs / 1000);
    return run.failure(Fault::Unanswered, how + QStringLiteral(": whether it passed the mail on is not known"));
}

}  // namespace

Outcome<MailHandedOver> sendOverSendmail(const MailTransportSettings& settings, const MailEnvelope& envelope,
                                         const MessagePieces& message, const std::function<Outcome<void>()>& marking,
                                         const std::function<void()>& handedOver)
{
    SendmailRun run;
    run.program = settings.sendmailProgram.isEmpty() ? QString::fromLatin1(kSendmailProgram) : settings.sendmailProgram;
    if (!QFileInfo(run.program).isAbsolute())
        return Failure::of(Fault::Refused,
                           QStringLiteral("The sendmail program %1 is not a full path").arg(typedWord(run.program)));
    if (!run.pipe.made())
        return Failure::of(Fault::Mail, QStringLiteral("No pipe could be made for the sendmail program: %1")
                                            .arg(QString::fromLocal8Bit(std::strerror(errno))));
    run.limitMs = std::max(1, settings.timeoutSeconds) * 1000;
    run.stop = settings.stop;
    run.process.setProgram(run.program);
    run.process.setArguments(
        QStringList{QStringLiteral("-i"), QStringLiteral("-f"), envelope.sender, QStringLiteral("--")}
        + envelope.recipients);
    run.process.setStandardInputFile(QProcess::nullDevice());
    run.process.setStandardOutputFile(QProcess::nullDevice());
    // Its input is the mail's pipe, put in place after Qt's own channels.
    const int input = run.pipe.readEnd();
    run.process.setChildProcessModifier([input] {
        ::setpgid(0, 0);
        // Nothing can be said from here: a program left without the pipe reads /dev/null, which
        // leaves the mail unread, so it took nothing.
        (void)::dup2(input, STDIN_FILENO);
    });
    run.process.start();
    if (!run.process.waitForStarted(run.limitMs)) {
        run.end();
        return run.failure(Fault::Mail, QStringLiteral("The sendmail program %1 could not be started: %2")
                                            .arg(typedWord(run.program), run.process.errorString()));
    }
    if (const std::optional<Failure> stopped = writeMessage(run, message))
        return *stopped;
    if (marking) {
        if (const Outcome<void> marked = marking(); !marked) {
            run.end();  // before the end of its input: it never takes the mail
            return marked.failure();
        }
    }
    run.pipe.closeWriteEnd();
    if (handedOver)
        handedOver();
    if (!awaitEnd(run)) {
        if (!stopWasAsked(run.stop) && settings.programOutlasted)
            settings.programOutlasted->store(true);
        return notEnded(run);
    }
    if (run.process.exitStatus() != QProcess::NormalExit && !run.pipe.leftUnread())
        return run.signalledAfterReading();
    if (run.process.exitStatus() == QProcess::NormalExit && run.process.exitCode() == 0) {
        if (run.pipe.leftUnread())
            return run.endedEarly();
        return MailHandedOver{envelope.recipients, {}, {}};
    }
    if (run.process.exitStatus() == QProcess::NormalExit && asksLater(run.process.exitCode())
        && settings.programAsksLater)
        settings.programAsksLater->store(true);
    return run.statusFailure();
}

}  // namespace tavro::platform
