#pragma once
// The register's system-wide settings: the one row of SERVERSETTINGS in the main register
// database (logical name HALDB), read once at start-up into gudtServerSettings. The rest of the
// program reads the record, never the table.

#include "datalayer/texthelpers.h"

#include <QString>
#include <QVariant>

#include <optional>

namespace tavro {

struct ServerSettingsRec {
    bool ApprovalRequiresChange = false;
    bool RealNames = false;
    bool WindowsLogin = false;
    bool MapDwgToPartno = false;
    bool MapShortDwgToPartno = false;
    bool DevelopmentRevisions = false;
    bool PartsEnabled = false;
    bool PartsFromReg = false;
    bool GroupNoPartPrefix = false;
    bool Owners = false;
    bool Workflow = false;
    bool KopraEnabled = false;  // KOPRA.DAT in the central folder (set by the start-up)
    QString TransPrefix;
    QString MailPrefix;
    QString ChangeReqPrefix;
    QString ChangeNotePrefix;
    QString IssuePrefix;
    QString ScanPrefix;
    QString InTransPrefix;  // never loaded: always empty
    QString ChangeRequestWorkPath;
    bool ProjectSecurity = false;
    bool DocumentSecurity = false;
    QString InternalDocFormat;
    QString DocExtension;  // ".HTM", ".RTF" or ".PDF", from InternalDocFormat
    QString PartsListSheet;
    QString DistListSheet;
    QString HistListSheet;
    QString InspSheet;
    QString RevNoteSheet;
    bool NamedPlots = false;
    QString PrinterFont;
    QString PrinterFontSize;
    QString TransmittalDoc;
    QString ChangeReqDoc;
    QString IssueNoteDoc;
    QString RevNoteDoc;
    bool MultiEdit = false;
    bool ViewWhileEdit = false;
    bool ForceRefIssue = false;
    bool UserForWorkflow = false;  // XnUSER4WORKFLOW.DAT in the central folder
};

// The program's one instance; every flag false and every text empty until loaded.
ServerSettingsRec& gudtServerSettings();
void resetServerSettings();

// Reads every row of SERVERSETTINGS into the record (with several rows the last row's values
// win, field by field) and sets UserForWorkflow from the central folder. A column the table
// lacks leaves its field as it was, silently. A column without a value where a flag or a text is
// needed, or a NamedPlots that is no Boolean, shows "Error Loading Server Settings" with the
// description and number and leaves that field as it was. PartsEnabled is read only for the
// edition XNPRO and is false for every other. A table that cannot be read is reported once and
// reading stops; a missing table (number 3078) ends the program after the box.
void LoadServerSettings(ServerSettingsRec& settings);

// fnToBoolean, the one reader of stored and written Booleans, is in texthelpers.h.

}  // namespace tavro
