#include "register/registertable.h"

#include "datalayer/connections.h"

namespace tavro {

RegisterTable::RegisterTable(const QString& table, const QString& logicalName)
    : m_table(table), m_logicalName(logicalName)
{
    OpenDBTable(m_table, m_logicalName, m_connection, m_alreadyOpen);
}

RegisterTable::~RegisterTable()
{
    if (m_alreadyOpen == 0 && m_connection.isValid())
        CloseDBTable(m_connection, m_logicalName);
}

QString RegisterTable::failure() const
{
    if (ok())
        return {};
    const QString why = lastOpenFailure();
    return QStringLiteral("Unable to open database %1:%2%3")
        .arg(m_logicalName, m_table, why.isEmpty() ? QString() : QLatin1Char(' ') + why);
}

QString fnKeyCondition(const platform::Db& db, const QString& column, const QVariant& value, QVariantList& values)
{
    if (value.isNull())
        return db.quoteName(column) + QStringLiteral(" IS NULL");
    values << value.toString();
    return db.textEquals(column);
}

}  // namespace tavro
