#include "tasks/tasklist.h"

#include "datalayer/connections.h"
#include "datalayer/localconfig.h"
#include "datalayer/names.h"
#include "datalayer/texthelpers.h"
#include "datalayer/unitofwork.h"
#include "intake/inboundfolder.h"
#include "mailintake/mailboxcheck.h"
#include "platform/notifier.h"
#include "platform/program.h"
#include "store/generalsettings.h"
#include "store/statuslog.h"
#include "submission/websiteworkflow.h"
#include "tasks/chasing.h"
#include "tasks/corvix.h"
#include "tasks/decisions.h"
#include "tasks/payments.h"
#include "tasks/sync.h"

#include <QSet>

#include <algorithm>

namespace tavro {

namespace {

const QString kTaskList = QStringLiteral("TASKLIST");
const QString kTaskDoc = QStringLiteral("TASKDOC");

QString describeDb(const platform::DbError& error)
{
    return error.text.isEmpty() ? QStringLiteral("The database could not be reached") : error.text;
}

// Every TASKID of the list, in text order: the order is the comparison of the texts themselves,
// not the database's collation, so both backends run the same task first.
Outcome<QStringList> fnReadTaskIds(DbTableAccess& access)
{
    if (!access.ok())
        return Failure::of(Fault::Database, QStringLiteral("The task list can't be opened"));
    platform::Query q(access.connection());
    if (!q.exec(QStringLiteral("SELECT %1 FROM %2")
                    .arg(access.connection().quoteName(QStringLiteral("TASKID")), access.quotedTable())))
        return Failure::of(Fault::Database, describeDb(q.error()));
    QStringList ids;
    while (q.next()) {
        if (!q.value(0).isNull())
            ids << q.value(0).toString();
    }
    std::sort(ids.begin(), ids.end(), [](const QString& a, const QString& b) { return a.compare(b) < 0; });
    return ids;
}

// The columns of a task, quoted for a select list, and the task of a row selected with them.
QString taskColumns(const platform::DbConnection& db)
{
    QStringList quoted;
    for (const char* column : {"TASKID", "SUBID", "TaskDateTime", "TaskType", "TaskSubType"})
        quoted << db.quoteName(QLatin1String(column));
    return quoted.join(QStringLiteral(", "));
}

TaskRec taskOf(const platform::Query& q)
{
    TaskRec task;
    task.TaskID = fnTrimNoNull(q.value(0));
    task.SubID = fnTrimNoNull(q.value(1));
    task.TaskDateTime = q.value(2).toDateTime();
    task.TaskType = q.value(3).toString();
    task.TaskSubType = q.value(4).toString();
    return task;
}

// The row of the id as it stands now; nothing when it has gone.
Outcome<std::optional<TaskRec>> fnReadTask(DbTableAccess& access, const QString& taskId)
{
    const platform::DbConnection& db = access.connection();
    platform::Query q(db);
    if (!q.exec(QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?")
                    .arg(taskColumns(db), access.quotedTable(), db.quoteName(QStringLiteral("TASKID"))),
                {taskId}))
        return Failure::of(Fault::Database, describeDb(q.error()));
    if (!q.next())
        return std::optional<TaskRec>();
    return std::optional<TaskRec>(taskOf(q));
}

// Deletes the rows of the id; the rows deleted.
Outcome<int> fnDeleteTaskRows(DbTableAccess& access, const QString& taskId)
{
    const platform::DbConnection& db = access.connection();
    platform::Query q(db);
    if (!q.exec(QStringLiteral("DELETE FROM %1 WHERE %2 = ?")
                    .arg(access.quotedTable(), db.quoteName(QStringLiteral("TASKID"))),
                {taskId}))
        return Failure::of(Fault::Database, describeDb(q.error()));
    return q.numRowsAffected();
}

// Deletes the one row of the id; a statement that removes nothing (a trigger that refuses it,
// a row already gone) is a failure too, so a done task never runs twice in one run.
Outcome<void> fnDeleteDoneTask(DbTableAccess& access, const QString& taskId)
{
    const Outcome<int> deleted = fnDeleteTaskRows(access, taskId);
    if (!deleted)
        return deleted.failure();
    if (*deleted < 1)
        return Failure::of(Fault::Database, QStringLiteral("Task %1 was not deleted").arg(taskId));
    return {};
}

// Set when the last broker task failed because its request waited out the broker's limit: that
// task is not tried again in this run, so the run does not wait out the limit once more.
bool g_brokerSilent = false;

// A check a task ran (CHECKQVX, CHECKSUBS, CHECKALL) failed in this run. The task is done all the
// same, since the check leaves what it could not take for the next one, but the run reports it.
bool g_checkFailed = false;

// The outcome of a check task: done, whatever the check found; a failed check is noted.
[[nodiscard]] bool checkTaskDone(bool checked)
{
    g_checkFailed = g_checkFailed || !checked;
    return true;
}

[[nodiscard]] bool fnBrokerTask(const TaskRec& task, bool bcSync)
{
    TaskListValues& state = tasksState();
    if (!state.gblnCorvixAvailable) {
        if (bcSync)
            subLogStatus(QStringLiteral("PerformTavroTask:Attempt to use Corvix (not available)") + task.SubID,
                         StatusWindow::None, /*isError=*/true);
        else
            subLogStatus(QStringLiteral("Task=") + task.TaskID + QStringLiteral(" Unable to Sync Corvix is not active"),
                         StatusWindow::None, /*isError=*/true);
        return false;
    }
    const auto& testAction = bcSync ? state.broker.bcSync : state.broker.sync;
    const IBroker* broker = eCorvix();
    const int unanswered = broker ? broker->unansweredRequests() : 0;
    const bool done = testAction ? testAction(task) : bcSync ? fnBCSyncTask(task) : runSyncTask(task);
    g_brokerSilent = !done && broker && eCorvix() == broker && broker->unansweredRequests() > unanswered;
    return done;
}

// Carries out one task; true when it is done.
[[nodiscard]] bool fnRunTask(const TaskRec& task)
{
    const auto is = [&task](const char* type) {
        return task.TaskType.compare(QLatin1String(type), Qt::CaseInsensitive) == 0;
    };
    if (is("PAYMENT"))
        return errfnCreatePayRequest(task.SubID, task.TaskSubType, task.TaskID).ok();
    if (is("WF-UPDATE")) {
        // The task stays and retries a mail that did not go; one its earlier run sent is not sent again.
        return fnCreateWebsiteWFUpdate(task.SubID, OnNotSent::Withdraw, task.TaskID + QStringLiteral("-wfupdate")).ok();
    }
    if (is("CHECKQVX"))
        return checkTaskDone(subProcessQVXFolder(nullptr));
    if (is("CHECKSUBS"))
        return checkTaskDone(subCheckMailBox(QString()));
    if (is("CHECKALL")) {
        // As the full check counts them: the mailbox and the workflow prompts, unless chasing is off.
        const bool checked = subCheckMailBox(QString());
        const bool chased = generalSettings().gblnNoChasing || CheckChasing();
        return checkTaskDone(checked && chased);
    }
    if (is("RESULT")) {
        if (!generalSettings().gblnSendResults) {
            subLogStatus(QStringLiteral("Unable to send result as Result emails are switched off"));
            return true;
        }
        // A notice that did not go out keeps its task for the next run.
        return SendResult(task.SubID, task.TaskSubType, task.TaskID);
    }
    if (is("SYNC"))
        return fnBrokerTask(task, false);
    if (is("BC-SYNC"))
        return fnBrokerTask(task, true);
    return false;
}

}  // namespace

TaskListValues& tasksState()
{
    static TaskListValues state;
    return state;
}

void resetTasksState() { tasksState() = TaskListValues{}; }

Outcome<RunLock> fnTakeTaskRunLock(const QString& routine, const QString& what)
{
    Outcome<RunLock> lock = RunLock::acquire(RunLockKind::Tasks, localConfig().gstrCentralPath.trimmed());
    if (!lock) {
        subLogStatus(routine + QLatin1Char(':')
                         + (lock.kind() == Fault::Busy
                                ? QStringLiteral("A task list or workflow prompt run is already in progress - ") + what
                                      + QStringLiteral(" not run")
                                : lock.error()),
                     StatusWindow::None, /*isError=*/true);
    }
    return lock;
}

// How one task of a run ended: done and removed, done but still listed, or failed (the broker
// silent: it waits for the next run).
enum class TaskEnd { Done, DoneNotRemoved, Failed, FailedBrokerSilent };

// Carries out one task and removes it when it succeeded. A decision's rows (its result, the web
// receipt, the completed submission), or a web-site update's receipt row, and the task's removal
// commit together: a run ended before the commit leaves the task with none of them, and its re-run
// finds the mail sent by key and writes them once. A task that failed keeps what it wrote (its
// error rows).
TaskEnd runListedTask(DbTableAccess& access, const TaskRec& task, const QString& id)
{
    g_brokerSilent = false;
    std::optional<UnitOfWork> work;
    if (task.TaskType.compare(QLatin1String("RESULT"), Qt::CaseInsensitive) == 0
        || task.TaskType.compare(QLatin1String("WF-UPDATE"), Qt::CaseInsensitive) == 0)
        work.emplace();
    const bool done = fnRunTask(task);
    Outcome<void> deleted = done ? fnDeleteDoneTask(access, id) : Outcome<void>{};
    if (work) {
        if (!deleted)
            work->rollback();
        else if (auto committed = work->commit(); !committed && done)
            deleted = committed.failure();
        work.reset();
    }
    if (!done)
        return g_brokerSilent ? TaskEnd::FailedBrokerSilent : TaskEnd::Failed;
    if (!deleted) {
        subLogStatus(QStringLiteral("DeleteTask:") + deleted.error(), StatusWindow::None, /*isError=*/true);
        return TaskEnd::DoneNotRemoved;
    }
    subLogStatus(QStringLiteral("Success Processing Task ID :") + task.TaskID);
    return TaskEnd::Done;
}

namespace {

// Where a task list run stands: the ids still to do, the next one, the ones that failed.
struct TaskRun {
    QStringList ids;
    qsizetype next = 0;
    QSet<QString> failed;
    bool ok = true;
};

// The run's list after a task ended. A task done leaves it and the run starts again from its top,
// so a task that failed before is tried once more; a failed one stays (a task waiting on a silent
// broker leaves it for the next run).
void noteTaskEnd(TaskRun& run, TaskEnd end, const TaskRec& task, const QString& id)
{
    switch (end) {
    case TaskEnd::Done:
        run.failed.remove(id);
        run.ids.removeAt(run.next);
        run.next = 0;
        break;
    case TaskEnd::DoneNotRemoved:
        // Off this run's list, so it is not carried out again before the next run.
        run.failed.remove(id);
        run.ids.removeAt(run.next);
        run.ok = false;
        break;
    case TaskEnd::Failed:
    case TaskEnd::FailedBrokerSilent:
        run.failed.insert(id);
        if (end == TaskEnd::FailedBrokerSilent) {
            run.ids.removeAt(run.next);  // the next run tries it
            subLogStatus(QStringLiteral("The broker did not answer: task ") + task.TaskID
                         + QStringLiteral(" waits for the next run"));
        } else {
            ++run.next;
        }
        subLogStatus(QStringLiteral("Failure Processing Task ID :") + task.TaskID);
        break;
    }
}

}  // namespace

[[nodiscard]] bool PerformTavroTask()
{
    TaskListValues& state = tasksState();
    if (state.gblnTaskRunBusy) {
        subLogStatus(QStringLiteral("PerformTavroTask:A previous task list run is still in progress"),
                     StatusWindow::None, /*isError=*/true);
        return false;
    }
    const Outcome<RunLock> lock = fnTakeTaskRunLock(QStringLiteral("PerformTavroTask"), QStringLiteral("task list"));
    if (!lock)
        return false;
    state.gblnTaskRunBusy = true;
    g_checkFailed = false;
    const auto finish = [&state](bool result) {
        subLogStatus(QStringLiteral("Completed Task List"));
        subLogStatus(QStringLiteral("------------------"));
        state.gblnTaskRunBusy = false;
        return result;
    };

    subLogStatus(QStringLiteral("------------------"));
    subLogStatus(QStringLiteral("Checking Task List"));
    DbTableAccess access(kServerDb, kTaskList);
    Outcome<QStringList> read = fnReadTaskIds(access);
    if (!read) {
        subLogStatus(QStringLiteral("PerformTavroTask:Error in PerformTavroTask ") + read.error(), StatusWindow::None,
                     /*isError=*/true);
        return finish(false);
    }
    subLogStatus(QStringLiteral("Tasks to do :") + QString::number(read->size()));

    TaskRun run;
    run.ids = *read;
    while (run.next < run.ids.size()) {
        // A run that took the lock after its file was removed carries on alone.
        if (const Outcome<void> held = lock->confirm(); !held) {
            subLogStatus(QStringLiteral("PerformTavroTask:") + held.error()
                             + QStringLiteral(" - the task list stops here"),
                         StatusWindow::None, /*isError=*/true);
            run.ok = false;
            break;
        }
        const QString id = run.ids.at(run.next);
        Outcome<std::optional<TaskRec>> row = fnReadTask(access, id);
        if (!row) {
            subLogStatus(QStringLiteral("PerformTavroTask:Error in PerformTavroTask ") + row.error(),
                         StatusWindow::None, /*isError=*/true);
            run.ok = false;
            run.ids.removeAt(run.next);
            continue;
        }
        if (!row->has_value()) {  // deleted since the run began
            run.ids.removeAt(run.next);
            continue;
        }
        const TaskRec task = **row;
        subLogStatus(QStringLiteral("<<< Start Task ID :") + task.TaskID + QStringLiteral(">>>"));
        subLogStatus(QStringLiteral("Processing Task ID :") + task.TaskID);
        noteTaskEnd(run, runListedTask(access, task, id), task, id);
        subLogStatus(QStringLiteral("<<< End Task ID :") + task.TaskID + QStringLiteral(">>>"));
    }
    return finish(run.ok && run.failed.isEmpty() && !g_checkFailed);
}

Outcome<std::optional<RegisterDocKey>> ReadTaskDoc(const QString& taskId)
{
    const auto report = [](const QString& description) {
        const QString text = QStringLiteral("ReadTaskDoc:") + description;
        if (platform::isStartWordRun())
            subLogStatus(text, StatusWindow::None, /*isError=*/true);
        else
            platform::msgBox(text);
        return Failure::of(Fault::Database, text);
    };
    DbTableAccess access(kServerDb, kTaskDoc);
    if (!access.ok())
        return report(QStringLiteral("The task documents can't be opened"));
    const platform::DbConnection& db = access.connection();
    platform::Query q(db);
    if (!q.exec(QStringLiteral("SELECT %1, %2, %3 FROM %4 WHERE %5 = ?")
                    .arg(db.quoteName(QStringLiteral("DWGNO")), db.quoteName(QStringLiteral("SHEETNO")),
                         db.quoteName(QStringLiteral("DBSOURCE")), access.quotedTable(),
                         db.quoteName(QStringLiteral("TASKID"))),
                {taskId}))
        return report(describeDb(q.error()));
    if (!q.next())
        return std::optional<RegisterDocKey>();
    return std::optional<RegisterDocKey>(
        RegisterDocKey{fnTrimNoNull(q.value(0)), fnTrimNoNull(q.value(1)), fnTrimNoNull(q.value(2))});
}

Outcome<void> DeleteTaskDoc(const QString& taskId, const QString& dwgNo, const QString& sheetNo)
{
    DbTableAccess access(kServerDb, kTaskDoc);
    Outcome<void> result;
    if (!access.ok()) {
        result = Failure::of(Fault::Database, QStringLiteral("The task documents can't be opened"));
    } else {
        const platform::DbConnection& db = access.connection();
        platform::Query q(db);
        if (!q.exec(QStringLiteral("DELETE FROM %1 WHERE %2 = ? AND %3 = ? AND %4 = ?")
                        .arg(access.quotedTable(), db.quoteName(QStringLiteral("TASKID")),
                             db.quoteName(QStringLiteral("DWGNO")), db.quoteName(QStringLiteral("SHEETNO"))),
                    {taskId, dwgNo, sheetNo}))
            result = Failure::of(Fault::Database, describeDb(q.error()));
    }
    if (!result)
        subLogStatus(QStringLiteral("DeleteTask:") + result.error(), StatusWindow::None, /*isError=*/true);
    return result;
}

Outcome<void> DeleteTask(const QString& taskId, bool allRows)
{
    DbTableAccess access(kServerDb, kTaskList);
    Outcome<void> result;
    if (!access.ok()) {
        result = Failure::of(Fault::Database, QStringLiteral("The task list can't be opened"));
    } else {
        const platform::DbConnection& db = access.connection();
        platform::Query q(db);
        const bool done = allRows ? q.exec(QStringLiteral("DELETE FROM %1").arg(access.quotedTable())).ok()
                                  : q.exec(QStringLiteral("DELETE FROM %1 WHERE %2 = ?")
                                               .arg(access.quotedTable(), db.quoteName(QStringLiteral("TASKID"))),
                                           {taskId})
                                        .ok();
        if (!done)
            result = Failure::of(Fault::Database, describeDb(q.error()));
    }
    if (!result)
        subLogStatus(QStringLiteral("DeleteTask:") + result.error(), StatusWindow::None, /*isError=*/true);
    return result;
}

Outcome<QList<TaskRec>> fnReadAllTasks()
{
    DbTableAccess access(kServerDb, kTaskList);
    if (!access.ok())
        return Failure::of(Fault::Database, QStringLiteral("The task list can't be opened"));
    const platform::DbConnection& db = access.connection();
    platform::Query q(db);
    if (!q.exec(QStringLiteral("SELECT %1 FROM %2").arg(taskColumns(db), access.quotedTable())))
        return Failure::of(Fault::Database, describeDb(q.error()));
    QList<std::pair<QString, TaskRec>> rows;
    while (q.next())
        rows.append({q.value(0).toString(), taskOf(q)});
    // The order of the texts themselves, as the run takes them, whatever the collation.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto& a, const auto& b) { return a.first.compare(b.first) < 0; });
    QList<TaskRec> tasks;
    for (const auto& row : rows)
        tasks << row.second;
    return tasks;
}

Outcome<int> fnDeleteOneTask(const QString& taskId)
{
    DbTableAccess access(kServerDb, kTaskList);
    if (!access.ok())
        return Failure::of(Fault::Database, QStringLiteral("The task list can't be opened"));
    return fnDeleteTaskRows(access, taskId);
}

}  // namespace tavro
