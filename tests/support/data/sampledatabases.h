#pragma once
// The SQLite files of a sample installation: the register databases of a data folder and the
// desktop database of a user folder, each with the tables of a new installation.

#include "platform/db.h"

#include <QList>
#include <QString>

#include <gtest/gtest.h>

namespace tavro::test {

// An SQLite file at path (its folder made) holding the tables. A file without tables gets a
// spare one, so that it is a real database and not an empty file.
::testing::AssertionResult makeSqliteFile(const QString& path, const QList<platform::TableDef>& tables);

// HALDB.MDB, ARCHDB.MDB, SCANDB.MDB, HALPART.MDB and HALLOG.MDB in dataFolder.
::testing::AssertionResult makeRegisterFiles(const QString& dataFolder);

// DESKTOP2000.MDB with its data-set table in userFolder.
::testing::AssertionResult makeDesktopFile(const QString& userFolder);

}  // namespace tavro::test
