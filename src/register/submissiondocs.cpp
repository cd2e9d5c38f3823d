/*
 * Answers two lookups on the main register's NEWMAIN table: the documents that carry a given Sub
 * ID, and the stored ISSUE of one document. Both open the table first, give a Database failure
 * when the table or the query fails, and bind the searched values instead of writing them into the
 * SQL. They share no state and can be called in any order.
 */
#include "register/submissiondocs.h"

#include "datalayer/texthelpers.h"
#include "register/registerquery.h"
#include "register/registertable.h"

namespace tavro {

using platform::Query;

Outcome<QList<SubmissionDoc>> fnDocsOfSubmission(const QString& subIdColumn, const QString& subId)
{
    // Tested before the table is opened, so a blank setting gives Refused and not a database error
    // about a column without a name.
    if (subIdColumn.trimmed().isEmpty())
        return Failure::of(Fault::Refused, QStringLiteral("The XnSubIDField setting is empty"));
    RegisterTable t(QStringLiteral("NEWMAIN"), QStringLiteral("MAIN"));
    if (!t.ok())
        return Failure::of(Fault::Database, t.failure());
    Query q(t.db());
    // The setting names the column; it goes in as a quoted name and is compared as the register
    // compares text.
    if (!q.exec(QStringLiteral("SELECT %1, %2, %3 FROM %4 WHERE %5")
                    .arg(t.column("DWGNO"), t.column("SHEETNO"), t.column("DBSOURCE"), t.quoted(),
                         t.db().textEquals(subIdColumn.trimmed())),
                {fnBoundText(subId)}))
        return Failure::of(Fault::Database, q.error().text);
    QList<SubmissionDoc> docs;
    while (q.next()) {
        SubmissionDoc d{fnTrimNoNull(q.value(0)), fnTrimNoNull(q.value(1)), fnTrimNoNull(q.value(2))};
        if (d.dbSource.isEmpty())
            d.dbSource = QStringLiteral("MAIN");
        docs << d;
    }
    return docs;
}

Outcome<std::optional<QString>> fnStoredIssue(const QString& dwgNo, const QString& sheetNo)
{
    RegisterTable t(QStringLiteral("NEWMAIN"), QStringLiteral("MAIN"));
    if (!t.ok())
        return Failure::of(Fault::Database, t.failure());
    const KeyWhere where = fnKeyWhere(t.db(), {{"DWGNO", fnBoundText(dwgNo)}, {"SHEETNO", fnBoundText(sheetNo)}});
    Query q(t.db());
    if (!q.exec(QStringLiteral("SELECT %1 FROM %2 WHERE %3").arg(t.column("ISSUE"), t.quoted(), where.sql),
                where.values))
        return Failure::of(Fault::Database, q.error().text);
    // No row is still a success, holding an empty optional. A row whose ISSUE is null gives an
    // empty text instead, so the caller can tell the two apart.
    if (!q.next())
        return std::optional<QString>();
    return std::optional<QString>(fnTrimNoNull(q.value(0)));
}

}  // namespace tavro
