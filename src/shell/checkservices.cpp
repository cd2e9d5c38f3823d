#include "shell/checkservices.h"

#include "intake/inboundfolder.h"
#include "mail/mailsession.h"
#include "mail/spooler.h"
#include "mail/submissionslogon.h"
#include "mailintake/mailboxcheck.h"
#include "mailintake/mailtypecheck.h"
#include "pages/windowhelpers.h"
#include "shell/runstate.h"
#include "store/errorlog.h"
#include "store/statuslog.h"
#include "store/supportmail.h"
#include "tasks/chasing.h"
#include "tasks/numberupdate.h"
#include "tasks/tasklist.h"

namespace tavro {

namespace {

// The routines of the lower libraries; a check's result is noted for the START word's exit status.
ShellRoutines realChecks()
{
    ShellRoutines s;
    // The menu command has no result: a failed send is logged there, and a cancelled query sends nothing.
    s.subEmailSupport = [] { (void)subEmailSupport(nullptr); };
    s.subCheckMailBox = [](const QString& checkType) { return fnNoteCheckResult(subCheckMailBox(checkType)); };
    s.subCheckMailBoxByMailType = [](const QString& checkType) {
        return fnNoteCheckResult(subCheckMailBoxByMailType(checkType));
    };
    s.subProcessQVXFolder = [] { return fnNoteCheckResult(subProcessQVXFolder(nullptr)); };
    // The task list and the workflow prompts show the busy pointer while they run.
    s.PerformTavroTask = [] {
        const BusyPointer busy;
        return fnNoteCheckResult(PerformTavroTask());
    };
    s.CheckChasing = [] {
        const BusyPointer busy;
        return fnNoteCheckResult(CheckChasing());
    };
    s.DeleteTask = [](const QString& taskId, bool allRows) { return fnNoteCheckResult(DeleteTask(taskId, allRows)); };
    s.ClearErrorLog = [] {
        ClearErrorLog();
        return true;
    };
    s.subRunSpooler = [](bool allAccounts) {
        subRunSpooler(allAccounts);
        return true;
    };
    s.spoolerWait = [] {
        // The queued mail of the profile the checks send through ([CLIENTNAME]) leaves before the
        // program ends.
        MailSession session;
        if (auto logon = logOnToSubmissions(session); !logon) {
            subLogStatus(QStringLiteral("MAIN:") + logon.error(), StatusWindow::None, true);
            return;
        }
        ignoreOutcome(subSpoolerWait(session));  // a mail left queued is logged by the wait and goes later
        session.Logoff();
    };
    s.fnUpdateID = [](const QString& requestType, const QString& oldNumber, const QString& newNumber) {
        return fnUpdateID(requestType, oldNumber, newNumber);
    };
    s.subSaveUpdateResult = [](BrokerAnswer result) {
        if (auto saved = subSaveUpdateResult(result); !saved) {
            subLogStatus(QStringLiteral("subSaveUpdateResult:") + saved.error(), StatusWindow::None, true);
            return false;
        }
        return true;
    };
    return s;
}

}  // namespace

ShellRoutines& checkServices()
{
    static ShellRoutines services = realChecks();
    return services;
}

void setCheckServices(const ShellRoutines& services)
{
    ShellRoutines& s = checkServices();
    auto take = [](auto& target, const auto& source) {
        if (source)
            target = source;
    };
    take(s.subCheckMailBox, services.subCheckMailBox);
    take(s.subCheckMailBoxByMailType, services.subCheckMailBoxByMailType);
    take(s.subProcessQVXFolder, services.subProcessQVXFolder);
    take(s.PerformTavroTask, services.PerformTavroTask);
    take(s.CheckChasing, services.CheckChasing);
    take(s.fnUpdateID, services.fnUpdateID);
    take(s.subSaveUpdateResult, services.subSaveUpdateResult);
    take(s.subRunSpooler, services.subRunSpooler);
    take(s.DeleteTask, services.DeleteTask);
    take(s.ClearErrorLog, services.ClearErrorLog);
    take(s.spoolerWait, services.spoolerWait);
    take(s.subEmailSupport, services.subEmailSupport);
}

void resetCheckServices() { checkServices() = realChecks(); }

}  // namespace tavro
