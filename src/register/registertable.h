#pragma once
// Shared by the register's routines: one table of a logical register opened for the length of a
// routine, and the outcome of a routine that leaves its errors to its caller.

#include "datalayer/tableaccess.h"
#include "platform/db.h"

#include <QString>
#include <QVariant>
#include <QVariantList>

namespace tavro {

// What a routine without error handling of its own hands back: nothing went wrong, or the
// description of the failure, which the caller logs under its own name before it goes on.
struct [[nodiscard]] Outcome {
    QString error;
    bool ok() const { return error.isEmpty(); }
    static Outcome failed(const QString& description)
    {
        return Outcome{description.isEmpty() ? QStringLiteral("Unknown database failure") : description};
    }
};

// A table of a logical register ("MAIN", "ARCH", "HALDB", …) for one routine, opened and closed
// as every table access is (TableAccess), with what the register's routines need beside it: a
// connection whose last error they can read, and why the table could not be opened.
class RegisterTable {
public:
    RegisterTable(const QString& table, const QString& logicalName)
        : m_access(table, logicalName), m_connection(m_access.connection()), m_table(table), m_logicalName(logicalName)
    {
    }

    bool ok() const { return m_access.ok(); }
    // Why the table can't be used (empty while ok()).
    QString failure() const;
    const platform::Db& db() const { return m_connection; }
    platform::Db& db() { return m_connection; }
    // The stored table name, quoted for a statement.
    QString quoted() const { return m_access.quotedTable(); }
    QString column(const char* name) const { return m_connection.quoteName(QString::fromLatin1(name)); }

private:
    TableAccess m_access;
    platform::Db m_connection;  // the access's connection, keeping this routine's last error
    QString m_table;
    QString m_logicalName;
};

// A text as a statement value. An empty text is bound as the empty text: the driver would bind a
// null QString as NULL, which no comparison matches and no reader expects.
inline QVariant fnBoundText(const QString& text)
{
    return text.isNull() ? QVariant(QStringLiteral("")) : QVariant(text);
}

// SQL that is true when the column equals the next bound value as the register compares text
// (without regard to case, trailing blanks not counting), or, for a null value, when the column
// is null. Appends the value to bind (none for a null value).
QString fnKeyCondition(const platform::Db& db, const QString& column, const QVariant& value, QVariantList& values);

}  // namespace tavro
