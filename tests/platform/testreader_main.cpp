// tavro-test-reader MODE ARGUMENTS…: a mail reader for the tests of the reader's start and sandbox,
// started in the installed reader's place (platform::setMailReaderCommand) with the arguments the
// installed one gets. No mail can make the installed reader do any of this: it is the tests' own.
//   inspects     runs the installed reader's work when it was started as that must be (no
//                environment, its mail and its answer its only descriptors, no signal blocked or
//                ignored); ends with status 9 when not
//   opens        enters the reader's sandbox, then opens a file
//   connects     enters the reader's sandbox, then makes a socket
//   unsandboxed  runs the installed reader's work where no seccomp filter can be set up
//   misplaces    answers, as a reader a mail took over could, that the mail holds one attachment
//                "x_app.qvx" whose place lies past the end of the mail (in binary, taken as its
//                bytes stand, whose copy would wait for them for ever); likewise
//   oversizes    one whose size is more than its place's bytes could decode to
//   miscounts    a count of attachments no mail holds
//   misnames     a failure of a kind no reader answers (NotFound: the mail gone)
//   overlaps     three attachments, the second's place holding the third's (one mail's bytes named
//                twice, as a taken-over reader could name a whole mail a hundred times)
//   outweighs    attachments whose sizes add up to more than the mail (one of them at no place)
// A sandbox that let it on ends it with status 0 and no answer.

#include "mailreader/reader.h"
#include "mailreader/sandbox.h"
#include "platform/mailreaderclient.h"
#include "platform/mailreaderprotocol.h"

#include <QByteArray>
#include <QDataStream>
#include <QString>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr int kNotAsStarted = 9;

// Refuses every way of setting a seccomp filter up from here on (as a kernel without them does).
[[nodiscard]] bool refuseSeccomp()
{
    scmp_filter_ctx refusing = seccomp_init(SCMP_ACT_ALLOW);
    const bool made =
        refusing && seccomp_rule_add(refusing, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(seccomp), 0) == 0
        && seccomp_rule_add(refusing, SCMP_ACT_ERRNO(EINVAL), SCMP_SYS(prctl), 1, SCMP_A0(SCMP_CMP_EQ, PR_SET_SECCOMP))
               == 0
        && seccomp_load(refusing) == 0;
    seccomp_release(refusing);
    return made;
}

[[nodiscard]] bool openAs(int fd, bool (*kind)(mode_t), int access)
{
    struct stat st {};
    const int flags = ::fcntl(fd, F_GETFL);
    return ::fstat(fd, &st) == 0 && kind(st.st_mode) && flags >= 0 && (flags & O_ACCMODE) == access;
}

[[nodiscard]] bool startedApart()
{
    if (environ && *environ)
        return false;
    if (!openAs(
            tavro::platform::kMailReaderMailFd, [](mode_t m) { return S_ISREG(m); }, O_RDONLY)
        || !openAs(
            tavro::platform::kMailReaderAnswerFd, [](mode_t m) { return S_ISFIFO(m); }, O_WRONLY))
        return false;
    rlimit files{};
    const int most = ::getrlimit(RLIMIT_NOFILE, &files) == 0 ? int(std::min<rlim_t>(files.rlim_cur, 1 << 16)) : 1024;
    for (int fd = tavro::platform::kMailReaderAnswerFd + 1; fd < most; ++fd)
        if (::fcntl(fd, F_GETFD) != -1)
            return false;
    sigset_t blocked;
    if (::sigprocmask(SIG_BLOCK, nullptr, &blocked) != 0)
        return false;
    for (int signal = 1; signal < NSIG; ++signal) {
        struct sigaction action {};
        if (sigismember(&blocked, signal) == 1
            || (::sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN))
            return false;
    }
    return true;
}

// The answer a reader gives, written here as the installed reader writes it: a mail with the
// subject "{LIAR-1}" from a@b.example to submissions@council.example and one attachment as the
// mode says, or (misnames) a failure of the kind NotFound.
QByteArray lyingAnswer(const char* mode, qint64 mailSize)
{
    QByteArray reply;
    QDataStream out(&reply, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_0);
    if (std::strcmp(mode, "misnames") == 0) {
        out << true << qint32(tavro::Fault::NotFound) << QStringLiteral("gone");
        return reply;
    }
    const QString from = QStringLiteral("a@b.example");
    const QString to = QStringLiteral("submissions@council.example");
    out << false << QString() << QStringLiteral("{LIAR-1}") << QStringLiteral("body") << QString() << from;
    out << qint32(1) << QString() << to << qint32(0);  // To, Cc
    out << false << qint32(0) << qint32(0) << qint32(0) << qint32(0) << qint32(0) << qint32(0) << qint32(0);
    out << QString() << from << qint32(1) << to << qint32(0) << qint32(0);  // the key, the envelope
    const auto attachment = [&out](qint64 size, qint64 offset, qint64 length) {
        out << QStringLiteral("x_app.qvx") << QStringLiteral("x_app.qvx") << size << offset << length
            << QByteArray("binary");
    };
    if (std::strcmp(mode, "overlaps") == 0) {
        out << qint32(3);
        attachment(1, 0, 1);
        attachment(3, 4, mailSize - 4);
        attachment(2, mailSize - 2, 2);
        return reply;
    }
    if (std::strcmp(mode, "outweighs") == 0) {
        out << qint32(2);
        attachment(mailSize / 2, 0, mailSize / 2);
        attachment(mailSize, -1, 0);
        return reply;
    }
    const bool miscounts = std::strcmp(mode, "miscounts") == 0;
    out << qint32(miscounts ? 1 << 30 : 1);
    const bool misplaces = std::strcmp(mode, "misplaces") == 0;
    const qint64 offset = misplaces ? mailSize + 100 : 0;
    const qint64 length = misplaces ? 64 : std::min<qint64>(mailSize, 8);
    attachment(std::strcmp(mode, "oversizes") == 0 ? length + 1 : 3, offset, length);
    return reply;
}

[[noreturn]] void answerLying(const char* mode)
{
    struct stat mail {};
    if (::fstat(tavro::platform::kMailReaderMailFd, &mail) != 0)
        ::_exit(3);
    const QByteArray reply = lyingAnswer(mode, qint64(mail.st_size));
    const ssize_t written = ::write(tavro::platform::kMailReaderAnswerFd, reply.constData(), size_t(reply.size()));
    ::_exit(written == reply.size() ? 0 : 3);
}

}  // namespace

int main(int argc, char** argv)
{
    const char* mode = argc > 1 ? argv[1] : "";
    for (const char* lie : {"misplaces", "oversizes", "miscounts", "misnames", "overlaps", "outweighs"})
        if (std::strcmp(mode, lie) == 0)
            answerLying(mode);
    if (std::strcmp(mode, "inspects") == 0) {
        if (!startedApart())
            return kNotAsStarted;
        tavro::mailreader::runMailReader(argc - 1, argv + 1);
    }
    if (std::strcmp(mode, "unsandboxed") == 0) {
        if (!refuseSeccomp())
            return 3;
        tavro::mailreader::runMailReader(argc - 1, argv + 1);
    }
    if (!tavro::mailreader::enterMailReaderSandbox())
        return 3;
    if (std::strcmp(mode, "opens") == 0)
        (void)::open("/etc/hostname", O_RDONLY);  // the sandbox ends it here
    else if (std::strcmp(mode, "connects") == 0)
        (void)::socket(AF_INET, SOCK_STREAM, 0);  // the sandbox ends it here
    ::_exit(0);
}
