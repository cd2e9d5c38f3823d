#pragma once
// One routine's use of a table by logical database name: opens the connection through
// OpenDBTable (which may rewrite the table name under the server kind) and closes it again at the
// end when it was closed before, as every table access must (see connections.h).

#include "datalayer/connections.h"
#include "platform/db.h"

#include <QString>

namespace tavro {

class TableAccess {
public:
    TableAccess(const QString& table, const QString& logicalName) : m_table(table), m_logical(logicalName)
    {
        OpenDBTable(m_table, m_logical, m_connection, m_alreadyOpen);
    }
    ~TableAccess()
    {
        if (m_alreadyOpen == 0 && m_connection.isValid())
            CloseDBTable(m_connection, m_logical);
    }
    TableAccess(const TableAccess&) = delete;
    TableAccess& operator=(const TableAccess&) = delete;

    bool ok() const { return m_connection.isValid() && m_connection.isOpen(); }
    const platform::Db& connection() const { return m_connection; }
    // The stored name of the table on the connection.
    const QString& table() const { return m_table; }
    QString quotedTable() const { return m_connection.quoteName(m_table); }

private:
    QString m_table;
    QString m_logical;
    platform::Db m_connection;
    int m_alreadyOpen = 1;
};

}  // namespace tavro
