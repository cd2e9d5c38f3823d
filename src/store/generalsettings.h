#pragma once
// The server database and its general settings.
//
// The server keeps its own tables in the server database, reached by the logical names TAVRO and
// TAVRODB: the file Tavro.mdb (an SQLite file) in the database folder, or under the server kind
// the "-TAVRO" tables of the one PostgreSQL database. InitTavro opens it at start-up;
// LoadGeneralSettings then reads the one row of GENERALSETTINGS into the general settings, which
// every subsystem reads, and adds the columns an older database lacks.

#include "datalayer/localconfig.h"
#include "platform/db.h"
#include "platform/outcome.h"

#include <QList>
#include <QString>

#include <optional>
#include <variant>

namespace tavro {

struct GeneralSettingsValues {
    // The 41 columns of GENERALSETTINGS, in the table's order.
    QString gstrSubsRootDir;  // SUBSROOTDIR: folder prefixing the loop-back test's XML files
    QString gstrTempDir;  // TEMPDIR: working folder; platform::defaultWorkFolder() when empty
    QString gstrTavroSubTable;  // TAVROSUBTABLE: the configurable submission detail table
    QString gstrSubmissionFile;  // SUBMISSIONFILE
    bool gblnSubFileHasDesc = false;  // SUBFILEHASDESC
    QString gstrAttachFileName;  // ATTACHFILENAME
    bool gblnAttachFileHasDesc = false;  // ATTACHFILEHASDESC
    QString gstrDefaultProject;  // DEFAULTPROJECT
    QString gstrForwardReceiptsTo;  // ForwardReceiptsTo
    bool gblnAutoTempDelete = false;  // AutoTempDelete
    bool gblnSendReceipts = false;  // SendReceipts
    QString gstrReportErrorsTo;  // ReportErrorsTo: every new error-log row is mailed here
    bool gblnRegisterInNimbra = false;  // RegisterInNimbra
    QString gstrReceiptText;  // ReceiptText
    bool gblnFileNamesTruncated = false;  // FileNamesTruncated
    QString gstrSubFrom;  // SubFrom
    QString gstrSubFromEmail;  // SubFromEmail
    QString gstrXnSubIDField;  // XnSubIDField
    QString gstrConfirmWebsiteName;  // ConfirmWebsiteName
    QString gstrConfirmWebsiteEmail;  // ConfirmWebsiteEmail
    bool gblnSendResults = false;  // SendResults
    bool gblnSendWebsiteReceipts = false;  // SendWebsiteReceipts
    bool gblnSendWebSiteResults = false;  // SendWebSiteResults
    QString gstrTrackText;  // TrackText
    QString gstrApproveText;  // ApproveText
    QString gstrRejectText;  // RejectText
    QString gstrPromptText;  // PromptText
    QString gstrOverdueText;  // OverdueText
    QString gstrPaymentEmail;  // PaymentEmail
    QString gstrPromptTime;  // PromptTime (shown and saved by the settings page only)
    bool gblnPromptEnabled = false;  // PromptEnabled
    QString gstrXnBcIDField;  // XnBcIDField
    QString gstrKVNREFField;  // KVNREFField
    QString gstrBadEmailsTo;  // BADEMAILSTO
    QString gstrNotify;  // NOTIFY
    QString gstrReceiptSubject;  // RECEIPTSUBJECT
    QString gstrRejectSubject;  // REJECTSUBJECT
    QString gstrApproveSubject;  // APPROVESUBJECT
    bool gblnNoChasing = false;  // NOCHASING
    QString gstrMode;  // MODE: "BC" or "DC"; "BC" when empty
    QString gstrXMLBOIDField;  // XMLBOIDFIELD

    // The organisation's name, kept with the general settings in the column ORGANISATIONNAME
    // (added by the loader's column repair to a database that lacks it); the operator sets it on
    // the Organisation page (fnSaveOrganisationName).
    QString gstrOrganisationName;

    // Derived: the inbound folder of application packages, <central path>/QVX/QVXInbound/.
    QString gstrQVXInboundPath;
};

// Empty and false until LoadGeneralSettings has run; the settings page updates them in place.
GeneralSettingsValues& generalSettings();

// The working folder: TEMPDIR, else the server's own platform::defaultWorkFolder(), ending in "/".
// What is made in it from outside input lives in the account's own "<working folder>/TAVRO/"
// (platform::ownFolder).
QString fnWorkFolder();
// The working folder to make things in: refused (Fault::Refused, the line naming TEMPDIR and its
// value) when TEMPDIR does not name an absolute folder (a Windows folder kept from the old server,
// "C:\TEMP\"), which would be a folder of wherever the run started.
Outcome<QString> fnAbsoluteWorkFolder();
void resetGeneralSettings();

// The columns of GENERALSETTINGS that the loader reads, with the value each one fills (the 41 of
// the table and ORGANISATIONNAME), for the settings page's save.
// The one list of the table's columns: the server schema, the loader and its column repair all
// take it from here.
struct GeneralSettingColumn {
    QString column;
    std::variant<QString GeneralSettingsValues::*, bool GeneralSettingsValues::*> value;
    platform::ColumnType type = platform::ColumnType::Text;
    int size = 0;  // declared size of a text column
    bool addedByRepair = false;  // the loader adds it to an older table that lacks it
};
const QList<GeneralSettingColumn>& generalSettingsColumns();
// GENERALSETTINGS as a new installation has it, from generalSettingsColumns().
platform::TableDef generalSettingsTableDef();

// Sets gstrTavroDbPath to <database folder>/Tavro.mdb and opens the server database. Without
// that file (under either database kind) it shows the critical box "Main Tavro Database
// Missing" titled "Unable to Continue" and ends the program.
void InitTavro();

// Reads the first GENERALSETTINGS row into generalSettings(). A missing column makes it add the
// columns it knows of and read once more. A value that can't be read is logged as
// "LoadGeneralSettings:<description>" and keeps its value. Afterwards MODE defaults to "BC",
// TEMPDIR to the server's own platform::defaultWorkFolder() (ending with '/'), and gstrQVXInboundPath is set.
// Returns the failure that the caller must handle: a server database that can't be opened, a
// table that can't be read, or a column still missing after the repair.
std::optional<ErrInfo> LoadGeneralSettings();

// The settings page's save: writes the page's 40 columns of the first GENERALSETTINGS row (the
// row LoadGeneralSettings reads) from generalSettings() in one UPDATE, flags as -1 and 0.
// SUBSROOTDIR and ORGANISATIONNAME have no row on the page and are never written. False when the
// table holds no row (nothing is written); a failed statement is the failure.
Outcome<bool> fnSaveGeneralSettingsRow();

// The Organisation page's save: writes the organisation's name into ORGANISATIONNAME of the first
// GENERALSETTINGS row and, once it is stored, into gstrOrganisationName, so the next receipt, mail
// and XML of this run already carry it. False when the table holds no row (nothing is written);
// a failed statement (a name longer than the column's 100 characters) is the failure.
Outcome<bool> fnSaveOrganisationName(const QString& name);

}  // namespace tavro
