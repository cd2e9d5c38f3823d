/*
 * Fills the shared settings grid with one page's rows and stores what is edited there.
 * strCurrentPage must hold the page's title before a page is shown, because the edit handlers
 * later compare it to decide which record the cells belong to. Cells are read back by position, so
 * the order in which rows are added is part of the contract with the save code. In-place edits are
 * saved by the after-edit handler; rows edited in a window of their own refuse the in-place edit,
 * and the before-edit handler saves them itself.
 */
#include "pages/settingspages.h"

#include "pages/frmeditors.h"
#include "pages/pageframe.h"
#include "pages/settingsgrid.h"
#include "platform/notifier.h"
#include "platform/program.h"
#include "store/generalsettings.h"
#include "store/logtable.h"
#include "store/mailaccounts.h"
#include "store/recordnumbers.h"

#include <QTabWidget>

namespace tavro {

namespace {

// The titles also serve as keys: strCurrentPage is compared with them exactly, and an in-place
// edit under any other title is not stored.
const QString kSubmissionMail = QStringLiteral("Submission Mail Settings");
const QString kTrackingMail = QStringLiteral("Tracking Mail Settings");
const QString kInformationMail = QStringLiteral("Information Mail Settings");
const QString kGeneralTitle = QStringLiteral("Tavro Server - General Settings");
const QString kOrganisationTitle = QStringLiteral("Tavro Server - Organisation");

const QStringList kHeadings = {QStringLiteral("Name"), QStringLiteral("Setting"), QString(), QString(), QString()};

// The rows of the General Settings page: caption, row type, the GENERALSETTINGS column (none for
// the submission prefix, which lives with the record counters).
struct GeneralRow {
    const char* caption;
    const char* type;
    // Null for the submission prefix alone. A name that generalSettingsColumns() lacks would make
    // its row act as the prefix row too, when shown and when saved.
    const char* column;
};
// An element's position is its model row, and saving reads the cells by it. Counting from 0,
// "Submission Prefix ID" is element 38, the value of kPrefixRow; a row inserted above it needs
// kPrefixRow and kGeneralRows both raised by one.
constexpr GeneralRow kGeneralPage[kGeneralRows] = {
    {"Tavro Submission Table", "TEXT", "TAVROSUBTABLE"},
    {"Sub.Config File Name", "TEXT", "SUBMISSIONFILE"},
    {"Sub File Has Config Line", "BOOLEAN", "SUBFILEHASDESC"},
    {"Attach.Config File Name", "TEXT", "ATTACHFILENAME"},
    {"Attach File Has Config Line", "BOOLEAN", "ATTACHFILEHASDESC"},
    {"Automtically Clear Up", "BOOLEAN", "AUTOTEMPDELETE"},
    {"Send Receipts", "BOOLEAN", "SENDRECEIPTS"},
    {"Receipt Text", "TEXTEDIT", "RECEIPTTEXT"},
    {"Forward Receipts to", "TEXT", "FORWARDRECEIPTSTO"},
    {"Report Errors To", "TEXT", "REPORTERRORSTO"},
    {"Register in Nimbra", "BOOLEAN", "REGISTERINNIMBRA"},
    {"Default Xn Project", "TEXT", "DEFAULTPROJECT"},
    {"Email File Names are Truncated", "BOOLEAN", "FileNamesTruncated"},
    {"Submitted From Definition", "TEXT", "SUBFROM"},
    {"Submitted From Email Definition", "TEXT", "SUBFROMEMAIL"},
    {"Nimbra Field for Sub ID", "TEXT", "XNSUBIDFIELD"},
    {"Nimbra Field for BOS ID", "TEXT", "XNBCIDFIELD"},
    {"Nimbra Field for KVNREF", "TEXT", "KVNREFFIELD"},
    {"Send Website Receipts", "BOOLEAN", "SENDWEBSITERECEIPTS"},
    {"Send Website Results", "BOOLEAN", "SENDWEBSITERESULTS"},
    {"Email Name for Website", "TEXT", "CONFIRMWEBSITENAME"},
    {"Email Address for Website", "TEXT", "CONFIRMWEBSITEEMAIL"},
    {"Send Results", "BOOLEAN", "SENDRESULTS"},
    {"Tracking Text", "TEXTEDIT", "TRACKTEXT"},
    {"Approval Text", "TEXTEDIT", "APPROVETEXT"},
    {"Rejection Text", "TEXTEDIT", "REJECTTEXT"},
    {"Prompt Text", "TEXTEDIT", "PROMPTTEXT"},
    {"Overdue Text", "TEXTEDIT", "OVERDUETEXT"},
    {"Payment Email Address", "TEXTEDIT", "PAYMENTEMAIL"},
    {"Prompt Hour", "TEXT", "PROMPTTIME"},
    {"Prompting Enabled", "BOOLEAN", "PROMPTENABLED"},
    {"Unpacking Temporary Path", "DIR", "TEMPDIR"},
    {"Fwd Non Compliant Emails To", "TEXTEDIT", "BADEMAILSTO"},
    {"Email Address to Notify of New Apps", "TEXTEDIT", "NOTIFY"},
    {"Subject for Receipts", "TEXTEDIT", "RECEIPTSUBJECT"},
    {"Subject for Rejection", "TEXTEDIT", "REJECTSUBJECT"},
    {"Subject for Approval", "TEXTEDIT", "APPROVESUBJECT"},
    {"Suppress Chasing", "BOOLEAN", "NOCHASING"},
    {"Submission Prefix ID", "TEXTEDIT", nullptr},
    {"Tavro Server Operation Type", "BCDC", "MODE"},
    {"XML Field for Back Office ID", "TEXT", "XMLBOIDFIELD"},
};

// The in-memory setting a row shows, found by its column in the one list of the table's columns.
const GeneralSettingColumn* settingOf(const GeneralRow& row)
{
    if (!row.column)
        return nullptr;
    for (const GeneralSettingColumn& c : generalSettingsColumns()) {
        if (c.column.compare(QLatin1String(row.column), Qt::CaseInsensitive) == 0)
            return &c;
    }
    return nullptr;
}

QString flagText(bool value) { return value ? QStringLiteral("True") : QStringLiteral("False"); }

}  // namespace

SettingsPages::SettingsPages(PageFrame& frame) : QObject(&frame), m_frame(frame)
{
    // The grid holds one handler per event, so these two run for whatever page it shows; they
    // therefore check column, row type and title themselves.
    SettingsGrid* grid = frame.grdSettings();
    grid->beforeEdit = [this](int row, int column, bool& cancel) { grdSettings_BeforeEdit(row, column, cancel); };
    grid->afterEdit = [this](int row, int column) { grdSettings_AfterEdit(row, column); };
}

SettingsPages::~SettingsPages()
{
    // QPointer turns null once its object is destroyed, so for a window never made, or already
    // destroyed elsewhere, this is a delete of null, which does nothing.
    delete m_password;
    delete m_editor;
}

frmEmailPassword* SettingsPages::passwordDialog()
{
    if (!m_password)
        m_password = new frmEmailPassword(m_frame.window());
    return m_password;
}

frmTxtEditor* SettingsPages::textEditor()
{
    if (!m_editor)
        m_editor = new frmTxtEditor(m_frame.window());
    return m_editor;
}

// The row order is fixed by its readers: SaveMailGrid takes the user name from row 0 and the
// address from row 1, and the password dialog gets its address from row 1 too.
void SettingsPages::subShowMailSettings(const MailAccount& page)
{
    m_frame.selectTab(kTabSettings);
    m_frame.setBannerTitle(m_frame.strCurrentPage);
    SettingsGrid* g = m_frame.grdSettings();
    g->resetTo(kHeadings);
    // Hiding follows resetTo, which shows hidden columns again. The row type in column 2 stays
    // readable while hidden.
    g->setColumnHidden(2, true);
    g->setColumnHidden(3, true);
    g->addRow({QStringLiteral("Email User Name (Profile)"), page.EmailUserName, QStringLiteral("TEXT")});
    g->addRow({QStringLiteral("Email address to check"), page.EmailAddress, QStringLiteral("EMAIL")});
    // The password stays in the page copy: the grid shows stars and holds nothing of it.
    g->addRow({QStringLiteral("Email Password"), QStringLiteral("****"), QStringLiteral("PASSWORD")});
    g->resizeColumnToContents(0);
    g->resizeColumnToContents(1);
}

// Returns false and touches no account when the title is not a mail page's. The page copy is
// changed before the store is written, so it keeps the new values even when the write fails.
bool SettingsPages::SaveMailGrid(const std::optional<QString>& newPassword)
{
    const SettingsGrid* g = m_frame.grdSettings();
    MailAccountsValues& accounts = mailAccounts();
    const QString& page = m_frame.strCurrentPage;
    MailAccount* copy = nullptr;
    QString type;
    if (page == kTrackingMail) {
        copy = &accounts.gudtTrackingMailPage;
        type = QStringLiteral("TRACKING");
    } else if (page == kSubmissionMail) {
        copy = &accounts.gudtSubmissionsMailPage;
        type = QStringLiteral("SUBMISSIONS");
    } else if (page == kInformationMail) {
        copy = &accounts.gudtInformationMailPage;
        type = QStringLiteral("INFORMATION");
    } else {
        return false;
    }
    copy->EmailUserName = g->cellText(0, 1);
    copy->EmailAddress = g->cellText(1, 1);
    // Without a new password the copy's own is written again; the stars in row 2 are never read.
    if (newPassword)
        copy->EmailPassword = *newPassword;
    // The qualifier is needed: a bare SaveMailGrid would find this member, not the store's
    // function.
    return tavro::SaveMailGrid(*copy, type);
}

void SettingsPages::restartNotice()
{
    platform::msgBox(QStringLiteral("You will have to restart Tavro Server for these changes to take effect"),
                     platform::MsgButtons::Ok, platform::MsgIcon::Information, platform::kProgramTitle);
}

SettingsGrid* SettingsPages::startSiteSettingsPage()
{
    m_frame.selectTab(kTabSettings);
    m_frame.setBannerTitle(m_frame.strCurrentPage);
    SettingsGrid* g = m_frame.grdSettings();
    g->resetTo(kHeadings);
    for (int c = 2; c <= 4; ++c)
        g->setColumnHidden(c, true);
    return g;
}

void SettingsPages::subShowGeneralSettings()
{
    SettingsGrid* g = startSiteSettingsPage();
    const GeneralSettingsValues& s = generalSettings();
    for (const GeneralRow& row : kGeneralPage) {
        QString value;
        if (const GeneralSettingColumn* c = settingOf(row)) {
            // The column holds a pointer to a QString or a bool member, and get_if tells which.
            // text points to that member pointer, hence the two stars: the second fetches the
            // member pointer, and .* applies it to s.
            if (const auto* text = std::get_if<QString GeneralSettingsValues::*>(&c->value))
                value = s.**text;
            else
                value = flagText(s.*std::get<bool GeneralSettingsValues::*>(c->value));
        } else {
            qint32 counter = 0;
            GetTavroPrefix(QStringLiteral("SUB"), value, counter);
        }
        g->addRow({QLatin1String(row.caption), value, QLatin1String(row.type)});
    }
    m_frame.subSizeSettingsGrid();
}

void SettingsPages::subSaveGeneralSettings()
{
    const SettingsGrid* g = m_frame.grdSettings();
    GeneralSettingsValues& s = generalSettings();
    QString prefix;
    for (int r = 0; r < kGeneralRows && r < g->rowCount(); ++r) {
        const QString value = g->cellText(r, 1);
        const GeneralSettingColumn* c = settingOf(kGeneralPage[r]);
        if (!c) {
            prefix = value;
            continue;
        }
        // For a bool setting any text but True, in whatever letter case, gives false, an empty
        // cell included.
        if (const auto* text = std::get_if<QString GeneralSettingsValues::*>(&c->value))
            s.** text = value;
        else
            s.*std::get<bool GeneralSettingsValues::*>(c->value) =
                value.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0;
    }
    // An error is logged, false tells of a table without a row, true is silent. The prefix is
    // stored after any of the three, since it lives outside this table.
    const Outcome<bool> saved = fnSaveGeneralSettingsRow();
    if (!saved)
        logRoutineError(QStringLiteral("subSaveGeneralSettings"), saved.error());
    else if (!*saved)
        platform::msgBox(QStringLiteral("General Settings Table Empty "));
    SetTavroPrefix(QStringLiteral("SUB"), prefix);
}

void SettingsPages::subShowOrganisation()
{
    SettingsGrid* g = startSiteSettingsPage();
    g->addRow({QStringLiteral("Organisation Name"), generalSettings().gstrOrganisationName, QStringLiteral("TEXT")});
    m_frame.subSizeSettingsGrid();
}

void SettingsPages::subSaveOrganisation()
{
    SettingsGrid* g = m_frame.grdSettings();
    const Outcome<bool> saved = fnSaveOrganisationName(g->cellText(0, 1));
    if (!saved)
        logRoutineError(QStringLiteral("subSaveOrganisation"), saved.error());
    else if (!*saved)
        platform::msgBox(QStringLiteral("General Settings Table Empty "));
    // A name that was not stored is not shown as if it were.
    if (!saved || !*saved)
        g->setCellText(0, 1, generalSettings().gstrOrganisationName);
}

// Types without a branch, such as TEXT, EMAIL and DIR, leave cancel as it came, so the edit goes
// on in the cell.
void SettingsPages::grdSettings_BeforeEdit(int row, int column, bool& cancel)
{
    SettingsGrid* g = m_frame.grdSettings();
    if (column != 1) {
        cancel = true;
        return;
    }
    const QString type = g->cellText(row, 2);
    if (type == QLatin1String("BOOLEAN")) {
        g->setComboList({QStringLiteral("True"), QStringLiteral("False")});
    } else if (type == QLatin1String("BCDC")) {
        g->setComboList({QStringLiteral("BC"), QStringLiteral("DC")});
    } else if (type == QLatin1String("PASSWORD")) {
        // A refused edit raises no after-edit event, so saving and the restart notice have to
        // happen here.
        cancel = true;
        frmEmailPassword* dialog = passwordDialog();
        if (!dialog->ask(g->cellText(1, 1)))
            return;
        if (SaveMailGrid(dialog->takePassword()))
            restartNotice();
    } else if (type == QLatin1String("TEXTEDIT")) {
        // This branch saves the general settings without asking for the page, so TEXTEDIT rows
        // must stay on that page alone; on a mail page they would write its cells into the general
        // settings.
        cancel = true;
        if (m_frame.strCurrentPage == kGeneralTitle && row == kPrefixRow) {
            const auto answer = platform::msgBox(
                QStringLiteral("It advised that you do not alter the Submission\r\nPrefix, as this is set for you "
                               "nationally\r\nand will make support and partnering more difficult\r\nDo you really "
                               "want to alter it ?"),
                platform::MsgButtons::YesNo, platform::MsgIcon::Question, {}, platform::MsgAnswer::No);
            if (answer != platform::MsgAnswer::Yes)
                return;
        }
        // Cancel comes back as the text {CANCEL} and leaves the cell alone; an empty text is a
        // real answer and clears it.
        const QString edited = textEditor()->edit(g->cellText(row, 1));
        if (edited != QLatin1String("{CANCEL}"))
            g->setCellText(row, 1, edited);
        // Saved also after Cancel: the page is written back as it stands.
        subSaveGeneralSettings();
        m_frame.subSizeSettingsGrid();
    }
}

// Runs after an unchanged edit too, so a mail page is then saved, with its restart notice, all the
// same.
void SettingsPages::grdSettings_AfterEdit(int row, int column)
{
    SettingsGrid* g = m_frame.grdSettings();
    if (column != 1)
        return;
    const QString type = g->cellText(row, 2);
    // An '@' anywhere is enough: "a@b" passes, "ab" and an empty cell do not. The cell is emptied
    // before the save below, so the account gets an empty address instead of the refused text.
    if (type == QLatin1String("EMAIL") && !g->cellText(row, 1).contains(QLatin1Char('@'))) {
        platform::msgBox(QStringLiteral("The mail address you have typed is not valid"), platform::MsgButtons::Ok,
                         platform::MsgIcon::Exclamation, QStringLiteral("Nimbra 2000"));
        g->setCellText(row, 1, QString());
    }
    g->resizeColumnToContents(column);
    const QString& page = m_frame.strCurrentPage;
    if (page == kSubmissionMail || page == kTrackingMail || page == kInformationMail) {
        if (SaveMailGrid())
            restartNotice();
    } else if (page == kGeneralTitle) {
        subSaveGeneralSettings();
        m_frame.subSizeSettingsGrid();
    } else if (page == kOrganisationTitle) {
        subSaveOrganisation();
        m_frame.subSizeSettingsGrid();
    }
}

}  // namespace tavro
