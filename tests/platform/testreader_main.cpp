// tavro-test-reader MODE ARGUMENTS…: a mail reader for the tests of the reader's start and sandbox,
// started in the installed reader's place (platform::setMailReaderCommand) with the arguments the
// installed one gets. No mail can make the installed reader do any of this: it is the tests' own.
//   inspects     runs the installed reader's work when it was started as that must be (no
//                environment, its mail and its answer its only descriptors, no signal blocked or
//                ignored); ends with status 9 when not
//   opens        enters the reader's sandbox, then opens a file
//   connects     enters the reader's sandbox, then makes a socket
//   unsandboxed  runs the installed reader's work where no seccomp filter can be set up
// A sandbox that let it on ends it with status 0 and no answer.

#include "platform/mailsandbox.h"
#include "platform/mailstore.h"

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

}  // namespace

int main(int argc, char** argv)
{
    const char* mode = argc > 1 ? argv[1] : "";
    if (std::strcmp(mode, "inspects") == 0) {
        if (!startedApart())
            return kNotAsStarted;
        tavro::platform::runMailReader(argc - 1, argv + 1);
    }
    if (std::strcmp(mode, "unsandboxed") == 0) {
        if (!refuseSeccomp())
            return 3;
        tavro::platform::runMailReader(argc - 1, argv + 1);
    }
    if (!tavro::platform::enterMailReaderSandbox())
        return 3;
    if (std::strcmp(mode, "opens") == 0)
        (void)::open("/etc/hostname", O_RDONLY);  // the sandbox ends it here
    else if (std::strcmp(mode, "connects") == 0)
        (void)::socket(AF_INET, SOCK_STREAM, 0);  // the sandbox ends it here
    ::_exit(0);
}
