/*
 * Drives the main window frmServices and the login dialog frmLogin through their own widgets,
 * mostly without showing them. Clicks on the menu, toolbar and page tree go in; the grids, the
 * status line, the recorded message boxes and the shared run state show what came of them. Pages
 * and commands depend on runState().gblnManagerLogin, which most tests set directly and the login
 * tests reach through the dialog. The tree has to be filled by subInitTree() before a node can be
 * clicked.
 */
#include "../pages/modal_driver.h"
#include "datalayer/users.h"
#include "datalayer/winhelpers.h"
#include "pages/pageframe.h"
#include "pages/settingsgrid.h"
#include "platform/settingsfile.h"
#include "shell/frmlogin.h"
#include "shell/frmservices.h"
#include "shell/loginflow.h"
#include "shellfixture.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QToolBar>
#include <QTreeWidget>

namespace tavro {
namespace {

using test::RecordingNotifier;
using test::ShellTest;
using test::whenModal;

// Keeps the settings folder and the current user of one test away from the next.
class ShellWindowTest : public ShellTest {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        // Settings are looked up below this folder, so a test neither reads nor changes those of
        // the account that runs it.
        env.set("XDG_CONFIG_HOME", dir.file(QStringLiteral("config")));
        resetCurrentUser();
    }
    void TearDown() override
    {
        // The loader outlives the test that sets it, and one of them captures a loop variable by
        // reference; left in place, a later login would call into a frame that is gone.
        setLoginSubjectLoader({});
        resetCurrentUser();
        ShellTest::TearDown();
    }
    test::EnvVars env;
};

TEST_F(ShellWindowTest, StatusBarColumnsAndResize)
{
    runState().gstrDataSetName = QStringLiteral("NORTH");
    frmServices window;
    window.resize(1200, 600);
    window.subSetupStatusBar();
    window.setCorvixState(false);
    QTableWidget* bar = window.grdStatus();
    ASSERT_EQ(bar->columnCount(), 12);
    EXPECT_EQ(bar->item(0, 4)->text(), QStringLiteral("Progress"));
    EXPECT_EQ(bar->item(0, 8)->text(), QStringLiteral("Data Set:"));
    EXPECT_EQ(bar->item(0, 9)->text(), QStringLiteral("NORTH"));
    EXPECT_EQ(bar->item(0, 10)->text(), QStringLiteral("Corvix:"));
    EXPECT_EQ(bar->item(0, 11)->text(), QStringLiteral("Off"));
    window.setCorvixState(true);
    EXPECT_EQ(bar->item(0, 11)->text(), QStringLiteral("On"));

    // The widths at 1200 pixels, to be compared with those after the window has grown.
    QList<int> fixed;
    for (int c = 0; c < 12; ++c)
        fixed << bar->columnWidth(c);
    // Column 1 holds the message and is the one that takes up a change in the window's width.
    const int message = bar->columnWidth(1);
    // Changed in the run state only: the next set-up of the bar has to fetch the name again.
    runState().gstrDataSetName = QStringLiteral("SOUTH");
    window.resize(1500, 600);
    window.subSetupStatusBar();  // the resize event does this once the window is shown
    // From 1200 to 1500 the window gains 300 pixels, and all of them go to the message column.
    EXPECT_EQ(bar->columnWidth(1) - message, 300);
    for (int c = 0; c < 12; ++c) {
        if (c != 1) {
            EXPECT_EQ(bar->columnWidth(c), fixed.at(c)) << c;
        }
    }
    EXPECT_EQ(bar->item(0, 9)->text(), QStringLiteral("SOUTH"));

    // No window is passed here; the status routine finds the bar of the living window by itself.
    subLogStatus(QStringLiteral("a line for the operator"), StatusWindow::Main);
    EXPECT_EQ(bar->item(0, 1)->text(), QStringLiteral("a line for the operator"));
}

// While the window lives, a mailbox check shows the busy pointer over it and puts the normal one
// back at its end; once it is gone, a check asks nothing of a window.
TEST_F(ShellWindowTest, AMailboxCheckShowsTheBusyPointerWhileTheWindowLives)
{
    {
        frmServices window;
        {
            // The inner block ends the guard before the window, so the pointer is seen to come
            // back while the window is still there.
            const CheckWindowBusy busy;
            ASSERT_NE(QApplication::overrideCursor(), nullptr);
            EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
        }
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    }
    // The same guard once the window is destroyed: it must set no override cursor at all.
    const CheckWindowBusy busy;
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// A check run from the menu that fails says so on the status line: its own error lines reach only
// the log and the verbose list. One that passes leaves the line as it was.
TEST_F(ShellWindowTest, AMenuCheckThatFailsSaysSoOnTheStatusLine)
{
    frmServices window;
    window.subSetupStatusBar();
    bool fails = false;
    ShellRoutines s;
    // Holds the flag by reference, so the second scan fails without the services being set again.
    s.subProcessQVXFolder = [&fails] { return !fails; };
    setCheckServices(s);
    QAction* scan = window.menuItem(QStringLiteral("mnuActionsScanQVXFolder"));
    // Something must stand on the line first, or a passing scan that cleared it would go
    // unnoticed.
    subLogStatus(QStringLiteral("a line for the operator"), StatusWindow::Main);
    scan->trigger();
    EXPECT_EQ(window.grdStatus()->item(0, 1)->text(), QStringLiteral("a line for the operator"));
    fails = true;
    scan->trigger();
    EXPECT_EQ(window.grdStatus()->item(0, 1)->text(),
              QStringLiteral("Scan App Folder ended with a failure: see the log"));
}

TEST_F(ShellWindowTest, MenusAndToolbar)
{
    frmServices window;
    // The control names are lookup keys and have to match the window's spelling letter for letter,
    // odd ones such as mnuAtcionsCheck included. Items with shown false still exist and are found;
    // they are only hidden.
    const struct {
        const char* control;
        const char* caption;
        bool shown;
    } items[] = {
        {"mnuoptionsEmailSupport", "Email Support", true},
        {"mnuOptionsViewVerbose", "View Verbose", true},
        {"mnuOptionsConfigCheck", "Config Check", true},
        {"mnuOptionsCollectQVY", "Collect QVY Application", false},
        {"mnuOptionsExit", "E&xit", true},
        {"mnuActionMailBox", "MailBox Check", false},
        {"mnuAtcionsCheck", "Full Check", true},
        {"mnuActionsWorkflowCheck", "Workflow Check", true},
        {"mnuActionsCheckSubMissions", "Check Submissions", false},
        {"mnuActionsCheckSubMissionsNew", "Check Submissions New", true},
        {"mnuActionsScanQVXFolder", "Scan App Folder", true},
        {"mnuActionsCheckTracingRequests", "Check Tracking Requests", false},
        {"mnuActionsTaskCheck", "Manual Task Check", true},
        {"mnuActionSpoolOpen", "Run Mail Spooler (Open Account)", true},
        {"mnuActionSpoolAll", "Run Mail Spooler (All Accounts)", true},
        {"mnuActionsClearTasks", "Clear All Manual Tasks", true},
        {"mnuActionsClearLog", "Clear Error log", true},
    };
    for (const auto& i : items) {
        SCOPED_TRACE(i.control);
        QAction* action = window.menuItem(QLatin1String(i.control));
        ASSERT_NE(action, nullptr);
        EXPECT_EQ(action->text(), QLatin1String(i.caption));
        // An action carries its own visible flag, so this can be asked although the window has not
        // been shown.
        EXPECT_EQ(action->isVisible(), i.shown);
    }
    const QList<QAction*> menus = window.menuBar()->actions();
    ASSERT_EQ(menus.size(), 2);
    EXPECT_EQ(menus.at(0)->text(), QStringLiteral("&Options"));
    EXPECT_EQ(menus.at(1)->text(), QStringLiteral("&Actions"));

    QStringList keys, tips;
    // Separators have no key and no tip worth comparing; a dash keeps their place in the order of
    // the buttons.
    for (QAction* a : window.toolMain()->actions()) {
        keys << (a->isSeparator() ? QStringLiteral("-") : a->objectName());
        if (!a->isSeparator())
            tips << a->toolTip();
    }
    EXPECT_EQ(keys, QStringList({"ADD", "SUB", "-", "BC-REG", "ARCHIVE"}));
    EXPECT_EQ(tips, QStringList({"Add Entry", "Remove Entry", "Register in BC App", "Archive Submission"}));

    // A menu item runs its command: Scan App Folder has no gate.
    window.menuItem(QStringLiteral("mnuActionsScanQVXFolder"))->trigger();
    // The whole list is compared, so a second routine started by the same item would fail here
    // too.
    EXPECT_EQ(calls, QStringList({"qvx"}));
    // Without the manager login (a START run whose window stays up) the buttons and the
    // clearing of the task list refuse.
    RecordingNotifier boxes;
    const QString refused = QStringLiteral("This page is only available after the manager login");
    window.toolMain_ButtonClick(QStringLiteral("ARCHIVE"));
    window.menuItem(QStringLiteral("mnuActionsClearTasks"))->trigger();
    // The tree is needed for the third refusal: the toolbar, the menu and a page node each answer
    // with the same box.
    window.subInitTree();
    // The click itself is accepted even though the page is refused; that no page opened shows in
    // strCurrentPage() below.
    EXPECT_TRUE(window.frame()->clickNode(QStringLiteral("GENSETTINGS")));
    EXPECT_EQ(boxes.texts(), QStringList({refused, refused, refused}));
    EXPECT_TRUE(window.strCurrentPage().isEmpty());
    EXPECT_FALSE(calls.contains(QStringLiteral("delete:all")));
    // Archive acts on the reports page only, and there asks for a selected submission.
    boxes.clear();
    runState().gblnManagerLogin = true;
    window.toolMain_ButtonClick(QStringLiteral("ARCHIVE"));
    // With no page open the button does nothing, not even a message.
    EXPECT_TRUE(boxes.texts().isEmpty());
    EXPECT_TRUE(window.frame()->clickNode(QStringLiteral("SUBMISSIONREPORT")));
    window.toolMain_ButtonClick(QStringLiteral("ARCHIVE"));
    // Remove asks for a selection on this page as well, which gives the second of the two equal
    // messages.
    window.toolMain_ButtonClick(QStringLiteral("SUB"));
    EXPECT_EQ(boxes.texts(), QStringList({"Select a sub from the list first", "Select a sub from the list first"}));
    // Exit unloads the window, which ends the entry's wait.
    runState().gblnRunning = true;
    window.show();
    window.menuItem(QStringLiteral("mnuOptionsExit"))->trigger();
    // The flag was set to true just before, so only the unloading of the window can have cleared
    // it.
    EXPECT_FALSE(runState().gblnRunning);
}

// At the window's default size the toolbar stands between the banner and the page area (not
// along the window's top), and every caption of the expanded page tree has room.
TEST_F(ShellWindowTest, TheToolbarSitsUnderTheBannerAndNoCaptionIsCutOff)
{
    frmServices window;
    window.subInitTree();
    runState().gblnManagerLogin = true;
    window.show();
    // Positions mean something only after the window is on the screen and its layouts have run.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(window.frame()->clickNode(QStringLiteral("SUBMISSIONREPORT")));  // a page with the toolbar
    // Opening the page brings the toolbar in; the layout requests this posts have to be handled
    // before anything is measured.
    QApplication::processEvents();

    PageFrame* frame = window.frame();
    QToolBar* bar = window.toolMain();
    // A widget's own position is relative to its parent, so the rectangles are brought into the
    // window's coordinates before they are compared.
    const auto at = [&window](QWidget* w) { return QRect(w->mapTo(&window, QPoint(0, 0)), w->size()); };
    ASSERT_TRUE(bar->isVisible());
    // QRect::bottom() is the last row inside the rectangle: a banner of height 40 at 0 ends at 39,
    // and a bar directly under it starts at 40. Touching is allowed, overlapping is not.
    EXPECT_LE(at(frame->banner()).bottom(), at(bar).top());
    EXPECT_LE(at(bar).bottom(), at(frame->tabSettings()).top());
    EXPECT_GE(at(bar).left(), at(frame->banner()).left());
    EXPECT_GT(at(bar).left(), at(frame->eTreeView()).right());

    QTreeWidget* tree = frame->eTreeView();
    // Captions under a closed node would not count in the column's width hint, so every level is
    // opened first.
    tree->expandAll();
    QApplication::processEvents();
    // QTreeView makes sizeHintForColumn() protected while its base class has it public, hence the
    // cast; the call still reaches the tree's own version.
    EXPECT_LE(static_cast<const QAbstractItemView*>(tree)->sizeHintForColumn(0), tree->viewport()->width());
}

TEST_F(ShellWindowTest, AddAndRemoveActOnTheTemplatesPageByItsTitle)
{
    runState().gblnManagerLogin = true;
    frmServices window;
    window.subInitTree();
    RecordingNotifier boxes;
    SettingsGrid* templates = window.frame()->gridDocument();
    window.toolMain_ButtonClick(QStringLiteral("ADD"));  // no page yet: nothing
    EXPECT_EQ(templates->rowCount(), 0);
    ASSERT_TRUE(window.frame()->clickNode(QStringLiteral("SUBTEMPLATE")));  // no database here: no rows
    // The current page is kept by its title, not by the node's key, and the toolbar decides by it
    // what Add and Remove act on.
    EXPECT_EQ(window.strCurrentPage(), QStringLiteral("Submission Document Template"));
    window.toolMain_ButtonClick(QStringLiteral("ADD"));
    ASSERT_EQ(templates->rowCount(), 1);
    EXPECT_EQ(templates->cellText(0, 0), QStringLiteral("TEMPLATE-1"));
    // Remove works on the current row; its key is what the question names.
    templates->setCurrentCell(0, 1);
    boxes.clear();
    window.toolMain_ButtonClick(QStringLiteral("SUB"));  // No, the default
    EXPECT_EQ(boxes.texts(), QStringList({"Are you sure you wish to delete the entry\r\nTEMPLATE-1"}));
    // The recorder answers with the default button, so this shows that a plain Enter deletes
    // nothing.
    EXPECT_EQ(templates->rowCount(), 1);
}

TEST_F(ShellWindowTest, AddAndRemoveActOnTheMappingAndTaskPages)
{
    runState().gblnManagerLogin = true;
    frmServices window;
    window.subInitTree();
    RecordingNotifier boxes;
    SettingsGrid* mappings = window.frame()->gridMappings();
    // The three pages share one grid, so each opening has to leave it in a state where Add appends
    // to the page now shown.
    for (const char* node : {"SUBFIELDMAP", "ATTACHFIELDMAP", "WORKFLOWSETTINGS"}) {
        SCOPED_TRACE(node);
        ASSERT_TRUE(window.frame()->clickNode(QLatin1String(node)));  // no database here: no rows
        // Taken from the grid and not assumed to be zero, as the new row's number follows from it:
        // into an empty grid goes 0, after two rows comes 2.
        const int rows = mappings->rowCount();
        window.toolMain_ButtonClick(QStringLiteral("ADD"));
        ASSERT_EQ(mappings->rowCount(), rows + 1);
        EXPECT_EQ(mappings->cellText(rows, 0), QString::number(rows));
    }
    ASSERT_TRUE(window.frame()->clickNode(QStringLiteral("MANUALTASKS")));
    SettingsGrid* tasks = window.frame()->grdSettings();
    // Put into the grid by hand, since Add does nothing on this page and there is no database to
    // fill it.
    tasks->addRow({QStringLiteral("T1")});
    tasks->setCurrentCell(0, 0);
    window.toolMain_ButtonClick(QStringLiteral("ADD"));  // not on this page
    EXPECT_EQ(tasks->rowCount(), 1);
    boxes.clear();
    window.toolMain_ButtonClick(QStringLiteral("SUB"));  // No, the default
    EXPECT_EQ(boxes.texts(), QStringList({"Are you sure you would like to delete task :T1"}));
    EXPECT_EQ(tasks->rowCount(), 1);
}

TEST(LoginPassword, ComparedInTheStoredForm)
{
    test::TempDir dir;
    test::EnvVars env;
    env.set("XDG_CONFIG_HOME", dir.path());
    // With a shift of 3 every letter moves three places on: S to V, e to h, c to f, r to u, t to
    // w, so "Secret" is stored as "Vhfuhw".
    ASSERT_TRUE(platform::SettingsFile::setValue(QStringLiteral("Register/PasswordCodeShift"), 3));
    // The typed text is the clear one and is brought into the stored form for the comparison. An
    // empty password matches only an empty stored one.
    const struct {
        const char* typed;
        const char* stored;
        bool matches;
    } cases[] = {
        {"Secret", "Vhfuhw", true},  {"secret", "Vhfuhw", false},  // exact, case included
        {"Secret", "Secret", false},  // the stored form is never the clear text
        {"Secre", "Vhfuhw", false},  {"", "", true},
        {"", "Vhfuhw", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(fnPasswordMatches(QLatin1String(c.typed), QLatin1String(c.stored)), c.matches);
    }
    EXPECT_EQ(fnLoginDelayMs(1), 1000);
    EXPECT_EQ(fnLoginDelayMs(3), 4000);
    // A wait that doubles from 1000 ms is 4000 at the third failure; by the fortieth it would be
    // far beyond a 32-bit int, so the limit of 30000 must hold without the number overflowing
    // first.
    EXPECT_EQ(fnLoginDelayMs(40), 30000);
}

TEST_F(ShellWindowTest, WrongPasswordThenRightOne)
{
    RecordingNotifier boxes;
    frmLogin login;
    login.LoginPassword = QStringLiteral("pw");  // no shift set: stored form equals the typed text
    EXPECT_EQ(login.windowTitle(), QStringLiteral("Tavro Security Clearence"));
    EXPECT_FALSE(login.txtUserName()->isEnabled());
    EXPECT_EQ(login.txtPassword()->echoMode(), QLineEdit::Password);
    login.show();
    boxes.clear();  // the data-set list of an installation without a desktop database
    // Differs from the right password in case only, which must be enough to refuse it.
    login.txtPassword()->setText(QStringLiteral("PW"));
    login.cmdOK_Click();
    ASSERT_EQ(boxes.asked().size(), 1);
    EXPECT_EQ(boxes.asked().at(0).text, QStringLiteral("Invalid Password, try again!"));
    EXPECT_EQ(boxes.asked().at(0).title, QStringLiteral("Login"));
    EXPECT_TRUE(login.isVisible());
    EXPECT_FALSE(login.LoginSucceeded);
    // The rejected text stays selected, so that the next key typed replaces it.
    EXPECT_EQ(login.txtPassword()->selectedText(), QStringLiteral("PW"));
    EXPECT_FALSE(login.cmdOK()->isEnabled());  // the wait after a failure
    EXPECT_EQ(login.retryDelayMs(), 1000);
    EXPECT_TRUE(lines.contains(QStringLiteral("Login failed for user MANAGER (attempt 1)")));
    for (const QString& line : lines)
        EXPECT_FALSE(line.contains(QStringLiteral("PW")));  // never the typed text

    login.txtPassword()->setText(QStringLiteral("pw"));
    // Called directly, past the disabled button: the handler itself has to refuse during the wait,
    // even with the right password.
    login.cmdOK_Click();  // still waiting: nothing happens
    EXPECT_TRUE(login.isVisible());
    // Ends the wait at once in place of letting the 1000 ms pass.
    login.enableRetry();
    // Changes the text of the box without choosing an entry of the list. The name is taken over
    // when the login succeeds, but it does not count as a change of data set.
    login.lstDataset()->setEditText(QStringLiteral("TYPED"));
    login.cmdOK_Click();
    EXPECT_TRUE(login.LoginSucceeded);
    EXPECT_FALSE(login.isVisible());
    EXPECT_EQ(runState().gstrDataSetName, QStringLiteral("TYPED"));  // typed, not chosen: no switch
    EXPECT_FALSE(runState().gblnDataSetChanged);
    EXPECT_EQ(currentUser().gstrUserName, QStringLiteral("MANAGER"));
}

TEST_F(ShellWindowTest, LoginPassesOnlyForAnExistingSuperUser)
{
    const struct {
        const char* name;
        LoginSubject subject;
        bool passes;
    } cases[] = {
        {"super user", {true, QStringLiteral("pw"), true}, true},
        {"no super-user right", {true, QStringLiteral("pw"), false}, false},
        {"no such user", {false, QString(), false}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Refers to the case by reference, which holds as the loader is replaced at the start of
        // each round and removed in TearDown.
        setLoginSubjectLoader([&c](const QString& user) {
            EXPECT_EQ(user, QStringLiteral("MANAGER"));
            return c.subject;
        });
        // A new window for each case, as a window keeps its login dialog, with whatever was typed,
        // between two logins.
        frmServices window;
        // Has to be set up before fnShowLogin(), which does not return while the dialog is open.
        // The second step cancels, so that a refused login comes to an end as well.
        whenModal<frmLogin>(
            [&c](frmLogin* login) {
                // For the missing user both the typed and the stored password are empty and would
                // match, so the refusal can come only from the user not being found.
                login->txtPassword()->setText(c.subject.found ? QStringLiteral("pw") : QString());
                login->cmdOK()->click();
            },
            [](frmLogin* login) { login->cmdCancel()->click(); });
        EXPECT_EQ(window.fnShowLogin(), c.passes);
        // The first case leaves the flag true, so the false expected in the second shows that it
        // does not outlast a refused login.
        EXPECT_EQ(runState().gblnManagerLogin, c.passes);
    }
}

TEST_F(ShellWindowTest, CancelAndDataSetChoiceFailTheLogin)
{
    // User, password and right are all in order here, so neither login below can fail because of
    // them.
    setLoginSubjectLoader([](const QString&) { return LoginSubject{true, QStringLiteral("pw"), true}; });
    frmServices window;
    whenModal<frmLogin>([](frmLogin* login) { login->cmdCancel()->click(); },
                        [](frmLogin* login) { login->cmdCancel()->click(); });
    EXPECT_FALSE(window.fnShowLogin());
    EXPECT_FALSE(runState().gblnDataSetChanged);

    whenModal<frmLogin>(
        [](frmLogin* login) {
            login->lstDataset()->addItem(QStringLiteral("SOUTH"));
            login->lstDataset()->setCurrentIndex(login->lstDataset()->findText(QStringLiteral("SOUTH")));
            // Choosing from the list ends the login as failed and marks the data set as changed,
            // unlike a typed name, which is only taken over at a successful login.
            login->lstDataset_Click();
        },
        [](frmLogin* login) { login->cmdCancel()->click(); });
    EXPECT_FALSE(window.fnShowLogin());
    EXPECT_TRUE(runState().gblnDataSetChanged);
    EXPECT_EQ(runState().gstrDataSetName, QStringLiteral("SOUTH"));
    // The dialog stays loaded and is shown again as it was left.
    ASSERT_NE(window.loginDialog(), nullptr);
    // The entry chosen before is still the current one, so the dialog was kept and not built anew.
    EXPECT_EQ(window.loginDialog()->lstDataset()->currentText(), QStringLiteral("SOUTH"));
}

}  // namespace
}  // namespace tavro
