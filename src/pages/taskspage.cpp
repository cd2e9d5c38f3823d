/*
 * Lists the waiting tasks in the grid that the settings pages also use, and deletes the selected
 * one on request. Column 0 must hold the task ID, because deletion takes the ID from the grid's
 * current row and not from the records read. A deleted row is removed from the grid without
 * reading the list again.
 */
#include "pages/taskspage.h"

#include "pages/pageframe.h"
#include "pages/settingsgrid.h"
#include "platform/notifier.h"
#include "platform/program.h"
#include "store/logtable.h"
#include "tasks/tasklist.h"

#include <QApplication>

namespace tavro {

TasksPage::TasksPage(PageFrame& frame) : QObject(&frame), m_frame(frame) {}

void TasksPage::subViewManualTasks(SettingsGrid& r_grdDisplay)
{
    m_frame.selectTab(kTabSettings);
    m_frame.setBannerTitle(m_frame.strCurrentPage);
    // Override cursors stack, so the restore at the end must be reached once for this call; an
    // early return between them would leave the wait cursor on.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // resetTo also shows the columns a settings page hid.
    r_grdDisplay.resetTo({QStringLiteral("Task ID"), QStringLiteral("Sub ID"), QStringLiteral("Date"),
                          QStringLiteral("Value"), QStringLiteral("Type")});
    const Outcome<QList<TaskRec>> tasks = fnReadAllTasks();
    if (!tasks)
        logRoutineError(QStringLiteral("subViewManualTasks"), tasks.error());
    // A failed read has been logged and yields an empty list here, so the page shows its headings
    // alone.
    for (const TaskRec& t : tasks.valueOr({})) {
        r_grdDisplay.addRow({t.TaskID, t.SubID, t.TaskDateTime.toString(QStringLiteral("dd/MM/yyyy hh:mm:ss")),
                             t.TaskType, t.TaskSubType});
    }
    for (int c = 0; c < 5; ++c)
        r_grdDisplay.resizeColumnToContents(c);
    QApplication::restoreOverrideCursor();
}

void TasksPage::subDeleteTask()
{
    SettingsGrid* g = m_frame.grdSettings();
    const int row = g->currentRow();
    if (row < 0 || row >= g->rowCount())
        return;
    const QString taskId = g->cellText(row, 0);
    if (platform::msgBox(QStringLiteral("Are you sure you would like to delete task :") + taskId,
                         platform::MsgButtons::YesNo, platform::MsgIcon::Question, platform::kProgramTitle,
                         platform::MsgAnswer::No)
        != platform::MsgAnswer::Yes)
        return;
    const Outcome<int> deleted = fnDeleteOneTask(taskId);
    if (!deleted)
        logRoutineError(QStringLiteral("subDeleteTask"), deleted.error());
    // An error and a count of 0 both count as failure, and the row then stays listed.
    if (deleted.valueOr(0) > 0) {
        platform::msgBox(QStringLiteral("Task :") + taskId + QStringLiteral(" Deleted"), platform::MsgButtons::Ok,
                         platform::MsgIcon::None, platform::kProgramTitle);
        g->removeRow(row);
    } else {
        platform::msgBox(QStringLiteral("Deleteion of :") + taskId + QStringLiteral(" Failed"),
                         platform::MsgButtons::Ok, platform::MsgIcon::Exclamation, platform::kProgramTitle);
    }
}

}  // namespace tavro
