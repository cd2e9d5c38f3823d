/*
 * Writes rows to a server table by text key, checking each column against the table's actual shape
 * before any statement is built. A LogTable holds the access to one table; upsertLogRow looks the
 * key up with hasRow, hands the answer to writeRow and logs what fails. writeRow drops the columns
 * that checkColumn rejects and writes the rest, while insertRows gives up on the first rejected
 * column. Both pass their values through bindable, and the names and values they collect must stay
 * in step because values are bound by position.
 */
#include "store/logtable.h"

#include "datalayer/connections.h"
#include "store/statuslog.h"

#include <QDateTime>
#include <QStringList>

namespace tavro {

using platform::ColumnType;
using platform::DbConnection;
using platform::DbError;
using platform::DbErrorKind;
using platform::Query;

namespace {

// Flags take the database's own form and 16-bit numbers are widened to int; every other type,
// apart from an unset date, goes through unchanged.
QVariant bindable(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return DbConnection::toDbBool(value.toBool());
    case QMetaType::QDateTime:
        // An unset date is stored as no value, not as a text the column can't read back.
        return value.toDateTime().isValid() ? value : QVariant(QMetaType::fromType<QDateTime>());
    case QMetaType::Short:
        return int(value.value<qint16>());
    default:
        return value;
    }
}

}  // namespace

// A blank driver text still gives a description, so no log line or failure ends up without one.
QString describe(const DbError& error)
{
    return error.text.trimmed().isEmpty() ? QStringLiteral("Unknown error") : error.text.trimmed();
}

// The access has to be built before the name is read from it, which relies on m_access being
// declared before m_table. Keeping a copy of the name lets table() answer after close().
LogTable::LogTable(const QString& table, const QString& logicalName)
    : m_access(std::in_place, logicalName, table), m_table(m_access->table())
{
}

LogTable::~LogTable() = default;

const DbConnection& LogTable::connection() const
{
    // Static, so the returned reference stays valid when close() has already dropped the access.
    static const DbConnection none;
    return m_access ? m_access->connection() : none;
}

// There are three answers: found, not found and could not tell. A caller that needs the difference
// must test the outcome before its value.
Outcome<bool> LogTable::hasRow(const QString& keyColumn, const QString& key) const
{
    if (!ok())
        return Failure::of(Fault::Database, QStringLiteral("The server database could not be opened"));
    Query q(connection());
    if (!q.exec(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2")
                    .arg(connection().quoteName(m_table), connection().textEquals(keyColumn)),
                {key})
        || !q.next())
        return Failure::of(Fault::Database, describe(q.error()));
    return q.value(0).toLongLong() > 0;
}

// A missing column is reported first, since without its definition there is no size to compare.
// Only QString values in text columns with a declared size are measured: for a size of 100, 100
// characters pass and 101 give ValueTooLong.
DbError LogTable::checkColumn(const LogColumn& column) const
{
    DbError result;
    const std::optional<platform::ColumnInfo> info = connection().column(m_table, column.column);
    if (!info) {
        result.kind = DbErrorKind::MissingColumn;
        result.text = QStringLiteral("Item cannot be found in the collection corresponding to the requested name or "
                                     "ordinal: %1")
                          .arg(column.column);
        return result;
    }
    if (info->type == ColumnType::Text && info->size > 0 && column.value.typeId() == QMetaType::QString
        && column.value.toString().size() > info->size) {
        result.kind = DbErrorKind::ValueTooLong;
        result.text = QStringLiteral("The value for %1 is longer than the column's %2 characters")
                          .arg(column.column)
                          .arg(info->size);
    }
    return result;
}

// All rows are checked before the one statement runs, so a bad value in the last row still leaves
// the table untouched.
bool LogTable::insertRows(const QString& keyColumn, const QList<QString>& keys,
                          const QList<QList<LogColumn>>& rows) const
{
    if (!ok() || rows.isEmpty() || keys.size() != rows.size())
        return false;
    QStringList names{connection().quoteName(keyColumn)};
    for (const LogColumn& column : rows.first())
        names << connection().quoteName(column.column);
    // One mark for the key and one per column: two rows of three columns give two groups of four
    // marks and eight values.
    const QString marks =
        QLatin1Char('(') + QStringList(names.size(), QStringLiteral("?")).join(QStringLiteral(", ")) + QLatin1Char(')');
    QStringList tuples;
    QVariantList values;
    for (qsizetype r = 0; r < rows.size(); ++r) {
        if (rows.at(r).size() != rows.first().size())
            return false;
        values << keys.at(r);
        for (qsizetype c = 0; c < rows.at(r).size(); ++c) {
            const LogColumn& column = rows.at(r).at(c);
            // The column names come from the first row alone, so a row listing the same columns in
            // another order would put values under the wrong names; it is turned down instead.
            // Letter case is ignored.
            if (column.column.compare(rows.first().at(c).column, Qt::CaseInsensitive) != 0
                || checkColumn(column).isError())
                return false;
            values << bindable(column.value);
        }
        tuples << marks;
    }
    Query q(connection());
    return q
        .exec(QStringLiteral("INSERT INTO %1 (%2) VALUES %3")
                  .arg(connection().quoteName(m_table), names.join(QStringLiteral(", ")),
                       tuples.join(QStringLiteral(", "))),
              values)
        .ok();
}

Outcome<void> LogTable::writeRow(const QString& keyColumn, const QString& key, bool exists,
                                 const QList<LogColumn>& columns, const ColumnFailureHandler& onFailure) const
{
    if (!ok())
        return Failure::of(Fault::Database, QStringLiteral("The server database could not be opened"));
    QStringList kept;  // the columns written
    QVariantList values;
    QStringList unfit;  // the columns whose values did not fit
    for (const LogColumn& column : columns) {
        const DbError problem = checkColumn(column);
        if (problem.isError()) {
            if (onFailure)
                onFailure(column, problem);
            // Only a value that did not fit counts against the result; a missing column is
            // reported to the handler and then forgotten.
            if (problem.kind != DbErrorKind::MissingColumn)
                unfit << column.column;
            continue;
        }
        kept << column.column;
        values << bindable(column.value);
    }
    // The row is written with the others, but without a value it was given it is not the row the
    // caller asked for.
    const auto written = [&]() -> Outcome<void> {
        // Each successful path ends here, so a row stored without an unfit value is still returned
        // as Refused.
        if (unfit.isEmpty())
            return {};
        return Failure::of(Fault::Refused,
                           QStringLiteral("The row %1 of %2 was written without the value of %3, which did not fit")
                               .arg(key, m_table, unfit.join(QStringLiteral(", "))));
    };

    // This path needs keyColumn to be the table's sole key, because the statement relies on a key
    // conflict to turn the insert into an update.
    if (!exists && connection().isSoleKey(m_table, keyColumn)) {
        // A row another program added since the look-up is updated by the same statement, which
        // leaves a transaction on the server kind unspoiled.
        values.prepend(key);
        Query q(connection());
        if (q.exec(connection().insertOrUpdateSql(m_table, keyColumn, kept), values))
            return written();
        return Failure::of(Fault::Database, describe(q.error()));
    }
    // With no column left to set, an existing row needs no statement. A new row still goes on, to
    // be added with its key alone.
    if (exists && kept.isEmpty())
        return written();
    // The key is passed twice: once to find the row and once as the key column's value if it has
    // to be added.
    if (!connection().updateOrInsert(m_table, connection().textEquals(keyColumn), {key}, kept, values, {keyColumn},
                                     {key})) {
        // The error is kept before hasRow runs another statement on this connection. The retry
        // passes exists as true, so it cannot repeat itself, and an empty handler, so that column
        // problems are not reported twice.
        const Failure failure = Failure::of(Fault::Database, describe(connection().lastError()));
        // Another program may have added the row since it was looked up: then it is updated.
        if (!exists && hasRow(keyColumn, key).valueOr(false))
            return writeRow(keyColumn, key, true, columns, {});
        return failure;
    }
    return written();
}

}  // namespace tavro

namespace tavro {

void logRoutineError(const QString& routine, const QString& description)
{
    subLogStatus(routine + QLatin1Char(':') + description, StatusWindow::None, true);
}

[[nodiscard]] bool refuseEmptyKey(const QString& routine, const QString& key)
{
    // Trimming serves the test only. On true the caller must stop, as nothing here prevents the
    // write itself.
    if (!key.trimmed().isEmpty())
        return false;
    logRoutineError(routine, QStringLiteral("No record number was given; nothing was written"));
    return true;
}

}  // namespace tavro

namespace tavro {

Outcome<void> upsertLogRow(const LogTable& table, const QString& routine, const QString& keyColumn, const QString& key,
                           const QList<LogColumn>& columns)
{
    const Outcome<bool> exists = table.hasRow(keyColumn, key);
    // Only a table that is not open ends the write here. After any other failed look-up the row is
    // treated as new, and writeRow copes if it turns out to exist.
    if (!exists) {
        logRoutineError(routine, exists.error());
        if (!table.ok())
            return exists.failure().within(routine);
    }
    Outcome<void> written = table.writeRow(
        keyColumn, key, exists.valueOr(false), columns,
        [&](const LogColumn&, const platform::DbError& problem) { logRoutineError(routine, describe(problem)); });
    // A failure does not always mean that no row was stored: a 120-character value for a
    // 100-character column is logged by the handler, the other columns are written, and the
    // Refused result is logged and returned here.
    if (!written) {
        logRoutineError(routine, written.error());
        return written.failure().within(routine);
    }
    return {};
}

}  // namespace tavro
