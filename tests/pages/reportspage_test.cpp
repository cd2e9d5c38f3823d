// The Submission Reports page: the days list, the report by days and by Sub ID, picking a
// submission for the info tabs, and the toolbar's commands on the cursor's row.
#include "pages/logviewers.h"
#include "pages/modal_driver.h"
#include "pages/pageframe.h"
#include "pages/removaltool.h"
#include "pages/reportspage.h"
#include "pages/shownframe.h"
#include "platform/clock.h"
#include "support/statementfaults.h"
#include "support/store/serverdb.h"

#include <QApplication>
#include <QComboBox>
#include <QFocusEvent>
#include <QLineEdit>
#include <QTabBar>
#include <QTableWidget>
#include <QTest>

namespace tavro {
namespace {

using platform::MsgAnswer;
using test::RecordingNotifier;

// The fixture puts a fixed clock and a shown frame on top of the base class's database. The
// helpers read the grid as text and send real mouse clicks, so a case sees what a user would see.
class ReportsPageTest : public test::ServerDbTest {
protected:
    void SetUp() override
    {
        ServerDbTest::SetUp();
        // After a skip or a fatal failure here the case body does not run but TearDown does, so
        // TearDown has to cope with an empty frame and a clock that was not fixed.
        if (IsSkipped() || HasFatalFailure())
            return;
        // The report by days counts from this moment, so the dates below are chosen around 15
        // March 2024, 10:00.
        platform::Clock::setFixed(QDateTime(QDate(2024, 3, 15), QTime(10, 0)));
        frame = test::shownFrame();
    }
    void TearDown() override
    {
        // The frame goes first, while the base class's database is still there. The clock is put
        // back so that the fixed time does not leak into later tests.
        frame.reset();
        platform::Clock::reset();
        ServerDbTest::TearDown();
    }
    ReportsPage& page() { return frame->reportsPart(); }
    QTableWidget* results() { return page().gridSubResults(); }
    QStringList column(QTableWidget* grid, int c)
    {
        QStringList out;
        for (int r = 0; r < grid->rowCount(); ++r)
            out << (grid->item(r, c) ? grid->item(r, c)->text() : QStringLiteral("<none>"));
        return out;
    }
    ::testing::AssertionResult sub(const char* id, const QDateTime& at, const char* bcRef = "")
    {
        // NUMDOCS is 2 in these rows; the first case reads it back in column 3.
        return insert(QStringLiteral("SUBMISSIONLOG"), {{"SUBID", id},
                                                        {"BCREF", bcRef},
                                                        {"MAILDATE", at},
                                                        {"NUMDOCS", 2},
                                                        {"MAILSUBJECT", QStringLiteral("About ") + id}});
    }
    static QDateTime at(int day, int h, int m = 0, int s = 0) { return QDateTime(QDate(2024, 3, day), QTime(h, m, s)); }
    // The item's rectangle is in viewport coordinates, so the click has to go to the viewport and
    // not to the table itself. The cell must have an item.
    void clickCell(int row, int column)
    {
        const QRect r = results()->visualItemRect(results()->item(row, column));
        QTest::mouseClick(results()->viewport(), Qt::LeftButton, {}, r.center());
    }

    std::unique_ptr<PageFrame> frame;
};

// Checks the limits of the report by days first, then the search by Sub ID, and last the focus
// changes that start a search.
TEST_P(ReportsPageTest, DaysIncludeBothMidnightsAndTheSearchIsAPattern)
{
    // One day back from the fixed clock covers 14 March 00:00:00 to 16 March 00:00:00. S14 and S16
    // lie exactly on the two limits; S13 is one second too early and S17 one second too late.
    ASSERT_TRUE(sub("S13", at(13, 23, 59, 59)));
    ASSERT_TRUE(sub("S14", at(14, 0)));
    ASSERT_TRUE(sub("S16", at(16, 0)));
    ASSERT_TRUE(sub("S17", at(16, 0, 0, 1)));
    // The remaining ids serve the searches: S112 and S21 tell "12" and "1_" apart, and the quote
    // and the backslash would upset a statement or a pattern that did not escape them.
    ASSERT_TRUE(sub("S112", at(1, 8)));
    ASSERT_TRUE(sub("S21", at(2, 8)));
    ASSERT_TRUE(sub("O'B", at(3, 8)));
    ASSERT_TRUE(sub("A\\B", at(4, 8)));

    ASSERT_TRUE(frame->clickNode(QStringLiteral("SUBMISSIONREPORT")));
    EXPECT_EQ(page().lstSubDays()->count(), 62);
    // Opening the page picks no number of days by itself.
    EXPECT_EQ(page().lstSubDays()->currentIndex(), -1);
    EXPECT_EQ(page().lstSubDays()->itemText(59), "60");
    EXPECT_EQ(page().lstSubDays()->itemText(61), "730");
    EXPECT_EQ(frame->tabSettings()->currentIndex(), kTabSubmissions);
    EXPECT_EQ(frame->bannerTitle(), "Submission Reports");

    // The signal is emitted by hand because Qt sends activated for a user's choice and not for
    // setCurrentIndex.
    page().lstSubDays()->activated(0);  // "1"
    // The newest submission comes first.
    EXPECT_EQ(column(results(), 0), QStringList({"S16", "S14"}));
    EXPECT_EQ(column(results(), 4), QStringList({"16/03/2024", "14/03/2024"}));
    EXPECT_EQ(column(results(), 3), QStringList({"2", "2"}));
    EXPECT_EQ(fnGridHeading(results()),
              "<Sub ID|<BC-Ref|<From|N.o.A|<Date Rec|<Subject|<Rec Ref|<E-Addr|<Message|<Web Ref.|");
    // Opening the page again keeps the report.
    ASSERT_TRUE(frame->clickNode(QStringLiteral("SUBMISSIONREPORT")));
    EXPECT_EQ(results()->rowCount(), 2);

    RecordingNotifier boxes;
    // The ids are expected newest first. "1_" needs some character after a 1, so S112 matches
    // through "11" while S21, which ends in 1, does not. Empty text finds all eight rows.
    const struct {
        const char* text;
        QStringList found;
    } searches[] = {
        {"12", {"S112"}},
        {"1_", {"S17", "S16", "S14", "S13", "S112"}},  // a typed _ stays a wildcard
        {"O'B", {"O'B"}},
        {"\\", {"A\\B"}},  // the escape character matches itself
        {"", {"S17", "S16", "S14", "S13", "A\\B", "O'B", "S21", "S112"}},
    };
    for (const auto& s : searches) {
        SCOPED_TRACE(s.text);
        page().txtSearchSubID()->setText(QLatin1String(s.text));
        QTest::keyClick(page().txtSearchSubID(), Qt::Key_Return);
        EXPECT_EQ(column(results(), 0), s.found);
    }
    // A statement broken by the quote or the backslash would have shown up here as a message box.
    EXPECT_TRUE(boxes.texts().isEmpty());
    ASSERT_TRUE(sub("S12", at(5, 8)));
    // With 0 days the Sub ID decides alone: both rows are found although they are ten days old or
    // more. The match is on a part of the id, so "12" also brings S112.
    page().subShowSubmissionReport(0, QStringLiteral("12"));
    EXPECT_EQ(column(results(), 0), QStringList({"S12", "S112"}));

    // Leaving the box searches too; another window taking the focus does not.
    page().txtSearchSubID()->setText(QStringLiteral("21"));
    // The events are sent directly, so the result does not depend on whether the test's window
    // really has the focus.
    QFocusEvent toWindow(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
    QApplication::sendEvent(page().txtSearchSubID(), &toWindow);
    EXPECT_EQ(column(results(), 0), QStringList({"S12", "S112"}));
    QFocusEvent toControl(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(page().txtSearchSubID(), &toControl);
    EXPECT_EQ(column(results(), 0), QStringList({"S21"}));
}

TEST_P(ReportsPageTest, AClickInColumnZeroPicksTheSubmissionForTheInfoTabs)
{
    ASSERT_TRUE(sub("S1", at(14, 9)));
    ASSERT_TRUE(sub("S2", at(14, 10)));
    // S2 gets two attachments and S1 one, while the single receipt row below belongs to S1. A pick
    // of S2 therefore gives a different count on both tabs than no pick would.
    for (const auto& [id, subId] : {std::pair{"A1", "S1"}, std::pair{"A2", "S2"}, std::pair{"A3", "S2"}})
        ASSERT_TRUE(insert(QStringLiteral("ATTACHLOG"), {{"ATTACHID", id}, {"SUBID", subId}}));
    ASSERT_TRUE(insert(QStringLiteral("RECLOG"), {{"SUBRECID", "R1"}, {"SUBID", "S1"}, {"SUBRECDATE", at(14, 9)}}));
    ASSERT_TRUE(frame->clickNode(QStringLiteral("SUBMISSIONREPORT")));
    page().subShowSubmissionReport(2, QString());
    ASSERT_EQ(column(results(), 0), QStringList({"S2", "S1"}));

    // Before any pick a tab shows its whole log.
    page().TabInfo()->setCurrentIndex(1);
    EXPECT_EQ(column(page().gridInfo(), 0), QStringList({"R1"}));
    page().TabInfo()->setCurrentIndex(0);
    EXPECT_EQ(column(page().gridInfo(), 0), QStringList({"A3", "A2", "A1"}));

    // Row 0 is S2, the later of the two. The pick refills the tab that is open at that moment.
    clickCell(0, 0);
    EXPECT_EQ(page().strSelectedSubID, "S2");
    EXPECT_EQ(column(page().gridInfo(), 0).size(), 2);
    // Elsewhere than column 0: nothing changes.
    clickCell(1, 3);
    EXPECT_EQ(page().strSelectedSubID, "S2");
    EXPECT_EQ(column(page().gridInfo(), 1), QStringList({"S2", "S2"}));
    page().TabInfo()->setCurrentIndex(1);
    // The pick also applies to a tab opened later: R1 belongs to S1, so no row is left, but the
    // headings are still set.
    EXPECT_EQ(page().gridInfo()->rowCount(), 0);
    EXPECT_EQ(fnGridHeading(page().gridInfo()), "<SubRec ID|<SubID|<KVNref|<To|<Email|<Date|<Subject|<Comment|");
    // A new report keeps the pick.
    page().subShowSubmissionReport(0, QStringLiteral("S1"));
    // S2 stays picked although the new report does not list it.
    EXPECT_EQ(page().strSelectedSubID, "S2");
}

TEST_P(ReportsPageTest, AnUnreadableLogIsReportedAndAnOlderOneRepaired)
{
    // The case's database lacks the table SUBMISSIONLOG: the statements that need it are refused.
    const test::ExpectStatementFaults refused;
    RecordingNotifier boxes;
    // This older form has XNREFERENCE in place of BCREF and no NUMDOCS. The report must still show
    // the reference in column 1 and an empty text for the number of documents.
    ASSERT_TRUE(recreate(QStringLiteral("SUBMISSIONLOG"), {{"SUBID", platform::ColumnType::Text, 50, true, true},
                                                           {"XNREFERENCE", platform::ColumnType::Text, 30},
                                                           {"MAILDATE", platform::ColumnType::DateTime}}));
    ASSERT_TRUE(
        insert(QStringLiteral("SUBMISSIONLOG"), {{"SUBID", "S1"}, {"XNREFERENCE", "BC7"}, {"MAILDATE", at(14, 1)}}));
    page().subShowSubmissionReport(0, QString());
    EXPECT_EQ(column(results(), 1), QStringList({"BC7"}));
    EXPECT_EQ(column(results(), 3), QStringList({""}));

    ASSERT_TRUE(run(QStringLiteral("DROP TABLE %1").arg(db().quoteName(stored(QStringLiteral("SUBMISSIONLOG"))))));
    // With the table gone the report gives one message and clears the old rows, but keeps its ten
    // columns.
    page().subShowSubmissionReport(0, QString());
    EXPECT_EQ(boxes.texts(), QStringList({"Failed to get information from Database "}));
    EXPECT_EQ(results()->rowCount(), 0);
    EXPECT_EQ(results()->columnCount(), 10);
}

TEST_P(ReportsPageTest, TheToolbarActsOnTheCursorsRow)
{
    // S1 is older and has a reference, so it becomes row 1; S2 has none and becomes row 0.
    ASSERT_TRUE(sub("S1", at(14, 9), "BC1"));
    ASSERT_TRUE(sub("S2", at(14, 10)));
    ASSERT_TRUE(frame->clickNode(QStringLiteral("SUBMISSIONREPORT")));
    page().subShowSubmissionReport(1, QString());
    QStringList calls;
    // Each call says whether the busy pointer showed while it ran.
    const auto pointer = [] {
        const QCursor* shown = QApplication::overrideCursor();
        return shown && shown->shape() == Qt::WaitCursor ? QStringLiteral(" busy") : QString();
    };
    // The first function stands for the registration and returns the new reference, the second for
    // the web step after it. Both log their call, which gives the order and the pointer's state.
    page().setBcRegistration({[&](const QString& subId) -> Outcome<QString> {
                                  calls << QStringLiteral("register ") + subId + pointer();
                                  return QStringLiteral("BC/0001");
                              },
                              [&](const QString& subId) {
                                  calls << QStringLiteral("web ") + subId + pointer();
                                  return true;
                              }});
    RecordingNotifier boxes;
    // No row under the cursor.
    page().subOpenRemovalTool(QStringLiteral("DELETE"));
    page().subRegisterSelectedInBc();
    // The two calls together raise one box, and neither registration function is reached.
    EXPECT_EQ(boxes.texts(), QStringList({"Select a sub from the list first"}));
    EXPECT_EQ(boxes.asked().value(0).icon, platform::MsgIcon::Exclamation);
    EXPECT_TRUE(calls.isEmpty());

    // The removal tool opens for the row in the mode of the button.
    QStringList opened;
    for (const char* mode : {"DELETE", "ARCHIVE"}) {
        // The cursor is off column 0 on purpose: the commands go by its row, not its column.
        results()->setCurrentCell(1, 3);
        // The driver must be in place before the tool opens, because the modal dialog holds up the
        // call until it is closed.
        test::whenModal<frmSubDelete>(
            [&](frmSubDelete* tool) {
                opened << tool->txtMode()->text() + QLatin1Char(' ') + tool->txtSubNo()->text();
                tool->reject();
            },
            [](frmSubDelete* tool) { tool->reject(); });
        page().subOpenRemovalTool(QLatin1String(mode));
    }
    EXPECT_EQ(opened, QStringList({"DELETE S1", "ARCHIVE S1"}));

    // A row with a reference asks first; No (the default) changes nothing.
    boxes.clear();
    // The cursor is still on row 1, S1 with BC1.
    boxes.answerNext(MsgAnswer::No);
    page().subRegisterSelectedInBc();
    // An assertion that stops the case, since the next lines index the first box.
    ASSERT_EQ(boxes.asked().size(), 1);
    EXPECT_EQ(boxes.asked()[0].text,
              "This application appears to already have a BOS-Ref\r\nAre you sure you wish to reprocess it ?");
    EXPECT_EQ(boxes.asked()[0].defaultAnswer, MsgAnswer::No);
    EXPECT_TRUE(calls.isEmpty());
    EXPECT_EQ(results()->item(1, 1)->text(), "BC1");

    results()->setCurrentCell(0, 2);
    // S2 has no reference, so the two steps run without a question. Afterwards the busy pointer is
    // gone and the returned reference stands in the row.
    page().subRegisterSelectedInBc();
    EXPECT_EQ(calls, QStringList({"register S2 busy", "web S2 busy"}));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(column(results(), 1), QStringList({"BC/0001", "BC1"}));
}

// TEST_P cases run only through an instantiation; without this line none of them would be
// executed.
TAVRO_INSTANTIATE_BACKENDS(ReportsPageTest);

}  // namespace
}  // namespace tavro
