/*
 * Looks up a submission's documents in the main register and shortens Planning Portal references.
 * One function runs a single select on NEWMAIN; the submission look-up calls it for one extension
 * after another until a query fails or a document type turns up. Failures travel back as text in
 * the result and are not logged here.
 */
#include "tasks/registerlookups.h"

#include "datalayer/connections.h"
#include "datalayer/numbertext.h"
#include "datalayer/texthelpers.h"
#include "store/generalsettings.h"
#include "store/templates.h"

#include <cmath>
#include <limits>

namespace tavro {

using platform::DbConnection;
using platform::Query;

namespace {

// Whether the extension (with its dot, any case) is a workbook's.
[[nodiscard]] bool isWorkbookExt(const QString& ext)
{
    // The dot is required: " .xlsx " counts as a workbook, "XLSX" does not.
    const QString upper = ext.trimmed().toUpper();
    return upper == QLatin1String(".XLS") || upper == QLatin1String(".XLSX");
}

}  // namespace

FoundRegisterDoc fnFindRegisterDoc(const QString& keyValue, const QString& keyColumn, const QString& docType,
                                   const QString& ext, bool mainSheet)
{
    FoundRegisterDoc result;
    DbTableAccess documents(QStringLiteral("MAIN"), QStringLiteral("NEWMAIN"));
    if (!documents.ok()) {
        result.failure = fnTableNotReached(documents);
        return result;
    }
    const DbConnection& db = documents.connection();
    TextConditions where;
    where.equals(db, keyColumn, keyValue);
    if (!ext.isEmpty())
        where.equals(db, QStringLiteral("EXT"), ext);
    else
        where.equals(db, QStringLiteral("DRGTYPE"), docType);
    // An empty ext is no workbook's, so a search by docType with mainSheet asks for sheet "AF".
    if (mainSheet)
        where.equals(db, QStringLiteral("SHEETNO"), isWorkbookExt(ext) ? QStringLiteral("01") : QStringLiteral("AF"));
    Query q(db);
    // Names can't be bound, so they are quoted into the text, while values are bound. The column
    // order must match the q.value positions below.
    if (!q.exec(QStringLiteral("SELECT %1, %2, %3, %4, %5 FROM %6 WHERE %7")
                    .arg(db.quoteName(QStringLiteral("DWGNO")), db.quoteName(QStringLiteral("SHEETNO")),
                         db.quoteName(QStringLiteral("DBSOURCE")), db.quoteName(QStringLiteral("DRGTYPE")),
                         db.quoteName(QStringLiteral("EXT")), documents.quotedTable(), where.where()),
                where.values)) {
        result.failure = q.error().text;
        return result;
    }
    // No row is not a failure: everything stays empty, failure included.
    if (q.next()) {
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
    // A sheet is stored in its template's format; one stored before the template changed keeps
    // the other workbook format.
    QStringList sheetExts;
    // A template format of ".xlsx" gives the order .XLSX, .XLS; one that is no workbook's gives
    // .XLS, .XLSX.
    const QString templateExt = templates().gudtSubTemplate.TEMPLATEFORMAT.trimmed().toUpper();
    if (isWorkbookExt(templateExt))
        sheetExts << templateExt;
    for (const QString& ext : {QStringLiteral(".XLS"), QStringLiteral(".XLSX")}) {
        if (!sheetExts.contains(ext))
            sheetExts << ext;
    }
    FoundRegisterDoc found;
    for (const QString& ext : sheetExts) {
        found = fnFindRegisterDoc(subId, column, QString(), ext, true);
        // A row with a blank DRGTYPE counts as not found and the search goes on. A failure stops
        // it at once, so a later hit can't hide it.
        if (!found.failure.isEmpty() || !found.docType.isEmpty())
            return SubRegisterDocType{found.docType, found.failure};
    }
    found = fnFindRegisterDoc(subId, column, QString(), QStringLiteral(".PDF"), true);
    return SubRegisterDocType{found.docType, found.failure};
}

std::optional<QString> fnStripPPRef(const QString& ppRef)
{
    // An empty text, not nullopt, which callers treat as out of range.
    if (ppRef.left(3).toUpper() != QLatin1String("PP-"))
        return QString();
    QString number = ppRef.mid(3);
    QString suffix;
    // The suffix keeps its underscore: "0042_A1" splits into "0042" and "_A1".
    if (const qsizetype underscore = number.indexOf(QLatin1Char('_')); underscore >= 0) {
        suffix = number.mid(underscore);
        number.truncate(underscore);
    }
    const double value = std::nearbyint(fnVal(number));
    // Tested before the cast, which is undefined for a value out of range; the negated form also
    // catches NaN.
    if (!(value >= std::numeric_limits<qint32>::min() && value <= std::numeric_limits<qint32>::max()))
        return std::nullopt;
    // Passing through an integer drops the leading zeros: "0042" with "_A1" gives "42_A1".
    return QString::number(static_cast<qint32>(value)) + suffix;
}

}  // namespace tavro
