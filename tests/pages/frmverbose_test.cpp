/*
 * Exercises the verbose activity window, a single shared instance that is created on demand and
 * collects time and text lines with the newest on top. Lines arrive directly or through the status
 * line services, and leave as a report file or as clipboard text. The fixture points the work
 * folder at a temporary directory and fixes the clock, since the report's name contains the time.
 * Closing the window matters most: it must give up its place as the shared instance at once,
 * although its deletion comes later.
 */
#include "datalayer/localconfig.h"
#include "datalayer/winhelpers.h"
#include "pages/frmverbose.h"
#include "pages/windowhelpers.h"
#include "support/testsupport.h"

#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace tavro {
using tavro::platform::MsgIcon;

namespace {

// Deleting a null pointer does nothing, so this is fine when no window exists.
void discardVerboseWindow() { delete frmVerbose::existing(); }

class Verbose : public tavro::test::ProcessStateTest {
protected:
    // The window is shared by the whole process, so one left from an earlier test would bring its
    // old lines along. The work folder is set after the base setup so that reports land in the
    // temporary directory.
    void SetUp() override
    {
        ProcessStateTest::SetUp();
        discardVerboseWindow();
        localConfig().gstrUserPath = dir.path();
    }
    void TearDown() override
    {
        discardVerboseWindow();
        ProcessStateTest::TearDown();
    }

    // Adds lines in both accepted forms: one string with a tab between time and text, or the two
    // parts apart. Later expectations rely on these three lines, oldest first here but newest
    // first in the grid.
    frmVerbose* windowWithLines()
    {
        frmVerbose* w = frmVerbose::instance();
        w->addLine("10:00:00\tfirst");
        w->addLine("10:00:01\tER:SECOND, WITH, COMMAS");
        w->addLine("10:00:02", "third");
        return w;
    }

    // The digits are the time of the fixed clock below, 14:05:33, so the two must be changed
    // together.
    QString reportFile() const { return dir.file("TAVRO-REPORT14-05-33.TXT"); }

    test::TempDir dir;
    test::RecordingNotifier boxes;
    test::FixedClock clock{QDateTime(QDate(2024, 5, 17), QTime(14, 5, 33))};
};

TEST_F(Verbose, NewestLineStandsOnTop)
{
    frmVerbose* w = windowWithLines();
    EXPECT_EQ(w->windowTitle(), "Tavro Verbose Activity");
    ASSERT_EQ(w->grdVerbose()->rowCount(), 3);
    EXPECT_EQ(w->grdVerbose()->item(0, 0)->text(), "10:00:02");
    EXPECT_EQ(w->grdVerbose()->item(0, 1)->text(), "third");
    EXPECT_EQ(w->grdVerbose()->item(2, 1)->text(), "first");
    EXPECT_FALSE(w->isVisible());  // created by its first line, hidden
}

TEST_F(Verbose, SaveListWritesTheLinesNewestFirstAndSaysWhere)
{
    frmVerbose* w = windowWithLines();
    w->show();
    QTest::mouseClick(w->btnSave(), Qt::LeftButton);
    // Lines end in CR LF and are written in grid order. The text is not quoted, so the commas
    // inside the second line stand beside the one that separates time from text.
    EXPECT_EQ(dir.read("TAVRO-REPORT14-05-33.TXT"),
              "10:00:02,third\r\n10:00:01,ER:SECOND, WITH, COMMAS\r\n10:00:00,first\r\n");
    ASSERT_EQ(boxes.asked().size(), 1);
    EXPECT_EQ(boxes.asked().first().text, "File saved as " + reportFile());
    EXPECT_EQ(boxes.asked().first().title, "Tavro Server");
    EXPECT_EQ(boxes.asked().first().icon, MsgIcon::Information);
}

TEST_F(Verbose, EmptyListSavesAnEmptyFile)
{
    // Saving with no rows still creates the file and reports success.
    frmVerbose::instance()->btnSave_Click();
    EXPECT_TRUE(QFileInfo(reportFile()).isFile());
    EXPECT_EQ(dir.read("TAVRO-REPORT14-05-33.TXT"), "");
    EXPECT_EQ(boxes.texts(), QStringList{"File saved as " + reportFile()});
}

TEST_F(Verbose, ReportThatCannotBeWrittenIsReportedNotFatal)
{
    // A directory of that name makes opening the file fail. The operator gets a warning, and the
    // list must keep its rows so that nothing is lost.
    ASSERT_TRUE(QDir().mkpath(reportFile()));  // a folder where the file should go
    frmVerbose* w = windowWithLines();
    w->btnSave_Click();
    ASSERT_EQ(boxes.asked().size(), 1);
    EXPECT_TRUE(boxes.asked().first().text.startsWith("Unable to save the list as " + reportFile()));
    EXPECT_EQ(boxes.asked().first().icon, MsgIcon::Exclamation);
    EXPECT_EQ(w->grdVerbose()->rowCount(), 3);
}

// The report's name is told by the clock: a link or FIFO planted there is never written through
// or waited on, and the operator is told the list was not saved.
TEST_F(Verbose, ALinkOrFifoAtTheReportsNameIsNeverFollowed)
{
    // Target of the planted link; its unchanged content proves that nothing was written through
    // the link.
    ASSERT_TRUE(dir.write("outside.txt", "outside"));
    for (const bool fifo : {false, true}) {
        SCOPED_TRACE(fifo ? "FIFO" : "link");
        boxes.clear();
        // Opening a FIFO for writing normally blocks until a reader appears, and none does here,
        // so a plain open would hang the test.
        ASSERT_TRUE(fifo ? ::mkfifo(QFile::encodeName(reportFile()).constData(), 0666) == 0
                         : QFile::link(dir.file("outside.txt"), reportFile()));
        frmVerbose* w = windowWithLines();
        w->btnSave_Click();
        ASSERT_EQ(boxes.asked().size(), 1);
        EXPECT_TRUE(boxes.asked().first().text.startsWith("Unable to save the list as " + reportFile()));
        EXPECT_EQ(dir.read("outside.txt"), "outside");
        // The planted entry must still be there as a link or FIFO, not replaced by a regular file.
        EXPECT_TRUE(fifo ? QFileInfo(reportFile()).exists() && !QFileInfo(reportFile()).isFile()
                         : QFileInfo(reportFile()).isSymLink());
        // Clears the name for the next round; for a link this removes the link, not its target.
        ASSERT_TRUE(QFile::remove(reportFile()));
    }
}

TEST_F(Verbose, ReportGoesHomeWhenTheWorkFolderIsUnknown)
{
    // An empty path and a path to a folder that does not exist both fall back to the home
    // directory.
    localConfig().gstrUserPath.clear();
    EXPECT_EQ(frmVerbose::reportFolder(), QDir::homePath());
    localConfig().gstrUserPath = dir.file("missing");
    EXPECT_EQ(frmVerbose::reportFolder(), QDir::homePath());
}

TEST_F(Verbose, ReportGoesHomeWhenTheWorkFolderCannotBeWritten)
{
    // Immutable: not even the superuser may add a file to it.
    if (QProcess::execute("chattr", {"+i", dir.path()}) != 0)
        GTEST_SKIP() << "chattr not supported here";
    // The answer is kept in a variable so that the immutable flag can be lifted before the
    // comparison; while it is set, the temporary directory could not be removed.
    const QString folder = frmVerbose::reportFolder();
    QProcess::execute("chattr", {"-i", dir.path()});
    EXPECT_EQ(folder, QDir::homePath());
}

// A selection in grid coordinates, where row 0 is the newest line, with the clipboard text it
// should give and the word used in the message.
struct ClipCase {
    const char* name;
    int top, left, bottom, right;  // -1: nothing selected
    const char* text;
    const char* word;
};

class VerboseClipboard : public Verbose, public ::testing::WithParamInterface<ClipCase> {};

TEST_P(VerboseClipboard, CopiesTheSelectionOrTheWholeList)
{
    const ClipCase c = GetParam();
    frmVerbose* w = windowWithLines();
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    QTableWidget* grid = w->grdVerbose();
    grid->clearSelection();
    if (c.top >= 0)
        grid->setRangeSelected(QTableWidgetSelectionRange(c.top, c.left, c.bottom, c.right), true);
    // Emptied before each copy, so the text found afterwards must come from that copy.
    QGuiApplication::clipboard()->clear();

    QTest::mouseClick(w->btnSaveToClipboard(), Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromUtf8(c.text));
    ASSERT_EQ(boxes.asked().size(), 1);
    EXPECT_EQ(boxes.asked().first().text, QString("Clipboard Loaded with %1 Text").arg(c.word));
    EXPECT_EQ(boxes.asked().first().title, "Verbose");

    // Ctrl+C in the list does exactly the same.
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(grid, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromUtf8(c.text));
    // The notifier still holds the message from the click, so the shortcut's message is the second
    // one.
    ASSERT_EQ(boxes.asked().size(), 2);
    EXPECT_EQ(boxes.asked()[1].text, boxes.asked()[0].text);
}

// A selection of only the top left cell is treated like none and copies everything, while cell 1,1
// alone copies just its text. Columns are joined by tabs and rows by line breaks, with none at the
// end: rows 1 to 2 give two lines and one break.
INSTANTIATE_TEST_SUITE_P(
    Selections, VerboseClipboard,
    ::testing::Values(ClipCase{"Nothing", -1, -1, -1, -1,
                               "10:00:02\tthird\n10:00:01\tER:SECOND, WITH, COMMAS\n10:00:00\tfirst", "Complete Grid"},
                      ClipCase{"TopLeftCellOnly", 0, 0, 0, 0,
                               "10:00:02\tthird\n10:00:01\tER:SECOND, WITH, COMMAS\n10:00:00\tfirst", "Complete Grid"},
                      ClipCase{"OneCell", 1, 1, 1, 1, "ER:SECOND, WITH, COMMAS", "Selected"},
                      ClipCase{"TopRow", 0, 0, 0, 1, "10:00:02\tthird", "Selected"},
                      ClipCase{"Block", 1, 0, 2, 1, "10:00:01\tER:SECOND, WITH, COMMAS\n10:00:00\tfirst", "Selected"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Verbose, ClosingDiscardsTheListAndTheNextLineStartsAfresh)
{
    frmVerbose* w = windowWithLines();
    EXPECT_TRUE(frmVerbose::gblnVerboseShown());
    w->show();
    w->close();
    // close() only schedules the deletion, and no event loop runs here to carry it out, so it is
    // forced. From here on w points to a deleted window and must not be used.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(frmVerbose::existing(), nullptr);
    EXPECT_FALSE(frmVerbose::gblnVerboseShown());

    frmVerbose* again = frmVerbose::instance();
    // Not compared with w, because a new window may be given the address of the deleted one.
    EXPECT_NE(again, nullptr);
    EXPECT_EQ(again->grdVerbose()->rowCount(), 0);
    EXPECT_TRUE(frmVerbose::gblnVerboseShown());
}

TEST_F(Verbose, ClosedWindowLetsGoAtOnceEvenBeforeItIsDeleted)
{
    // A check that keeps running after the operator closed the window writes its next line
    // before the closed window is deleted: that line belongs to a new, empty window.
    frmVerbose* old = windowWithLines();
    old->show();
    old->close();
    EXPECT_EQ(frmVerbose::existing(), nullptr);
    EXPECT_FALSE(frmVerbose::gblnVerboseShown());

    frmVerbose* again = frmVerbose::instance();
    // A reliable comparison, since the old window is still allocated and its address cannot have
    // been reused.
    EXPECT_NE(again, old);
    again->addLine("10:00:03\tafter closing");
    EXPECT_EQ(again->grdVerbose()->rowCount(), 1);
    EXPECT_TRUE(frmVerbose::gblnVerboseShown());

    // The old window's late deletion leaves the new one alone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(frmVerbose::existing(), again);
    EXPECT_TRUE(frmVerbose::gblnVerboseShown());
}

TEST_F(Verbose, StatusLinesReachTheWindowThroughTheActivityList)
{
    // Connects the status lines to the window before the first one is sent; that first line then
    // also creates the window, still hidden.
    installWindowServices();
    EXPECT_TRUE(subAddActivityLine("09:00:00\tStarting"));
    EXPECT_TRUE(subAddActivityLine("09:00:01\tChecking"));
    frmVerbose* w = frmVerbose::existing();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->grdVerbose()->item(0, 1)->text(), "Checking");
    EXPECT_FALSE(w->isVisible());  // a hidden window stays hidden until "View Verbose"
    w->show();
    EXPECT_TRUE(subAddActivityLine("09:00:02\tShown"));
    EXPECT_TRUE(w->isVisible());
    EXPECT_FALSE(w->windowFlags().testFlag(Qt::WindowStaysOnTopHint));  // in front, not left on top
    // The connection and the helper state outlive the window, so they are undone here to keep them
    // from reaching later tests.
    removeWindowServices();
    resetWinHelpersState();
}

}  // namespace
}  // namespace tavro
