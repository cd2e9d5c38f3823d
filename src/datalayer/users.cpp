/*
 * Loads one user's row from the register into a single shared set of values, widens it with the
 * rights of the user's groups, and answers smaller lookups of memberships, user types and mail
 * settings. A load clears the shared values, copies the row into a reader, lets the reader convert
 * it column by column, and then merges the groups, so the user's own row has to be in place before
 * the merge. The rights table drives both the load and the merge. Mail lookups leave the shared
 * user alone and fall back on an installed resolver when the register has no match.
 */
#include "datalayer/users.h"

#include "datalayer/connections.h"
#include "datalayer/names.h"
#include "datalayer/schemaupkeep.h"
#include "datalayer/syshelpers.h"
#include "datalayer/texthelpers.h"
#include "platform/db.h"
#include "platform/notifier.h"

#include <QSqlRecord>

#include <limits>
#include <optional>

namespace tavro {

using platform::DbConnection;
using platform::Query;

namespace {

const QString kNamesTbl = QStringLiteral("NAMESTBL");
const QString kGroupTable = QStringLiteral("GROUPTABLE");

// The single instance behind currentUser(). LoadUserDetails and LoadGroupRights write straight
// into it, so a reference a caller holds sees each step of a load.
CurrentUserValues g_user;
AddressResolver g_resolver;

void warnUsers(const QString& text)
{
    platform::msgBox(text, platform::MsgButtons::Ok, platform::MsgIcon::Exclamation, QStringLiteral("Warning !!!"));
}

// The columns an older register lacks, made sure of (in this order) when a read meets one
// missing. The last one belongs to the workflow entries.
void ensureNewerColumns(const QString& namesTable)
{
    const QString main = QStringLiteral("MAIN");
    const QString zeroLength = QStringLiteral("Jet OLEDB:Allow Zero Length");
    // Column upkeep: whether a column was there does not matter; a failed add is shown there, and
    // a value of a column still missing stays as it was (the next read repairs again).
    (void)fnDoesFieldExist(main, namesTable, QStringLiteral("REDLINECOLOUR"), QStringLiteral("LONG"), 0, true, 3);
    (void)fnDoesFieldExist(main, namesTable, QStringLiteral("REDLINEWIDTH"), QStringLiteral("INTEGER"), 0, true, 3);
    (void)fnDoesFieldExist(main, namesTable, QStringLiteral("REDLINELAYER"), QStringLiteral("INTEGER"), 0, true, 3);
    (void)fnDoesFieldExist(main, namesTable, QStringLiteral("EMAILPROFILE"), QStringLiteral("STRING"), 30, true, 3);
    // The property belongs to an existing column, so this has to follow the call that adds
    // EMAILPROFILE. Without it a Jet text column can refuse an empty string.
    fnSetFieldProperty(main, namesTable, QStringLiteral("EMAILPROFILE"), zeroLength, true);
    // Column upkeep as above.
    (void)fnDoesFieldExist(main, namesTable, QStringLiteral("ENABLEREFERENCES"), QStringLiteral("BOOLEAN"), 0, true, 1);
    (void)fnDoesFieldExist(main, QStringLiteral("WORKFLOWENTRIES"), QStringLiteral("COMMENT"), QStringLiteral("STRING"),
                           255, true, 3);
    fnSetFieldProperty(main, QStringLiteral("WORKFLOWENTRIES"), QStringLiteral("COMMENT"), zeroLength, true);
}

// Reads the columns of the current row by name, from a copy of the row taken first, so that the
// column upkeep (which changes the table under the open statement) can't disturb the values. A
// missing column runs the upkeep (once per row: it adds every newer column at once) and leaves its
// value as it was.
class RowReader {
public:
    // The record carries values only while the statement stands on a row, so q.next() must have
    // succeeded before a reader is built. Afterwards the reader no longer needs the statement.
    RowReader(Query& q, QString namesTable) : m_record(q.raw().record()), m_table(std::move(namesTable)) {}

    // An empty optional means the column does not exist, while a Null in an existing column comes
    // back as a null QVariant. The readers below rely on that difference. Column names match
    // without regard to case.
    std::optional<QVariant> value(const char* column)
    {
        const int index = m_record.indexOf(QLatin1String(column));
        if (index < 0) {
            if (!m_repaired) {
                // Set before the upkeep runs, so that a row lacking several columns, or an upkeep
                // that fails, does not start it again. The copied record does not gain the new
                // columns, so each missing one still yields nothing for this row.
                m_repaired = true;
                ensureNewerColumns(m_table);
            }
            return std::nullopt;
        }
        return m_record.value(index);
    }
    // Trimmed of blanks; a Null reads as empty.
    void trimmed(const char* column, QString& out)
    {
        if (const auto v = value(column))
            out = fnTrimNoNull(*v);
    }
    // As stored; a Null keeps the value.
    void stored(const char* column, QString& out)
    {
        if (const auto v = value(column); v && !v->isNull())
            out = v->toString();
    }
    // A value that fnToBoolean can't turn into a yes or no leaves the flag alone. After the
    // clearing in LoadUserDetails that means the right stays off.
    void flag(const char* column, bool& out)
    {
        if (const auto v = value(column)) {
            if (const auto b = fnToBoolean(*v))
                out = *b;
        }
    }
    // Null, text that is no number and values outside the target type all leave the field as it
    // was; the rest is rounded, so 2.6 becomes 3.
    template <typename Int> void number(const char* column, Int& out)
    {
        const auto v = value(column);
        if (!v || v->isNull())
            return;
        bool ok = false;
        const double d = v->toDouble(&ok);
        // The range is tested on the double because casting a value that does not fit would give a
        // wrong number. For the qint16 layer 40000 exceeds 32767 and is ignored. Both limits are
        // whole numbers, so rounding a value between them can't leave the range.
        if (ok && d >= std::numeric_limits<Int>::min() && d <= std::numeric_limits<Int>::max())
            out = static_cast<Int>(qRound64(d));
    }

private:
    QSqlRecord m_record;
    QString m_table;
    bool m_repaired = false;
};

// Fills the fields in place and reports nothing: a column that is missing or unusable keeps what u
// held before. The caller therefore passes values that were just cleared.
void readUserRow(RowReader& row, CurrentUserValues& u)
{
    row.trimmed("Password", u.gstrUserPassword);
    row.stored("UserType", u.gstrUserType);
    row.trimmed("EmailAddress", u.gstrUserEmailAddress);
    row.trimmed("EmailPassword", u.gstrUserEmailPassword);
    row.stored("MailType", u.gstrUserMailType);
    // Each entry pairs a column with a pointer to a member, so u.*right.flag is the matching bool
    // inside u. A right added to the table is read here without further change.
    for (const UserRight& right : userRights())
        row.flag(right.column, u.*right.flag);
    row.stored("Interface", u.gstrUserInterface);
    row.stored("InterfaceStyle", u.gstrUserInterfaceStyle);
    row.trimmed("Full Name", u.FullName);
    QString ext;
    row.trimmed("RedlineExt", ext);
    // One leading dot is dropped, so ".abc" and "abc" both give "abc", while "..abc" keeps its
    // second dot.
    u.gstrRedlineExt = ext.startsWith(QLatin1Char('.')) ? ext.mid(1) : ext;
    row.trimmed("Preferences", u.gstrUserPreferences);
    row.number("REDLINECOLOUR", u.glngRedlineColour);
    row.number("REDLINEWIDTH", u.glngRedlineWidth);
    row.number("REDLINELAYER", u.gintRedlineLayer);
    row.stored("EMAILPROFILE", u.gstrUserEmailProfile);
    row.flag("ENABLEREFERENCES", u.gblnEnableReferences);
}

// Runs the statement for the rows of NAMESTBL whose Name is the name.
[[nodiscard]] bool selectByName(Query& q, const DbTableAccess& names, const QString& columns, const QString& name)
{
    const DbConnection& cn = names.connection();
    // Only the name is bound. The column list goes into the SQL text as given, so callers pass "*"
    // or a name already quoted. The three-argument arg() fills all places in one pass, so a
    // percent sign within one part is not taken for a placeholder.
    return q
        .exec(QStringLiteral("SELECT %1 FROM %2 WHERE %3")
                  .arg(columns, names.quotedTable(), cn.textEquals(QStringLiteral("Name"))),
              {name})
        .ok();
}

// The trimmed text of a column, Null reading as empty.
QString trimmedValue(const Query& q, const QString& column) { return fnTrimNoNull(q.value(column)); }

// The names of one column of GROUPTABLE for the rows whose key column is the key, ordered by
// the named column, after an empty element 0.
[[nodiscard]] bool readGroupColumn(const QString& keyColumn, const QString& key, const QString& wanted, bool skipBlank,
                                   QStringList& out)
{
    // Set before anything can fail, so the caller's old list is gone and element 0 exists even
    // when the result is false.
    out = QStringList{QString()};
    DbTableAccess groups(kHalDb, kGroupTable);
    if (!groups.ok())
        return false;
    const DbConnection& cn = groups.connection();
    const QString wantedColumn = cn.quoteName(wanted);
    Query q(cn);
    // The wanted column is both selected and sorted by, through the repeated %1. The database
    // sorts the stored text; trimming comes afterwards and does not reorder the list.
    if (!q.exec(QStringLiteral("SELECT %1 FROM %2 WHERE %3 ORDER BY %1")
                    .arg(wantedColumn, groups.quotedTable(), cn.textEquals(keyColumn)),
                {key}))
        return false;
    while (q.next()) {
        const QString value = fnTrimNoNull(q.value(0));
        // With stored values of blank, "A" and "B", skipping gives {"", "A", "B"}; without it the
        // blank row stays and the list is {"", "", "A", "B"}.
        if (!skipBlank || !value.isEmpty())
            out << value;
    }
    return true;
}

}  // namespace

CurrentUserValues& currentUser() { return g_user; }
void resetCurrentUser() { g_user = CurrentUserValues{}; }

const QList<UserRight>& userRights()
{
    // Built once, on the first call. The column text must match the register's column name, since
    // a misspelt one reads as missing and would set off the column upkeep in the row reader.
    static const QList<UserRight> rights = {
        {"SecDel", &CurrentUserValues::gblnSecDel},
        {"SecViewDoc", &CurrentUserValues::gblnSecViewDoc},
        {"SecEditDoc", &CurrentUserValues::gblnSecEditDoc},
        {"SecCreateDoc", &CurrentUserValues::gblnSecCreateDoc},
        {"SecViewPart", &CurrentUserValues::gblnSecViewPart},
        {"SecEditPart", &CurrentUserValues::gblnSecEditPart},
        {"SecCreatePart", &CurrentUserValues::gblnSecCreatePart},
        {"SecRelease", &CurrentUserValues::gblnSecRelease},
        {"SecCheck", &CurrentUserValues::gblnSecCheck},
        {"SecIssue", &CurrentUserValues::gblnSecIssue},
        {"SecViewPartL", &CurrentUserValues::gblnSecViewPartL},
        {"SecEditPartL", &CurrentUserValues::gblnSecEditPartL},
        {"SecAssy", &CurrentUserValues::gblnSecAssy},
        {"SecGenRep", &CurrentUserValues::gblnSecGenRep},
        {"SecEditRep", &CurrentUserValues::gblnSecEditRep},
        {"SecSuper", &CurrentUserValues::gblnSecSuper},
        {"SecEditDB", &CurrentUserValues::gblnSecEditDB},
        {"SecViewHist", &CurrentUserValues::gblnSecViewHist},
        {"SecViewDist", &CurrentUserValues::gblnSecViewDist},
        {"SecApprove", &CurrentUserValues::gblnSecApprove},
        {"SecUser1", &CurrentUserValues::gblnSecUser1},
        {"SecUser2", &CurrentUserValues::gblnSecUser2},
        {"SecUser3", &CurrentUserValues::gblnSecUser3},
        {"SecUser4", &CurrentUserValues::gblnSecUser4},
        {"SecUser5", &CurrentUserValues::gblnSecUser5},
        {"SecUser6", &CurrentUserValues::gblnSecUser6},
        {"SecUser7", &CurrentUserValues::gblnSecUser7},
        {"SecTiming", &CurrentUserValues::gblnSecTiming},
        {"SecIssuedDocOnly", &CurrentUserValues::gblnSecIssuedDocOnly},
        {"SecCreateMarkup", &CurrentUserValues::gblnSecCreateMarkup},
        {"SecViewMarkup", &CurrentUserValues::gblnSecViewMarkup},
    };
    return rights;
}

[[nodiscard]] bool LoadUserDetails(const QVariant& userName)
{
    // A null or empty name returns before the clearing below, so the current values survive. A
    // name made of blanks is not empty and does go through a full load.
    const QString name = userName.isNull() ? QString() : userName.toString();
    if (name.isEmpty())
        return false;

    // Nothing of an earlier load may survive into this one: a user whose row is missing or
    // can't be read ends with no rights at all, never with someone else's.
    const QString loggedInAs = g_user.gstrUserName;
    // The login's name is saved above and put back below because this assignment wipes every
    // field.
    g_user = CurrentUserValues{};
    g_user.gstrUserName = loggedInAs;

    bool read = false;
    // Tells a name without a row, which gets a box, from a table that can't be opened or queried,
    // which does not. In both cases read stays false and no groups are merged.
    bool missing = false;
    {
        // The inner block destroys the statement and the table access before the warning box waits
        // for the operator and before LoadGroupRights opens the table again.
        DbTableAccess names(kHalDb, kNamesTbl);
        if (names.ok()) {
            Query q(names.connection());
            if (!selectByName(q, names, QStringLiteral("*"), name)) {
                // Without this line a login that fails here would give no reason anywhere.
                platform::logLine(QStringLiteral("LoadUserDetails:") + q.error().text, true);
            } else if (q.next()) {
                // The order matters here: the reader copies the row, finish() then releases the
                // statement, and only after that may reading run the upkeep that alters the table.
                RowReader row(q, names.table());
                q.raw().finish();
                readUserRow(row, g_user);
                read = true;
            } else {
                missing = true;
            }
        }
    }
    if (missing)
        warnUsers(QStringLiteral("Username Not Found"));
    if (!read)
        return false;

    // The profile is read untrimmed, so the default applies to a missing, Null or empty value but
    // not to one holding blanks.
    if (g_user.gstrUserEmailProfile.isEmpty())
        g_user.gstrUserEmailProfile = fnReturnDefaultProfile();
    // Comes last because the merge looks at what the user's own row left false or empty.
    LoadGroupRights(name);
    return true;
}

// Adds to whatever g_user holds and clears nothing, so the name must be that of the user already
// loaded there. It can be run again without harm to rights already set.
void LoadGroupRights(const QString& userName)
{
    if (userName.isEmpty())
        return;
    QStringList groups;
    if (!GetMemberGroups(userName, groups))
        return;
    DbTableAccess names(kHalDb, kNamesTbl);
    if (!names.ok())
        return;
    // Starts at 1 because element 0 is the empty placeholder. Each group gets its own statement,
    // and one that fails skips just that group.
    for (qsizetype i = 1; i < groups.size(); ++i) {
        Query q(names.connection());
        if (!selectByName(q, names, QStringLiteral("*"), groups.at(i)))
            continue;
        if (!q.next()) {
            warnUsers(QStringLiteral("UserName Not Found in group"));
            continue;
        }
        const QSqlRecord record = q.raw().record();
        for (const UserRight& right : userRights()) {
            // A right already held is passed over, so a group can't take it away. If the user has
            // SecDel but not SecEditDoc and the group has the reverse, the user ends with both.
            bool& flag = g_user.*right.flag;
            if (flag)
                continue;
            const int index = record.indexOf(QLatin1String(right.column));
            // A column missing from the group's row is skipped without column upkeep, as this loop
            // reads the live statement and not a RowReader copy.
            if (index < 0)
                continue;
            if (const auto b = fnToBoolean(q.value(index)))
                flag = *b;
        }
        // Tested again for each group: one with blank preferences leaves the field empty for the
        // next, and the first with text ends the search. The column is checked for first because
        // it may be absent from the row.
        if (fnTrimNoNull(g_user.gstrUserPreferences).isEmpty() && record.indexOf(QStringLiteral("Preferences")) >= 0)
            g_user.gstrUserPreferences = trimmedValue(q, QStringLiteral("Preferences"));
    }
}

[[nodiscard]] bool GetMemberGroups(const QString& memberName, QStringList& groups)
{
    // Blank group names are kept, unlike the blank members in GetGroupMembers, so the list has one
    // element for each membership row after the placeholder.
    return readGroupColumn(QStringLiteral("GroupMember"), memberName, QStringLiteral("GroupName"), false, groups);
}

[[nodiscard]] bool GetGroupMembers(const QString& groupName, QStringList& members)
{
    return readGroupColumn(QStringLiteral("GroupName"), groupName, QStringLiteral("GroupMember"), true, members);
}

[[nodiscard]] bool GetUserType(const QString& name, QString& userType)
{
    // Cleared first so that a failed lookup can't leave the caller with the type of an earlier
    // name.
    userType.clear();
    DbTableAccess names(kHalDb, kNamesTbl);
    if (!names.ok())
        return false;
    const DbConnection& cn = names.connection();
    Query q(cn);
    if (!selectByName(q, names, cn.quoteName(QStringLiteral("USERTYPE")), name))
        return false;
    // No row and a Null type both end as an empty string with a true result; false is kept for a
    // failed open or query.
    if (q.next() && !q.value(0).isNull())
        userType = q.value(0).toString();
    return true;
}

void setAddressResolver(AddressResolver resolver) { g_resolver = std::move(resolver); }

// The name and the address are inputs as well as outputs, so callers must pass variables they can
// afford to have overwritten.
void GetEmailProps(QString& name, QString& mailType, QString& mailAddress, QString& preferences,
                   const QString& profileName, const QString& profilePassword)
{
    const auto fail = [](const QString& description) {
        platform::msgBox(QStringLiteral("errGetEmailProps:") + description);
    };
    // Nothing to look for: an empty address would match every user who has none.
    if (name.isEmpty() && mailAddress.trimmed().isEmpty()) {
        mailType.clear();
        preferences.clear();
        return;
    }
    {
        DbTableAccess names(kHalDb, kNamesTbl);
        if (!names.ok()) {
            fail(lastOpenFailure().isEmpty() ? QStringLiteral("The register could not be opened") : lastOpenFailure());
            return;
        }
        const DbConnection& cn = names.connection();
        const QString columns =
            QStringList{cn.quoteName(QStringLiteral("Name")), cn.quoteName(QStringLiteral("Full Name")),
                        cn.quoteName(QStringLiteral("EmailAddress")), cn.quoteName(QStringLiteral("MailType")),
                        cn.quoteName(QStringLiteral("Preferences"))}
                .join(QStringLiteral(", "));
        Query q(cn);
        // The name wins when both are given, and the address then plays no part in the search.
        const bool byName = !name.isEmpty();
        const QString key = byName ? QStringLiteral("Name") : QStringLiteral("EmailAddress");
        if (!q.exec(QStringLiteral("SELECT %1 FROM %2 WHERE %3").arg(columns, names.quotedTable(), cn.textEquals(key)),
                    {byName ? name : mailAddress})) {
            fail(q.error().text);
            return;
        }
        if (q.next()) {
            // The register's own spelling replaces what the caller passed, and a blank stored
            // address replaces a given one.
            name = trimmedValue(q, QStringLiteral("Name"));
            mailType = trimmedValue(q, QStringLiteral("MailType"));
            mailAddress = trimmedValue(q, QStringLiteral("EmailAddress"));
            preferences = trimmedValue(q, QStringLiteral("Preferences"));
            return;
        }
        // With an address at hand the unmatched name is dropped and the address kept. With a name
        // alone, the name must stay, since it is what the resolver looks up.
        if (!mailAddress.isEmpty())
            name.clear();
        mailType.clear();
        preferences.clear();
    }
    // Runs after the block above has released the table. A lookup by name alone starts with an
    // empty address; if the resolver fills it the mail type becomes EMAIL, otherwise both stay
    // empty.
    if (g_resolver)
        g_resolver(name, mailAddress, profileName, profilePassword);
    if (!mailAddress.isEmpty())
        mailType = QStringLiteral("EMAIL");
}

}  // namespace tavro
