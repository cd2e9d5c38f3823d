/*
 * Drives the manual task list of a shown page frame against a seeded TASKLIST table, and checks
 * the grid and the table side by side. The fixture inserts three tasks and then builds the frame;
 * each case clicks the MANUALTASKS node to fill the grid and works on the current row. Questions
 * and messages go to a recording notifier, which hands out the answers queued beforehand, so an
 * answer has to be queued before the delete that asks for it.
 */
#include "pages/gridcells.h"
#include "pages/pageframe.h"
#include "pages/settingsgrid.h"
#include "pages/shownframe.h"
#include "pages/taskspage.h"
#include "platform/program.h"
#include "support/store/serverdb.h"

#include <QApplication>
#include <QDateTime>
#include <QLineEdit>
#include <QTest>

namespace tavro {
namespace {

using platform::MsgAnswer;
using platform::MsgIcon;

// The notifier is declared before the frame, so it is still there when the frame is destroyed,
// even if TearDown did not get to reset it.
class TasksPageTest : public test::ServerDbTest {
protected:
    void SetUp() override
    {
        ServerDbTest::SetUp();
        // A skip or a fatal failure inside the base SetUp returns from that function alone.
        // Without this check the inserts below would run with no database set up.
        if (IsSkipped() || HasFatalFailure())
            return;
        // The ids are chosen so that text order and date order differ: as text they sort T"1, T10,
        // T9, while by date T9 (15 March) would come before T10 (16 March).
        task("T9", "S9", QDateTime(QDate(2024, 3, 15), QTime(14, 27, 5)), "PAYMENT", QStringLiteral("U1"));
        task("T10", "S10", QDateTime(QDate(2024, 3, 16), QTime(9, 0, 0)), "SYNC", QVariant());
        task("T\"1", "S1", QDateTime(QDate(2024, 3, 1), QTime(0, 0, 0)), "SYNC", QStringLiteral("X"));
        frame = test::shownFrame();
    }
    void TearDown() override
    {
        // The widgets go first, while what the base class set up is still in place.
        frame.reset();
        ServerDbTest::TearDown();
    }
    void task(const char* id, const char* sub, const QDateTime& when, const char* type, const QVariant& subType)
    {
        // A failed ASSERT leaves this helper but not SetUp. The fatal failure is still recorded,
        // and GoogleTest then does not run the test body.
        ASSERT_TRUE(insert(QStringLiteral("TASKLIST"), {{QStringLiteral("TASKID"), QString::fromUtf8(id)},
                                                        {QStringLiteral("SUBID"), QString::fromUtf8(sub)},
                                                        {QStringLiteral("TaskDateTime"), when},
                                                        {QStringLiteral("TaskType"), QString::fromUtf8(type)},
                                                        {QStringLiteral("TaskSubType"), subType}}));
    }
    SettingsGrid* grid() { return frame->grdSettings(); }
    QStringList row(int r) { return test::gridRow(grid(), r); }
    QStringList ids() { return test::gridColumn(grid(), 0); }
    bool hasTask(const QString& id)
    {
        // Looks the key up by its own value: a valid variant means the row exists, an invalid one
        // that it is gone.
        return cell(QStringLiteral("TASKLIST"), QStringLiteral("TASKID"), QStringLiteral("TASKID"), id).isValid();
    }
    void deleteRowOf(const QString& id)
    {
        // For an id that is not listed indexOf gives -1, which leaves the grid without a current
        // row instead of deleting a neighbour.
        grid()->setCurrentCell(static_cast<int>(ids().indexOf(id)), 0);
        frame->tasksPart().subDeleteTask();
    }

    test::RecordingNotifier boxes;
    std::unique_ptr<PageFrame> frame;
};

TEST_P(TasksPageTest, ListsTasksInRunOrderWithEveryColumnShown)
{
    // General Settings hides columns of the grid; the task list shows them again.
    ASSERT_TRUE(frame->clickNode(QStringLiteral("GENSETTINGS")));
    ASSERT_TRUE(frame->clickNode(QStringLiteral("MANUALTASKS")));
    EXPECT_EQ(frame->tabSettings()->currentIndex(), kTabSettings);
    EXPECT_EQ(frame->bannerTitle(), QStringLiteral("Manual Task List"));
    QStringList headings;
    for (int c = 0; c < grid()->columnCount(); ++c) {
        headings << grid()->horizontalHeaderItem(c)->text();
        EXPECT_FALSE(grid()->isColumnHidden(c)) << c;
    }
    EXPECT_EQ(headings, QStringList({"Task ID", "Sub ID", "Date", "Value", "Type"}));
    // This is the order of the ids as text, the quotation mark sorting before the digits and "10"
    // before "9".
    EXPECT_EQ(ids(), QStringList({"T\"1", "T10", "T9"}));
    // The column headed Value holds TaskType and the one headed Type holds TaskSubType. T10 was
    // stored with a null subtype, which shows as an empty cell.
    EXPECT_EQ(row(1), QStringList({"T10", "S10", "16/03/2024 09:00:00", "SYNC", ""}));
    EXPECT_EQ(row(2), QStringList({"T9", "S9", "15/03/2024 14:27:05", "PAYMENT", "U1"}));
    EXPECT_EQ(row(0).at(2), QStringLiteral("01/03/2024 00:00:00"));
    // A wait cursor set while the list loads must have been taken off again, or it would cover the
    // whole application.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    // Only "Sub ID" takes typing, and what is typed goes nowhere.
    const QModelIndex sub = grid()->model()->index(2, 1);
    grid()->setCurrentIndex(sub);
    grid()->edit(sub);
    auto* editor = qobject_cast<QLineEdit*>(grid()->indexWidget(sub));
    ASSERT_NE(editor, nullptr);
    editor->setText(QStringLiteral("S999"));
    QTest::keyClick(editor, Qt::Key_Return);
    // Qt's item delegate queues the commit after Enter, so the cell has its new text only once the
    // event loop has run.
    QApplication::processEvents();
    EXPECT_EQ(grid()->cellText(2, 1), QStringLiteral("S999"));
    EXPECT_EQ(cell(QStringLiteral("TASKLIST"), QStringLiteral("SUBID"), QStringLiteral("TASKID"), QStringLiteral("T9")),
              QVariant(QStringLiteral("S9")));
    EXPECT_TRUE(boxes.asked().isEmpty());
    const QModelIndex id = grid()->model()->index(2, 0);
    grid()->edit(id);
    // No editor widget on the cell means that the edit was refused.
    EXPECT_EQ(grid()->indexWidget(id), nullptr);
}

TEST_P(TasksPageTest, DeletesTheSelectedTaskAfterYes)
{
    ASSERT_TRUE(frame->clickNode(QStringLiteral("MANUALTASKS")));
    // Clears the current cell, so that the delete starts without a selection.
    grid()->setCurrentIndex(QModelIndex());
    frame->tasksPart().subDeleteTask();  // no row: nothing asked
    EXPECT_TRUE(boxes.asked().isEmpty());

    boxes.answerNext(MsgAnswer::No);
    deleteRowOf(QStringLiteral("T9"));
    EXPECT_TRUE(hasTask(QStringLiteral("T9")));
    EXPECT_EQ(ids().size(), 3);

    boxes.answerNext(MsgAnswer::Yes);
    // Answers are used up in the order queued: Yes for the question, Ok for the message that
    // follows.
    boxes.answerNext(MsgAnswer::Ok);
    deleteRowOf(QStringLiteral("T9"));
    // The list still holds the question answered No at index 0; the second question is at 1 and
    // its result message at 2.
    ASSERT_EQ(boxes.asked().size(), 3);
    EXPECT_EQ(boxes.asked().at(1).text, QStringLiteral("Are you sure you would like to delete task :T9"));
    EXPECT_EQ(boxes.asked().at(1).icon, MsgIcon::Question);
    EXPECT_EQ(boxes.asked().at(1).title, platform::kProgramTitle);
    EXPECT_EQ(boxes.asked().at(2).text, QStringLiteral("Task :T9 Deleted"));
    EXPECT_FALSE(hasTask(QStringLiteral("T9")));
    EXPECT_EQ(ids(), QStringList({"T\"1", "T10"}));

    // A quotation mark in the id is only a character.
    boxes.answerNext(MsgAnswer::Yes);
    deleteRowOf(QStringLiteral("T\"1"));
    EXPECT_FALSE(hasTask(QStringLiteral("T\"1")));
    EXPECT_EQ(ids(), QStringList({"T10"}));

    // Run and deleted meanwhile: the failure box, and the row stays.
    ASSERT_TRUE(run(QStringLiteral("DELETE FROM %1").arg(db().quoteName(stored(QStringLiteral("TASKLIST"))))));
    // Emptying the record makes the indexes below start at 0 again: the question, then the failure
    // message.
    boxes.clear();
    boxes.answerNext(MsgAnswer::Yes);
    deleteRowOf(QStringLiteral("T10"));
    ASSERT_EQ(boxes.asked().size(), 2);
    EXPECT_EQ(boxes.asked().at(1).text, QStringLiteral("Deleteion of :T10 Failed"));
    EXPECT_EQ(boxes.asked().at(1).icon, MsgIcon::Exclamation);
    EXPECT_EQ(ids(), QStringList({"T10"}));
}

TAVRO_INSTANTIATE_BACKENDS(TasksPageTest);

}  // namespace
}  // namespace tavro
