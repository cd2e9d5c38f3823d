#pragma once
// The main window: the Options and Actions menus, the toolbar above the pages, the page area
// with its banner and help line, and the one-row status bar. Its load is the start-up sequence
// (shell/startup.h); its menu items run the check commands (shell/commands.h).

#include "pages/pageframe.h"
#include "shell/frmlogin.h"
#include "shell/startup.h"

#include <QMainWindow>
#include <QPointer>

class QAction;
class QLabel;
class QTableWidget;
class QToolBar;

namespace tavro {

class frmServices final : public QMainWindow, public ShellHost {
    Q_OBJECT
public:
    explicit frmServices(QWidget* parent = nullptr);
    ~frmServices() override;

    // Runs the start-up sequence (Form_Load).
    void load();

    // --- ShellHost ---
    [[nodiscard]] bool fnShowLogin() override;
    void showVerboseWindow() override;
    void showEmptyPage() override;
    void subInitTree() override;
    void dressBanner() override;
    void subSetupStatusBar() override;
    void setCorvixState(bool available) override;
    void subCentreForm() override;
    void subSetHelpText() override;
    void setWaitCursor() override;

    // Column 5 of the status bar: the progress cell. Both are the main window's public operations
    // on its status bar, kept although nothing in the server calls them (a tool driving the window
    // may); scripts/uncalled-routines.py lists them as kept.
    void subSetProgress(qint16 percent);
    void SetStatusPanel(const QString& section, const QString& value);

    // The toolbar's buttons by key (ADD, SUB, BC-REG, ARCHIVE) on the page shown (by its title).
    // Refused without the manager login.
    void toolMain_ButtonClick(const QString& key);
    void subArchiveSelectedSub();
    void subDeleteSelectedSub();

    // The title of the page shown; empty until the page tree sets it.
    const QString& strCurrentPage() const { return m_frame->strCurrentPage; }

    QTableWidget* grdStatus() const { return m_grdStatus; }
    QToolBar* toolMain() const { return m_toolMain; }
    PageFrame* frame() const { return m_frame; }
    // A menu item by its control name (mnuAtcionsCheck, mnuOptionsExit, …); null when unknown.
    QAction* menuItem(const QString& controlName) const;
    frmLogin* loginDialog() const { return m_login; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildMenus();
    void buildToolbar();
    void setStatusCell(int column, const QString& text);

    QToolBar* m_toolMain = nullptr;
    PageFrame* m_frame = nullptr;
    QTableWidget* m_grdStatus = nullptr;
    QPointer<frmLogin> m_login;
};

}  // namespace tavro
