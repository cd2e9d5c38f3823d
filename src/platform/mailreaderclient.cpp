#include "platform/mailreaderclient.h"

#include "platform/durablefile.h"
#include "platform/faultpoints.h"
#include "platform/logger.h"
#include "platform/mailreaderprotocol.h"
#include "platform/notifier.h"
#include "platform/settingsfile.h"
#include "platform/vmimestreams.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>
#include <vmime/exception.hpp>
#include <vmime/utility/encoder/b64Encoder.hpp>
#include <vmime/utility/encoder/qpEncoder.hpp>
#include <vmime/utility/seekableInputStreamRegionAdapter.hpp>
#include <vmime/utility/streamUtils.hpp>

namespace tavro::platform {

namespace {

// How many times this process gave a mail to the parser, itself or through a reader apart.
std::atomic<qint64>& parseCount()
{
    static std::atomic<qint64> count{0};
    return count;
}

// The message file opened as a regular file: NotFound when it is not there, Refused when what is
// there is not a regular file (a link, a FIFO), File when it can't be opened now (no access, no
// descriptor left, an input error): a fault of the machine, not of the mail.
Outcome<std::unique_ptr<QFile>> openMessageFile(const QString& path)
{
    auto file = std::make_unique<QFile>(path);
    if (const int error = passingFault(PassingFault::MailOpen))
        return Failure::of(Fault::File, QStringLiteral("The message %1 can't be opened: %2")
                                            .arg(typedWord(path), QString::fromLocal8Bit(std::strerror(error))));
    if (auto opened = durable::openRegular(*file); !opened) {
        if (opened.kind() == Fault::NotFound)
            return Failure::of(Fault::NotFound, QStringLiteral("The message %1 can't be read").arg(typedWord(path)));
        if (opened.kind() == Fault::Refused)
            return Failure::of(Fault::Refused,
                               QStringLiteral("The message %1 is not a regular file").arg(typedWord(path)));
        return Failure::of(Fault::File,
                           QStringLiteral("The message %1 can't be opened: %2").arg(typedWord(path), opened.error()));
    }
    return file;
}

// A reader apart at work: its process and the end of the pipe its reply comes from.
struct StartedReader {
    pid_t pid = -1;
    int replyFd = -1;
};

// The set command of the reader apart (tests); empty: the installed program.
QStringList& readerCommandSet()
{
    static QStringList command;
    return command;
}

// The reader's program and the words before its own arguments: tavro-mail-reader beside this
// program (installed beside it, or built beside it), unless a test set another.
QStringList mailReaderCommand()
{
    if (!readerCommandSet().isEmpty())
        return readerCommandSet();
    return {QDir(QCoreApplication::applicationDirPath()).filePath(QLatin1String(kMailReaderProgram))};
}

// A copy of the descriptor above the standard ones, so that placing the reader's two descriptors
// at 0 and 1 never overwrites the other; -1 when there is none.
int aboveStandard(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 3); }

// Starts the program by exec (posix_spawn: nothing of this process runs in the child before the
// program does) with no environment, the mail at descriptor 0, the pipe's writing end at 1 and no
// other descriptor; every signal at its default and none blocked. Answers the spawn's error number.
int spawnReader(const QStringList& words, int mailFd, int answerFd, pid_t& pid)
{
    std::vector<QByteArray> encoded;
    for (const QString& word : words)
        encoded.push_back(QFile::encodeName(word));
    std::vector<char*> argv;
    for (QByteArray& word : encoded)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    char* noEnvironment[] = {nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return ENOMEM;
    if (posix_spawnattr_init(&attributes) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return ENOMEM;
    }
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    int error = 0;
    for (const int step :
         {posix_spawn_file_actions_adddup2(&actions, mailFd, kMailReaderMailFd),
          posix_spawn_file_actions_adddup2(&actions, answerFd, kMailReaderAnswerFd),
          posix_spawn_file_actions_addclosefrom_np(&actions, kMailReaderAnswerFd + 1),
          posix_spawnattr_setsigmask(&attributes, &none), posix_spawnattr_setsigdefault(&attributes, &all),
          posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF)})
        error = error ? error : step;
    if (!error)
        error = posix_spawn(&pid, argv.front(), &actions, &attributes, argv.data(), noEnvironment);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return error;
}

Failure cantStartReader(const QStringList& command, int error)
{
    return Failure::of(Fault::Failed, QStringLiteral("its reader can't be started: %1 (%2)")
                                          .arg(QString::fromLocal8Bit(std::strerror(error)), command.value(0)));
}

// Starts the reader with `mailFd` at its mail's descriptor and `answerFd` at its answer's (copies
// of them: the caller closes its own).
Outcome<pid_t> spawnWith(const QStringList& words, int mailFd, int answerFd)
{
    const int mail = aboveStandard(mailFd);
    const int answer = aboveStandard(answerFd);
    int error = mail < 0 || answer < 0 ? errno : 0;
    pid_t reader = -1;
    if (!error)
        error = spawnReader(words, mail, answer, reader);
    for (const int fd : {mail, answer})
        if (fd >= 0)
            ::close(fd);
    if (error)
        return cantStartReader(words, error);
    return reader;
}

Outcome<StartedReader> startReader(int mailFd, const QString& name, const MailReadLimits& limits)
{
    const QStringList command = mailReaderCommand();
    if (const int error = passingFault(PassingFault::ProcessStart))
        return cantStartReader(command, error);
    int pipeFds[2] = {-1, -1};
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return cantStartReader(command, errno);
    // Only the run's end of the pipe waits for nothing: the reader's writes wait for the run.
    const Outcome<pid_t> reader =
        ::fcntl(pipeFds[0], F_SETFL, O_NONBLOCK) != 0
            ? Outcome<pid_t>(cantStartReader(command, errno))
            : spawnWith(command + readerWords({::getpid(), limits, name}), mailFd, pipeFds[1]);
    ::close(pipeFds[1]);
    if (!reader) {
        ::close(pipeFds[0]);
        return reader.failure();
    }
    countMimeParse();
    return StartedReader{*reader, pipeFds[0]};
}

}  // namespace

qint64 mimeParses() { return parseCount(); }

void countMimeParse() { ++parseCount(); }

void setMailReaderCommand(const QStringList& command) { readerCommandSet() = command; }

namespace {

// Takes what the reader has written so far; false once the pipe has ended (or failed).
[[nodiscard]] bool drainReply(int fd, QByteArray& reply, qint64 most)
{
    char piece[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, piece, sizeof piece);
        if (n > 0) {
            reply.append(piece, n);
            if (reply.size() > most)
                return false;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 && errno == EAGAIN;
    }
}

// How the reader ended, told apart: a crash in the parser is the mail's; running out of its memory
// is the mail's being over the bounds; any other end is the machine's.
Outcome<void> readerEnd(int status, const MailReadLimits& limits)
{
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return {};
    if (WIFEXITED(status) && WEXITSTATUS(status) == kReaderOutOfMemory)
        return Failure::of(Fault::OverLimit, QStringLiteral("reading it needs more than %1 MB of memory (Limits/%2)")
                                                 .arg(limits.memoryBytes >> 20)
                                                 .arg(QLatin1String(kMailReadMemoryLimit)));
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS)
        return Failure::of(Fault::Damaged, QStringLiteral("reading it made its reader try a call its sandbox forbids, "
                                                          "which ended it (signal %1)")
                                               .arg(SIGSYS));
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        const bool crash = signal == SIGSEGV || signal == SIGBUS || signal == SIGABRT || signal == SIGILL
                           || signal == SIGFPE || signal == SIGTRAP;
        return Failure::of(crash ? Fault::Damaged : Fault::Failed,
                           QStringLiteral("reading it ended its reader with signal %1 (%2)")
                               .arg(signal)
                               .arg(QString::fromLocal8Bit(::strsignal(signal))));
    }
    return Failure::of(Fault::Failed, QStringLiteral("its reader ended with status %1").arg(status));
}

// A descriptor that becomes readable when the process ends (pidfd_open), so a wait wakes then;
// -1 where the kernel has none, and the wait looks again every 10 ms.
int endOf(pid_t pid) { return int(::syscall(SYS_pidfd_open, pid, 0)); }

// How long one wait may last: until the deadline when the reader's end wakes it, else 10 ms.
int waitMs(int ended, const QDeadlineTimer& deadline)
{
    return ended >= 0 ? int(std::clamp<qint64>(deadline.remainingTime(), 0, 1000)) : 10;
}

// The reader killed and reaped (its end descriptor closed); its status.
int killed(pid_t pid, int ended)
{
    int status = 0;
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (ended >= 0)
        ::close(ended);
    return status;
}

Failure timedOut(const MailReadLimits& limits)
{
    return Failure::of(Fault::TimedOut, QStringLiteral("reading it did not end within %1 seconds (Limits/%2)")
                                            .arg(limits.seconds)
                                            .arg(QLatin1String(kMailReadLimit)));
}

Failure overReply()
{
    return Failure::of(Fault::OverLimit,
                       QStringLiteral("what it holds is over %1 MB when read").arg(kMimeReplyBytes >> 20));
}

// Waits for the reader's reply and its end. One that has not ended by the deadline, or whose
// reply grows past its bound, is killed.
Outcome<QByteArray> awaitReader(const StartedReader& reader, const MailReadLimits& limits)
{
    const QDeadlineTimer deadline(std::chrono::seconds{limits.seconds});
    const int ended = endOf(reader.pid);
    QByteArray reply;
    std::optional<Failure> stopped;
    int status = 0;
    for (bool open = true;;) {
        pollfd waits[2] = {{open ? reader.replyFd : -1, POLLIN, 0}, {ended, POLLIN, 0}};
        if (::poll(waits, 2, waitMs(ended, deadline)) > 0 && waits[0].revents != 0)
            open = drainReply(reader.replyFd, reply, kMimeReplyBytes);
        if (reply.size() > kMimeReplyBytes)
            stopped = overReply();
        else if (deadline.hasExpired())
            stopped = timedOut(limits);
        const pid_t gone = stopped ? -1 : ::waitpid(reader.pid, &status, WNOHANG);
        if (gone == reader.pid)
            break;
        if (gone < 0 && !stopped && errno != EINTR)
            stopped = Failure::of(
                Fault::Failed,
                QStringLiteral("its reader was lost: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
        if (stopped) {
            (void)killed(reader.pid, ended);  // how it ended says nothing once it was stopped
            ::close(reader.replyFd);
            return *stopped;
        }
    }
    if (ended >= 0)
        ::close(ended);
    (void)drainReply(reader.replyFd, reply, kMimeReplyBytes);  // what it wrote before it ended
    ::close(reader.replyFd);
    if (auto end = readerEnd(status, limits); !end)
        return end.failure();
    return reply;
}

}  // namespace

MailReadLimits mailReadLimits()
{
    const QString limits = QStringLiteral("Limits/");
    MailReadLimits read;
    read.bounds = mimeBounds();
    read.seconds = SettingsFile::limitSeconds(QLatin1String(kMailReadLimit), kDefaultMailReadSeconds);
    read.memoryBytes = SettingsFile::positiveNumber(limits + QLatin1String(kMailReadMemoryLimit),
                                                    kDefaultMailReadMegabytes, kMostMegabytes)
                       << 20;
    read.mailBytes =
        SettingsFile::positiveNumber(limits + QLatin1String(kMailSizeLimit), kDefaultMailSizeMegabytes, kMostMegabytes)
        << 20;
    return read;
}

bool mailItselfAtFault(const Failure& failure)
{
    switch (failure.kind) {
    case Fault::Refused:
    case Fault::OverLimit:
    case Fault::Damaged:
    case Fault::TimedOut:
        return true;
    default:
        return false;
    }
}

namespace {

// What a reader found, as its caller takes it: the failure it answered, or the message (what the
// parser could not read whole logged).
Outcome<MimeMessage> foundMessage(ReaderFound found)
{
    if (found.failure)
        return *found.failure;
    if (!found.damage.isEmpty())
        logLine(QStringLiteral("A mail message could not be read whole: %1").arg(found.damage), true);
    return std::move(found.message);
}

// The mail of `mailSize` bytes as the reader started on it read it, its answer checked against it.
Outcome<MimeMessage> readerAnswer(const Outcome<StartedReader>& reader, qint64 mailSize, const MailReadLimits& limits)
{
    if (!reader)
        return reader.failure();
    const Outcome<QByteArray> reply = awaitReader(*reader, limits);
    if (!reply)
        return reply.failure();
    Outcome<ReaderFound> found = unpackedReply(*reply, mailSize, limits);
    if (!found)
        return found.failure();
    return foundMessage(std::move(*found));
}

// A mail of `size` bytes, over the `most` a mail may be.
Failure overSize(qint64 size, qint64 most)
{
    return Failure::of(Fault::OverLimit, QStringLiteral("the mail is %1 bytes, more than the %2 MB a mail may be "
                                                        "(Limits/%3)")
                                             .arg(size)
                                             .arg(most >> 20)
                                             .arg(QLatin1String(kMailSizeLimit)));
}

}  // namespace

Outcome<MimeMessage> readMailInReader(const QString& path, const MailReadLimits& limits)
{
    Outcome<std::unique_ptr<QFile>> file = openMessageFile(path);
    if (!file)
        return file.failure();
    const qint64 size = (*file)->size();
    if (size > limits.mailBytes)
        return overSize(size, limits.mailBytes);
    const Outcome<StartedReader> reader = startReader((*file)->handle(), path, limits);
    file->reset();  // the reader holds its own descriptor of it
    return readerAnswer(reader, size, limits);
}

namespace {

// The reader that serves this process's headers (readHeaderInReader), one after another. They are
// the server's own mails and its group's (the Outbox's), so a reader one of them took over learns
// nothing of the next that the group does not have; a mail from outside (the Inbox's) has a
// reader of its own (readMailInReader). It is started at the first header, ended when a header
// cost its mail (its reader crashed, stalled, or answered what does not fit) or when it is asked
// for other limits, and ends with the process (its socket closes). It is killed with the thread
// that started it (PR_SET_PDEATHSIG), so only that thread uses it again.
struct HeaderReader {
    pid_t owner = 0;  // the process it serves: a forked child starts its own
    pid_t pid = -1;  // -1: none, or reaped
    int socket = -1;  // non-blocking
    int ended = -1;  // readable once it ended (endOf)
    QStringList words;  // what started it
    quint64 thread = 0;  // the thread that started it (threadNumber)
};

// This thread's number, never given to another thread (a thread's id may be).
quint64 threadNumber()
{
    static std::atomic<quint64> last{0};
    thread_local const quint64 mine = ++last;
    return mine;
}

struct HeaderReaders {
    std::mutex lock;
    HeaderReader serving;
};

HeaderReaders& headerReaders()
{
    static HeaderReaders readers;
    return readers;
}

// Ends the reader (a forked child's copy only forgets it); answers how it ended.
int dropReader(HeaderReader& r)
{
    int status = 0;
    if (r.socket >= 0)
        ::close(r.socket);
    if (r.owner == ::getpid() && r.pid > 0)
        status = killed(r.pid, r.ended);
    else if (r.ended >= 0)
        ::close(r.ended);
    r = HeaderReader();
    return status;
}

// The serving reader, started now unless one started with these words is still there and has
// said nothing unasked.
Outcome<void> servingReader(HeaderReader& r, const QStringList& words)
{
    if (r.owner == ::getpid() && r.pid > 0) {
        int status = 0;
        char unasked = 0;
        if (::waitpid(r.pid, &status, WNOHANG) != 0)
            r.pid = -1;  // ended by itself (with the thread that started it) and reaped, or lost
        else if (r.words == words && r.thread == threadNumber()
                 && ::recv(r.socket, &unasked, 1, MSG_DONTWAIT | MSG_PEEK) < 0 && errno == EAGAIN)
            return {};
    }
    (void)dropReader(r);  // a reader gone or not as wanted: how it ended concerns no mail
    if (const int error = passingFault(PassingFault::ProcessStart))
        return cantStartReader(words, error);
    int ends[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return cantStartReader(words, errno);
    const Outcome<pid_t> pid = ::fcntl(ends[0], F_SETFL, O_NONBLOCK) != 0
                                   ? Outcome<pid_t>(cantStartReader(words, errno))
                                   : spawnWith(words, ends[1], ends[1]);
    ::close(ends[1]);
    if (!pid) {
        ::close(ends[0]);
        return pid.failure();
    }
    r = HeaderReader{::getpid(), *pid, ends[0], endOf(*pid), words, threadNumber()};
    return {};
}

// The answer's bytes once its frame is whole, or nothing yet; OverLimit when it says it is more
// than an answer may be.
Outcome<std::optional<QByteArray>> framedAnswer(const QByteArray& reply)
{
    constexpr qsizetype kFrame = sizeof(FrameLength);
    FrameLength said = 0;
    if (reply.size() >= kFrame)
        std::memcpy(&said, reply.constData(), sizeof said);
    if (reply.size() > kMimeReplyBytes + kFrame || qint64(said) > kMimeReplyBytes)
        return overReply();
    if (reply.size() >= kFrame && reply.size() >= kFrame + qsizetype(said))
        return std::optional<QByteArray>(reply.mid(kFrame));  // more than the frame fails the answer's check
    return std::optional<QByteArray>();
}

// Sends the header in a frame and takes the answer's frame back, within the limits. A reader that
// ended first answers how it ended, or what it wrote (which its check finds cut).
Outcome<QByteArray> askReader(HeaderReader& r, const QByteArray& lines, const MailReadLimits& limits)
{
    const QDeadlineTimer deadline(std::chrono::seconds{limits.seconds});
    const auto length = FrameLength(lines.size());
    const QByteArray request = QByteArray(reinterpret_cast<const char*>(&length), sizeof length) + lines;
    QByteArray reply;
    bool open = true;
    for (qsizetype sent = 0;;) {
        const short sending = open && sent < request.size() ? POLLOUT : 0;
        pollfd waits[2] = {{open ? r.socket : -1, short(POLLIN | sending), 0}, {r.ended, POLLIN, 0}};
        (void)::poll(waits, 2, waitMs(r.ended, deadline));  // each look below stands on its own
        const ssize_t n = sending ? ::send(r.socket, request.constData() + sent, size_t(request.size() - sent),
                                           MSG_NOSIGNAL | MSG_DONTWAIT)
                                  : 0;
        if (n > 0)
            sent += n;
        else if (n < 0 && errno != EAGAIN && errno != EINTR)
            sent = request.size();  // it stopped reading: how it ended says why
        open = open && drainReply(r.socket, reply, kMimeReplyBytes + qsizetype(sizeof(FrameLength)));
        const Outcome<std::optional<QByteArray>> answer = framedAnswer(reply);
        if (!answer || *answer) {
            if (!answer)
                (void)dropReader(r);  // how it ended says nothing once it was stopped
            return answer ? Outcome<QByteArray>(**answer) : Outcome<QByteArray>(answer.failure());
        }
        int status = 0;
        if (const pid_t gone = ::waitpid(r.pid, &status, WNOHANG); gone != 0 && (gone > 0 || errno != EINTR)) {
            const int error = errno;
            r.pid = -1;  // reaped, or lost: never killed by its number again
            (void)dropReader(r);
            if (gone < 0)
                return Failure::of(
                    Fault::Failed,
                    QStringLiteral("its reader was lost: %1").arg(QString::fromLocal8Bit(std::strerror(error))));
            if (auto ended = readerEnd(status, limits); !ended)
                return ended.failure();
            return reply.mid(sizeof(FrameLength));
        }
        if (deadline.hasExpired()) {
            (void)dropReader(r);  // how it ended says nothing once it was stopped
            return timedOut(limits);
        }
    }
}

}  // namespace

Outcome<MimeMessage> readHeaderInReader(const QByteArray& head, const MailReadLimits& limits)
{
    const QByteArray lines = head.left(kMimeHeadBytes);
    HeaderReaders& readers = headerReaders();
    const std::lock_guard<std::mutex> held(readers.lock);
    HeaderReader& r = readers.serving;
    ReaderArguments args{::getpid(), limits, QStringLiteral("a queued mail's header")};
    args.serves = true;
    if (auto started = servingReader(r, mailReaderCommand() + readerWords(args)); !started)
        return started.failure();
    countMimeParse();
    const Outcome<QByteArray> reply = askReader(r, lines, limits);
    Outcome<ReaderFound> found =
        reply ? unpackedReply(*reply, lines.size(), limits) : Outcome<ReaderFound>(reply.failure());
    if (!found) {
        (void)dropReader(r);  // a reader that answered what does not fit reads no other header
        return found.failure();
    }
    return foundMessage(std::move(*found));
}

Outcome<void> copyMessageFile(const QString& path, const QString& target, qint64 most)
{
    Outcome<std::unique_ptr<QFile>> file = openMessageFile(path);
    if (!file)
        return file.failure();
    const auto notCopied = [&](const QString& why) {
        return Failure::of(
            Fault::File, QStringLiteral("The message %1 can't be copied to %2: %3").arg(typedWord(path), target, why));
    };
    // Its size as it was opened: what is written to it meanwhile is not copied.
    const qint64 size = (*file)->size();
    durable::Writer out(target);
    if (auto opened = out.open(); !opened)
        return notCopied(opened.error());
    QByteArray piece(qsizetype(1) << 18, Qt::Uninitialized);
    for (qint64 left = size > most ? std::min(most, kMimeHeadBytes) : size; left > 0;) {
        const qint64 got = (*file)->read(piece.data(), std::min<qint64>(piece.size(), left));
        if (got < 0)
            return Failure::of(
                Fault::File,
                QStringLiteral("The message %1 can't be read: %2").arg(typedWord(path), (*file)->errorString()));
        if (got == 0)
            break;  // shorter than it was: what there is
        if (auto written = out.write(piece.constData(), got); !written)
            return notCopied(written.error());
        left -= got;
    }
    if (auto placed = out.placeScratch(); !placed)
        return notCopied(placed.error());
    if (size > most)
        return overSize(size, most);
    return {};
}

Outcome<qint64> decodeMimeAttachment(const QString& path, const MimeAttachment& attachment, const MimeDataSink& sink)
{
    if (attachment.place.offset < 0 || attachment.place.length <= 0)
        return attachment.size == 0 ? Outcome<qint64>(qint64(0))
                                    : Outcome<qint64>(Failure::of(
                                        Fault::Mail, QStringLiteral("The attachment's content was not found")));
    Outcome<std::unique_ptr<QFile>> file = openMessageFile(path);
    if (!file)
        return file.failure();
    // A place past the file's end would have the decoder wait for bytes that never come.
    if (const qint64 size = (*file)->size();
        attachment.place.offset > size || attachment.place.length > size - attachment.place.offset)
        return Failure::of(Fault::Mail, QStringLiteral("The attachment's place (%1 bytes from %2) is outside the "
                                                       "message's %3 bytes")
                                            .arg(attachment.place.length)
                                            .arg(attachment.place.offset)
                                            .arg(size));
    auto input = std::make_shared<RegularFileInput>(path, std::move(*file));
    SinkStream out(&sink);
    try {
        vmime::utility::seekableInputStreamRegionAdapter region(input, size_t(attachment.place.offset),
                                                                size_t(attachment.place.length));
        // Only base64 and quoted-printable are decoded; any other content (7bit, 8bit, binary, and
        // what is opaque: an encoding RFC 2045 does not define) goes as its bytes stand.
        const QByteArray encoding = attachment.place.encoding.trimmed().toLower();
        if (encoding == "base64")
            vmime::utility::encoder::b64Encoder().decode(region, out);
        else if (encoding == "quoted-printable")
            vmime::utility::encoder::qpEncoder().decode(region, out);
        else
            vmime::utility::bufferedStreamCopy(region, out);
    } catch (const vmime::exception& e) {
        return Failure::of(Fault::Mail, QStringLiteral("The attachment can't be decoded: %1").arg(e.what()));
    }
    out.finish();
    if (out.failure())
        return *out.failure();
    if (const std::optional<Failure> failed = input->failure())
        return *failed;
    return out.written();
}

}  // namespace tavro::platform
