/*
 * Starts the checks behind the menus and the START word and turns their results into a return
 * value or an exit status. Work passed to guarded() runs while the shared busy flag in runState()
 * is held; where the configuration must be right first, gated() sits inside that guard, so a
 * refused command does not even begin the configuration check. The work itself is reached through
 * checkServices(). A START word takes the same guard by way of fnDispatchStartWord, which compares
 * counters from before and after the run to settle the exit status.
 */
#include "shell/commands.h"

#include "datalayer/runlock.h"
#include "mail/mailsession.h"
#include "platform/notifier.h"
#include "platform/program.h"
#include "shell/checkservices.h"
#include "shell/configcheck.h"
#include "shell/runstate.h"
#include "store/generalsettings.h"
#include "store/statuslog.h"

namespace tavro {

namespace {

// Runs the work behind the gate; false when the gate failed or the work reported failure.
[[nodiscard]] bool gated(GateLine line, const std::function<bool()>& work)
{
    if (!fnConfigGate(line))
        return false;
    return work();
}

// False means either that the guard was refused or that the work failed; callers can't tell the
// two apart. The guard is a local object, so the busy flag is released after work() has returned,
// and also if it throws.
[[nodiscard]] bool guarded(const QString& command, const std::function<bool()>& work)
{
    CommandGuard guard(command);
    if (!guard.acquired())
        return false;
    return work();
}

// Chasing unless it is switched off; "Chasing is disabled" otherwise (not a failure).
[[nodiscard]] bool chaseUnlessDisabled()
{
    if (generalSettings().gblnNoChasing) {
        subLogStatus(QStringLiteral("Chasing is disabled"));
        return true;
    }
    return checkServices().CheckChasing();
}

[[nodiscard]] bool fullCheck()
{
    return gated(GateLine::Error, [] {
        // Each later call stands to the left of && so that it runs even after an earlier step
        // failed; written as "ok && call" it would be skipped. With the mailbox false, the task
        // list true and chasing true, all three run and the result is false.
        bool ok = checkServices().subCheckMailBox(QStringLiteral("SUBMISSION"));
        ok = checkServices().PerformTavroTask() && ok;
        ok = chaseUnlessDisabled() && ok;
        return ok;
    });
}

}  // namespace

[[nodiscard]] bool fnConfigGate(GateLine line)
{
    QString report = QLatin1String(kConfigReportStart);
    if (fnConfigCheck(true, report))
        return true;
    subLogStatus(QStringLiteral("CONFIG CHECK FAILED"), StatusWindow::None, line == GateLine::Error);
    // An empty start word means the command came from the menu, so an operator can read the box. A
    // START run gets no box, which would wait for an answer, and reports through the exit status
    // instead.
    if (runState().gstrStartWord.isEmpty()) {
        platform::msgBox(report, platform::MsgButtons::Ok, platform::MsgIcon::None, platform::kProgramTitle);
    } else {
        noteExitStatus(kExitConfigCheckFailed);
    }
    return false;
}

CommandGuard::CommandGuard(const QString& command)
{
    // The test and the set need no lock as long as commands start on the one thread whose message
    // loop lets a second command in.
    if (runState().gblnCommandBusy) {
        subLogStatus(QStringLiteral("A previous check is already in progress - ") + command
                         + QStringLiteral(" not run"),
                     StatusWindow::None, /*isError=*/true);
        return;
    }
    runState().gblnCommandBusy = true;
    m_acquired = true;
}

CommandGuard::~CommandGuard()
{
    // Only the guard that took the flag gives it back. A refused guard is destroyed while the
    // first command is still working, and clearing the flag there would let a third command in.
    if (m_acquired)
        runState().gblnCommandBusy = false;
}

[[nodiscard]] bool mnuAtcionsCheck_Click() { return guarded(QStringLiteral("Full Check"), fullCheck); }

[[nodiscard]] bool mnuActionsWorkflowCheck_Click()
{
    return guarded(QStringLiteral("Workflow Check"), [] {
        // This switch is tested before the gate, so with prompting off the command succeeds
        // without a configuration check. With it on, chaseUnlessDisabled still applies the
        // separate gblnNoChasing switch.
        if (!generalSettings().gblnPromptEnabled) {
            subLogStatus(QStringLiteral("Prompting/chasing disabled"));
            return true;
        }
        return gated(GateLine::Error, chaseUnlessDisabled);
    });
}

[[nodiscard]] bool mnuActionMailBox_Click()
{
    return guarded(QStringLiteral("MailBox Check"),
                   [] { return gated(GateLine::Plain, [] { return checkServices().subCheckMailBox(QString()); }); });
}

[[nodiscard]] bool mnuActionsCheckSubMissions_Click()
{
    return guarded(QStringLiteral("Check Submissions"), [] {
        return gated(GateLine::Plain,
                     [] { return checkServices().subCheckMailBoxByMailType(QStringLiteral("SUBMISSION")); });
    });
}

[[nodiscard]] bool mnuActionsCheckSubMissionsNew_Click()
{
    return guarded(QStringLiteral("Check Submissions New"), [] {
        return gated(GateLine::Plain, [] { return checkServices().subCheckMailBox(QStringLiteral("SUBMISSION")); });
    });
}

[[nodiscard]] bool mnuActionsCheckTracingRequests_Click()
{
    return guarded(QStringLiteral("Check Tracking Requests"), [] {
        return gated(GateLine::Plain, [] { return checkServices().subCheckMailBox(QStringLiteral("TRACKING")); });
    });
}

[[nodiscard]] bool subCheckPlanningMail()
{
    return guarded(QStringLiteral("Check Planning Mail"), [] {
        return gated(GateLine::Plain, [] { return checkServices().subCheckMailBox(QStringLiteral("PLANNING")); });
    });
}

[[nodiscard]] bool mnuActionsScanQVXFolder_Click()
{
    return guarded(QStringLiteral("Scan App Folder"), [] { return checkServices().subProcessQVXFolder(); });
}

[[nodiscard]] bool mnuActionsTaskCheck_Click()
{
    return guarded(QStringLiteral("Manual Task Check"),
                   [] { return gated(GateLine::Error, [] { return checkServices().PerformTavroTask(); }); });
}

[[nodiscard]] bool mnuActionSpoolOpen_Click()
{
    return guarded(QStringLiteral("Run Mail Spooler"), [] { return checkServices().subRunSpooler(false); });
}

[[nodiscard]] bool mnuActionSpoolAll_Click()
{
    return guarded(QStringLiteral("Run Mail Spooler"), [] { return checkServices().subRunSpooler(true); });
}

[[nodiscard]] bool mnuActionsClearTasks_Click()
{
    using namespace platform;
    // No is passed as the default answer because the deletion covers every task. Declining returns
    // true, since nothing failed.
    if (msgBox(QStringLiteral("Are you sure you wish to delete all tasks"), MsgButtons::YesNo, MsgIcon::Question, {},
               MsgAnswer::No)
        != MsgAnswer::Yes)
        return true;
    // The task ID is empty because allRows is true. The closing box appears whether or not the
    // deletion worked; only the return value carries the outcome.
    const bool ok = checkServices().DeleteTask(QString(), true).ok();
    msgBox(QStringLiteral("Attempt to delete all tasks complete"), MsgButtons::Ok, MsgIcon::Information);
    return ok;
}

[[nodiscard]] bool mnuActionsClearLog_Click() { return checkServices().ClearErrorLog(); }

[[nodiscard]] bool mnuOptionsConfigCheck_Click()
{
    return guarded(QStringLiteral("Config Check"), [] {
        // The report starts empty here, without the heading that fnConfigGate puts first. The box
        // opens while the guard is still held, so another guarded command is refused until it is
        // closed.
        QString report;
        const bool passed = fnConfigCheck(false, report);
        platform::msgBox(QStringLiteral("Config Check Report Complete\r\n") + report);
        return passed;
    });
}

QList<StartDispatch> startDispatchTable()
{
    // The lambda keeps only the pointer, which stays valid after this function returns because the
    // callers pass string literals.
    const auto mailbox = [](const char* type) {
        return [type] { return checkServices().subCheckMailBox(QLatin1String(type)); };
    };
    // The true in the CHECKALL row describes the gate inside fullCheck; it starts no check by
    // itself, so a new row that needs the gate must call gated() in its own run. CHECKCHASE
    // answers true without a log line when chasing is off, unlike chaseUnlessDisabled.
    return {
        {QStringLiteral("CHECKSUBS"), QStringLiteral("subCheckMailBox SUBMISSION"), false, mailbox("SUBMISSION")},
        {QStringLiteral("CHECKALL"), QStringLiteral("Full Check"), true, fullCheck},
        {QStringLiteral("CHECKTRACKING"), QStringLiteral("subCheckMailBox TRACKING"), false, mailbox("TRACKING")},
        {QStringLiteral("CHECKCHASE"), QStringLiteral("CheckChasing unless NOCHASING"), false,
         [] { return generalSettings().gblnNoChasing ? true : checkServices().CheckChasing(); }},
        {QStringLiteral("CHECKTASK"), QStringLiteral("PerformTavroTask"), false,
         [] { return checkServices().PerformTavroTask(); }},
        {QStringLiteral("CHECKQVX"), QStringLiteral("subProcessQVXFolder"), false,
         [] { return checkServices().subProcessQVXFolder(); }},
        {QStringLiteral("UPDATEID"), QStringLiteral("fnUpdateID COMM-LINE, subSaveUpdateResult"), false,
         [] {
             const RunStateValues& rs = runState();
             const BrokerAnswer result =
                 checkServices().fnUpdateID(QStringLiteral("COMM-LINE"), rs.gstrUpdateIdFrom, rs.gstrUpdateIdTo);
             // The result is written before it is judged, so a failed update also leaves its code
             // in the file. The row succeeds only if the file was saved and the update was done.
             const bool saved = checkServices().subSaveUpdateResult(result);
             return saved && result.done();
         }},
    };
}

[[nodiscard]] bool fnDispatchStartWord(const QString& startWord)
{
    for (const StartDispatch& row : startDispatchTable()) {
        if (row.word != startWord)
            continue;
        RunStateValues& rs = runState();
        // Cleared so that only checks noted during this row count towards its exit status.
        rs.gblnCheckFailed = false;
        // These three counters are running totals, so only a rise during the row matters: refusals
        // of 2 before and 3 after mean this row met a held lock, while 2 and 2 mean it did not.
        const int refusalsBefore = runLockRefusals();
        const int unconfirmedBefore = fnUnconfirmedMails();
        const int mailRefusalsBefore = fnMailRefusals();
        const bool ok = guarded(row.word, row.run);
        if (runLockRefusals() > refusalsBefore)
            noteExitStatus(kExitCheckLocked);
        // A row that answered false without noting a check (the number update) failed all the same;
        // a mail left sent-but-unconfirmed, or an address the server refused, is work the operator
        // must check.
        const bool unconfirmed = fnUnconfirmedMails() > unconfirmedBefore;
        const bool refused = fnMailRefusals() > mailRefusalsBefore;
        // The general failure is noted only while the status is still kExitOk, so a more exact one
        // stays. If the gate fails under CHECKALL, the row answers false but the configuration
        // status is already noted and is kept; the lock status is noted above for the same reason.
        if ((!ok || rs.gblnCheckFailed || unconfirmed || refused) && rs.exitStatus == kExitOk)
            noteExitStatus(kExitCheckFailed);
        // The row's own result, which can be true although a failure status was noted, as when one
        // mail was left unconfirmed.
        return ok;
    }
    return true;
}

}  // namespace tavro
