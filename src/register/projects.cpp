/*
 * Looks up projects, file applications and user rights with bound queries on the main and desktop
 * databases. Both rights functions collect their answer through rightsFromRows, which keeps "no
 * rows at all" apart from "rows, but none for this user". GetDocumentRights starts from the
 * project rights and lets document rows replace them. Group rows are checked against the list held
 * by userGroups(), which is shared by the whole program and must be filled before rights are asked
 * for.
 */
#include "register/projects.h"

#include "datalayer/connections.h"
#include "datalayer/names.h"
#include "datalayer/serversettings.h"
#include "datalayer/texthelpers.h"
#include "platform/notifier.h"
#include "register/registernames.h"

namespace tavro {

namespace {

void projectFailure(const QString& description)
{
    platform::msgBox(QStringLiteral("GetProjectInfo:") + description, platform::MsgButtons::Ok,
                     platform::MsgIcon::Exclamation);
}

// An empty result has two meanings, so failed tells a query error apart from an extension without
// a row. It is only ever set to true, so the caller has to start it as false.
QString appOfType(platform::DbConnection& db, const QString& extension, const char* type, bool& failed)
{
    platform::Query q(db);
    if (!q.exec(QStringLiteral("SELECT %1 FROM %2 WHERE %3 AND %4")
                    .arg(db.quoteName(QStringLiteral("AppName")), db.quoteName(QStringLiteral("AppsTable")),
                         db.textEquals(QStringLiteral("EXT")), db.textEquals(QStringLiteral("TYPE"))),
                {extension, QString::fromLatin1(type)})) {
        platform::logLine(QStringLiteral("fnGetAppForExt:") + q.error().text, true);
        failed = true;
        return {};
    }
    return q.next() ? fnTrimNoNull(q.value(0)) : QString();
}

// Grants what the rows of the security table give the user: "whoColumn" names a user, or a
// group when TYPE is exactly "G". Nothing when there are no rows; false on a failed read.
[[nodiscard]] bool rightsFromRows(const QString& table, const QString& whoColumn, const QStringList& keyColumns,
                                  const QVariantList& keys, const QString& userName, std::optional<DocRights>& granted)
{
    DbTableAccess access(QStringLiteral("MAIN"), table);
    if (!access.ok())
        return false;
    platform::DbConnection& db = access.connection();
    // Each key column gives one placeholder, so keys must hold the values in the same order as
    // keyColumns.
    QStringList conditions;
    for (const QString& c : keyColumns)
        conditions << db.textEquals(c);
    platform::Query q(db);
    if (!q.exec(QStringLiteral("SELECT * FROM %1 WHERE %2 ORDER BY %3")
                    .arg(access.quotedTable(), conditions.join(QStringLiteral(" AND ")),
                         db.quoteName(QStringLiteral("TYPE"))),
                keys)) {
        platform::logLine(table + QLatin1Char(':') + q.error().text, true);
        return false;
    }
    granted.reset();
    while (q.next()) {
        // Set by the first row, before asking whom it names. If the only row names another user,
        // the result is a DocRights with all five false, not an empty optional, and
        // GetProjectRights then grants nothing instead of everything.
        if (!granted)
            granted = DocRights{};
        const QString who = fnTrimNoNull(q.value(whoColumn));
        const bool applies =
            q.value(QStringLiteral("TYPE")).toString() == QLatin1String("G") ? fnInUserGroups(who) : who == userName;
        if (!applies)
            continue;
        const auto flag = [&q](const char* column) {
            return platform::DbConnection::fromDbBool(q.value(QString::fromLatin1(column)));
        };
        // Rights add up over the rows that apply: a user row with View and a group row with Edit
        // give both. A false flag in one row can't take back what another granted.
        granted->exist |= flag("exist");
        granted->view |= flag("View");
        granted->edit |= flag("Edit");
        granted->issue |= flag("issue");
        granted->supervise |= flag("supervise");
    }
    return true;
}

}  // namespace

Outcome<std::optional<ProjectInfo>> GetProjectInfo(const QString& project)
{
    // Shows the warning and builds the Failure from the same text, so each error exit below does
    // both.
    const auto failed = [](const QString& description) {
        projectFailure(description);
        return Failure::of(Fault::Database, QStringLiteral("GetProjectInfo:") + description);
    };
    const std::optional<ProjectInfo> none;
    DbTableAccess access(QStringLiteral("MAIN"), QStringLiteral("PROJECTBL"));
    if (!access.ok())
        return failed(fnAccessFailure(access));
    platform::DbConnection& db = access.connection();
    platform::Query q(db);
    if (!q.exec(QStringLiteral("SELECT * FROM %1 WHERE %2")
                    .arg(access.quotedTable(), db.textEquals(QStringLiteral("Project"))),
                {project}))
        return failed(q.error().text);
    if (!q.next())
        return none;
    // Reads from the row the query stands on, so it may be used only after q.next() has succeeded.
    const auto text = [&q](const char* column) { return fnTrimNoNull(q.value(QString::fromLatin1(column))); };
    const std::optional<bool> enabled = fnToBoolean(text("ENABLED"));
    // Tested before the record is filled, so no half-read project gets out. The Outcome is a
    // success holding no project, which callers can't tell from a missing row.
    if (!enabled) {
        projectFailure(kTypeMismatchText);
        return none;
    }
    ProjectInfo info;
    info.description = text("Description");
    info.path = text("Path");
    info.code = text("CODE");
    info.registerName = text("REGISTER");
    info.customer = text("CUSTOMER");
    info.deliveryDate = text("DELIVERYDATE");
    info.workflow = text("WORKFLOW");
    info.enabled = *enabled;
    info.manager = text("MANAGER");
    return std::optional<ProjectInfo>(std::move(info));
}

QString fnGetAppForExt(const QString& extension)
{
    if (!OpenDesktopDB()) {
        platform::logLine(QStringLiteral("fnGetAppForExt:") + lastOpenFailure(), true);
        return {};
    }
    platform::DbConnection& db = connectionOf(Conn::Desktop);
    bool failed = false;
    QString app = appOfType(db, extension, "EDIT", failed);
    // VIEW is tried only when EDIT had no application. After a failed query it is skipped, so the
    // same error isn't logged twice.
    if (app.isEmpty() && !failed)
        app = appOfType(db, extension, "VIEW", failed);
    return app;
}

CurrentUserGroups& userGroups()
{
    // One list for the whole process, created at the first call. The reference lets callers change
    // it in place, and resetUserGroups assigns a fresh value to the same object, so references
    // held elsewhere stay valid.
    static CurrentUserGroups groups;
    return groups;
}

void resetUserGroups() { userGroups() = CurrentUserGroups{}; }

[[nodiscard]] bool fnInUserGroups(const QString& group)
{
    const QString wanted = group.toUpper();
    for (const QString& g : userGroups().gastrUserGroups) {
        if (g.toUpper() == wanted)
            return true;
    }
    return false;
}

[[nodiscard]] bool GetProjectRights(const QString& project, const QString& userName, DocRights& rights)
{
    std::optional<DocRights> granted;
    if (!rightsFromRows(QStringLiteral("SECPROJECT"), QStringLiteral("Name"), {QStringLiteral("PROJECT")}, {project},
                        userName, granted)) {
        rights = DocRights{};
        return false;
    }
    rights = granted.value_or(DocRights::all());
    return true;
}

[[nodiscard]] bool GetDocumentRights(const QString& dwgNo, const QString& sheetNo, const QString& project,
                                     const DocumentRec& doc, const QString& userName, DocRights& rights)
{
    QString dwg = dwgNo;
    QString sheet = sheetNo;
    QString proj = project;
    // A blank number replaces all three keys together, even when the caller gave a sheet or
    // project, so they always belong to one document.
    if (fnTrimNoNull(dwg).isEmpty()) {
        dwg = fnTrimNoNull(doc.DWGNO);
        sheet = fnTrimNoNull(doc.SHEETNO);
        proj = fnTrimNoNull(doc.PROJECT);
    }
    const ServerSettingsRec& settings = gudtServerSettings();
    // When this fails, GetProjectRights has already cleared the rights, so nothing is left
    // granted.
    if (settings.ProjectSecurity && !GetProjectRights(proj, userName, rights))
        return false;
    if (!settings.DocumentSecurity) {
        if (!settings.ProjectSecurity)
            rights = DocRights::all();
        return true;
    }
    // Comes after the project check, so it overrides limited project rights, but it is reached
    // only while DocumentSecurity is on.
    if (userName == QLatin1String("MANAGER")) {
        rights = DocRights::all();
        return true;
    }
    std::optional<DocRights> granted;
    if (!rightsFromRows(QStringLiteral("SECURITYTBL"), QStringLiteral("Person"),
                        {QStringLiteral("DWGNO"), QStringLiteral("SHEETNO")}, {dwg, sheet}, userName, granted)) {
        rights = DocRights{};
        return false;
    }
    // Document rows replace the project rights and don't add to them: with Edit from the project
    // and only View from the document, the user can view but not edit. Without rows and with
    // ProjectSecurity off, rights keeps the value the caller passed in, so it must be set before
    // the call.
    if (granted)
        rights = *granted;
    return true;
}

}  // namespace tavro
