#pragma once
// Table definitions of a new installation. An office that starts on this system has no
// register or server database delivered with it, so the tables that the data layer and the
// server store read and write are declared here and created empty. Existing databases are
// left alone: only missing tables are created, and their columns keep growing through the
// run-time column upkeep as before.

#include "platform/db.h"

#include <QList>
#include <QString>

#include <functional>

namespace tavro {

// Short forms for declaring columns of the installation's tables.
namespace schema {

// The widest text of the old file databases; where no width was ever fixed for a column we
// take it, so that nothing the old databases would have kept is refused.
constexpr int kWideText = 255;

inline platform::ColumnDef typed(const char* name, platform::ColumnType type)
{
    return platform::ColumnDef{QString::fromLatin1(name), type, 0, false, false};
}
inline platform::ColumnDef text(const char* name, int size = kWideText)
{
    return platform::ColumnDef{QString::fromLatin1(name), platform::ColumnType::Text, size, false, false};
}
inline platform::ColumnDef memo(const char* name) { return typed(name, platform::ColumnType::Memo); }
inline platform::ColumnDef flag(const char* name) { return typed(name, platform::ColumnType::Boolean); }
inline platform::ColumnDef int16(const char* name) { return typed(name, platform::ColumnType::Integer); }
inline platform::ColumnDef int32(const char* name) { return typed(name, platform::ColumnType::Long); }
inline platform::ColumnDef dateTime(const char* name) { return typed(name, platform::ColumnType::DateTime); }
// A key column: part of the primary key, never empty.
inline platform::ColumnDef key(platform::ColumnDef column)
{
    column.primaryKey = true;
    column.required = true;
    return column;
}

}  // namespace schema

// The register's file databases. Main, Arch and Scan each hold the document table; Parts and
// Log have no tables of this layer; Desktop is the per-user database with the data sets.
enum class RegisterDb { Main, Arch, Scan, Parts, Log, Desktop };

// The tables that live in one register database (HALDB.MDB, ARCHDB.MDB, SCANDB.MDB,
// HALPART.MDB, HALLOG.MDB, DESKTOP2000.MDB).
QList<platform::TableDef> registerSchema(RegisterDb which);

// Creates each table that does not exist yet. tableName maps a table to its stored name
// (identity when empty), e.g. "NEWMAIN" to "NEWMAIN-ARCH" in the one server-kind database. A
// table that another program made meanwhile is no failure. Stops at the first failure, which it
// logs through platform::logLine and answers.
Outcome<void> createTables(platform::DbConnection& db, const QList<platform::TableDef>& tables,
                           const std::function<QString(const QString&)>& tableName = {});

// The register databases that the server kind keeps in its one database: the main, archive and
// scan registers and the parts database, whose tables are stored under the names their logical
// names give (ReturnSQLTableName: "NEWMAIN-ARCH", "PARTSLISTBL-PARTS"). The log database has no
// tables, and the desktop database stays a file of the workstation under both kinds. Creates each
// of their tables that does not exist yet (createTables); refused (Fault::Refused) unless the
// installation's kind is the server kind, whose stored names keep the registers apart.
Outcome<void> createServerKindRegisters(platform::DbConnection& db);

}  // namespace tavro

namespace tavro {

// --- register counters and users --------------------------------------------------------------

// Adds the one COUNTERTBL row (every counter 0) to a main register database that has none, so
// that a new installation can issue running numbers; a register that has the row keeps it.
// tableName maps a table to its stored name (identity when empty). Logs the failure through
// platform::logLine and returns false.
[[nodiscard]] bool seedRegisterDefaults(platform::DbConnection& db,
                                        const std::function<QString(const QString&)>& tableName = {});

}  // namespace tavro
