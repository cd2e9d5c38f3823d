/*
 * Raises a counter with a single UPDATE that carries its own one-row check and returns the new
 * value. When that statement yields anything but one row, a second query counts the table's rows,
 * only to choose the failure to report.
 */
#include "platform/rowcounter.h"

namespace tavro::platform {

Outcome<RaisedCounter> raiseSingleRowCounter(const DbConnection& connection, const QString& table,
                                             const QString& column, qint64 by, const QStringList& with)
{
    const QString quotedTable = connection.quoteName(table);
    const QString counter = connection.quoteName(column);
    // The counter comes first and the extra columns follow in order; the reading below relies on
    // these positions.
    QString returning = counter;
    for (const QString& c : with)
        returning += QStringLiteral(", ") + connection.quoteName(c);

    QList<QVariantList> rows;
    {
        Query q(connection);
        // With 7 stored and `by` 3 this returns 10, so the caller holds 8, 9 and 10. The row count
        // is tested inside the statement, so no other writer can add a row between test and raise.
        // Names and number go in through one arg call, so a % in a quoted name is not substituted
        // again.
        if (!q.exec(QStringLiteral("UPDATE %1 SET %2 = %2 + %3 WHERE %2 IS NOT NULL AND (SELECT COUNT(*) FROM %1) = 1 "
                                   "RETURNING %4")
                        .arg(quotedTable, counter, QString::number(by), returning)))
            return Failure::of(Fault::Database, q.error().text);
        while (q.next()) {
            QVariantList row;
            // One more than with.size(), since column 0 is the counter.
            for (int i = 0; i <= with.size(); ++i)
                row.append(q.value(i));
            rows.append(row);
        }
        // SQLite keeps the write lock until the statement is done with.
        q.raw().finish();
    }

    if (rows.size() != 1) {
        Query count(connection);
        if (!count.exec(QStringLiteral("SELECT COUNT(*) FROM %1").arg(quotedTable)) || !count.next())
            return Failure::of(Fault::Database, count.error().text);
        const qint64 stored = count.value(0).toLongLong();
        if (stored > 1)
            return Failure::of(Fault::Refused, QStringLiteral("%1 holds %2 rows instead of one; no number was issued")
                                                   .arg(table, QString::number(stored)));
        // One row exists but the UPDATE matched none, which leaves the NULL test as the cause.
        if (stored == 1)
            return Failure::of(Fault::Refused,
                               QStringLiteral("The counter %1 holds no value; no number was issued").arg(column));
        return Failure::of(Fault::NotFound, QStringLiteral("%1 has no row; no number was issued").arg(table));
    }

    bool ok = false;
    const qint64 value = rows.first().first().toLongLong(&ok);
    if (!ok)
        return Failure::of(Fault::Refused, QStringLiteral("The counter %1 holds no number").arg(column));
    return RaisedCounter{value, rows.first().mid(1)};
}

}  // namespace tavro::platform
