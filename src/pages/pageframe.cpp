/*
 * Builds a page tree beside a column of banner, tabs and help line, and opens a page when its node
 * is clicked. pageNodes() ties a node's key to its title and tab. NodeClick checks the login,
 * runLoader stores the title in strCurrentPage and calls the page object that fills the grid, and
 * selectTab brings the tab forward. Toolbar and help line are chosen from strCurrentPage, so it
 * must be set before the tab is selected. subInitTree has to run before there are nodes to click.
 */
#include "pages/pageframe.h"

#include "datalayer/winhelpers.h"
#include "pages/logviewers.h"
#include "pages/mappingpages.h"
#include "pages/reportspage.h"
#include "pages/settingsgrid.h"
#include "pages/settingspages.h"
#include "pages/taskspage.h"
#include "pages/templatespage.h"
#include "platform/notifier.h"
#include "platform/program.h"
#include "store/logtable.h"
#include "store/mailaccounts.h"
#include "store/statuslog.h"
#include "store/templates.h"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QSplitter>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace tavro {

namespace {

// The tree item carries its node's key under this role. The caption could not serve: "Submissions"
// is the caption of both SUBFIELDMAP and SUBMISSIONREPORT.
constexpr int kTreeKeyRole = Qt::UserRole;

// Compared with strCurrentPage to choose toolbar and help text, so each must equal the title of
// its entry in pageNodes(). A title changed in one place only would send the page to the default
// branch.
const QString kFieldMappingsTitle = QStringLiteral("Submission Field Mappings");
const QString kAttachMappingsTitle = QStringLiteral("Submission Attachment Mappings");
const QString kWorkflowRulesTitle = QStringLiteral("Workflow Assignment Rules");
const QString kTemplatesTitle = QStringLiteral("Submission Document Template");
const QString kManualTasks = QStringLiteral("Manual Task List");
const QString kReports = QStringLiteral("Submission Reports");

QStyle::StandardPixmap pictureOf(const QString& key)
{
    static const QHash<QString, QStyle::StandardPixmap> pictures = {
        {QStringLiteral("SETTINGS"), QStyle::SP_FileDialogDetailedView},
        {QStringLiteral("TEMPLATES"), QStyle::SP_DirIcon},
        {QStringLiteral("SUBMISSION"), QStyle::SP_FileIcon},
        {QStringLiteral("DOC"), QStyle::SP_FileDialogContentsView},
        {QStringLiteral("MAIL"), QStyle::SP_DriveNetIcon},
        {QStringLiteral("TRACKING"), QStyle::SP_ArrowRight},
        {QStringLiteral("INFO"), QStyle::SP_MessageBoxInformation},
        {QStringLiteral("ATTACH"), QStyle::SP_FileLinkIcon},
        {QStringLiteral("WORKFLOW"), QStyle::SP_BrowserReload},
        {QStringLiteral("LOG"), QStyle::SP_FileDialogListView},
        {QStringLiteral("RECEIPT"), QStyle::SP_DialogApplyButton},
        {QStringLiteral("ERROR"), QStyle::SP_MessageBoxWarning},
    };
    // A picture key missing from the table gets the plain file icon, so a new node can be added
    // before it has a picture of its own.
    return pictures.value(key, QStyle::SP_FileIcon);
}

QTableWidget* newGrid(const char* name, QWidget* parent)
{
    auto* grid = new QTableWidget(parent);
    grid->setObjectName(QLatin1String(name));
    grid->verticalHeader()->hide();
    grid->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return grid;
}

QWidget* panelWith(const char* name, QWidget* content, QWidget* parent)
{
    auto* panel = new QWidget(parent);
    panel->setObjectName(QLatin1String(name));
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    // Grids made without a parent pass to the panel here, which then deletes them. Without content
    // the panel still gets its layout, which buildTabs relies on when it sets the margins of
    // panelReport.
    if (content) {
        content->setParent(panel);
        layout->addWidget(content);
    }
    return panel;
}

}  // namespace

const QList<PageNode>& pageNodes()
{
    // A parent must stand before its children, because subInitTree looks it up among the nodes
    // added so far. A null title marks a group node; these have tab -1, and NodeClick stops before
    // using it. Keys must be unique, since nodes are found by key, while titles may repeat.
    static const QList<PageNode> nodes = {
        {"SETUPROOT", "Setup", nullptr, "SETTINGS", nullptr, -1},
        {"TEMPLATES", "Templates", "SETUPROOT", "TEMPLATES", nullptr, -1},
        {"SUBTEMPLATE", "All Templates", "TEMPLATES", "SUBMISSION", "Submission Document Template", kTabDocument},
        {"GENERAL", "General", "SETUPROOT", "DOC", nullptr, -1},
        {"GENSETTINGS", "General Settings", "GENERAL", "SETTINGS", "Tavro Server - General Settings", kTabSettings},
        // The organisation's name: a site setting of the same table that the 41 rows above don't show.
        {"ORGSETTINGS", "Organisation", "GENERAL", "SETTINGS", "Tavro Server - Organisation", kTabSettings},
        {"MAIL", "Mail", "SETUPROOT", "MAIL", nullptr, -1},
        {"SUBMAILSETTINGS", "Submissions Settings", "MAIL", "SUBMISSION", "Submission Mail Settings", kTabSettings},
        {"TRACKINGMAILSETTINGS", "Tracking Settings", "MAIL", "TRACKING", "Tracking Mail Settings", kTabSettings},
        {"INFOMAILSETTINGS", "Information Settings", "MAIL", "INFO", "Information Mail Settings", kTabSettings},
        {"MAPPINGS", "Mappings", "SETUPROOT", "SETTINGS", nullptr, -1},
        {"SUBFIELDMAP", "Submissions", "MAPPINGS", "SUBMISSION", "Submission Field Mappings", kTabMappings},
        {"ATTACHFIELDMAP", "Attachments", "MAPPINGS", "ATTACH", "Submission Attachment Mappings", kTabMappings},
        {"WORKFLOWSET", "Workflow", "SETUPROOT", "WORKFLOW", nullptr, -1},
        {"WORKFLOWSETTINGS", "Workflow Assignment", "WORKFLOWSET", "WORKFLOW", "Workflow Assignment Rules",
         kTabMappings},
        {"LOGGINGROOT", "Logging", nullptr, "LOG", nullptr, -1},
        {"SUBMAILLOG", "Submissions Log", "LOGGINGROOT", "SUBMISSION", "Incoming Submission Log", kTabLog},
        {"SUBMAILATTACHLOG", "Submissions Attachments Log", "LOGGINGROOT", "ATTACH", "Submissions Attachment Log",
         kTabLog},
        {"SUBRECLOG", "Submission Receipt Log", "LOGGINGROOT", "RECEIPT", "Outgoing Receipts Log", kTabLog},
        {"INTRACKMAILLOG", "Inbound Tracking Log", "LOGGINGROOT", "TRACKING", "Inbound Tracking Requests", kTabLog},
        // The outbound log carries the inbound log's title.
        {"OUTTRACKMAILLOG", "Outbound Tracking Log", "LOGGINGROOT", "TRACKING", "Inbound Tracking Requests", kTabLog},
        {"ERRORLOG", "Error Log", "LOGGINGROOT", "ERROR", "Error Log", kTabLog},
        {"WORKFLOWLOG", "Workflow Log", "LOGGINGROOT", "WORKFLOW", "Workflow Prompting", kTabLog},
        {"MANUALTASKS", "Manual Taks", "LOGGINGROOT", "SETTINGS", "Manual Task List", kTabSettings},
        {"REPORTINGROOT", "Reporting", nullptr, "DOC", nullptr, -1},
        {"SUBMISSIONREPORT", "Submissions", "REPORTINGROOT", "SUBMISSION", "Submission Reports", kTabSubmissions},
    };
    return nodes;
}

PageFrame::PageFrame(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("PageFrame"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* splitter = new QSplitter(Qt::Horizontal, this);
    layout->addWidget(splitter);

    m_tree = new QTreeWidget(splitter);
    m_tree->setObjectName(QStringLiteral("eTreeView"));
    m_tree->setHeaderHidden(true);
    m_tree->setColumnCount(1);
    // The signal also passes the column, which is dropped here. It reports mouse clicks, so a
    // change of the current item made in code does not open a page by itself.
    connect(m_tree, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) { NodeClick(item); });

    auto* right = new QWidget(splitter);
    auto* column = new QVBoxLayout(right);
    m_column = column;
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(buildBanner());
    m_tabs = new QTabWidget(right);
    m_tabs->setObjectName(QStringLiteral("tabSettings"));
    // With the bar hidden the operator cannot switch tabs directly; pages are reached through the
    // tree and its login check.
    m_tabs->tabBar()->hide();
    buildTabs();
    column->addWidget(m_tabs, 1);
    m_lblHelp = new QLabel(right);
    m_lblHelp->setObjectName(QStringLiteral("lblHelp"));
    m_lblHelp->setTextFormat(Qt::PlainText);
    m_lblHelp->setFrameShape(QFrame::Panel);
    m_lblHelp->setFrameShadow(QFrame::Sunken);
    m_lblHelp->setWordWrap(true);
    column->addWidget(m_lblHelp);

    splitter->addWidget(m_tree);
    splitter->addWidget(right);
    // Extra width goes to the page side when the window grows, while the tree keeps its own.
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({220, 780});

    // Connected only after buildTabs and the help label: adding the first tab already changes the
    // current index, and the handler writes to m_lblHelp, which would not exist yet.
    connect(m_tabs, &QTabWidget::currentChanged, this, [this] {
        subSetPageToolbar();
        subSetHelpText();
    });
    m_tabs->setCurrentIndex(kTabSplash);
    // The page objects come after buildTabs, since MappingPages hooks into its grid in the
    // constructor. LogViewers comes before ReportsPage, which is handed a reference to it.
    m_settingsPages = new SettingsPages(*this);
    m_templatesPage = new TemplatesPage(*this);
    m_mappingPages = new MappingPages(*this);
    m_tasksPage = new TasksPage(*this);
    m_logViewers = new LogViewers(*this);
    m_reportsPage = new ReportsPage(*this, *m_logViewers);
}

PageFrame::~PageFrame() = default;

void PageFrame::setToolbar(QToolBar* toolbar)
{
    m_toolMain = toolbar;
    // Goes directly below the banner: with the banner at index 0 the toolbar is inserted at 1 and
    // the tabs move down. A null toolbar inserts nothing, and subSetPageToolbar then returns at
    // once.
    if (toolbar)
        m_column->insertWidget(m_column->indexOf(m_banner) + 1, toolbar);
}

QWidget* PageFrame::buildBanner()
{
    m_banner = new QFrame(this);
    m_banner->setObjectName(QStringLiteral("ResultsBanner"));
    static_cast<QFrame*>(m_banner)->setFrameShape(QFrame::StyledPanel);
    // Without this the frame would not paint its Window colour. The labels are children of the
    // banner and take the white text from its palette.
    m_banner->setAutoFillBackground(true);
    QPalette palette = m_banner->palette();
    palette.setColor(QPalette::Window, QColor(0x1f, 0x3a, 0x60));
    palette.setColor(QPalette::WindowText, Qt::white);
    m_banner->setPalette(palette);
    auto* row = new QHBoxLayout(m_banner);
    row->setContentsMargins(6, 4, 6, 4);
    m_bannerIcon = new QLabel(m_banner);
    m_bannerIcon->setObjectName(QStringLiteral("ResultsBannerIcon"));
    m_bannerIcon->setPixmap(style()->standardIcon(QStyle::SP_FileDialogInfoView).pixmap(24, 24));
    m_bannerTitle = new QLabel(m_banner);
    m_bannerTitle->setObjectName(QStringLiteral("ResultsBannerTitle"));
    // As plain text a title is shown character by character; QLabel's automatic mode could take
    // something like a tag in it for markup.
    m_bannerTitle->setTextFormat(Qt::PlainText);
    QFont font = m_bannerTitle->font();
    font.setBold(true);
    // Scaled from the label's own font, so the title follows the system's size: 10 points become
    // 13.
    font.setPointSizeF(font.pointSizeF() * 1.3);
    m_bannerTitle->setFont(font);
    m_bannerPicture = new QLabel(m_banner);
    m_bannerPicture->setObjectName(QStringLiteral("ResultsPicture"));
    m_bannerPicture->setPixmap(style()->standardIcon(QStyle::SP_ComputerIcon).pixmap(32, 32));
    row->addWidget(m_bannerIcon);
    row->addWidget(m_bannerTitle, 1);
    row->addWidget(m_bannerPicture);
    return m_banner;
}

void PageFrame::buildTabs()
{
    // The panels take these grids over below. The pages are built on the pointers set here, so
    // this must run before the page objects are made.
    m_grdSettings = new SettingsGrid;
    m_grdSettings->setObjectName(QStringLiteral("grdSettings"));
    m_gridDocument = new SettingsGrid;
    m_gridDocument->setObjectName(QStringLiteral("gridDocument"));
    m_gridLog = newGrid("gridLog", nullptr);
    m_gridMappings = new SettingsGrid;
    m_gridMappings->setObjectName(QStringLiteral("gridMappings"));
    m_panelReport = panelWith("panelReport", nullptr, m_tabs);
    m_panelReport->layout()->setContentsMargins(4, 4, 4, 4);
    // The order of the addTab calls gives each tab its index, and selectTab goes by index. The
    // kTab constants must follow this order, or a page would fill one grid and show another.
    m_tabs->addTab(panelWith("panelSettings", m_grdSettings, m_tabs), QStringLiteral("Settings"));
    m_tabs->addTab(panelWith("panelSplash", nullptr, m_tabs), QStringLiteral("Splash"));
    m_tabs->addTab(panelWith("panelDocument", m_gridDocument, m_tabs), QStringLiteral("Document"));
    m_tabs->addTab(panelWith("panelLog", m_gridLog, m_tabs), QStringLiteral("Log"));
    m_tabs->addTab(m_panelReport, QStringLiteral("SubMissions"));
    m_tabs->addTab(panelWith("panelMapping", m_gridMappings, m_tabs), QStringLiteral("Mappings"));
}

void PageFrame::subInitTree()
{
    m_tree->clear();
    // Holds only nodes that have really been added, so when a node is left out, its children find
    // no parent and are left out too, each with its own message.
    QHash<QString, QTreeWidgetItem*> added;
    for (const PageNode& n : pageNodes()) {
        const QString key = QLatin1String(n.key);
        QTreeWidgetItem* parent = n.parent ? added.value(QLatin1String(n.parent)) : nullptr;
        if (n.parent && !parent) {
            // Its parent could not be added: the node is left out with it.
            platform::msgBox(QStringLiteral("Error Initialising Tree\r\nParent node not found: ")
                             + QLatin1String(n.parent));
            continue;
        }
        auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(m_tree);
        item->setText(0, QLatin1String(n.caption));
        item->setData(0, kTreeKeyRole, key);
        item->setIcon(0, style()->standardIcon(pictureOf(QLatin1String(n.picture))));
        item->setExpanded(false);
        added.insert(key, item);
    }
    // Wide enough for the longest caption at its depth, with room for a scroll bar.
    m_tree->expandAll();
    // Only expanded rows count towards the hint, hence the expanding before and the collapsing
    // after. The cast is needed because QTreeView redeclares the method as protected, while the
    // base class has it public.
    const int captions = static_cast<const QAbstractItemView*>(m_tree)->sizeHintForColumn(0);
    m_tree->collapseAll();
    // For example, a hint of 200, a frame of 1 and a scroll bar of 16 give a minimum of 200 + 2 +
    // 16 = 218 pixels.
    m_tree->setMinimumWidth(captions + 2 * m_tree->frameWidth() + style()->pixelMetric(QStyle::PM_ScrollBarExtent));
}

QTreeWidgetItem* PageFrame::node(const QString& key) const
{
    // Walks the whole tree, collapsed branches included, and returns the first item with the key;
    // null when there is none or the tree is still empty.
    for (QTreeWidgetItemIterator it(m_tree); *it; ++it) {
        if ((*it)->data(0, kTreeKeyRole).toString() == key)
            return *it;
    }
    return nullptr;
}

bool PageFrame::clickNode(const QString& key)
{
    QTreeWidgetItem* item = node(key);
    if (!item)
        return false;
    // Making the item current does not raise itemClicked, so NodeClick is called directly. True
    // means only that the node exists: a group node or a refused login also ends in true.
    m_tree->setCurrentItem(item);
    NodeClick(item);
    return true;
}

void PageFrame::NodeClick(QTreeWidgetItem* item)
{
    if (!item)
        return;
    const QString key = item->data(0, kTreeKeyRole).toString();
    const PageNode* page = nullptr;
    // Runs to the end of the list without a break, which is harmless because no key occurs twice.
    for (const PageNode& n : pageNodes()) {
        if (key == QLatin1String(n.key))
            page = &n;
    }
    if (!page || !page->title)
        return;  // a group node: nothing changes
    // Asked before anything is loaded, so a refusal leaves the title, the grids and the tab of the
    // previous page as they were.
    if (fnLoginRefused())
        return;
    // The loader comes first because it sets strCurrentPage. Some loaders select their tab
    // themselves; the call below is then a second refresh of toolbar and help line.
    runLoader(key);
    selectTab(page->tab);
}

void PageFrame::runLoader(const QString& key)
{
    // The submission sheet's template is read again before its page's title is set.
    if (key == QLatin1String("SUBTEMPLATE")) {
        // The type is set before the record is passed to LoadTemplate. A failed load is logged,
        // and the page is opened all the same.
        templates().gudtSubTemplate.TEMPLATETYPE = QStringLiteral("SUBTEMPLATE");
        if (const Outcome<void> loaded = LoadTemplate(templates().gudtSubTemplate, QString()); !loaded)
            logRoutineError(QStringLiteral("LoadTemplate"), loaded.error());
    }
    // The title is stored before a loader runs, since loaders such as MappingPages::showMap copy
    // strCurrentPage into the banner.
    for (const PageNode& n : pageNodes()) {
        if (key == QLatin1String(n.key))
            strCurrentPage = QLatin1String(n.title);
    }
    // The choice goes by key and not by title, because the inbound and outbound tracking logs
    // share one title. The three mail pages use one method with different account records, taken
    // by reference from the shared values.
    MailAccountsValues& accounts = mailAccounts();
    if (key == QLatin1String("SUBMAILSETTINGS"))
        m_settingsPages->subShowMailSettings(accounts.gudtSubmissionsMailPage);
    else if (key == QLatin1String("TRACKINGMAILSETTINGS"))
        m_settingsPages->subShowMailSettings(accounts.gudtTrackingMailPage);
    else if (key == QLatin1String("INFOMAILSETTINGS"))
        m_settingsPages->subShowMailSettings(accounts.gudtInformationMailPage);
    else if (key == QLatin1String("GENSETTINGS"))
        m_settingsPages->subShowGeneralSettings();
    else if (key == QLatin1String("ORGSETTINGS"))
        m_settingsPages->subShowOrganisation();
    else if (key == QLatin1String("SUBTEMPLATE"))
        m_templatesPage->subShowTemplates(key);
    else if (key == QLatin1String("SUBFIELDMAP"))
        m_mappingPages->subShowSubFieldMap();
    else if (key == QLatin1String("ATTACHFIELDMAP"))
        m_mappingPages->subShowAttachFieldMap();
    else if (key == QLatin1String("WORKFLOWSETTINGS"))
        m_mappingPages->subShowWorkflowRules();
    else if (key == QLatin1String("MANUALTASKS"))
        m_tasksPage->subViewManualTasks(*m_grdSettings);
    else if (key == QLatin1String("SUBMAILLOG"))
        m_logViewers->DisplaySubLog();
    else if (key == QLatin1String("SUBMISSIONREPORT"))
        m_reportsPage->subShowReportsPage();
    else
        runLogViewer(key);
}

void PageFrame::runLogViewer(const QString& key)
{
    // Only the logs shown by subShowLog are listed; SUBMAILLOG has its own method and is caught
    // earlier in runLoader. A page node without an entry here or a branch there would get its
    // title and tab but no fresh rows.
    static const QHash<QString, LogViewer> viewers = {
        {QStringLiteral("SUBRECLOG"), LogViewer::Receipt},
        {QStringLiteral("SUBMAILATTACHLOG"), LogViewer::Attach},
        {QStringLiteral("INTRACKMAILLOG"), LogViewer::TrackingIn},
        {QStringLiteral("OUTTRACKMAILLOG"), LogViewer::TrackingOut},
        {QStringLiteral("WORKFLOWLOG"), LogViewer::Chase},
        {QStringLiteral("ERRORLOG"), LogViewer::Error},
    };
    // The empty Sub ID asks for the whole table rather than one submission's rows.
    if (const auto it = viewers.constFind(key); it != viewers.constEnd())
        m_logViewers->subShowLog(*it, QString(), m_gridLog);
}

void PageFrame::selectTab(int tab)
{
    // Moving from the field map to the attachment map stays on the mapping tab, and QTabWidget
    // then sends no signal. In both cases strCurrentPage must already hold the new title.
    if (m_tabs->currentIndex() != tab) {
        m_tabs->setCurrentIndex(tab);  // the change event refreshes toolbar and help line
        return;
    }
    // The same tab again reports no change; each page still needs its own toolbar.
    subSetPageToolbar();
    subSetHelpText();
}

void PageFrame::subSetPageToolbar()
{
    if (!m_toolMain)
        return;
    // Actions are found by object name, not by caption. An unknown name gives null, and set then
    // does nothing, so a toolbar without one of the buttons still works.
    const auto button = [this](const char* key) -> QAction* {
        for (QAction* a : m_toolMain->actions()) {
            if (a->objectName() == QLatin1String(key))
                return a;
        }
        return nullptr;
    };
    const auto set = [&](const char* key, bool enabled) {
        if (QAction* a = button(key))
            a->setEnabled(enabled);
    };
    const QString& page = strCurrentPage;
    // These pages hold entries that can be added, so Add is enabled, while the two report buttons
    // are switched off.
    if (page == kFieldMappingsTitle || page == kAttachMappingsTitle || page == kWorkflowRulesTitle
        || page == kTemplatesTitle) {
        m_toolMain->setVisible(true);
        set("ADD", true);
        set("ARCHIVE", false);
        set("BC-REG", false);
    } else if (page == kManualTasks) {
        m_toolMain->setVisible(true);
        set("ADD", false);
        set("ARCHIVE", false);
        set("BC-REG", false);
    } else if (page == kReports) {
        m_toolMain->setVisible(true);
        set("ARCHIVE", true);
        set("BC-REG", true);
    } else {
        // The remaining pages, such as logs and mail settings, have no toolbar at all. Hiding it
        // does not change which buttons are enabled.
        m_toolMain->setVisible(false);
    }
}

void PageFrame::subSetHelpText()
{
    // Only the submission field map has a help text of its own; the other pages show the version
    // line, which also replaces that text when the operator leaves the map.
    if (strCurrentPage == kFieldMappingsTitle) {
        m_lblHelp->setText(QStringLiteral("The Submission mapping table allows you to configure which field in your "
                                          "submission file needs mapping to which field in Tavro Server"));
        return;
    }
    m_lblHelp->setText(QStringLiteral("Tavro Server V ") + m_version
                       + QStringLiteral("    With Planning Portal Integration (1APP) & Payment Engine Integration"));
}

void PageFrame::subSizeSettingsGrid()
{
    SettingsGrid* g = m_grdSettings;
    const int width = g->width();
    g->resizeColumnToContents(0);
    g->resizeColumnToContents(1);
    // 450 twips are 30 pixels at 96 dpi. In a grid 800 wide with a first column of 250, the second
    // gets 800 - 250 - 30 = 520. The floor of 0 covers a grid narrower than its first column.
    const int gap = qRound(fnTwipsToPixels(450, g->logicalDpiX()));
    g->setColumnWidth(1, qMax(0, width - g->columnWidth(0) - gap));
    // Comes last, because the height of wrapped text depends on the column widths just set.
    g->resizeRowsToContents();
}

void PageFrame::setBannerTitle(const QString& title)
{
    m_bannerTitle->setText(title);
    m_banner->update();
}

QString PageFrame::bannerTitle() const { return m_bannerTitle->text(); }

void PageFrame::dressBanner(const QString& title, const QString& tag)
{
    // Kept as a dynamic property, so it is read back with property("tag") and has no effect on
    // what the banner shows.
    m_banner->setProperty("tag", tag);
    setBannerTitle(title);
}

bool PageFrame::fnLoginRefused()
{
    // Without a guard nothing has vouched for a login.
    if (m_loginGuard && m_loginGuard())
        return false;
    const QString text = QStringLiteral("This page is only available after the manager login");
    // Logged before the box is shown, since a modal box holds up the code until the operator
    // answers it.
    subLogStatus(text);
    platform::msgBox(text, platform::MsgButtons::Ok, platform::MsgIcon::Exclamation, platform::kProgramTitle);
    return true;
}

}  // namespace tavro
