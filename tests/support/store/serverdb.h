#pragma once
// A test on the server database of its backend, reached as the program reaches it (under SQLite
// the test's file is Tavro.mdb, under PostgreSQL the test's database holds the "-TAVRO" tables),
// with the tables and rows of a new installation and the status lines captured.

#include "support/data/workstation.h"

#include <QPair>
#include <QStringList>
#include <QVariant>

namespace tavro::test {

class ServerDbTest : public WorkstationTest {
protected:
    void SetUp() override;

    // The table's stored name.
    static QString stored(const QString& table);
    // Runs a statement on the test's connection; table names in it are the caller's business.
    ::testing::AssertionResult run(const QString& sql, const QVariantList& values = {});
    // Adds a row of the given columns and values; sets a column in every row.
    ::testing::AssertionResult insert(const QString& table, const QList<QPair<QString, QVariant>>& values);
    ::testing::AssertionResult setAll(const QString& table, const QString& column, const QVariant& value);
    int rows(const QString& table);
    // The column of the first row whose keyColumn equals key (an invalid value when none).
    QVariant cell(const QString& table, const QString& column, const QString& keyColumn, const QString& key);
    // Drops the table and creates it again with the columns given (an older database's layout).
    ::testing::AssertionResult recreate(const QString& table, const QList<platform::ColumnDef>& columns);
    bool logged(const QString& fragment) const;  // some status line holds the fragment
    QString allLines() const { return lines.join(QLatin1Char('|')); }

    TempDir central;
    QStringList lines;  // the status lines written during the test
};

}  // namespace tavro::test
