// tavro-crashrun serve [--time-limit-ms N] [--no-preload]
//
// Reads one request per line on stdin: fields separated by tabs, each percent-encoded:
//   ID  MODE  OUTPUT  NAME=VALUE ...
// and forks a child for each at once (several run side by side) that takes NAME=VALUE ... as its
// whole environment, writes its stdout and stderr to the file OUTPUT and runs what
// `tavro-crashrun MODE` runs, ending with its status. When a child ends, the server answers
// "ID STATUS" on stdout (STATUS -1 when a signal ended it), once what the child started and left
// running is killed and gone: the server is the subreaper of what its children leave, so the
// next run never meets a killed check's helper (one not yet past its exec holds the check's lock
// file, inherited) and takes it for a check still running. A child still running after the time
// limit (120 s) is killed with everything it started, "\n<time limit>" is added to its output
// and it is answered -1. When stdin closes, the children still running are killed and the
// server ends.
//
// The point is what a fresh process pays before its first line: exec, the dynamic loader
// (dozens of shared libraries, their symbols bound lazily) and the SQL driver plugins. The server
// pays them once: started with LD_BIND_NOW=1 its libraries are bound before the first fork, and
// it loads the SQL driver plugins itself (unless --no-preload). A forked child of a threaded
// process may deadlock in a lock another thread held, so nothing here starts a thread or makes
// a QCoreApplication: the child makes its own, after the fork; before each fork the server
// checks that it still has one thread.
#include "intake/crashserve.h"

#include <QByteArray>
#include <QLibraryInfo>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace tavro::test {

namespace {

int g_wake[2] = {-1, -1};  // written by the SIGCHLD handler, so that poll returns

extern "C" void onChild(int)
{
    const int saved = errno;
    const char byte = 0;
    [[maybe_unused]] const ssize_t n = ::write(g_wake[1], &byte, 1);
    errno = saved;
}

qint64 nowMs()
{
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

struct Child {
    QByteArray id;
    QByteArray output;
    qint64 deadline = 0;
};

void answer(const QByteArray& id, int status)
{
    std::printf("%s %d\n", id.constData(), status);
    std::fflush(stdout);
}

int threadCount()
{
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f)
        return -1;
    char line[256];
    int threads = -1;
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "Threads:", 8) == 0)
            threads = std::atoi(line + 8);
    std::fclose(f);
    return threads;
}

// Kills what is left of the run's process group (the run itself included) and reaps it: what the
// run left running was handed to the server, the subreaper, when the run ended.
void endGroup(pid_t group)
{
    ::kill(-group, SIGKILL);
    int status = 0;
    while (::waitpid(-group, &status, 0) > 0 || errno == EINTR) {
    }
}

// The SQL driver plugins the runs open, loaded (and bound) before the first fork.
void preloadSqlDrivers()
{
    const QByteArray folder = QLibraryInfo::path(QLibraryInfo::PluginsPath).toLocal8Bit() + "/sqldrivers/";
    for (const char* name : {"libqsqlite.so", "libqsqlpsql.so"}) {
        const QByteArray path = folder + name;
        if (::access(path.constData(), R_OK) == 0 && !::dlopen(path.constData(), RTLD_NOW | RTLD_LOCAL))
            std::fprintf(stderr, "tavro-crashrun serve: %s\n", ::dlerror());
    }
}

// In the child: the request's environment, its output file, then the run.
[[noreturn]] void becomeRun(const QByteArray& mode, const QByteArray& output, const std::vector<QByteArray>& env,
                            char* program, int (*run)(int, char**))
{
    ::signal(SIGCHLD, SIG_DFL);
    ::signal(SIGPIPE, SIG_DFL);
    ::close(g_wake[0]);
    ::close(g_wake[1]);
    ::setpgid(0, 0);  // the time limit kills whatever the run started as well
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(output.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0) {
        std::fprintf(stderr, "tavro-crashrun serve: can't open %s: %s\n", output.constData(), std::strerror(errno));
        ::_exit(127);
    }
    ::dup2(in, STDIN_FILENO);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(out, STDERR_FILENO);
    ::close(in);
    ::close(out);
    ::clearenv();
    for (const QByteArray& entry : env) {
        const qsizetype eq = entry.indexOf('=');
        if (eq > 0)
            ::setenv(entry.left(eq).constData(), entry.mid(eq + 1).constData(), 1);
    }
    QByteArray modeArg = mode;
    char* args[] = {program, modeArg.data(), nullptr};
    const int status = run(2, args);
    std::exit(status);
}

}  // namespace

int serveCrashRuns(int argc, char** argv, int (*run)(int, char**))
{
    qint64 timeLimitMs = 120000;
    bool preload = true;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--time-limit-ms") == 0 && i + 1 < argc) {
            timeLimitMs = std::atoll(argv[++i]);
        } else if (std::strcmp(argv[i], "--no-preload") == 0) {
            preload = false;
        } else {
            std::fprintf(stderr, "tavro-crashrun serve: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    if (preload)
        preloadSqlDrivers();
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
        std::perror("tavro-crashrun serve: prctl");
        return 1;
    }

    if (::pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::perror("tavro-crashrun serve: pipe");
        return 1;
    }
    struct sigaction sa {};
    sa.sa_handler = onChild;
    sa.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    ::sigemptyset(&sa.sa_mask);
    ::sigaction(SIGCHLD, &sa, nullptr);
    ::signal(SIGPIPE, SIG_IGN);  // a walk that went away is seen as the end of stdin

    std::map<pid_t, Child> running;
    QByteArray pending;
    bool inputOpen = true;

    const auto start = [&](const QByteArray& line) {
        const QList<QByteArray> fields = line.split('\t');
        const QByteArray id = QByteArray::fromPercentEncoding(fields.value(0));
        if (fields.size() < 3 || id.isEmpty() || id.contains(' ')) {
            std::fprintf(stderr, "tavro-crashrun serve: not a request: %s\n", line.constData());
            if (!id.isEmpty())
                answer(id, -1);
            return;
        }
        Child c{id, QByteArray::fromPercentEncoding(fields.at(2)), nowMs() + timeLimitMs};
        const QByteArray mode = QByteArray::fromPercentEncoding(fields.at(1));
        std::vector<QByteArray> env;
        for (qsizetype i = 3; i < fields.size(); ++i)
            env.push_back(QByteArray::fromPercentEncoding(fields.at(i)));
        const int threads = threadCount();
        if (threads != 1) {
            std::fprintf(stderr, "tavro-crashrun serve: %d threads, a forked run would not be safe\n", threads);
            answer(id, -1);
            return;
        }
        std::fflush(nullptr);  // nothing buffered here is written twice by the child
        const pid_t pid = ::fork();
        if (pid < 0) {
            std::perror("tavro-crashrun serve: fork");
            answer(id, -1);
            return;
        }
        if (pid == 0)
            becomeRun(mode, c.output, env, argv[0], run);
        ::setpgid(pid, pid);  // also here, so that a kill soon after the fork reaches the group
        running.emplace(pid, c);
    };

    const auto killRun = [&](pid_t pid) {
        ::kill(pid, SIGKILL);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        endGroup(pid);
    };

    while (inputOpen || !running.empty()) {
        if (!inputOpen) {
            // The walk has ended: what still runs outlived it.
            for (const auto& [pid, c] : running) {
                killRun(pid);
                answer(c.id, -1);
            }
            running.clear();
            break;
        }
        qint64 wait = 1000;
        const qint64 now = nowMs();
        for (const auto& [pid, c] : running)
            wait = std::min(wait, std::max<qint64>(0, c.deadline - now));
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {g_wake[0], POLLIN, 0}};
        if (::poll(fds, 2, int(wait)) < 0 && errno != EINTR) {
            std::perror("tavro-crashrun serve: poll");
            break;
        }
        char drain[64];
        while (::read(g_wake[0], drain, sizeof drain) > 0) {
        }
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            char buffer[65536];
            const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n > 0) {
                pending.append(buffer, n);
                qsizetype end;
                while ((end = pending.indexOf('\n')) >= 0) {
                    const QByteArray line = pending.left(end);
                    pending.remove(0, end + 1);
                    if (!line.isEmpty())
                        start(line);
                }
            } else if (n == 0 || errno != EINTR) {
                inputOpen = false;
            }
        }
        int status = 0;
        pid_t pid;
        while ((pid = ::waitpid(-1, &status, WNOHANG)) > 0) {
            const auto it = running.find(pid);
            if (it == running.end())
                continue;  // something a run left, reaped
            endGroup(pid);
            answer(it->second.id, WIFEXITED(status) ? WEXITSTATUS(status) : -1);
            running.erase(it);
        }
        const qint64 after = nowMs();
        for (auto it = running.begin(); it != running.end();) {
            if (it->second.deadline > after) {
                ++it;
                continue;
            }
            killRun(it->first);
            const int out = ::open(it->second.output.constData(), O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK, 0644);
            if (out >= 0) {
                [[maybe_unused]] const ssize_t n = ::write(out, "\n<time limit>", 13);
                ::close(out);
            }
            answer(it->second.id, -1);
            it = running.erase(it);
        }
    }
    return 0;
}

}  // namespace tavro::test
