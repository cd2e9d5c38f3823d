#pragma once
// The task list's two broker tasks. SYNC registers a Planning Portal application with the
// planning back office and stores the id it returns in the application's register document;
// BC-SYNC registers a Building Control submission, stores its back-office reference (BOS-Ref)
// and tells the requesting user by an internal register message. The task list runs them only
// while the broker is available.
//
// Each task's request is kept under "<type> <TaskID>" (broker.h): a retry never registers again
// while the reply of the request sent is still to come or its answer is not yet written back, and
// once all is stored the kept answer is marked done, so a re-run of the task after a crash before
// its row was deleted does nothing more.

#include "tasks/tasklist.h"

#include <QString>

namespace tavro {

// The SYNC action: true when the application was registered and its id stored (the TASKDOC row
// is then deleted). Every road ends with the line "<SubID>:PP Sync Complete".
[[nodiscard]] bool fnPPSyncTask(const TaskRec& task);

// The BC-SYNC action: true when the broker registered the submission and gave a BOS-Ref.
[[nodiscard]] bool fnBCSyncTask(const TaskRec& task);

// The task list's SYNC task: fnPPSyncTask, then its DC-SYNC error-log row.
[[nodiscard]] bool runSyncTask(const TaskRec& task);

}  // namespace tavro
