/*
 * Reads, saves and removes rows of the numbered map tables, whose columns a NumberedTable
 * describes. Both changes run their statements through inOneTransaction, so a failing step undoes
 * the earlier ones. A save fills missing lower keys before it writes its own row; a removal leaves
 * the renumbering to fnRemoveMapEntry and gives it deleteRow and upsert as its steps. Failures
 * come back as an Outcome and nothing is logged here.
 */
#include "store/mapentries.h"

#include "datalayer/connections.h"
#include "datalayer/names.h"
#include "platform/db.h"
#include "store/logtable.h"

#include <QSet>

namespace tavro {

using platform::Query;

namespace {

Failure dbFailure(const platform::DbError& error) { return Failure::of(Fault::Database, describe(error)); }

Failure notOpened() { return Failure::of(Fault::Database, QStringLiteral("The server database could not be opened")); }

// Empty texts, not Null: the loaders read a Null as a failure of that field.
QVariant textValue(const QStringList& values, qsizetype i)
{
    // A list shorter than the columns is allowed: the rest become empty texts, so an empty list
    // makes a wholly empty row.
    return i < values.size() && !values.at(i).isNull() ? values.at(i) : QStringLiteral("");
}

Outcome<void> upsert(DbTableAccess& access, const NumberedTable& table, qint32 key, const QStringList& values)
{
    const platform::DbConnection& cn = access.connection();
    QVariantList bound;
    for (qsizetype i = 0; i < table.columns.size(); ++i)
        bound << textValue(values, i);
    // The key is passed twice, once for the condition that finds the row and once as a column
    // value of its own.
    if (!cn.updateOrInsert(access.table(), cn.quoteName(table.keyColumn) + QStringLiteral(" = ?"), {key}, table.columns,
                           bound, {table.keyColumn}, {key}))
        return dbFailure(cn.lastError());
    return {};
}

// Stores an empty row under every key from 0 to below key that the table lacks.
Outcome<void> fillGapsBelow(DbTableAccess& access, const NumberedTable& table, qint32 key)
{
    if (key <= 0)
        return {};
    const platform::DbConnection& cn = access.connection();
    Query q(cn);
    // The keys present are read first because upsert would overwrite an existing row with empty
    // texts. With keys 0 and 2 stored and 5 to be saved, 1, 3 and 4 are added.
    if (!q.exec(QStringLiteral("SELECT %1 FROM %2 WHERE %1 >= 0 AND %1 < ?")
                    .arg(cn.quoteName(table.keyColumn), access.quotedTable()),
                {key}))
        return dbFailure(q.error());
    QSet<qint32> present;
    while (q.next())
        present.insert(q.value(0).toInt());
    // Ends the read before the same connection writes to the table.
    q.raw().finish();
    for (qint32 k = 0; k < key; ++k) {
        if (present.contains(k))
            continue;
        if (Outcome<void> done = upsert(access, table, k, {}); !done)
            return done;
    }
    return {};
}

Outcome<void> deleteRow(DbTableAccess& access, const NumberedTable& table, qint32 key)
{
    const platform::DbConnection& cn = access.connection();
    Query q(cn);
    // A key that has no row still counts as success; only a failing statement is an error.
    if (!q.exec(QStringLiteral("DELETE FROM %1 WHERE %2 = ?").arg(access.quotedTable(), cn.quoteName(table.keyColumn)),
                {key}))
        return dbFailure(q.error());
    return {};
}

// Runs the steps in one transaction: committed when they all succeed, rolled back otherwise.
Outcome<void> inOneTransaction(platform::DbConnection& db, const std::function<Outcome<void>()>& steps)
{
    if (!db.transaction())
        return dbFailure(db.lastError());
    Outcome<void> done = steps();
    // A failed commit becomes the result, so the caller never takes unsaved steps for saved ones.
    if (done && !db.commit())
        done = dbFailure(db.lastError());
    // The transaction may already be over after a failure, so the rollback depends on one still
    // being open.
    if (!done && db.inTransaction())
        (void)db.rollback();  // the failure reported is the step's, not the rollback's
    return done;
}

}  // namespace

Outcome<QList<NumberedRow>> fnReadNumberedRows(const NumberedTable& table)
{
    DbTableAccess access(kServerDb, table.table);
    if (!access.ok())
        return notOpened();
    const platform::DbConnection& cn = access.connection();
    QStringList names = {cn.quoteName(table.keyColumn)};
    for (const QString& column : table.columns)
        names << cn.quoteName(column);
    Query q(cn);
    if (!q.exec(QStringLiteral("SELECT %1 FROM %2 ORDER BY %3")
                    .arg(names.join(QStringLiteral(", ")), access.quotedTable(), cn.quoteName(table.keyColumn))))
        return dbFailure(q.error());
    QList<NumberedRow> rows;
    while (q.next()) {
        NumberedRow row;
        row.key = q.value(0).toInt();
        // Column 0 is the key, so the texts start at 1, in the order of table.columns.
        for (int i = 1; i <= table.columns.size(); ++i)
            row.values << (q.value(i).isNull() ? QString() : q.value(i).toString());
        rows << row;
    }
    return rows;
}

Outcome<void> fnSaveNumberedRow(const NumberedTable& table, qint32 key, const QStringList& values)
{
    DbTableAccess access(kServerDb, table.table);
    if (!access.ok())
        return notOpened();
    // The filler rows and the row itself stand or fall together: if the last write fails, the
    // empty rows go too.
    return inOneTransaction(access.connection(), [&]() -> Outcome<void> {
        if (Outcome<void> filled = fillGapsBelow(access, table, key); !filled)
            return filled;
        return upsert(access, table, key, values);
    });
}

Outcome<void> fnRemoveNumberedRow(const NumberedTable& table, const QList<QStringList>& rows, int selected)
{
    // Nothing selected, such as -1, is a success that does not open the database.
    if (selected < 0 || selected >= rows.size())
        return {};
    DbTableAccess access(kServerDb, table.table);
    if (!access.ok())
        return notOpened();
    return inOneTransaction(access.connection(), [&]() -> Outcome<void> {
        // With rows A, B, C and 0 selected: entry 0 is deleted, B is saved as 0, C as 1, and entry
        // 2 is deleted. With 2 selected, one delete is enough. The texts saved come from rows, not
        // from the table, so rows must match what is stored.
        const Outcome<QList<QStringList>> left = fnRemoveMapEntry<QStringList>(
            rows, selected, [&](int entry) { return deleteRow(access, table, entry); },
            [&](int entry, const QStringList& row) { return upsert(access, table, entry, row); });
        // The shortened grid is not passed on; the caller learns only whether the removal
        // succeeded.
        if (!left)
            return left.failure();
        return {};
    });
}

}  // namespace tavro
