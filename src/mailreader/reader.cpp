#include "mailreader/reader.h"

#include "mailreader/mimeparse.h"
#include "mailreader/sandbox.h"
#include "platform/durablefile.h"
#include "platform/mailreaderprotocol.h"

#include <QBuffer>
#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <optional>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavro::mailreader {

using platform::kMailReaderAnswerFd;
using platform::kMailReaderMailFd;
using platform::kReaderAnswerLost;
using platform::kReaderBadArguments;
using platform::kReaderOrphaned;
using platform::kReaderOutOfMemory;
using platform::MailReadLimits;
using platform::MimeBounds;
using platform::ReaderArguments;
using platform::readerArguments;
using platform::ReaderFound;

namespace {

// Moves `size` bytes by `step` (a read or a write of what is left from `done`) until all are moved;
// false when the descriptor ended or failed first.
template <typename Step> [[nodiscard]] bool moveWhole(qint64 size, Step step)
{
    for (qint64 done = 0; done < size;) {
        const ssize_t n = step(done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

[[nodiscard]] bool writeReply(int fd, const QByteArray& data)
{
    return moveWhole(data.size(),
                     [&](qint64 done) { return ::write(fd, data.constData() + done, size_t(data.size() - done)); });
}

// The address space this process holds now, in bytes; 0 when it can't be told.
qint64 addressSpaceNow()
{
    const Outcome<QByteArray> statm = platform::durable::readRegular(QStringLiteral("/proc/%1/statm").arg(::getpid()));
    if (!statm)
        return 0;
    return statm->split(' ').value(0).toLongLong() * qint64(::sysconf(_SC_PAGESIZE));
}

// The reader's own limits: what it may map beyond what it holds once started, its stack, and no
// core file (which would hold the mail).
void limitReader(qint64 addressSpace, const MailReadLimits& limits)
{
    const auto lower = [](int resource, qint64 bytes) {
        rlimit limit{};
        if (bytes < 0 || ::getrlimit(resource, &limit) != 0)
            return;
        if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > rlim_t(bytes))
            limit.rlim_cur = rlim_t(bytes);
        (void)::setrlimit(resource, &limit);  // a limit that can't be set leaves the others
    };
    if (addressSpace > 0)
        lower(RLIMIT_AS, addressSpace + limits.memoryBytes);
    lower(RLIMIT_STACK, limits.stackBytes);
    lower(RLIMIT_CORE, 0);
}

// The reader's mail: its descriptor, read at the places asked for and nothing else (its size was
// told before the sandbox closed every other call).
class MailDescriptor : public QIODevice {
public:
    MailDescriptor(int fd, qint64 size) : m_fd(fd), m_size(size)
    {
        (void)QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);  // a device in memory: it opens
    }
    [[nodiscard]] bool isSequential() const override { return false; }
    qint64 size() const override { return m_size; }
    [[nodiscard]] bool seek(qint64 pos) override
    {
        if (pos < 0 || pos > m_size || !QIODevice::seek(pos))
            return false;
        m_at = pos;
        return true;
    }

protected:
    qint64 readData(char* data, qint64 most) override
    {
        for (;;) {
            const ssize_t n = ::pread(m_fd, data, size_t(std::min(most, m_size - m_at)), off_t(m_at));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                setErrorString(QString::fromLocal8Bit(std::strerror(errno)));
                return -1;
            }
            m_at += n;
            return n;
        }
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    int m_fd;
    qint64 m_size;
    qint64 m_at = 0;
};

// A serving reader's answer goes in a frame.
QByteArray framed(const QByteArray& answer)
{
    const auto length = platform::FrameLength(answer.size());
    return QByteArray(reinterpret_cast<const char*>(&length), sizeof length) + answer;
}

// What the reader says back when it read nothing (its answer lost is its status); a serving reader
// says it to the first header it is sent.
[[noreturn]] void answerFailure(const Failure& failure, bool serves)
{
    ReaderFound found;
    found.failure = failure;
    const QByteArray answer = packedReply(found);
    ::_exit(writeReply(kMailReaderAnswerFd, serves ? framed(answer) : answer) ? 0 : kReaderAnswerLost);
}

// What the libraries read at their first use, before the sandbox closes the files: the time zone
// (the parser gives a mail without a Date the time it is read; a zone named in the environment is
// looked at once, the machine's at every use) and whatever a mail of the usual shape first needs
// (factories, converters), read from one in memory.
void prepareReading(const MimeBounds& bounds)
{
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    auto sample = std::make_unique<QBuffer>();
    sample->setData("Subject: =?utf-8?Q?=C3=A9?=\r\nFrom: A <a@b.example>\r\nTo: c@d.example\r\n"
                    "Date: Mon, 1 Jan 2024 00:00:00 +0000\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
                    "--b\r\nContent-Type: text/html; charset=windows-1252\r\n"
                    "Content-Transfer-Encoding: quoted-printable\r\n\r\n=E9\r\n--b\r\n"
                    "Content-Type: application/octet-stream; name=a\r\nContent-Transfer-Encoding: base64\r\n\r\n"
                    "YQ==\r\n--b--\r\n");
    if (sample->open(QBuffer::ReadOnly))  // a buffer in memory: it opens
        (void)readMailQuietly(QStringLiteral("sample"), std::move(sample), bounds);  // only its first use counts
}

// Reads exactly `size` bytes of the socket; false when it ended (or failed) first.
[[nodiscard]] bool readWhole(int fd, char* data, qint64 size)
{
    return moveWhole(size, [&](qint64 done) { return ::read(fd, data + done, size_t(size - done)); });
}

// Serves the headers the run sends, one frame after another, each answered in a frame, until the
// run closes the socket (the reader then ends 0). A frame longer than a header may be ends it.
[[noreturn]] void serveHeaders(const ReaderArguments& args)
{
    for (;;) {
        platform::FrameLength length = 0;
        if (!readWhole(kMailReaderMailFd, reinterpret_cast<char*>(&length), sizeof length))
            ::_exit(0);
        if (qint64(length) > platform::kMimeHeadBytes)
            ::_exit(kReaderBadArguments);
        auto head = std::make_unique<QBuffer>();
        head->buffer().resize(qsizetype(length));
        if (!readWhole(kMailReaderMailFd, head->buffer().data(), qint64(length)))
            ::_exit(kReaderAnswerLost);
        if (!head->open(QBuffer::ReadOnly))  // a buffer in memory: it opens
            ::_exit(kReaderAnswerLost);
        const ReaderFound found = readMailQuietly(args.name, std::move(head), args.limits.bounds);
        if (!writeReply(kMailReaderAnswerFd, framed(packedReply(found))))
            ::_exit(kReaderAnswerLost);
    }
}

}  // namespace

[[noreturn]] void runMailReader(int argc, char** argv)
{
    // Nothing may be said: there is no error output, and the sandbox kills a write to it.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    const std::optional<ReaderArguments> args = readerArguments(argc, argv);
    if (!args)
        ::_exit(kReaderBadArguments);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != args->parent)
        ::_exit(kReaderOrphaned);
    (void)::prctl(PR_SET_DUMPABLE, 0);  // no other process of the account reads its memory
    struct stat mail {};
    if (::fstat(kMailReaderMailFd, &mail) != 0 || !(args->serves ? S_ISSOCK(mail.st_mode) : S_ISREG(mail.st_mode)))
        answerFailure(Failure::of(Fault::Failed, QStringLiteral("its reader was given no mail")), args->serves);
    prepareReading(args->limits.bounds);
    limitReader(addressSpaceNow(), args->limits);
    if (auto sandboxed = enterMailReaderSandbox(); !sandboxed)
        answerFailure(sandboxed.failure(), args->serves);
    try {
        if (args->serves)
            serveHeaders(*args);
        const ReaderFound found = readMailQuietly(
            args->name, std::make_unique<MailDescriptor>(kMailReaderMailFd, qint64(mail.st_size)), args->limits.bounds);
        if (!writeReply(kMailReaderAnswerFd, packedReply(found)))
            ::_exit(kReaderAnswerLost);
    } catch (const std::bad_alloc&) {
        ::_exit(kReaderOutOfMemory);
    }
    ::_exit(0);
}

}  // namespace tavro::mailreader
