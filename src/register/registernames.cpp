/*
 * Decides whether a name stands for a document register, with a blank name counting as one, and
 * words the reason why a table's connection can't be used.
 */
#include "register/registernames.h"

namespace tavro {

[[nodiscard]] bool isDocumentRegister(const QString& logicalName)
{
    return logicalName.trimmed().isEmpty()
           || isLogicalName(logicalName, {"MAIN", "HALDB", "ARCH", "ARCHDB", "SCAN", "SCANDB"});
}

QString fnAccessFailure(const DbTableAccess& access)
{
    if (!access.connection().isValid())
        return QStringLiteral("No database for the table ") + access.table();
    if (!access.connection().isOpen())
        return access.connection().lastError().text;
    return {};
}

}  // namespace tavro
