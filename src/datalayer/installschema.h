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

// The register's file databases. Main, Arch and Scan each hold the document table; Parts and
// Log have no tables of this layer; Desktop is the per-user database with the data sets.
enum class RegisterDb { Main, Arch, Scan, Parts, Log, Desktop };

// The tables that live in one register database (HALDB.MDB, ARCHDB.MDB, SCANDB.MDB,
// HALPART.MDB, HALLOG.MDB, DESKTOP2000.MDB).
QList<platform::TableDef> registerSchema(RegisterDb which);

// Creates each table that does not exist yet. tableName maps a table to its stored name
// (identity when empty), e.g. "NEWMAIN" to "NEWMAIN-ARCH" in the one server-kind database.
// Logs the failure through platform::logLine and returns false at the first failure.
bool createTables(platform::Db& db, const QList<platform::TableDef>& tables,
                  const std::function<QString(const QString&)>& tableName = {});

}  // namespace tavro
