/*
 * Finds submissions by their portal reference and register documents by their submission number.
 * FindSubIDfromGUID tries the whole reference and then, if the setting allows it, its tail;
 * DoesSubmissionExist compares the whole reference only. FindXnEntry is fnLookUpXnEntry with
 * failures turned into an empty key. Database failures are written to the log here, so a caller
 * need not log them again.
 */
#include "submission/lookups.h"

#include "datalayer/connections.h"
#include "datalayer/names.h"
#include "datalayer/texthelpers.h"
#include "platform/outcome.h"
#include "platform/settingsfile.h"
#include "store/generalsettings.h"
#include "store/logtable.h"
#include "store/statuslog.h"
#include "store/templates.h"

#include <QStringList>

namespace tavro {

using platform::DbConnection;
using platform::Query;

QString fnTableNotReached(const DbTableAccess& table)
{
    return QStringLiteral("The table %1 could not be reached").arg(table.table());
}

// Adds one condition and its value together. The values are bound in the order of the conditions,
// so the two lists must grow in step.
void TextConditions::equals(const DbConnection& db, const QString& column, const QString& value)
{
    sql << db.textEquals(column);
    values << value;
}

QString TextConditions::where() const { return sql.join(QLatin1String(" AND ")); }

namespace {

const QString kSubmissionLog = QStringLiteral("SUBMISSIONLOG");

// The one submission the rows name, or empty (nothing, or more than one: logged, as such a
// package must not reach another application).
Outcome<QString> oneSubmission(Query& q, const QString& portalRef)
{
    QString found;
    QStringList distinct;
    // Several rows may name the same submission: numbers that differ only in case count once, and
    // the last row's spelling is returned. An empty number counts as a distinct one, so an empty
    // and a filled number together are refused.
    while (q.next()) {
        found = fnTrimNoNull(q.value(0));
        if (!distinct.contains(found, Qt::CaseInsensitive))
            distinct << found;
    }
    if (distinct.size() > 1)
        return Failure::of(Fault::Refused, QStringLiteral("The reference %1 matches the submissions %2; none was taken")
                                               .arg(portalRef, distinct.join(QLatin1String(", "))));
    return found;
}

}  // namespace

Outcome<bool> fnMatchReferenceTail()
{
    return platform::SettingsFile::flag(QStringLiteral("Software/Tavro/Intake/MatchReferenceTail"), true);
}

Outcome<std::optional<QString>> FindSubIDfromGUID(const QString& portalRef)
{
    const std::optional<QString> none;
    // The returned failure carries the routine's name in front of the description; the log entry
    // gets the name as a separate argument.
    const auto failed = [](const QString& description) {
        logRoutineError(QStringLiteral("FindSubIDfromGUID"), description);
        return Failure::of(Fault::Database, QStringLiteral("FindSubIDfromGUID:") + description);
    };
    // The matches name more than one submission: logged, and none is taken.
    const auto oneOf = [&none](const Outcome<QString>& found) -> std::optional<QString> {
        if (!found) {
            logRoutineError(QStringLiteral("FindSubIDfromGUID"), found.error());
            return none;
        }
        return found->isEmpty() ? none : std::optional<QString>(*found);
    };
    // Stops a blank reference before it can match rows whose own reference is blank.
    if (portalRef.trimmed().isEmpty())
        return none;
    DbTableAccess log(kServerDb, kSubmissionLog);
    if (!log.ok())
        return failed(fnTableNotReached(log));
    const DbConnection& db = log.connection();
    // The whole reference first: a package of {COL-0001} belongs to {COL-0001} even where
    // another reference holds the same tail.
    Query exact(db);
    if (!exact.exec(
            QStringLiteral("SELECT %1 FROM %2 WHERE %3")
                .arg(db.quoteName(QStringLiteral("SUBID")), log.quotedTable(), db.textEquals(QStringLiteral("KVNREF"))),
            {portalRef}))
        return failed(exact.error().text);
    // Three results are possible: several submissions, which ends the search without a match; one
    // submission, which is taken; or an empty text, which alone can lead on to the tail search.
    const Outcome<QString> exactly = oneSubmission(exact, portalRef);
    // A word the start-up refuses never matches by the tail.
    if (!exactly || !exactly->isEmpty() || !fnMatchReferenceTail().valueOr(false))
        return oneOf(exactly);

    // The reference less its first four characters, anywhere in a stored one.
    const QString search = portalRef.mid(4);
    // "{COL-0001}" leaves "-0001}". A reference of four characters or fewer leaves nothing, and
    // its pattern would be two wildcards that match any stored reference.
    if (search.isEmpty())
        return none;
    Query q(db);
    // Escaping makes a "%" or "_" in the reference stand for itself; the outer signs are the only
    // wildcards, as in "%-0001}%".
    const QString pattern = QLatin1Char('%') + DbConnection::escapeLike(search) + QLatin1Char('%');
    if (!q.exec(
            QStringLiteral("SELECT %1 FROM %2 WHERE %3")
                .arg(db.quoteName(QStringLiteral("SUBID")), log.quotedTable(), db.textLike(QStringLiteral("KVNREF"))),
            {pattern}))
        return failed(q.error().text);
    // The rule of a single submission holds here too: if {COL-0001} and {NEW-0001} belong to
    // different submissions, a search for {ABC-0001} finds both and takes neither.
    const std::optional<QString> contained = oneOf(oneSubmission(q, portalRef));
    if (contained)
        subLogStatus(QStringLiteral("FindSubIDfromGUID: no submission has the reference %1 itself; submission %2 "
                                    "holds its tail %3 and was taken")
                         .arg(portalRef, *contained, search));
    return contained;
}

// Unknown keeps a failed read apart from No. As the tail is not tried, the answer can be No for a
// reference from which FindSubIDfromGUID still gets a submission.
SubmissionExists DoesSubmissionExist(const QString& portalRef)
{
    DbTableAccess log(kServerDb, kSubmissionLog);
    if (!log.ok()) {
        logRoutineError(QStringLiteral("DoesSubmissionExist"), fnTableNotReached(log));
        return SubmissionExists::Unknown;
    }
    const DbConnection& db = log.connection();
    Query q(db);
    if (!q.exec(QStringLiteral("SELECT %1, %2 FROM %3 WHERE %4")
                    .arg(db.quoteName(QStringLiteral("SUBID")), db.quoteName(QStringLiteral("KVNREF")),
                         log.quotedTable(), db.textEquals(QStringLiteral("KVNREF"))),
                {portalRef})) {
        logRoutineError(QStringLiteral("DoesSubmissionExist"), q.error().text);
        return SubmissionExists::Unknown;
    }
    if (!q.next())
        return SubmissionExists::No;
    // The first row settles the answer; its number is used for the status line only, and further
    // rows are not looked at.
    subLogStatus(portalRef + QStringLiteral(" exists as sub ") + q.value(0).toString());
    return SubmissionExists::Yes;
}

// A failed read and a missing entry look alike here. A caller that must tell them apart needs
// fnLookUpXnEntry.
RegisterDocKey FindXnEntry(const QString& subId, bool applicationForm)
{
    return fnLookUpXnEntry(subId, applicationForm).valueOr(RegisterDocKey{});
}

Outcome<RegisterDocKey> fnLookUpXnEntry(const QString& subId, bool applicationForm)
{
    const auto failed = [](const QString& description) {
        logRoutineError(QStringLiteral("FindXnEntry"), description);
        return Failure::of(Fault::Database, description);
    };
    RegisterDocKey result;
    const QString subIdColumn = generalSettings().gstrXnSubIDField.trimmed();
    // Without a configured column there is nothing to search by. This is logged, but the caller
    // receives a successful, empty key and not a Failure.
    if (subIdColumn.isEmpty()) {
        logRoutineError(QStringLiteral("FindXnEntry"),
                        QStringLiteral("No register field for the submission number is set (XnSubIDField)"));
        return result;
    }
    DbTableAccess documents(QStringLiteral("HALDB"), QStringLiteral("NEWMAIN"));
    if (!documents.ok())
        return failed(fnTableNotReached(documents));
    const DbConnection& db = documents.connection();
    TextConditions where;
    where.equals(db, subIdColumn, subId);
    // An application form is a ".PDF" on sheet "AF". The submission sheet is recognised by the
    // TEMPLATEFORMAT of the loaded template, so LoadAllTemplates must have run before; until then
    // that format is empty and the condition compares EXT with an empty text.
    if (applicationForm) {
        where.equals(db, QStringLiteral("EXT"), QStringLiteral(".PDF"));
        where.equals(db, QStringLiteral("SHEETNO"), QStringLiteral("AF"));
    } else {
        where.equals(db, QStringLiteral("EXT"), templates().gudtSubTemplate.TEMPLATEFORMAT);
    }
    Query q(db);
    // The columns are read by position below, so their order here must stay in line with those
    // indexes.
    if (!q.exec(QStringLiteral("SELECT %1, %2, %3, %4 FROM %5 WHERE %6")
                    .arg(db.quoteName(QStringLiteral("DWGNO")), db.quoteName(QStringLiteral("SHEETNO")),
                         db.quoteName(QStringLiteral("DBSOURCE")), db.quoteName(QStringLiteral("EXT")),
                         documents.quotedTable(), where.where()),
                where.values))
        return failed(q.error().text);
    // Takes the first row in whatever order the database returns them; without a row the key stays
    // empty, which is not a failure.
    if (q.next()) {
        result.dwgNo = q.value(0).toString();
        result.sheetNo = q.value(1).toString();
        result.dbSource = q.value(2).toString();
    }
    return result;
}

}  // namespace tavro
