#pragma once
// The pages of the settings grid that edit stored settings: the three mail accounts, General
// Settings and the organisation's name, with the grid's edit rules (which cell may be edited,
// the editor of each row type, what is saved when). Each committed edit is saved at once; there
// is no Save command.
//
// The mail pages edit the page copies of the accounts (mailaccounts.h); the checks go on using
// the copies read when services started, so every saved change ends with the restart notice.
// The clear password is never put into the grid: the page copy holds it.

#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

namespace tavro {

class PageFrame;
class SettingsGrid;
class frmEmailPassword;
class frmTxtEditor;
struct MailAccount;

// The settings grid's model row of a General Settings row (rows count from 1 under the heading).
inline constexpr int kPrefixRow = 38;  // "Submission Prefix ID"
inline constexpr int kGeneralRows = 41;

class SettingsPages final : public QObject {
    Q_OBJECT
public:
    explicit SettingsPages(PageFrame& frame);
    ~SettingsPages() override;

    void subShowMailSettings(const MailAccount& page);
    // Writes the mail page shown to its page copy and to EMAILSETTINGS, the account chosen by
    // the page title; a new password (from the password dialog) replaces the copy's. True when
    // the stored row was updated; a failure is logged as "SaveMailGrid:<description>".
    [[nodiscard]] bool SaveMailGrid(const std::optional<QString>& newPassword = std::nullopt);

    void subShowGeneralSettings();
    // The grid into the in-memory settings, then the first GENERALSETTINGS row, then the
    // submission prefix.
    void subSaveGeneralSettings();

    // The Organisation page: one TEXT row, the organisation's name, saved after each committed
    // edit into ORGANISATIONNAME of the first GENERALSETTINGS row and the in-memory setting.
    void subShowOrganisation();
    void subSaveOrganisation();

    // The grid's events (model rows).
    void grdSettings_BeforeEdit(int row, int column, bool& cancel);
    void grdSettings_AfterEdit(int row, int column);

    // The editor windows, made on first use and kept for the run.
    frmEmailPassword* passwordDialog();
    frmTxtEditor* textEditor();

private:
    void restartNotice();
    // The settings tab with the page's banner and an empty grid of five columns, 2 to 4 hidden.
    SettingsGrid* startSiteSettingsPage();

    PageFrame& m_frame;
    QPointer<frmEmailPassword> m_password;
    QPointer<frmTxtEditor> m_editor;
};

}  // namespace tavro
