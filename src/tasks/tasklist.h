#pragma once
// The task list: the queue through which the office's other programs ask the server for
// follow-up work on a registered application. They write TASKLIST rows (and TASKDOC rows for the
// documents of a SYNC task); a run carries out each task, deletes the ones that succeeded and
// leaves the failed ones for the next run.
//
// A run takes the TASKIDs once, in text order (the same on every backend), and re-reads each row
// by its key just before running it, so a row deleted meanwhile (the manual task page, the
// removal tool) is passed over and a row added meanwhile waits for the next run. After every
// success the run starts again at the first remaining id, so a failed task before it is tried
// once more, except a broker task whose request waited out the broker's limit: that one waits for
// the next run. The run ends when a pass brings no success. One run at a time, across processes
// and computers too: a run holds the task lock (below) from start to end.

#include "datalayer/runlock.h"
#include "platform/outcome.h"
#include "register/documentrec.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace tavro {

// One task as the run holds it.
struct TaskRec {
    QString TaskID;  // trimmed
    QString SubID;  // trimmed
    QDateTime TaskDateTime;
    QString TaskType;  // as stored: a trailing blank matches no type
    QString TaskSubType;  // a Null reads as empty
};

// Actions a test puts in place of the broker tasks (SYNC and BC-SYNC); each answers whether the
// task is done. Left empty, the run calls the sync routines (sync.h), which reach the run's
// broker (eCorvix, corvix.h) through IBroker.
struct TaskBrokerActions {
    std::function<bool(const TaskRec& task)> sync;
    std::function<bool(const TaskRec& task)> bcSync;
};

// Module-level values of the task list.
struct TaskListValues {
    // Whether the Corvix broker is up; SYNC and BC-SYNC fail and stay while it is not.
    bool gblnCorvixAvailable = false;
    // True while a run goes on; a second run is refused.
    bool gblnTaskRunBusy = false;
    TaskBrokerActions broker;
};
TaskListValues& tasksState();
void resetTasksState();

// Runs the queue once. True when the list was read and no task is left failed; false when
// TASKLIST can't be read, a run is already going on (here, in another process or on another
// computer), a task failed, a done task's row could not be deleted, or a check a task ran
// (CHECKQVX, CHECKSUBS, CHECKALL) failed: such a task is done and removed all the same.
[[nodiscard]] bool PerformTavroTask();

// The lock that the task list and the workflow prompts hold for their whole run, so that two runs
// (cron beside the window, two accounts, two computers on one central folder or one database)
// never mail one task or prompt twice: RunLockKind::Tasks, its file in the central folder. A run
// that can't take it is refused with the error line "<routine>:A task list or workflow prompt
// run is already in progress - <what> not run" (or "<routine>:" and why the lock could not be
// taken) and runs nothing.
Outcome<RunLock> fnTakeTaskRunLock(const QString& routine, const QString& what);

// The first TASKDOC row of the task (DWGNO, SHEETNO and DBSOURCE trimmed, Null as empty), or
// nothing when the task has none. A table that can't be read is shown as "ReadTaskDoc:<description>"
// (an error line in a run from a START word) and fails: no caller takes it for a task without a
// document.
Outcome<std::optional<RegisterDocKey>> ReadTaskDoc(const QString& taskId);
// Deletes the TASKDOC rows of the task and document. Failures: error line "DeleteTask:<description>".
Outcome<void> DeleteTaskDoc(const QString& taskId, const QString& dwgNo, const QString& sheetNo);
// Deletes the task's TASKLIST row, or with allRows every row; TASKDOC is never touched.
// Failures: error line "DeleteTask:<description>".
Outcome<void> DeleteTask(const QString& taskId, bool allRows);

// Every task of the list, in the run's order (TASKID as text), for the operator's list.
Outcome<QList<TaskRec>> fnReadAllTasks();
// Deletes the TASKLIST rows of the task id; the rows deleted (0 when it had gone already).
Outcome<int> fnDeleteOneTask(const QString& taskId);

}  // namespace tavro
