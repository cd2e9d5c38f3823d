#include "tasks/sync.h"

#include "datalayer/filehelpers.h"
#include "datalayer/internalmail.h"
#include "datalayer/registercounters.h"
#include "platform/clock.h"
#include "register/docfields.h"
#include "register/readdoc.h"
#include "store/errorlog.h"
#include "store/generalsettings.h"
#include "store/statuslog.h"
#include "store/sublog.h"
#include "submission/websiteworkflow.h"
#include "tasks/bcregister.h"
#include "tasks/corvix.h"
#include "tasks/ppregister.h"
#include "tasks/registerlookups.h"
#include "tasks/writeback.h"

namespace tavro {

namespace {

QDateTime nowToTheSecond()
{
    const QDateTime now = platform::Clock::now();
    return QDateTime(now.date(), QTime(now.time().hour(), now.time().minute(), now.time().second()));
}

// The proposal document of the submission: its NEWMAIN row of the first proposal type found.
[[nodiscard]] bool findProposal(const QString& subId, DocumentRec& proposal)
{
    for (const QString& type :
         {QStringLiteral("XnPlanningPortalProposal1_1"), QStringLiteral("AllPlanningApplications")}) {
        const FoundRegisterDoc found =
            fnFindRegisterDoc(subId, generalSettings().gstrXnSubIDField, type, QString(), false);
        if (!found.failure.isEmpty()) {
            subLogStatus(QStringLiteral("fnPPSyncTask:") + found.failure, StatusWindow::None, true);
            return false;
        }
        if (found.key.dwgNo.isEmpty())
            continue;
        QString registerName = QStringLiteral("MAIN");
        const Outcome<std::optional<DocumentRec>> read = ReadRdb(found.key.dwgNo, found.key.sheetNo, registerName);
        if (!read) {
            subLogStatus(QStringLiteral("fnPPSyncTask:") + read.error(), StatusWindow::None, true);
            return false;
        }
        if (!read->has_value())
            return false;
        proposal = **read;
        return true;
    }
    return false;
}

// The key the task's registration request is kept under until the task is done: the task and the
// submission it registers (a task number issued again by a restored database is another task).
QString requestKeyOf(const TaskRec& task)
{
    return task.TaskType.trimmed().toUpper() + QLatin1Char(' ') + task.TaskID + QLatin1String(IBroker::kKeyAboutMark)
           + task.SubID.trimmed();
}

// Whether an earlier attempt of the task stored everything (and crashed before the task's row went).
[[nodiscard]] bool doneBefore(const TaskRec& task)
{
    IBroker* broker = eCorvix();
    if (!broker || !broker->keptRequestDone(requestKeyOf(task)))
        return false;
    subLogStatus(QStringLiteral("Task ") + task.TaskID + QStringLiteral(" for ") + task.SubID
                 + QStringLiteral(" was carried out by an earlier attempt"));
    return true;
}

// Ends the task's kept request; a failure is said (the answer then stays kept, never lost).
void endRequest(const TaskRec& task, bool keepAnswer)
{
    IBroker* broker = eCorvix();
    if (!broker)
        return;
    if (auto ended = broker->endKeptRequest(requestKeyOf(task), keepAnswer); !ended)
        subLogStatus(task.SubID + QLatin1Char(' ') + ended.error(), StatusWindow::None, true);
}

// The submission's Planning Portal reference; nothing (said) when it has none or the submission
// log can't be read: the task stays for a later run, nothing sent.
std::optional<QString> ppReferenceOf(const TaskRec& task)
{
    const Outcome<std::optional<SubLogRecord>> loaded = LoadSubLog(task.SubID);
    if (!loaded) {
        subLogStatus(QStringLiteral("fnPPSyncTask:") + loaded.error(), StatusWindow::None, true);
        return std::nullopt;
    }
    if (!loaded->has_value() || (*loaded)->PPREF.isEmpty()) {
        subLogStatus(QStringLiteral("Couldnt find PP Reference for Sub ") + task.SubID, StatusWindow::None, true);
        return std::nullopt;
    }
    return (*loaded)->PPREF;
}

// The SYNC action from the broker's request to the stored id; true when the id was stored.
[[nodiscard]] bool ppSync(const TaskRec& task)
{
    subLogStatus(QStringLiteral("PP Sync Request for ") + task.SubID + QStringLiteral(" from ") + task.TaskSubType);
    if (doneBefore(task)) {
        // The task goes once its document row has gone; one that can't be read keeps it.
        const Outcome<std::optional<RegisterDocKey>> done = ReadTaskDoc(task.TaskID);
        return done
               && (!done->has_value() || (*done)->dwgNo.isEmpty()
                   || DeleteTaskDoc(task.TaskID, (*done)->dwgNo, (*done)->sheetNo).ok());
    }
    const std::optional<QString> ppRef = ppReferenceOf(task);
    if (!ppRef)
        return false;
    // A task document that can't be read keeps the task, said there; none is an invalid task.
    const Outcome<std::optional<RegisterDocKey>> taskDoc = ReadTaskDoc(task.TaskID);
    if (!taskDoc)
        return false;
    const QString dwgNo = taskDoc->has_value() ? (*taskDoc)->dwgNo : QString();
    const QString sheetNo = taskDoc->has_value() ? (*taskDoc)->sheetNo : QString();
    if (dwgNo.isEmpty()) {
        subLogStatus(QStringLiteral("Invalid PP Task ") + task.SubID, StatusWindow::None, true);
        return false;
    }
    QString registerName = QStringLiteral("MAIN");
    const Outcome<std::optional<DocumentRec>> read = ReadRdb(dwgNo, sheetNo, registerName);
    if (!read) {
        // The task stays for a later run: nothing was sent.
        subLogStatus(QStringLiteral("fnPPSyncTask:") + read.error(), StatusWindow::None, true);
        return false;
    }
    if (!read->has_value()) {
        subLogStatus(QStringLiteral("Unable to find PP Application in Nimbra"), StatusWindow::None, true);
        return false;
    }
    DocumentRec application = **read;
    const QString applicationName = application.DRGTYPE;
    DocumentRec proposal;
    if (!findProposal(task.SubID, proposal)) {
        subLogStatus(QStringLiteral("Unable to find Planning XML File in Nimbra"), StatusWindow::None, true);
        return false;
    }
    QString message;
    if (!fnFileExists(proposal.FILEPATH, message))
        subLogStatus(task.SubID + QStringLiteral(":Planning Portal XML File Missing"));

    const Outcome<QString> registered =
        subPP_RegisterApp(proposal.FILEPATH, applicationName, *ppRef, requestKeyOf(task));
    const QString uniqueId = registered.valueOr(QString());
    if (uniqueId.isEmpty()) {
        subLogStatus(QStringLiteral("Remote systems UniqueID was blank but returned no errors"));
        // A done answer without an id stays kept, as does a request still waiting for its reply:
        // the back office may have registered it, so no later run sends it again.
        return false;
    }
    subLogStatus(QStringLiteral("Updating Document Values"));
    SetDocValue(application, generalSettings().gstrXnBcIDField, uniqueId);
    // Unsaved, the id would be lost with the TASKDOC row: the task stays for the next run, which
    // takes the kept answer instead of registering again.
    if (auto saved = fnSaveOldDoc(application.DWGNO, application.SHEETNO, application.DBSOURCE, application); !saved) {
        subLogStatus(QStringLiteral("Unable to store Unique ID ") + uniqueId + QStringLiteral(": ") + saved.error(),
                     StatusWindow::None, true);
        return false;
    }
    endRequest(task, true);
    // A task document row left behind keeps the task for the next run, which finds the request
    // done and removes the row then.
    if (!DeleteTaskDoc(task.TaskID, dwgNo, sheetNo)) {
        subLogStatus(task.SubID + QStringLiteral(":The task document of task ") + task.TaskID
                         + QStringLiteral(" could not be removed; the task stays for the next run"),
                     StatusWindow::None, true);
        return false;
    }
    return true;
}

void notifyRequester(const QString& messageId, const TaskRec& task, const QString& subject, const QString& text)
{
    // The registration stands whether or not the requester hears of it; a message not stored is logged there.
    ignoreOutcome(subSaveMailTblMessage(messageId, task.TaskSubType, QString(), QStringLiteral("Tavro Server"),
                                        QStringLiteral("Normal"), nowToTheSecond(), subject, text, QString(), false));
}

}  // namespace

[[nodiscard]] bool fnPPSyncTask(const TaskRec& task)
{
    const bool stored = ppSync(task);
    subLogStatus(task.SubID + QStringLiteral(":PP Sync Complete"));
    return stored;
}

[[nodiscard]] bool fnBCSyncTask(const TaskRec& task)
{
    if (doneBefore(task))
        return true;
    // A submission log that can't be read keeps the task, before anything is sent: the BOS-Ref
    // would have no row to be kept in.
    const Outcome<std::optional<SubLogRecord>> loaded = LoadSubLog(task.SubID);
    if (!loaded) {
        subLogStatus(QStringLiteral("fnBCSyncTask:") + loaded.error(), StatusWindow::None, true);
        return false;
    }
    SubLogRecord submission = loaded->value_or(SubLogRecord{});
    subLogStatus(QStringLiteral("BC Sync for ") + task.SubID + QStringLiteral(" from ") + task.TaskSubType);
    const QString messageId = GetNumber(QStringLiteral("MAILREF"));
    subLogStatus(QStringLiteral("About to carry out Corvix call ") + task.SubID);
    // A failed registration is logged there; the requester hears of it here.
    const QString bosRef = subBC_RegisterApp(task.SubID, requestKeyOf(task)).valueOr(QString());
    if (bosRef.isEmpty()) {
        subLogError(QStringLiteral("BC-SYNC"), QStringLiteral("BC-Sync Check Failed"), platform::Clock::now(),
                    QString(), QStringLiteral("None"));
        subLogStatus(QStringLiteral("Sync failed - Notifying requester of BC-Ref by Xn Mail"));
        notifyRequester(messageId, task, QStringLiteral("Back Office System Registration - Failure"),
                        QStringLiteral("Your request to register ") + task.SubID
                            + QStringLiteral("\r\nFailed. You will have to look at Tavro's log to find out why "));
        return false;
    }
    subLogError(QStringLiteral("BC-SYNC"), QStringLiteral("BC-Sync Check Complete"), platform::Clock::now(), QString(),
                QStringLiteral("None"));
    subLogStatus(QStringLiteral("Corvix returned a BOS-Ref of ") + bosRef);
    // Without a submission log row there is no key to keep the BOS-Ref under; a row saved under
    // an empty SubID would be found by nothing. The registration itself stands.
    if (submission.SubID.isEmpty()) {
        subLogStatus(QStringLiteral("No submission log row for ") + task.SubID + QStringLiteral(" to keep the BOS-Ref ")
                         + bosRef,
                     StatusWindow::None, true);
    } else {
        submission.BCREF = bosRef;
        // Unsaved, the BOS-Ref would be lost: the task stays, and the next run takes the kept
        // answer instead of registering again.
        if (!subSaveSubLog(submission)) {
            subLogStatus(QStringLiteral("Unable to store BOS-Ref ") + bosRef + QStringLiteral(" for ") + task.SubID
                             + QStringLiteral("; the task stays for the next run"),
                         StatusWindow::None, true);
            return false;
        }
    }
    // Everything the answer carried is stored: from here a re-run after a crash does not register
    // again (nor tells the requester twice).
    endRequest(task, true);
    subLogStatus(QStringLiteral("Notifying requester of BOS-Ref by Xn Mail"));
    notifyRequester(messageId, task, QStringLiteral("Back Office System Registration - Success"),
                    QStringLiteral("Your request to register ") + task.SubID
                        + QStringLiteral("\r\nhas been processed. It has been given a BOS-Ref of ") + bosRef);
    ignoreOutcome(fnCreateWebsiteWFUpdate(task.SubID));  // its failures are logged where they happen
    return true;
}

[[nodiscard]] bool runSyncTask(const TaskRec& task)
{
    const bool done = fnPPSyncTask(task);
    subLogError(QStringLiteral("DC-SYNC"),
                done ? QStringLiteral("DC-Sync Check Complete") : QStringLiteral("DC-Sync Check Failed"),
                platform::Clock::now(), QString(), QStringLiteral("None"));
    return done;
}

}  // namespace tavro
