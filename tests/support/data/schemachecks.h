#pragma once
// Checks of declared tables against what a database's catalogue reports, for the schema tests
// of the register and of the server database.

#include "platform/db.h"

#include <QList>
#include <QString>

namespace tavro::test {

// The type the catalogue reports for a declared type: PostgreSQL stores flags and bytes in its
// nearest own type.
platform::ColumnType expectedType(platform::DbKind kind, platform::ColumnType declared);

// The stored table has exactly the declared columns, in order, with their types and text sizes.
void expectStoredAsDeclared(const platform::DbConnection& db, const QString& stored, const platform::TableDef& table);

// The declared table of that name; an empty one, and a test failure, when there is none.
platform::TableDef declaredTable(const QList<platform::TableDef>& tables, const QString& name);

}  // namespace tavro::test
