#pragma once
// The shared steps of the server's log writers: reach a table of the server database by logical
// name (a DbTableAccess: opened on first use, closed again only by the outermost user), find a row by its
// text key, and add or update the row column by column the way the old row sets did: a column
// the table lacks, or a value the column cannot take, fails that one column, which the caller is
// told about and which is left out; the row is still written with the others. A value left out
// because it did not fit makes the write a failure all the same: no caller takes a row stored
// without one of its values for a stored row.

#include "datalayer/connections.h"
#include "platform/db.h"

#include <QList>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

namespace tavro {

struct LogColumn {
    QString column;
    QVariant value;  // QString, QDateTime, qint16/qint32 or bool (stored as -1/0)
};

// What went wrong with one column: kind MissingColumn or ValueTooLong, and a description.
using ColumnFailureHandler = std::function<void(const LogColumn& column, const platform::DbError& failure)>;

class LogTable {
public:
    explicit LogTable(const QString& table, const QString& logicalName = QStringLiteral("TAVRODB"));
    ~LogTable();
    LogTable(const LogTable&) = delete;
    LogTable& operator=(const LogTable&) = delete;

    [[nodiscard]] bool ok() const { return m_access && m_access->ok(); }
    const platform::DbConnection& connection() const;
    const QString& table() const { return m_table; }  // the stored name
    // Closes now what the constructor opened (before a column rename, for instance).
    void close() { m_access.reset(); }

    // Whether a row has the key (compared as the old databases compared text); a failure (its
    // text the statement's description) when the table can't be read.
    Outcome<bool> hasRow(const QString& keyColumn, const QString& key) const;

    // Adds the row (with the key) or updates it, setting the columns that the table has and whose
    // values fit; each other column goes to onFailure and is left out. A failure (its text the
    // statement's description) when the statement failed and the row was not written; a Refused
    // failure naming the row, the table and the columns when the row was written without a value
    // that did not fit its column (a column the table lacks is the table's shape, which the schema
    // upkeep mends, and leaves the write whole).
    Outcome<void> writeRow(const QString& keyColumn, const QString& key, bool exists, const QList<LogColumn>& columns,
                           const ColumnFailureHandler& onFailure) const;

    // Adds rows with new keys in one statement; every row names the same columns. False, with
    // nothing written, when a column is missing or a value does not fit (the caller then writes
    // row by row) or the statement failed.
    [[nodiscard]] bool insertRows(const QString& keyColumn, const QList<QString>& keys,
                                  const QList<QList<LogColumn>>& rows) const;

    // A column check on its own: the failure writeRow would report for the column, or none.
    platform::DbError checkColumn(const LogColumn& column) const;

private:
    std::optional<DbTableAccess> m_access;
    QString m_table;
};

// The description of a failure for a log line.
QString describe(const platform::DbError& error);

}  // namespace tavro

namespace tavro {

// Writes "<routine>:<description>" as an error line of the status writer.
void logRoutineError(const QString& routine, const QString& description);

// A writer's guard against a key that was never issued (a failed GetRecID): true when the key is
// empty or blank, after logging "<routine>:No record number was given; nothing was written".
[[nodiscard]] bool refuseEmptyKey(const QString& routine, const QString& key);

}  // namespace tavro

namespace tavro {

// The whole write of most log writers: find the row, add or update it, and log every failure as
// "<routine>:<description>" (a failed look-up is followed by the steps for a new row). A failure
// (already logged) when the row was not written.
Outcome<void> upsertLogRow(const LogTable& table, const QString& routine, const QString& keyColumn, const QString& key,
                           const QList<LogColumn>& columns);

}  // namespace tavro
