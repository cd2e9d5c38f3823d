/*
 * Builds the main window and serves as the host that the start-up routine drives through load().
 * Menus run commands directly, while tool bar keys are matched against the page the frame shows.
 * Messages and progress go to a one-row grid at the bottom. The constructor hands callbacks on
 * this window to the status and mailbox-check code and the destructor takes them back. Closing the
 * window only clears gblnRunning, which lets the entry's event loop finish and the shutdown run.
 */
#include "shell/frmservices.h"

#include "datalayer/winhelpers.h"
#include "pages/frmverbose.h"
#include "pages/mappingpages.h"
#include "pages/reportspage.h"
#include "pages/settingsgrid.h"
#include "pages/taskspage.h"
#include "pages/templatespage.h"
#include "pages/windowhelpers.h"
#include "platform/notifier.h"
#include "platform/program.h"
#include "shell/checkservices.h"
#include "shell/collectqvy.h"
#include "shell/commands.h"
#include "shell/frmlogin.h"
#include "shell/genset.h"
#include "shell/loginflow.h"
#include "shell/runstate.h"
#include "store/statuslog.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QScreen>
#include <QStyle>
#include <QTableWidget>
#include <QToolBar>
#include <QVBoxLayout>

namespace tavro {

namespace {

constexpr int kStatusColumns = 12;
// Widths in twips of the fixed columns; column 1 takes what the window has left.
constexpr int kStatusWidths[kStatusColumns] = {380, 0, 1000, 1000, 1000, 1000, 1250, 750, 1250, 1000, 1250, 500};
// The widths above add up to 10380 twips, so this figure leaves 620 twips spare before column 1
// gets its share.
constexpr int kFixedTwips = 11000;

// A twip is 1/1440 inch, so the result follows the widget's logical DPI: 1500 twips are 100 pixels
// at 96 DPI.
int twipsToPixels(QWidget* widget, double twips) { return qRound(fnTwipsToPixels(twips, widget->logicalDpiX())); }

}  // namespace

frmServices::frmServices(QWidget* parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("frmServices"));
    setWindowTitle(platform::kProgramTitle);
    // The window is still hidden, so Qt holds the resize event back until it is shown. That
    // matters because resizeEvent() reaches m_grdStatus, which is only made further down.
    resize(1000, 640);
    buildMenus();
    buildToolbar();

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(4, 4, 4, 4);
    m_frame = new PageFrame(central);
    // Needs the tool bar that buildToolbar() made above.
    m_frame->setToolbar(m_toolMain);
    // The guard reads the flag whenever the frame asks, so a login made after this point counts.
    m_frame->setLoginGuard([] { return runState().gblnManagerLogin; });
    m_frame->setVersionText(fnAppVersion());
    m_grdStatus = new QTableWidget(1, kStatusColumns, central);
    m_grdStatus->setObjectName(QStringLiteral("grdStatus"));
    m_grdStatus->horizontalHeader()->hide();
    m_grdStatus->verticalHeader()->hide();
    m_grdStatus->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_grdStatus->setSelectionMode(QAbstractItemView::NoSelection);
    m_grdStatus->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_grdStatus->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Exactly one row high: the row plus the frame's top and bottom edges.
    m_grdStatus->setFixedHeight(m_grdStatus->rowHeight(0) + 2 * m_grdStatus->frameWidth());
    // A new table has no items in its cells, and setStatusCell() skips a cell without one, so each
    // column gets an item before any text is sent.
    for (int c = 0; c < kStatusColumns; ++c)
        m_grdStatus->setItem(0, c, new QTableWidgetItem);
    layout->addWidget(m_frame, 1);
    layout->addWidget(m_grdStatus);
    setCentralWidget(central);

    // Messages go to column 1, the one that stretches with the window.
    setStatusOutputs({[this](const QString& message) { setStatusCell(1, message); }});
    // A mailbox check brings the window forward and shows the busy pointer while it runs.
    setCheckWindowHooks({[this] {
                             raise();
                             activateWindow();
                         },
                         [] { QApplication::setOverrideCursor(Qt::WaitCursor); },
                         [] { QApplication::restoreOverrideCursor(); }});
}

frmServices::~frmServices()
{
    // The callbacks hold this window's address, so they are withdrawn before its parts are
    // destroyed; a status message after that no longer reaches it.
    setCheckWindowHooks({});
    setStatusOutputs({});
}

void frmServices::buildMenus()
{
    // The control name becomes the action's object name, which menuItem() searches for. An entry
    // added with shown false is missing from the menu but can still be found that way.
    auto item = [this](QMenu* menu, const char* control, const QString& caption, std::function<void()> run,
                       bool shown = true) {
        QAction* action = menu->addAction(caption);
        action->setObjectName(QLatin1String(control));
        action->setVisible(shown);
        connect(action, &QAction::triggered, this, [run] { run(); });
        return action;
    };
    // A check command's answer makes a START run's exit status. From the menu a failure goes to the
    // status line: the command's own error lines reach only the log and the verbose list.
    auto command = [this, &item](QMenu* menu, const char* control, const QString& caption, std::function<bool()> run,
                                 bool shown = true) {
        // The stored handler copies caption and run, because both outlive this call only as
        // copies; the item helper itself is used just while the menus are built.
        return item(
            menu, control, caption,
            [this, caption, run] {
                // A false answer from Full Check, for example, writes "Full Check ended with a
                // failure: see the log". Clearing the manual tasks answers true when the login is
                // refused, so that refusal adds no failure line.
                if (!run())
                    setStatusCell(1, caption + QStringLiteral(" ended with a failure: see the log"));
            },
            shown);
    };
    QMenu* options = menuBar()->addMenu(QStringLiteral("&Options"));
    options->setObjectName(QStringLiteral("mnuOptionsHeader"));
    item(options, "mnuoptionsEmailSupport", QStringLiteral("Email Support"), [] { checkServices().subEmailSupport(); });
    item(options, "mnuOptionsViewVerbose", QStringLiteral("View Verbose"), [this] { showVerboseWindow(); });
    command(options, "mnuOptionsConfigCheck", QStringLiteral("Config Check"), mnuOptionsConfigCheck_Click);
    item(
        options, "mnuOptionsCollectQVY", QStringLiteral("Collect QVY Application"),
        [] { mnuOptionsCollectQVY_Click(); }, false);
    options->addSeparator()->setObjectName(QStringLiteral("mnuOptionSep1"));
    item(options, "mnuOptionsExit", QStringLiteral("E&xit"), [this] { close(); });

    QMenu* actions = menuBar()->addMenu(QStringLiteral("&Actions"));
    actions->setObjectName(QStringLiteral("mnuActions"));
    command(actions, "mnuActionMailBox", QStringLiteral("MailBox Check"), mnuActionMailBox_Click, false);
    command(actions, "mnuAtcionsCheck", QStringLiteral("Full Check"), mnuAtcionsCheck_Click);
    command(actions, "mnuActionsWorkflowCheck", QStringLiteral("Workflow Check"), mnuActionsWorkflowCheck_Click);
    command(actions, "mnuActionsCheckSubMissions", QStringLiteral("Check Submissions"),
            mnuActionsCheckSubMissions_Click, false);
    command(actions, "mnuActionsCheckSubMissionsNew", QStringLiteral("Check Submissions New"),
            mnuActionsCheckSubMissionsNew_Click);
    command(actions, "mnuActionsScanQVXFolder", QStringLiteral("Scan App Folder"), mnuActionsScanQVXFolder_Click);
    command(actions, "mnuActionsCheckTracingRequests", QStringLiteral("Check Tracking Requests"),
            mnuActionsCheckTracingRequests_Click, false);
    command(actions, "mnuActionsTaskCheck", QStringLiteral("Manual Task Check"), mnuActionsTaskCheck_Click);
    actions->addSeparator()->setObjectName(QStringLiteral("mnuActionSep1"));
    command(actions, "mnuActionSpoolOpen", QStringLiteral("Run Mail Spooler (Open Account)"), mnuActionSpoolOpen_Click);
    command(actions, "mnuActionSpoolAll", QStringLiteral("Run Mail Spooler (All Accounts)"), mnuActionSpoolAll_Click);
    actions->addSeparator()->setObjectName(QStringLiteral("Sep55"));
    // Refused without the manager login (the refusal has its own box).
    command(actions, "mnuActionsClearTasks", QStringLiteral("Clear All Manual Tasks"),
            [this] { return m_frame->fnLoginRefused() || mnuActionsClearTasks_Click(); });
    command(actions, "mnuActionsClearLog", QStringLiteral("Clear Error log"), mnuActionsClearLog_Click);
}

void frmServices::buildToolbar()
{
    // Not a tool bar of the window's edge: the page frame shows it under its banner.
    m_toolMain = new QToolBar(QStringLiteral("toolMain"), this);
    m_toolMain->setObjectName(QStringLiteral("toolMain"));
    m_toolMain->setMovable(false);
    // A row without a key stands for a separator. The other keys are compared as text in
    // toolMain_ButtonClick(), so a key changed here has to change there too.
    const struct {
        const char* key;
        const char* tip;
        QStyle::StandardPixmap icon;
    } buttons[] = {
        {"ADD", "Add Entry", QStyle::SP_FileDialogNewFolder},
        {"SUB", "Remove Entry", QStyle::SP_TrashIcon},
        {nullptr, nullptr, QStyle::SP_CustomBase},
        {"BC-REG", "Register in BC App", QStyle::SP_BrowserReload},
        {"ARCHIVE", "Archive Submission", QStyle::SP_DialogSaveButton},
    };
    for (const auto& b : buttons) {
        if (!b.key) {
            m_toolMain->addSeparator()->setObjectName(QStringLiteral("SEP1"));
            continue;
        }
        QAction* action = m_toolMain->addAction(style()->standardIcon(b.icon), QLatin1String(b.tip));
        action->setObjectName(QLatin1String(b.key));
        action->setToolTip(QLatin1String(b.tip));
        // The handler keeps its own copy of the key, since the table is local to this method.
        const QString key = QLatin1String(b.key);
        connect(action, &QAction::triggered, this, [this, key] { toolMain_ButtonClick(key); });
    }
}

// The search goes down through the menus to their actions and gives null for an unknown name.
QAction* frmServices::menuItem(const QString& controlName) const { return menuBar()->findChild<QAction*>(controlName); }

void frmServices::load() { frmServices_Load(*this); }

bool frmServices::fnShowLogin()
{
    // Read again on each call, because a data set change between two logins can bring another
    // stored password.
    const LoginSubject subject = fnLoadLoginSubject(QLatin1String(kLoginUser));
    if (!m_login)
        m_login = new frmLogin(this);
    // A dialog kept from an earlier, unsuccessful call still holds the old password and result, so
    // both are set afresh before it is shown.
    m_login->LoginPassword = subject.storedPassword;
    m_login->txtUserName()->setText(QLatin1String(kLoginUser));
    m_login->txtUserName()->setEnabled(false);
    m_login->LoginSucceeded = false;
    m_login->exec();
    // Cancel and a data set change both end here. The dialog is kept, with its count of failures,
    // and gblnManagerLogin stays as it was.
    if (!m_login->LoginSucceeded)
        return false;
    delete m_login;
    // The right password is not enough: the user must also have been found and have secSuper set,
    // otherwise the login fails and the flag is cleared.
    const bool passed = subject.found && subject.secSuper;
    runState().gblnManagerLogin = passed;
    return passed;
}

void frmServices::showVerboseWindow()
{
    // subShutdown() closes the verbose window only when this flag is set.
    runState().gblnVerboseShown = true;
    frmVerbose::instance()->show();
}

void frmServices::showEmptyPage() { m_frame->showEmptyPage(); }

void frmServices::subInitTree() { m_frame->subInitTree(); }

void frmServices::dressBanner()
{
    m_frame->dressBanner(QStringLiteral("Tavro System Management"), QStringLiteral("Nimbra - Tavro System Management"));
}

void frmServices::subSetupStatusBar()
{
    QTableWidget* g = m_grdStatus;
    if (g->columnCount() != kStatusColumns)
        g->setColumnCount(kStatusColumns);
    // Labels sit just left of their values: 4 for the progress in 5, 8 for the data set in 9, 10
    // for the Corvix state in 11, which setCorvixState() fills.
    setStatusCell(4, QStringLiteral("Progress"));
    for (int c = 0; c < kStatusColumns; ++c) {
        if (c != 1)
            g->setColumnWidth(c, twipsToPixels(this, kStatusWidths[c]));
    }
    // At 96 DPI a window 1000 pixels wide with a 1-pixel grid frame leaves 1000 - 733 - 2 = 265
    // pixels for column 1. In a narrow window the column stops at 1500 twips, or 100 pixels.
    const int rest = width() - twipsToPixels(this, kFixedTwips) - 2 * g->frameWidth();
    g->setColumnWidth(1, qMax(rest, twipsToPixels(this, 1500)));
    if (QTableWidgetItem* progress = g->item(0, 5)) {
        progress->setBackground(QColor(0, 0, 255));
        progress->setData(Qt::UserRole, 0);  // flood percent
    }
    if (QTableWidgetItem* tip = g->item(0, 0))
        tip->setIcon(style()->standardIcon(QStyle::SP_MessageBoxInformation));
    setStatusCell(10, QStringLiteral("Corvix:"));
    setStatusCell(8, QStringLiteral("Data Set:"));
    setStatusCell(9, runState().gstrDataSetName);
}

void frmServices::setCorvixState(bool available)
{
    setStatusCell(11, available ? QStringLiteral("On") : QStringLiteral("Off"));
}

// The namespace is needed: the member hides the free function of the same name.
void frmServices::subCentreForm() { tavro::subCentreForm(this); }

void frmServices::subSetHelpText() { m_frame->subSetHelpText(); }

void frmServices::setWaitCursor()
{
    // Override cursors stack and each needs its own restore, so a second one is not added on top.
    if (QApplication::overrideCursor() == nullptr)
        QApplication::setOverrideCursor(Qt::WaitCursor);
}

void frmServices::subSetProgress(qint16 percent)
{
    if (QTableWidgetItem* progress = m_grdStatus->item(0, 5)) {
        // The percentage is kept as a number beside the text shown. SetStatusPanel() writes its
        // text to the same cell, so the later of the two is what is seen.
        progress->setData(Qt::UserRole, static_cast<int>(percent));
        progress->setText(QString::number(percent));
    }
}

void frmServices::SetStatusPanel(const QString& section, const QString& value)
{
    if (section == QLatin1String("PANEL"))
        setStatusCell(5, value);  // the bar has one row: the progress cell takes the value
}

void frmServices::toolMain_ButtonClick(const QString& key)
{
    // Checked before the key and page are looked at, so a refused login stops every button.
    if (m_frame->fnLoginRefused())
        return;
    const QString& page = m_frame->strCurrentPage;
    const bool onTemplatesPage = page == QLatin1String("Submission Document Template");
    const bool onReportsPage = page == QLatin1String("Submission Reports");
    // The same key means different things by page: SUB removes a template row, a mapping entry, a
    // manual task or a submission. The first matching branch wins, and the page names must equal
    // the frame's own text exactly.
    if (key == QLatin1String("ARCHIVE") && onReportsPage) {
        subArchiveSelectedSub();
    } else if (key == QLatin1String("BC-REG") && onReportsPage) {
        m_frame->reportsPart().subRegisterSelectedInBc();
    } else if (key == QLatin1String("ADD") && onTemplatesPage) {
        m_frame->templatesPart().subAddTemplateRow();
    } else if (key == QLatin1String("SUB") && onTemplatesPage) {
        m_frame->templatesPart().subDeleteTemplateRow(m_frame->gridDocument()->currentRow());
    } else if (key == QLatin1String("ADD") && MappingPages::showsPage(page)) {
        m_frame->mappingPart().subAddEntry();
    } else if (key == QLatin1String("SUB") && MappingPages::showsPage(page)) {
        m_frame->mappingPart().subRemoveEntry();
    } else if (key == QLatin1String("SUB") && page == QLatin1String("Manual Task List")) {
        m_frame->tasksPart().subDeleteTask();
    } else if (key == QLatin1String("SUB") && onReportsPage) {
        subDeleteSelectedSub();
    }
    // On a page not named here a button does nothing.
}

// Archiving and deleting open the same removal tool and differ only in the word passed to it.
void frmServices::subArchiveSelectedSub() { m_frame->reportsPart().subOpenRemovalTool(QStringLiteral("ARCHIVE")); }

void frmServices::subDeleteSelectedSub() { m_frame->reportsPart().subOpenRemovalTool(QStringLiteral("DELETE")); }

void frmServices::closeEvent(QCloseEvent* event)
{
    // Closing is never refused; the unload ends the entry's wait.
    event->accept();
    // The entry's loop tests this flag after each batch of events, so handling the close event is
    // enough to end it. The window object itself lives on through the shutdown.
    runState().gblnRunning = false;
}

void frmServices::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    // Column 1 is worked out from the window's width, so the bar is laid out again after each
    // resize.
    subSetupStatusBar();
}

void frmServices::setStatusCell(int column, const QString& text)
{
    // A column outside the grid has no item, and the text is then dropped.
    if (QTableWidgetItem* cell = m_grdStatus->item(0, column))
        cell->setText(text);
}

}  // namespace tavro
