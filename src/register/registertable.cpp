/*
 * Words why a register table could not be opened, adding the last open failure when there is one,
 * and builds a key condition for a platform::Db, binding no value for a null.
 */
#include "register/registertable.h"

#include "datalayer/connections.h"

namespace tavro {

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
    values << fnBoundText(value.toString());
    return db.textEquals(column);
}

}  // namespace tavro
