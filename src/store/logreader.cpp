/*
 * Builds and runs the SELECT and DELETE statements over log tables. The two readers open their
 * table in the server database, choose a condition with its bound values and pass both to
 * readRows, which runs one statement and copies the records out. The delete runs its own statement
 * on the logical database it is given. A table access that did not open and a statement that
 * failed both come back as a Database failure.
 */
#include "store/logreader.h"

#include "datalayer/connections.h"
#include "datalayer/names.h"
#include "platform/clock.h"
#include "store/logtable.h"

namespace tavro {

using platform::Query;

namespace {

Outcome<LogRows> readRows(const DbTableAccess& access, const QString& where, const QVariantList& values,
                          const QString& orderColumn)
{
    const platform::DbConnection& cn = access.connection();
    QString sql = QStringLiteral("SELECT * FROM %1").arg(access.quotedTable());
    if (!where.isEmpty())
        sql += QStringLiteral(" WHERE ") + where;
    if (!orderColumn.isEmpty())
        sql += QStringLiteral(" ORDER BY ") + cn.quoteName(orderColumn);
    Query q(cn);
    if (!q.exec(sql, values))
        return Failure::of(Fault::Database, describe(q.error()));
    LogRows out;
    // Taken before the first next(), so the columns are known even when no row follows.
    out.columns = q.raw().record();
    while (q.next())
        out.rows << q.raw().record();
    return out;
}

}  // namespace

Outcome<LogRows> fnReadLogRows(const QString& table, const QString& subColumn, const QString& subId,
                               const QString& orderColumn)
{
    const DbTableAccess access(kServerDb, table);
    if (!access.ok())
        return Failure::of(Fault::Database, QStringLiteral("The server database could not be opened"));
    if (subId.isEmpty())
        return readRows(access, {}, {}, orderColumn);
    return readRows(access, access.connection().textEquals(subColumn), {subId}, orderColumn);
}

Outcome<LogRows> fnReadSubmissionReport(int days, const QString& searchText)
{
    const DbTableAccess access(kServerDb, QStringLiteral("SUBMISSIONLOG"));
    if (!access.ok())
        return Failure::of(Fault::Database, QStringLiteral("The server database could not be opened"));
    const platform::DbConnection& cn = access.connection();
    if (days > 0) {
        const QDate today = platform::Clock::today();
        // With 7 days on 10 March the range runs from 3 March 00:00 to 11 March 00:00, so all of
        // today counts.
        const QDateTime from(today.addDays(-days), QTime(0, 0));
        const QDateTime to(today.addDays(1), QTime(0, 0));
        const QString date = cn.quoteName(QStringLiteral("MAILDATE"));
        return readRows(access, QStringLiteral("%1 >= ? AND %1 <= ?").arg(date), {from, to},
                        QStringLiteral("MAILDATE"));
    }
    // Only the escape character is made literal: the operator's % and _ stay wildcards.
    QString text = searchText;
    // This must come before the value is bound: a\b becomes a\\b and is bound as %a\\b%.
    text.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    return readRows(access, cn.textLike(QStringLiteral("SUBID")), {QLatin1Char('%') + text + QLatin1Char('%')},
                    QStringLiteral("MAILDATE"));
}

Outcome<int> fnDeleteLogRows(const QString& logicalName, const QString& table, const QString& column,
                             const QString& subId)
{
    const DbTableAccess access(logicalName, table);
    if (!access.ok())
        return Failure::of(Fault::Database, QStringLiteral("The database of %1 could not be opened").arg(table));
    Query q(access.connection());
    // Unlike in fnReadLogRows, an empty Sub ID does not mean every row here; it is compared like
    // any other value.
    if (!q.exec(
            QStringLiteral("DELETE FROM %1 WHERE %2").arg(access.quotedTable(), access.connection().textEquals(column)),
            {subId}))
        return Failure::of(Fault::Database, describe(q.error()));
    // Zero means that no row matched, which is a success.
    return q.numRowsAffected();
}

}  // namespace tavro
