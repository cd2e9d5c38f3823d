/*
 * Compares a database's catalogue with the declared tables, column by column, allowing for the
 * types that differ by backend.
 */
#include "support/data/schemachecks.h"

#include <gtest/gtest.h>

namespace tavro::test {

using platform::ColumnDef;
using platform::ColumnType;
using platform::DbKind;

// Under PostgreSQL both Boolean and Byte are expected back as Integer; other types, and all types
// on another kind, are expected as declared.
ColumnType expectedType(DbKind kind, ColumnType declared)
{
    if (kind == DbKind::Postgres && (declared == ColumnType::Boolean || declared == ColumnType::Byte))
        return ColumnType::Integer;
    return declared;
}

void expectStoredAsDeclared(const platform::DbConnection& db, const QString& stored, const platform::TableDef& table)
{
    SCOPED_TRACE(stored.toStdString());
    ASSERT_TRUE(db.tableExists(stored));
    const QList<platform::ColumnInfo> columns = db.columns(stored);
    // A differing count ends the check here, which keeps the index below valid for both lists.
    ASSERT_EQ(columns.size(), table.columns.size());
    for (qsizetype i = 0; i < columns.size(); ++i) {
        const ColumnDef& want = table.columns[i];
        SCOPED_TRACE(want.name.toStdString());
        EXPECT_EQ(columns[i].name.compare(want.name, Qt::CaseInsensitive), 0) << columns[i].name.toStdString();
        EXPECT_EQ(columns[i].type, expectedType(db.kind(), want.type));
        if (want.type == ColumnType::Text) {
            // A text column declared without a size is expected with 255: size 0 gives 255, size
            // 40 gives 40.
            EXPECT_EQ(columns[i].size, want.size > 0 ? want.size : 255);
        }
    }
}

// Names are compared exactly, case included, unlike the column names above.
platform::TableDef declaredTable(const QList<platform::TableDef>& tables, const QString& name)
{
    for (const platform::TableDef& t : tables) {
        if (t.name == name)
            return t;
    }
    ADD_FAILURE() << "no table " << name.toStdString();
    return {};
}

}  // namespace tavro::test
