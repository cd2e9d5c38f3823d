#pragma once
// Table definitions of the server database (Tavro.mdb, or the "-TAVRO" tables of the one
// server-kind database) for a new installation, and the rows that its readers expect to find
// there from the start. Create the tables with createTables (datalayer/installschema.h).

#include "platform/db.h"

#include <QList>
#include <QString>

#include <functional>

namespace tavro {

// The settings, counter, template, mail-account, map, rule and log tables of the server.
QList<platform::TableDef> serverSchema();

// PACKAGELOG alone: an installation made before it existed gets it on first use.
platform::TableDef packageLogTableDef();

// Adds the rows that the server's own tables must hold before the first run: the one
// COUNTERS row (every counter 0, every prefix empty), the one GENERALSETTINGS row (every flag
// false) and the EMAILSETTINGS rows of SUBMISSIONS, TRACKING and INFORMATION (with the values
// the mail-account loader gives an account without a row). Rows already there are kept, so a
// second call adds nothing. tableName maps a table to its stored name (identity when empty).
// Stops at the first failure, which it logs through platform::logLine and answers.
Outcome<void> seedServerDefaults(platform::DbConnection& db,
                                 const std::function<QString(const QString&)>& tableName = {});

}  // namespace tavro
