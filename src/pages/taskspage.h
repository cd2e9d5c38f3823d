#pragma once
// The Manual Task List: the tasks waiting in TASKLIST, in the order a run takes them, shown in
// the settings grid; the operator may delete one after a confirmation. The page adds and changes
// no task; it is read when chosen, so tasks run meanwhile stay listed until it is chosen again.

#include <QObject>

namespace tavro {

class PageFrame;
class SettingsGrid;

class TasksPage final : public QObject {
    Q_OBJECT
public:
    explicit TasksPage(PageFrame& frame);

    void subViewManualTasks(SettingsGrid& r_grdDisplay);
    // Deletes the task of the current row of grdSettings after the operator's Yes.
    void subDeleteTask();

private:
    PageFrame& m_frame;
};

}  // namespace tavro
