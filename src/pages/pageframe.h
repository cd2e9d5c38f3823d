#pragma once
// The page side of the main window: the page tree on the left; on the right the banner, the page
// area (a tab per kind of page, its strip hidden) and the help line. The tree switches pages by
// node key; the title of the page shown (strCurrentPage) is what every grid event, save routine
// and toolbar button compares to know where it is, so the titles below are spelled as the pages
// expect them. The toolbar belongs to the main window; the frame only shows it and enables its
// buttons for the page shown.

#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QTabWidget;
class QTableWidget;
class QToolBar;
class QTreeWidget;
class QTreeWidgetItem;
class QVBoxLayout;

namespace tavro {

class MappingPages;
class LogViewers;
class ReportsPage;
class SettingsGrid;
class SettingsPages;
class TasksPage;
class TemplatesPage;

// The tabs of the page area.
enum PageTab : int {
    kTabSettings = 0,  // grdSettings: the mail pages, General Settings, Manual Task List
    kTabSplash = 1,  // the start-up view
    kTabDocument = 2,  // gridDocument: the templates
    kTabLog = 3,  // gridLog: the log pages
    kTabSubmissions = 4,  // the submission reports
    kTabMappings = 5,  // gridMappings: field maps and workflow rules
};

// One node of the page tree, in the order the tree is built.
struct PageNode {
    const char* key;
    const char* caption;
    const char* parent;  // null for a root
    const char* picture;  // key of the node's picture
    const char* title;  // the page title the node sets; null for a group node
    int tab;  // the tab the page is shown on; -1 for a group node
};
const QList<PageNode>& pageNodes();

// Reports whether the manager login passed in this run; pages refuse without it.
using LoginGuard = std::function<bool()>;

class PageFrame final : public QWidget {
    Q_OBJECT
public:
    explicit PageFrame(QWidget* parent = nullptr);
    ~PageFrame() override;

    // The toolbar whose state follows the page shown (buttons found by their keys); the frame
    // shows it between the banner and the page area.
    void setToolbar(QToolBar* toolbar);
    // Without a passed login, page nodes refuse (see fnLoginRefused).
    void setLoginGuard(LoginGuard guard) { m_loginGuard = std::move(guard); }
    // The program's version for the help line ("1.2.3").
    void setVersionText(const QString& version) { m_version = version; }

    // Fills the tree with its 26 nodes, collapsed; the tree is kept wide enough for every caption.
    void subInitTree();
    // Switches to the page of the node (group nodes change nothing).
    void NodeClick(QTreeWidgetItem* node);
    // The same by node key; false when the key names no node.
    [[nodiscard]] bool clickNode(const QString& key);
    void subSetPageToolbar();
    void subSetHelpText();
    // Name column fitted to its texts, value column taking the rest less 450 twips, rows as high
    // as their texts.
    void subSizeSettingsGrid();
    // Selects a tab and runs the toolbar and help-line refresh, also when the tab stays the same.
    void selectTab(int tab);
    void showEmptyPage() { selectTab(kTabSplash); }

    // The banner's title text.
    void setBannerTitle(const QString& title);
    QString bannerTitle() const;
    // The banner's start-up dressing (the main window's load).
    void dressBanner(const QString& title, const QString& tag);

    // True (after the box and the status line) when the manager login did not pass in this run.
    [[nodiscard]] bool fnLoginRefused();

    QString strCurrentPage;  // the title of the page shown; empty until a page node is clicked

    QTreeWidget* eTreeView() const { return m_tree; }
    QTabWidget* tabSettings() const { return m_tabs; }
    SettingsGrid* grdSettings() const { return m_grdSettings; }
    SettingsGrid* gridDocument() const { return m_gridDocument; }
    QTableWidget* gridLog() const { return m_gridLog; }
    SettingsGrid* gridMappings() const { return m_gridMappings; }
    QWidget* panelReport() const { return m_panelReport; }
    QLabel* lblHelp() const { return m_lblHelp; }
    QWidget* banner() const { return m_banner; }
    QToolBar* toolMain() const { return m_toolMain; }
    QTreeWidgetItem* node(const QString& key) const;
    SettingsPages& settingsPart() const { return *m_settingsPages; }
    TemplatesPage& templatesPart() const { return *m_templatesPage; }
    MappingPages& mappingPart() const { return *m_mappingPages; }
    TasksPage& tasksPart() const { return *m_tasksPage; }
    LogViewers& logViewersPart() const { return *m_logViewers; }
    ReportsPage& reportsPart() const { return *m_reportsPage; }

private:
    void buildTabs();
    void runLoader(const QString& key);
    void runLogViewer(const QString& key);
    QWidget* buildBanner();

    QTreeWidget* m_tree = nullptr;
    QVBoxLayout* m_column = nullptr;  // the right side: banner, toolbar, page area, help line
    QWidget* m_banner = nullptr;
    QLabel* m_bannerIcon = nullptr;
    QLabel* m_bannerTitle = nullptr;
    QLabel* m_bannerPicture = nullptr;
    QTabWidget* m_tabs = nullptr;
    SettingsGrid* m_grdSettings = nullptr;
    SettingsGrid* m_gridDocument = nullptr;
    QTableWidget* m_gridLog = nullptr;
    SettingsGrid* m_gridMappings = nullptr;
    QWidget* m_panelReport = nullptr;
    QLabel* m_lblHelp = nullptr;
    QToolBar* m_toolMain = nullptr;
    LoginGuard m_loginGuard;
    QString m_version;
    SettingsPages* m_settingsPages = nullptr;
    TemplatesPage* m_templatesPage = nullptr;
    MappingPages* m_mappingPages = nullptr;
    TasksPage* m_tasksPage = nullptr;
    LogViewers* m_logViewers = nullptr;
    ReportsPage* m_reportsPage = nullptr;
};

}  // namespace tavro
