#pragma once
// A document register of a new installation on the test's backend: the main, archive and scan
// registers (SQLite files, or the "-ARCH"/"-SCAN" tables of the one PostgreSQL database) and
// the desktop database, reached through the program's own connections by logical name.

#include "support/data/workstation.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>

namespace tavro::test {

using ColumnValues = QList<QPair<QString, QVariant>>;

class RegisterTest : public WorkstationTest {
protected:
    void SetUp() override;

    // Adds a row to the table of the logical register ("MAIN", "ARCH", "SCAN", "DESKTOP").
    void insertRow(const QString& logicalName, const QString& table, const ColumnValues& values);
    // Values of one column of the rows matching "column = value" pairs (exact), in the order of
    // the given column.
    QVariantList columnValues(const QString& logicalName, const QString& table, const QString& column,
                              const ColumnValues& where = {});
    int rowCount(const QString& logicalName, const QString& table, const ColumnValues& where = {});
    // Runs a statement on the connection of the logical name; the table name is mapped first.
    platform::DbConnection connectionFor(const QString& logicalName, QString& table);

    QString central;

private:
    TempDir m_files;
};

}  // namespace tavro::test
