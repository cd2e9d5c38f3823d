#include "register/registertable.h"

#include "datalayer/connections.h"

namespace tavro {

bool isDocumentRegister(const QString& logicalName)
{
    return logicalName.trimmed().isEmpty()
           || isLogicalName(logicalName, {"MAIN", "HALDB", "ARCH", "ARCHDB", "SCAN", "SCANDB"});
}

RegisterTable::RegisterTable(const QString& table, const QString& logicalName)
    : m_table(table), m_logicalName(logicalName)
{
    OpenDBTable(m_table, m_logicalName, m_db, m_alreadyOpen);
}

RegisterTable::~RegisterTable()
{
    if (m_db.isValid() && m_alreadyOpen == 0)
        CloseDBTable(m_db, m_logicalName);
}

QString RegisterTable::failure() const
{
    if (!m_db.isValid())
        return QStringLiteral("No database for the register '%1'").arg(m_logicalName);
    if (!m_db.isOpen())
        return m_db.lastError().text;
    return {};
}

}  // namespace tavro
