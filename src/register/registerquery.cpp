#include "register/registerquery.h"

namespace tavro {

QString fnKeyCondition(const platform::Db& db, const QString& column, const QVariant& value, QVariantList& values)
{
    if (value.isNull())
        return db.quoteName(column) + QStringLiteral(" IS NULL");
    values << fnBoundText(value.toString());
    return db.textEquals(column);
}

}  // namespace tavro
