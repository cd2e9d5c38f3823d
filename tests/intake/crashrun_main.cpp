// tavro-crashrun scan|mail|older: one scheduled check on the installation named by the environment
// (VELDISK, VELNUM, TAVRO_INSTALL_SETTINGS, XDG_*), with the fault seam armed at
// $TAVRO_FAULT_AT once the start-up is done, so that only the check's own writes, renames,
// deletes and statements are counted.
//   scan  the inbound package folder
//   mail  the submissions mailbox check; the seam stays armed through the folder scan at its
//         end, so the faults fall between reading a mail and deleting it and anywhere in the
//         registration of what the mails brought
//   older the per-mail check of the submissions mailbox (submission and Planning Portal mails),
//         armed from its start to its end; the sheets' office fills nothing, so the walk counts
//         the intake's own steps and no office is started
//   task  the task list (START=CHECKTASK)
//   tasks the task list, then the workflow prompts (CHECKTASK and CHECKCHASE in one run)
// $TAVRO_KILL_AFTER_US kills the check (SIGKILL, as from outside) that many microseconds after
// its start, wherever it then is. Prints "points N" (the fault points passed while armed), "took
// N us" (the check's own time) and "walk done" (mail, once the walk has ended). Exits as the
// server does (README, exit statuses): 0 when the check reported success, 5 when it reported a
// failure, 6 when another run held its lock, the start-up's own status (1 when it gave none) when
// the start-up did not get that far, and the fault seam's status when a fault point fired.
// tavro-crashrun serve: the same runs forked from one process started once (crashserve.cpp).

#include "datalayer/runlock.h"
#include "intake/crashserve.h"
#include "intake/inboundfolder.h"
#include "mailintake/mailboxcheck.h"
#include "mailintake/mailtypecheck.h"
#include "platform/faultpoints.h"
#include "platform/paths.h"
#include "platform/program.h"
#include "shell/checkservices.h"
#include "shell/entry.h"
#include "shell/runstate.h"
#include "shell/startup.h"
#include "store/statuslog.h"
#include "support/recordingfiller.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>

namespace tavro {
namespace {

// The start-up of a scheduled run: no window, nothing drawn.
class Host final : public ShellHost {};

qint64 armedPoints = 0;

void disarm()
{
    armedPoints += platform::faultPointsPassed();
    platform::armFaultAt(0);
}

// Kills this process with SIGKILL after `us` microseconds: a kill from outside at a moment the
// caller chose, with no fault point needed. Called again with 0 once the check is over.
void killAfter(qint64 us)
{
    static std::optional<timer_t> armed;
    if (us <= 0) {
        if (armed)
            ::timer_delete(*armed);
        armed.reset();
        return;
    }
    sigevent event{};
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = SIGKILL;
    timer_t timer{};
    if (::timer_create(CLOCK_MONOTONIC, &event, &timer) != 0) {
        std::perror("timer_create");
        std::exit(2);
    }
    itimerspec when{};
    when.it_value.tv_sec = time_t(us / 1000000);
    when.it_value.tv_nsec = long(us % 1000000) * 1000;
    if (::timer_settime(timer, 0, &when, nullptr) != 0) {
        std::perror("timer_settime");
        std::exit(2);
    }
    armed = timer;
}

qint64 monotonicUs()
{
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return qint64(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

bool runOlderCheck()
{
    platform::setWorkbookFiller(std::make_unique<test::RecordingFiller>());
    return subCheckMailBoxByMailType(QStringLiteral("SUBMISSION"));
}

// What `tavro-crashrun MODE` runs, in its own process or in a child of the server.
int runCheck(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    app.setApplicationName(platform::kApplicationName);
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    static const QStringList modes{QStringLiteral("scan"), QStringLiteral("mail"), QStringLiteral("older"),
                                   QStringLiteral("task"), QStringLiteral("tasks")};
    if (!modes.contains(mode)) {
        std::fprintf(stderr,
                     "usage: tavro-crashrun scan|mail|older|task|tasks   (TAVRO_FAULT_AT=N arms the fault seam)\n"
                     "       tavro-crashrun serve [--time-limit-ms N] [--no-preload]\n");
        return 2;
    }
    const qint64 faultAt = qEnvironmentVariableIntValue("TAVRO_FAULT_AT");

    installStatusLogSink();
    subInstallShellServices();
    // A START word that names no check: the load runs as for a scheduled run and dispatches
    // nothing, so the check below runs once, armed.
    RunStateValues& rs = runState();
    rs.gstrStartWord = QStringLiteral("CRASHRUN");
    rs.gstrEndWord = QStringLiteral("AUTO");
    rs.gstrCommandLine = QStringLiteral("[START=CRASHRUN] [END=AUTO]");
    platform::setStartWordRun(true);
    platform::setInteractiveRun(false);
    Host host;
    frmServices_Load(host);
    if (rs.gblnStartupIncomplete) {
        std::fprintf(stderr, "the start-up did not complete\n");
        return rs.exitStatus != kExitOk ? rs.exitStatus : int(kExitStartupFailed);
    }

    bool ok = false;
    const qint64 started = monotonicUs();
    killAfter(qEnvironmentVariableIntValue("TAVRO_KILL_AFTER_US"));
    const int refusalsBefore = runLockRefusals();
    platform::armFaultAt(faultAt);
    if (mode == QLatin1String("task") || mode == QLatin1String("tasks")) {
        ok = checkServices().PerformTavroTask();
        if (mode == QLatin1String("tasks"))
            ok = checkServices().CheckChasing() && ok;
    } else if (mode == QLatin1String("older")) {
        ok = runOlderCheck();
    } else if (mode == QLatin1String("scan")) {
        ok = checkServices().subProcessQVXFolder();
    } else {
        setInboundFolderProcessor([](MailSession& session) {
            std::printf("walk done\n");
            std::fflush(stdout);
            return subProcessQVXFolder(&session);
        });
        ok = checkServices().subCheckMailBox(QStringLiteral("SUBMISSION"));
    }
    killAfter(0);
    disarm();
    std::printf("took %lld us\n", static_cast<long long>(monotonicUs() - started));
    std::printf("points %lld\n", static_cast<long long>(armedPoints));
    std::fflush(stdout);
    subShutdown();
    if (runLockRefusals() > refusalsBefore)
        noteExitStatus(kExitCheckLocked);
    if (!ok)
        noteExitStatus(kExitCheckFailed);
    return rs.exitStatus;
}

}  // namespace
}  // namespace tavro

int main(int argc, char** argv)
{
    tavro::platform::keepFreedMemoryForReuse();  // as the program's entry does; a forked run inherits it
    if (argc > 1 && std::strcmp(argv[1], "serve") == 0)
        return tavro::test::serveCrashRuns(argc, argv, tavro::runCheck);
    return tavro::runCheck(argc, argv);
}
