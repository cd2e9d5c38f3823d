// The throwaway PostgreSQL schema of each database test: its own, so tests run side by side see
// only their own tables, and gone at the end however the test left its connection.
#include "support/testsupport.h"

#include <functional>

namespace tavro {
namespace {

using platform::DbConnection;
using platform::DbKind;

// Both tests create this one table with its single column, so a T seen where it was not created
// would mean that two schemas are shared.
const platform::TableDef kTable{QStringLiteral("T"), {{QStringLiteral("A"), platform::ColumnType::Long}}};

// Asks the server's catalog over admin's connection, so the answer doesn't depend on the state the
// test's own connection is in. A failed query also gives false.
bool schemaExists(DbConnection& admin, const QString& schema)
{
    platform::Query q(admin);
    return q.exec(QStringLiteral("SELECT 1 FROM pg_namespace WHERE nspname = ?"), {schema}) && q.next();
}

// The names are quoted because PostgreSQL folds an unquoted T to t.
bool insertRow(DbConnection& db)
{
    return db
        .exec(QStringLiteral("INSERT INTO %1 (%2) VALUES (?)")
                  .arg(db.quoteName(QStringLiteral("T")), db.quoteName(QStringLiteral("A"))),
              {1})
        .ok();
}

TEST(TestDbSchema, IsDroppedAtTheEndHoweverTheTestLeftItsConnection)
{
    if (!test::requirePostgres())
        GTEST_SKIP() << "no PostgreSQL server for this run (set TAVRO_TEST_PG)";
    // A connection apart from the one under test: it outlives each TestDb, and can end another's
    // session.
    DbConnection admin = DbConnection::postgres(QStringLiteral("testdb-admin"), *test::testServer());
    ASSERT_TRUE(admin.open()) << admin.lastError().text.toStdString();
    // An ASSERT in one of these lambdas returns from the lambda only, so the check after the block
    // still runs.
    const std::pair<const char*, std::function<void(DbConnection&)>> cases[] = {
        {"as it was", [](DbConnection&) {}},
        {"inside a transaction",
         [](DbConnection& db) {
             // Left open on purpose: the insert holds a lock on T that a drop from another session
             // would wait for.
             ASSERT_TRUE(db.transaction());
             ASSERT_TRUE(insertRow(db));
         }},
        {"inside a unit of work that wrote",
         [](DbConnection& db) {
             db.beginWork();
             ASSERT_TRUE(insertRow(db));
         }},
        {"closed", [](DbConnection& db) { db.close(); }},
        {"lost",
         [&admin](DbConnection& db) {
             QVariant pid;
             {
                 // The query is gone before its connection's backend is ended.
                 platform::Query q(db);
                 ASSERT_TRUE(q.exec(QStringLiteral("SELECT pg_backend_pid()")) && q.next());
                 pid = q.value(0);
             }
             // The session ends from the server's side, without a close() on db.
             ASSERT_TRUE(admin.exec(QStringLiteral("SELECT pg_terminate_backend(?)"), {pid}));
         }},
    };
    for (const auto& [how, leave] : cases) {
        SCOPED_TRACE(how);
        // Kept outside the block, since the name is needed once t is gone.
        QString schema;
        {
            test::TestDb t(DbKind::Postgres);
            ASSERT_TRUE(t.ok()) << t.db().lastError().text.toStdString();
            schema = t.params().schema;
            ASSERT_TRUE(t.db().createTable(kTable)) << t.db().lastError().text.toStdString();
            // Shows that the lookup finds the schema while it exists, so that its absence below
            // means something.
            ASSERT_TRUE(schemaExists(admin, schema));
            leave(t.db());
        }
        EXPECT_FALSE(schemaExists(admin, schema)) << schema.toStdString();
    }
    admin.remove();
}

TEST(TestDbSchema, TestsSideBySideSeeOnlyTheirOwnTables)
{
    if (!test::requirePostgres())
        GTEST_SKIP() << "no PostgreSQL server for this run (set TAVRO_TEST_PG)";
    test::TestDb first(DbKind::Postgres);
    test::TestDb second(DbKind::Postgres);
    ASSERT_TRUE(first.ok() && second.ok());
    ASSERT_TRUE(first.db().createTable(kTable)) << first.db().lastError().text.toStdString();
    ASSERT_TRUE(insertRow(first.db()));
    EXPECT_TRUE(first.db().tableExists(QStringLiteral("T")));
    EXPECT_FALSE(second.db().tableExists(QStringLiteral("T")));
    // The same name in the other test's schema is a table of its own, empty.
    ASSERT_TRUE(second.db().createTable(kTable)) << second.db().lastError().text.toStdString();
    platform::Query q(second.db());
    ASSERT_TRUE(q.exec(QStringLiteral("SELECT COUNT(*) FROM ") + second.db().quoteName(QStringLiteral("T")))
                && q.next());
    // The row inserted through first would make this 1 if both names led to one table.
    EXPECT_EQ(q.value(0).toInt(), 0);
}

}  // namespace
}  // namespace tavro
