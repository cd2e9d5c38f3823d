#pragma once
// Shared by the register's routines: one table of a logical register opened for the length of a
// routine, and the outcome of a routine that leaves its errors to its caller.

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

// A table of a logical register ("MAIN", "ARCH", "HALDB", …) for one routine: the connection
// comes from OpenDBTable, which also hands back the table's stored name, and goes back through
// CloseDBTable at the end when this use opened it.
class RegisterTable {
public:
    RegisterTable(const QString& table, const QString& logicalName);
    ~RegisterTable();
    RegisterTable(const RegisterTable&) = delete;
    RegisterTable& operator=(const RegisterTable&) = delete;

    bool ok() const { return m_connection.isValid() && m_connection.isOpen(); }
    // Why the table can't be used (empty while ok()).
    QString failure() const;
    const platform::Db& db() const { return m_connection; }
    platform::Db& db() { return m_connection; }
    // The stored table name, quoted for a statement.
    QString quoted() const { return m_connection.quoteName(m_table); }
    QString column(const char* name) const { return m_connection.quoteName(QString::fromLatin1(name)); }

private:
    QString m_table;
    QString m_logicalName;
    platform::Db m_connection;
    int m_alreadyOpen = 1;
};

// SQL that is true when the column equals the next bound value as the register compares text
// (without regard to case, trailing blanks not counting), or, for a null value, when the column
// is null. Appends the value to bind (none for a null value).
QString fnKeyCondition(const platform::Db& db, const QString& column, const QVariant& value, QVariantList& values);

}  // namespace tavro
