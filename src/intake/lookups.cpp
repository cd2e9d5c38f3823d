/*
 * Answers look-ups about submissions and their register documents, with a parameterised SELECT
 * built for each. A function opens its table first and stops if that fails, then gathers
 * conditions, runs the query and copies what it needs from the rows. The look-ups by portal
 * reference read SUBMISSIONLOG, while those for documents read NEWMAIN. Failures are logged here
 * and come back as an empty or Unknown result, except that fnFindRegisterDoc and
 * fnFindSubRegisterDoc hand the failure text to their caller instead. fnStripPPRef stands apart,
 * as it works on text alone.
 */
#include "intake/lookups.h"

#include "datalayer/connections.h"
#include "datalayer/names.h"
#include "datalayer/numbertext.h"
#include "datalayer/texthelpers.h"
#include "platform/outcome.h"
#include "platform/settingsfile.h"
#include "store/generalsettings.h"
#include "store/logtable.h"
#include "store/statuslog.h"
#include "store/templates.h"

#include <QStringList>

#include <cmath>
#include <limits>

namespace tavro {

using platform::DbConnection;
using platform::Query;

namespace {

const QString kSubmissionLog = QStringLiteral("SUBMISSIONLOG");
// Opened under two logical database names, HALDB in FindXnEntry and MAIN in fnFindRegisterDoc, so
// the table name alone does not tell which connection a query uses.
const QString kDocuments = QStringLiteral("NEWMAIN");

QString notReached(const DbTableAccess& table)
{
    return QStringLiteral("The table %1 could not be reached").arg(table.table());
}

// "<column> = ?" as the register compares text, joined by AND, with their values.
struct Conditions {
    // Holds one entry for each entry of values, in the same order, because the placeholders are
    // bound by position. Add to both through equals() only.
    QStringList sql;
    QVariantList values;
    void equals(const DbConnection& db, const QString& column, const QString& value)
    {
        sql << db.textEquals(column);
        values << value;
    }
    // With no condition added this is empty and would leave a bare WHERE. Both users avoid that by
    // adding their key condition before any optional one.
    QString where() const { return sql.join(QLatin1String(" AND ")); }
};

}  // namespace

namespace {

// The one submission the rows name, or empty (nothing, or more than one: logged, as such a
// package must not reach another application).
Outcome<QString> oneSubmission(Query& q, const QString& portalRef)
{
    QString found;
    QStringList distinct;
    while (q.next()) {
        found = fnTrimNoNull(q.value(0));
        // Several rows of one submission count once, whatever their case: "S12" and "s12" leave
        // one entry, and the spelling of the last row read is returned. An empty number counts as
        // an entry of its own, so rows with "" and "12" are refused as two.
        if (!distinct.contains(found, Qt::CaseInsensitive))
            distinct << found;
    }
    if (distinct.size() > 1)
        return Failure::of(Fault::Refused, QStringLiteral("The reference %1 matches the submissions %2; none was taken")
                                               .arg(portalRef, distinct.join(QLatin1String(", "))));
    return found;
}

// Asked only once the whole reference has matched nothing, since the test in FindSubIDfromGUID
// stops at a number already found.
bool matchReferenceTail()
{
    return platform::SettingsFile::value(QStringLiteral("Software/Tavro/Intake/MatchReferenceTail"), true).toBool();
}

}  // namespace

QString FindSubIDfromGUID(const QString& portalRef)
{
    // A blank reference could equal a blank KVNREF and so pick up an unrelated submission, hence
    // no query is made for it.
    if (portalRef.trimmed().isEmpty())
        return {};
    DbTableAccess log(kServerDb, kSubmissionLog);
    if (!log.ok()) {
        logRoutineError(QStringLiteral("FindSubIDfromGUID"), notReached(log));
        return {};
    }
    const DbConnection& db = log.connection();
    // The whole reference first: a package of {COL-0001} belongs to {COL-0001} even where
    // another reference holds the same tail.
    Query exact(db);
    if (!exact.exec(
            QStringLiteral("SELECT %1 FROM %2 WHERE %3")
                .arg(db.quoteName(QStringLiteral("SUBID")), log.quotedTable(), db.textEquals(QStringLiteral("KVNREF"))),
            {portalRef})) {
        logRoutineError(QStringLiteral("FindSubIDfromGUID"), exact.error().text);
        return {};
    }
    const Outcome<QString> exactly = oneSubmission(exact, portalRef);
    // An ambiguous whole reference ends the search here. Going on to the tail would only widen a
    // match that already names too many submissions.
    if (!exactly) {
        logRoutineError(QStringLiteral("FindSubIDfromGUID"), exactly.error());
        return {};
    }
    // Returns either the number found or, with the tail search switched off, the empty text that
    // means no match.
    if (!exactly->isEmpty() || !matchReferenceTail())
        return *exactly;

    // The reference less its first four characters, anywhere in a stored one.
    const QString search = portalRef.mid(4);
    // A reference of four characters or fewer has no tail, and the pattern would become "%%",
    // which fits any stored reference. For "{COL-0001}" the tail is "-0001}", closing brace
    // included.
    if (search.isEmpty())
        return {};
    Query q(db);
    // Escaping keeps a "%" or "_" inside the reference literal, so the two added signs are the
    // only wildcards.
    const QString pattern = QLatin1Char('%') + DbConnection::escapeLike(search) + QLatin1Char('%');
    if (!q.exec(
            QStringLiteral("SELECT %1 FROM %2 WHERE %3")
                .arg(db.quoteName(QStringLiteral("SUBID")), log.quotedTable(), db.textLike(QStringLiteral("KVNREF"))),
            {pattern})) {
        logRoutineError(QStringLiteral("FindSubIDfromGUID"), q.error().text);
        return {};
    }
    // The tail drops the part that tells references apart at the front: "-0001}" is in both
    // "{COL-0001}" and "{BIR-0001}". If those belong to different submissions, oneSubmission
    // refuses and nothing is returned.
    const Outcome<QString> contained = oneSubmission(q, portalRef);
    if (!contained) {
        logRoutineError(QStringLiteral("FindSubIDfromGUID"), contained.error());
        return {};
    }
    if (!contained->isEmpty())
        subLogStatus(QStringLiteral("FindSubIDfromGUID: no submission has the reference %1 itself; submission %2 "
                                    "holds its tail %3 and was taken")
                         .arg(portalRef, *contained, search));
    return *contained;
}

SubmissionExists DoesSubmissionExist(const QString& portalRef)
{
    DbTableAccess log(kServerDb, kSubmissionLog);
    if (!log.ok()) {
        logRoutineError(QStringLiteral("DoesSubmissionExist"), notReached(log));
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
    // One row is enough for Yes. Unlike in FindSubIDfromGUID, several rows with the same reference
    // are no conflict here, because the caller gets no submission number.
    if (!q.next())
        return SubmissionExists::No;
    subLogStatus(portalRef + QStringLiteral(" exists as sub ") + q.value(0).toString());
    return SubmissionExists::Yes;
}

RegisterDocKey FindXnEntry(const QString& subId, bool applicationForm)
{
    RegisterDocKey result;
    // The column that holds the submission number is itself a setting, so without it there is
    // nothing to search by and the database is not opened.
    const QString subIdColumn = generalSettings().gstrXnSubIDField.trimmed();
    if (subIdColumn.isEmpty()) {
        logRoutineError(QStringLiteral("FindXnEntry"),
                        QStringLiteral("No register field for the submission number is set (XnSubIDField)"));
        return result;
    }
    DbTableAccess documents(QStringLiteral("HALDB"), kDocuments);
    if (!documents.ok()) {
        logRoutineError(QStringLiteral("FindXnEntry"), notReached(documents));
        return result;
    }
    const DbConnection& db = documents.connection();
    Conditions where;
    where.equals(db, subIdColumn, subId);
    // The application form is pinned down by extension and sheet number. The submission sheet is
    // found by the configured extension alone, with no condition on SHEETNO.
    if (applicationForm) {
        where.equals(db, QStringLiteral("EXT"), QStringLiteral(".PDF"));
        where.equals(db, QStringLiteral("SHEETNO"), QStringLiteral("AF"));
    } else {
        where.equals(db, QStringLiteral("EXT"), templates().gudtSubTemplate.TEMPLATEFORMAT);
    }
    Query q(db);
    if (!q.exec(QStringLiteral("SELECT %1, %2, %3, %4 FROM %5 WHERE %6")
                    .arg(db.quoteName(QStringLiteral("DWGNO")), db.quoteName(QStringLiteral("SHEETNO")),
                         db.quoteName(QStringLiteral("DBSOURCE")), db.quoteName(QStringLiteral("EXT")),
                         documents.quotedTable(), where.where()),
                where.values)) {
        logRoutineError(QStringLiteral("FindXnEntry"), q.error().text);
        return result;
    }
    // No row leaves all three texts empty, just as a failure does, so only the log tells the two
    // apart.
    if (q.next()) {
        result.dwgNo = q.value(0).toString();
        result.sheetNo = q.value(1).toString();
        result.dbSource = q.value(2).toString();
    }
    return result;
}

FoundRegisterDoc fnFindRegisterDoc(const QString& keyValue, const QString& keyColumn, const QString& docType,
                                   const QString& ext, bool mainSheet)
{
    FoundRegisterDoc result;
    DbTableAccess documents(QStringLiteral("MAIN"), kDocuments);
    if (!documents.ok()) {
        result.failure = notReached(documents);
        return result;
    }
    const DbConnection& db = documents.connection();
    Conditions where;
    where.equals(db, keyColumn, keyValue);
    // A given ext takes precedence and docType is then ignored. The two are never combined in one
    // query.
    if (!ext.isEmpty())
        where.equals(db, QStringLiteral("EXT"), ext);
    else
        where.equals(db, QStringLiteral("DRGTYPE"), docType);
    if (mainSheet) {
        // For example, ext ".xls" with mainSheet set asks for SHEETNO "01", and ".PDF" asks for
        // "AF". A search by docType has an empty ext and so asks for "AF" too.
        const bool workbook = !ext.isEmpty() && ext.compare(QLatin1String(".XLS"), Qt::CaseInsensitive) == 0;
        where.equals(db, QStringLiteral("SHEETNO"), workbook ? QStringLiteral("01") : QStringLiteral("AF"));
    }
    Query q(db);
    if (!q.exec(QStringLiteral("SELECT %1, %2, %3, %4, %5 FROM %6 WHERE %7")
                    .arg(db.quoteName(QStringLiteral("DWGNO")), db.quoteName(QStringLiteral("SHEETNO")),
                         db.quoteName(QStringLiteral("DBSOURCE")), db.quoteName(QStringLiteral("DRGTYPE")),
                         db.quoteName(QStringLiteral("EXT")), documents.quotedTable(), where.where()),
                where.values)) {
        // This text is what separates a failed query from one without a match, as the other fields
        // are empty in both cases. Callers must look at it first.
        result.failure = q.error().text;
        return result;
    }
    if (q.next()) {
        // Values are trimmed here, so a stored "01  " comes back as "01", whereas FindXnEntry
        // returns them as stored.
        result.key.dwgNo = fnTrimSpaces(q.value(0).toString());
        result.key.sheetNo = fnTrimSpaces(q.value(1).toString());
        result.key.dbSource = fnTrimSpaces(q.value(2).toString());
        result.docType = fnTrimSpaces(q.value(3).toString());
        result.ext = fnTrimSpaces(q.value(4).toString());
    }
    return result;
}

SubRegisterDocType fnFindSubRegisterDoc(const QString& subId)
{
    const QString column = generalSettings().gstrXnSubIDField;
    FoundRegisterDoc found = fnFindRegisterDoc(subId, column, QString(), QStringLiteral(".XLS"), true);
    // The form is tried only when the sheet query ran and gave no type, which includes a sheet row
    // whose DRGTYPE is blank. After a failure the second query is skipped, so its answer cannot
    // hide the error.
    if (found.failure.isEmpty() && found.docType.isEmpty())
        found = fnFindRegisterDoc(subId, column, QString(), QStringLiteral(".PDF"), true);
    return SubRegisterDocType{found.docType, found.failure};
}

std::optional<QString> fnStripPPRef(const QString& ppRef)
{
    if (ppRef.left(3).toUpper() != QLatin1String("PP-"))
        return QString();
    QString number = ppRef.mid(3);
    QString suffix;
    // Cuts at the first underscore and keeps it with the suffix: "0042_A1" becomes the number
    // "0042" and the suffix "_A1", which is put back unchanged at the end.
    if (const qsizetype underscore = number.indexOf(QLatin1Char('_')); underscore >= 0) {
        suffix = number.mid(underscore);
        number.truncate(underscore);
    }
    const double value = std::nearbyint(fnVal(number));
    // The range must be checked before the cast, as converting a double that does not fit an
    // integer is undefined. Written as a negated "inside the range", the test also turns away NaN,
    // for which both comparisons are false.
    if (!(value >= std::numeric_limits<qint32>::min() && value <= std::numeric_limits<qint32>::max()))
        return std::nullopt;
    return QString::number(static_cast<qint32>(value)) + suffix;
}

}  // namespace tavro
