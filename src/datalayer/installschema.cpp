#include "datalayer/installschema.h"

#include "datalayer/connections.h"
#include "platform/notifier.h"

#include <utility>

namespace tavro {

using platform::ColumnDef;
using platform::ColumnType;
using platform::TableDef;

// The tables, declared with the short forms for columns.
namespace schema {
namespace {

// The register's document table: one column per field of the document record, in the
// record's order; the full file path is the record's own and has no column.
TableDef newMain()
{
    // Text sizes are our choice (the full width); NOTES holds long text. UI is numbered by
    // the database, so the column fill of a save leaves it alone.
    TableDef t{QStringLiteral("NEWMAIN"), {}};
    t.columns = {
        key(typed("UI", ColumnType::Counter)),
        text("USE"),
        text("DWGNO"),
        text("TITLE"),
        text("DRGNO"),
        text("FILEDESC"),
        text("EXT"),
        text("PARTNO"),
        text("ISSUE"),
        text("APP"),
        memo("NOTES"),
        int16("REV"),
        text("REVDESCRIPTION"),
        text("DRAWINGREGISTER"),
        text("SHEETNO"),
        dateTime("DATE"),
        dateTime("ISSDATE"),
        text("PROJECT"),
        text("DRAWNBY"),
        text("ISSUEBY"),
        text("CUSTOMER"),
        text("DRGTYPE"),
        text("DSIZE"),
        text("MOD1"),
        int16("NOSHEET"),
        text("APPROVED"),
        int16("IREV"),
        text("TMPOS"),
        flag("ARCHIVE"),
        text("SCALE"),
        text("LOCATION"),
        text("LOCATIONNOTE"),
        text("ONLINE"),
        text("DBSOURCE"),
        typed("TIMETAKEN", ColumnType::Double),
        text("SEEDFILE"),
        text("XNUSER1"),
        text("XNUSER2"),
        text("XNUSER3"),
        text("XNUSER4"),
        text("XNUSER5"),
        text("XNUSER6"),
        text("XNUSER7"),
        text("XNUSER8"),
        text("XNUSER9"),
        text("XNUSER10"),
        text("CHECKED"),
        text("VOLUME"),
        text("ACTIVEWFID"),
    };
    return t;
}

TableDef serverSettings()
{
    // Text sizes are our choice. NamedPlots holds the words True or False as text.
    return TableDef{QStringLiteral("SERVERSETTINGS"),
                    {
                        flag("RealNames"),
                        flag("WindowsLogin"),
                        flag("MapDwgToPartno"),
                        flag("MapShortDwgToPartno"),
                        flag("Developmentrevisions"),
                        flag("PartsEnabled"),
                        flag("ApprovalRequiresChange"),
                        flag("groupnopartprefix"),
                        flag("PartsFromReg"),
                        flag("Owners"),
                        flag("WORKFLOW"),
                        text("MailPrefix", 20),
                        text("ChangeReqPrefix", 20),
                        text("ChangeNotePrefix", 20),
                        text("TransPrefix", 20),
                        text("IssuePrefix", 20),
                        text("ScanPrefix", 20),
                        text("ChangeRequestWorkPath"),
                        flag("ProjectSecurity"),
                        flag("DocumentSecurity"),
                        text("InternalDocFormat", 10),
                        text("partslistsheet", 50),
                        text("distlistsheet", 50),
                        text("histlistsheet", 50),
                        text("inspsheet", 50),
                        text("revnotesheet", 50),
                        text("NamedPlots", 10),
                        text("TransMittalDoc"),
                        text("ChangeReqDoc"),
                        text("IssueNoteDoc"),
                        text("RevNoteDoc"),
                        flag("MultiEdit"),
                        flag("ViewWhileEdit"),
                        flag("ForceRefIssue"),
                        text("PrinterFont", 100),
                        text("PrinterFontSize", 10),
                    }};
}

TableDef namesTbl()
{
    // Users and groups, one row each. Text sizes are our choice, except EMAILPROFILE; the
    // redline numbers are 32-bit, as the column upkeep adds them.
    TableDef t{QStringLiteral("NAMESTBL"),
               {
                   key(text("Name")),
                   text("Password"),
                   text("UserType", 20),
                   text("EmailAddress"),
                   text("EmailPassword"),
                   text("MailType", 20),
               }};
    for (const char* right :
         {"SecDel",        "SecViewDoc", "SecEditDoc", "SecCreateDoc", "SecViewPart",      "SecEditPart",
          "SecCreatePart", "SecRelease", "SecCheck",   "SecIssue",     "SecViewPartL",     "SecEditPartL",
          "SecAssy",       "SecGenRep",  "SecEditRep", "SecSuper",     "SecEditDB",        "SecViewHist",
          "SecViewDist",   "SecApprove", "SecUser1",   "SecUser2",     "SecUser3",         "SecUser4",
          "SecUser5",      "SecUser6",   "SecUser7",   "SecTiming",    "SecIssuedDocOnly", "SecCreateMarkup",
          "SecViewMarkup"})
        t.columns << flag(right);
    t.columns << text("Interface", 50) << text("InterfaceStyle", 50) << text("Full Name") << text("RedlineExt", 10)
              << text("Preferences") << int32("REDLINECOLOUR") << int32("REDLINEWIDTH") << int32("REDLINELAYER")
              << text("EMAILPROFILE", 30) << flag("ENABLEREFERENCES");
    return t;
}

TableDef groupTable()
{
    // One row per membership; sizes are our choice, as wide as the names they hold.
    return TableDef{QStringLiteral("GROUPTABLE"), {text("GroupName"), text("GroupMember")}};
}

TableDef counterTbl()
{
    // The last number issued of each kind; 32-bit whole numbers are our choice.
    return TableDef{QStringLiteral("COUNTERTBL"),
                    {
                        int32("DNOCOUNT"),
                        int32("DnoScanCount"),
                        int32("ChangeReqCount"),
                        int32("ChangeCount"),
                        int32("InTransId"),
                        int32("TransCount"),
                        int32("MailCount"),
                        int32("IssueCount"),
                        int32("InTransCount"),
                        int32("TreeCount"),
                    }};
}

TableDef mailTbl()
{
    // Internal register messages. The subject is kept to 30 characters by its writer; the
    // other sizes are our choice, with the message and its attachment list as long text.
    return TableDef{QStringLiteral("MAILTBL"),
                    {
                        key(text("ID", 50)),
                        text("TO"),
                        text("cc"),
                        text("From"),
                        text("urgency", 50),
                        dateTime("TimeSent"),
                        text("subject", 30),
                        memo("Message"),
                        memo("Attachment"),
                        flag("Read"),
                        flag("Sent"),
                    }};
}

TableDef workflowEntries()
{
    // One row per state of a workflow run. Created whole here because the user loader's
    // column upkeep would otherwise create it with COMMENT alone. Sizes other than COMMENT
    // are our choice.
    return TableDef{QStringLiteral("WORKFLOWENTRIES"),
                    {
                        text("DocId", 100),
                        int16("Position"),
                        text("StateName"),
                        text("SignBy"),
                        dateTime("SignDate"),
                        text("Comment", 255),
                        text("Signed", 20),
                    }};
}

// --- workflows, history and distribution -----------------------------------------------------
// Names of workflows, paths, states and runs are ours at 100 characters; users and groups are
// as wide as NAMESTBL's names. A run's DOCUMENT holds a list of document keys and has no limit.

TableDef workflows()
{
    return TableDef{
        QStringLiteral("WORKFLOWS"),
        {key(text("NAME", 100)), text("Description"), text("Prepath", 100), text("Postpath", 100), text("Supervisor")}};
}

TableDef workflowPaths()
{
    // One row per state; a path may hold a state name twice, so no key.
    return TableDef{QStringLiteral("WORKFLOWPATHS"),
                    {text("NAME", 100), text("StateName", 100), int16("StatePos"), text("StateSignGroup"),
                     text("Notify"), flag("AutoUpstate"), int16("PROMPTDAYS"), int16("TIMESPANDAYS")}};
}

TableDef workflowDocs()
{
    // Waiting holds a name followed by one blank.
    return TableDef{QStringLiteral("WORKFLOWDOCS"),
                    {
                        key(text("DocId", 100)),
                        text("Workflow", 100),
                        text("WorkPath", 100),
                        text("Type", 10),
                        flag("Complete"),
                        flag("Rejected"),
                        text("Waiting"),
                        text("WorkflowState", 100),
                        text("ComApply"),
                        text("ComReject"),
                        memo("Document"),
                        text("RedlineDoc"),
                        dateTime("LastAction"),
                        text("SubMit"),
                        dateTime("DateSubMit"),
                        text("LinkDoc", 100),
                        flag("TavroEnabled"),
                        text("WORKPATHPOS", 120),
                    }};
}

// The tables whose rows name the workflow of a register, a customer and a document type.
TableDef workflowSource(const char* table, const char* keyColumn)
{
    return TableDef{QString::fromLatin1(table),
                    {key(text(keyColumn, 100)), text("Description"), text("Workflow", 100)}};
}

TableDef history()
{
    // Dates and identifiers are written as text.
    return TableDef{QStringLiteral("HISTORY"),
                    {text("Dwgno"), text("Sheetno", 50), text("Revfrom", 50), text("Revto", 50), text("revDate", 50),
                     text("Revby"), text("reason"), text("WfId", 100)}};
}

TableDef devHistory()
{
    return TableDef{QStringLiteral("DEVHISTORY"),
                    {text("DwgNo"), text("Sheetno", 50), text("Revfrom", 50), text("revDate", 50), text("revtime", 50),
                     text("Revby"), text("reason")}};
}

TableDef distribution()
{
    // ID is numbered by the database, so a new row never takes the number a caller looks up.
    return TableDef{QStringLiteral("DISTRIBUTION"),
                    {key(typed("ID", ColumnType::Counter)), text("Dwgno"), text("Sheetno", 50), text("Name"),
                     text("Date", 50), text("Comment"), flag("Returned"), flag("Actioned"), text("TransID", 100)}};
}

// The tables that every register holding documents keeps beside them.
QList<TableDef> documentSideTables()
{
    return {workflowDocs(), workflowEntries(), history(), devHistory(), distribution()};
}

TableDef dataSet2k()
{
    // As the data-set routines create it: twelve texts of the full width.
    TableDef t{QStringLiteral("DATASET2K"), {}};
    for (const char* name : {"NAME", "CENTRALPATH", "DATAPATH", "PRODUCTTYPE", "TEMP", "REMDRIVE", "DATABASE",
                             "PROVIDER", "SHOWERRORS", "WILDCARD", "NUMWILDCARD", "DATEFORMAT"})
        t.columns << text(name, kWideText);
    return t;
}

// --- folders, projects, applications and access rights -----------------------------------------

TableDef folderTbl()
{
    // One row per folder link. Document and sheet numbers and the project are as wide as the
    // document table's columns; the sources are logical register names.
    return TableDef{QStringLiteral("FOLDERTBL"),
                    {
                        text("Fdwgno"),
                        text("Fsheetno"),
                        text("Fproject"),
                        text("FDBSOURCE", 20),
                        text("cDwgNo"),
                        text("cSheetNo"),
                        text("cdbsource", 20),
                    }};
}

TableDef projectTbl()
{
    // The register's projects. Sizes are our choice; ENABLED holds "True"/"False" or a number.
    return TableDef{QStringLiteral("PROJECTBL"),
                    {
                        key(text("Project")),
                        text("Description"),
                        text("Path"),
                        text("CODE", 50),
                        text("REGISTER"),
                        text("CUSTOMER"),
                        text("DELIVERYDATE", 50),
                        text("WORKFLOW"),
                        text("ENABLED", 10),
                        text("MANAGER"),
                    }};
}

// The five rights of a security row, in their order.
QList<ColumnDef> rightColumns()
{
    return {flag("exist"), flag("View"), flag("Edit"), flag("issue"), flag("supervise")};
}

TableDef secProject()
{
    // Rights of a user, or of a group when TYPE is "G", on a project.
    TableDef t{QStringLiteral("SECPROJECT"), {text("PROJECT"), text("TYPE", 10), text("Name")}};
    t.columns << rightColumns();
    return t;
}

TableDef securityTbl()
{
    // Rights of a user, or of a group when TYPE is "G", on one document.
    TableDef t{QStringLiteral("SECURITYTBL"), {text("DWGNO"), text("SHEETNO"), text("TYPE", 10), text("Person")}};
    t.columns << rightColumns();
    return t;
}

TableDef appsTable()
{
    // The application that edits or views files of an extension (".XLS").
    return TableDef{QStringLiteral("AppsTable"), {text("EXT", 20), text("TYPE", 10), text("AppName")}};
}

// The tables of folders, projects and rights that each register database holds.
QList<TableDef> folderAndProjectTables(RegisterDb which)
{
    switch (which) {
    case RegisterDb::Main:
        return {folderTbl(), projectTbl(), secProject(), securityTbl()};
    case RegisterDb::Arch:
    case RegisterDb::Scan:
        return {folderTbl()};
    case RegisterDb::Desktop:
        return {appsTable()};
    case RegisterDb::Parts:
    case RegisterDb::Log:
        return {};
    }
    return {};
}

// The tables of the data layer and the register settings.
QList<TableDef> baseRegisterTables(RegisterDb which)
{
    switch (which) {
    case RegisterDb::Main:
        return QList<TableDef>{newMain(),
                               serverSettings(),
                               namesTbl(),
                               groupTable(),
                               counterTbl(),
                               mailTbl(),
                               workflows(),
                               workflowPaths(),
                               workflowSource("REGISTERS", "Register"),
                               workflowSource("CUSTOMERTBL", "Customer"),
                               workflowSource("DRGTYPETBL", "Drgtype")}
               + documentSideTables();
    case RegisterDb::Arch:
    case RegisterDb::Scan:
        return QList<TableDef>{newMain()} + documentSideTables();
    case RegisterDb::Parts:
    case RegisterDb::Log:
        return {};
    case RegisterDb::Desktop:
        return {dataSet2k()};
    }
    return {};
}

// --- parts lists, tree groups, parts, publishing tags and desktop selections -------------------
// Sizes are our choice: numbers and labels as wide as the document table's texts; PARTS keeps the
// widths of the part record it is written from.

TableDef treeGroup()
{
    // ID is ours: a row is moved and deleted by it, never a twin with the same values.
    return TableDef{QStringLiteral("TREEGROUP"),
                    {key(typed("ID", ColumnType::Counter)), text("Dwgno"), text("Sheetno"), text("Container")}};
}

TableDef partsListTbl()
{
    return TableDef{QStringLiteral("PARTSLISTBL"),
                    {key(typed("ID", ColumnType::Counter)), text("DwgNo"), text("Sheetno"), text("PartNo"),
                     int32("Quantity"), text("Dwlabel")}};
}

TableDef partsTbl()
{
    TableDef t{QStringLiteral("PARTS"),
               {text("PartNo", 25), text("DESC", 50), text("SupplierID", 10), text("Material", 25), text("Colour", 15),
                text("Unitcode", 50), text("Notes", 100), text("Group", 20)}};
    for (const char* user : {"User1", "User2", "User3", "User4", "User5", "User6", "User7", "User8", "User9", "User10"})
        t.columns << text(user, 50);
    return t;
}

TableDef groupTbl()
{
    return TableDef{QStringLiteral("GROUPTBL"), {text("GroupName", 20), text("GroupDesc"), text("Gpfix", 20)}};
}

TableDef publishTag()
{
    return TableDef{QStringLiteral("PublishTag"), {text("DWGNO"), text("SHEETNO"), text("DBSOURCE", 20)}};
}

TableDef deskSelection(const QString& name)
{
    return TableDef{name, {text("DWGNO"), text("SHEETNO"), flag("SELECTED")}};
}

QList<TableDef> partsAndListTables(RegisterDb which)
{
    switch (which) {
    case RegisterDb::Main:
        return {treeGroup(), publishTag()};
    case RegisterDb::Arch:
        return {treeGroup(), partsListTbl(), partsTbl()};
    case RegisterDb::Parts:
        return {partsListTbl(), partsTbl(), groupTbl()};
    case RegisterDb::Desktop:
        return {deskSelection(QStringLiteral("0DESKTABLE")), deskSelection(QStringLiteral("1DESKTABLE")),
                deskSelection(QStringLiteral("2DESKTABLE")), deskSelection(QStringLiteral("3DESKTABLE")),
                deskSelection(QStringLiteral("PARTSEARCH")), deskSelection(QStringLiteral("DESKMAINT"))};
    case RegisterDb::Scan:
    case RegisterDb::Log:
        return {};
    }
    return {};
}

}  // namespace
}  // namespace schema

QList<TableDef> registerSchema(RegisterDb which)
{
    return schema::baseRegisterTables(which) + schema::folderAndProjectTables(which)
           + schema::partsAndListTables(which);
}

Outcome<void> createTables(platform::DbConnection& db, const QList<TableDef>& tables,
                           const std::function<QString(const QString&)>& tableName)
{
    for (const TableDef& table : tables) {
        TableDef stored = table;
        if (tableName)
            stored.name = tableName(table.name);
        // Two workstations that start together may both find a table missing; the second
        // CREATE then fails on the table the first has made.
        if (const Outcome<void> made = db.createTable(stored); !made && !db.tableExists(stored.name)) {
            const QString why =
                QStringLiteral("createTables:Unable to create table %1 %2").arg(stored.name, made.error());
            platform::logLine(why, true);
            return Failure::of(Fault::Database, why);
        }
    }
    return {};
}

Outcome<void> createServerKindRegisters(platform::DbConnection& db)
{
    // Under the file kind every stored name is the plain one, and the registers' tables would
    // stand for each other.
    if (!isSqlKind())
        return Failure::of(Fault::Refused,
                           QStringLiteral("createServerKindRegisters:The installation is not of the server kind"));
    const std::pair<RegisterDb, const char*> registers[] = {{RegisterDb::Main, "MAIN"},
                                                            {RegisterDb::Arch, "ARCH"},
                                                            {RegisterDb::Scan, "SCAN"},
                                                            {RegisterDb::Parts, "PARTSDB"}};
    for (const auto& [which, logical] : registers) {
        const QString logicalName = QLatin1String(logical);
        const auto stored = [&logicalName](const QString& table) { return ReturnSQLTableName(logicalName, table); };
        if (Outcome<void> made = createTables(db, registerSchema(which), stored); !made)
            return made;
    }
    return {};
}

}  // namespace tavro

namespace tavro {

// --- register counters and users --------------------------------------------------------------

[[nodiscard]] bool seedRegisterDefaults(platform::DbConnection& db,
                                        const std::function<QString(const QString&)>& tableName)
{
    const TableDef counters = schema::counterTbl();
    const QString stored = tableName ? tableName(counters.name) : counters.name;
    const auto fail = [&](const QString& description) {
        platform::logLine(QStringLiteral("seedRegisterDefaults:Unable to seed table %1 %2").arg(stored, description),
                          true);
        return false;
    };
    platform::Query count(db);
    if (!count.exec(QStringLiteral("SELECT COUNT(*) FROM %1").arg(db.quoteName(stored))) || !count.next())
        return fail(count.error().text);
    if (count.value(0).toLongLong() > 0)
        return true;
    QStringList columns;
    QStringList zeros;
    for (const platform::ColumnDef& column : counters.columns) {
        columns << db.quoteName(column.name);
        zeros << QStringLiteral("0");
    }
    if (!db.exec(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                     .arg(db.quoteName(stored), columns.join(QStringLiteral(", ")), zeros.join(QStringLiteral(", ")))))
        return fail(db.lastError().text);
    return true;
}

}  // namespace tavro
