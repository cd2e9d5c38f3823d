#pragma once
// One register table opened for a routine: the shared table-access guard plus the connection
// that keeps the routine's last error, with the table's quoted name at hand.

#include "datalayer/connections.h"
#include "platform/db.h"
#include "register/registerquery.h"

#include <QString>

namespace tavro {

class RegisterTable {
public:
    RegisterTable(const QString& table, const QString& logicalName)
        : m_access(logicalName, table), m_connection(m_access.connection()), m_table(table), m_logicalName(logicalName)
    {
    }

    [[nodiscard]] bool ok() const { return m_access.ok(); }
    // Why the table can't be used (empty while ok()).
    QString failure() const;
    const platform::DbConnection& db() const { return m_connection; }
    platform::DbConnection& db() { return m_connection; }
    // The stored table name, quoted for a statement.
    QString quoted() const { return m_access.quotedTable(); }
    QString column(const char* name) const { return m_connection.quoteName(QString::fromLatin1(name)); }

private:
    DbTableAccess m_access;
    platform::DbConnection m_connection;  // the access's connection, keeping this routine's last error
    QString m_table;
    QString m_logicalName;
};

}  // namespace tavro
