#pragma once
// TableAccess: DbTableAccess (connections.h) with the table named first, the order some callers
// were written in. New code uses DbTableAccess.

#include "datalayer/connections.h"

#include <QString>

namespace tavro {

class TableAccess : public DbTableAccess {
public:
    TableAccess(const QString& table, const QString& logicalName) : DbTableAccess(logicalName, table) {}
};

}  // namespace tavro
