// Units of work on a connection: the transaction begins at the first write, a unit is committed
// whole or not at all, and on PostgreSQL a failure is tolerated only under a savepoint.
#include "platform/db.h"
#include "support/testsupport.h"

namespace tavro::platform {
using tavro::test::BackendTest;

namespace {

// Checks units of work on a database connection by writing through one connection and reading
// through another. Each test opens a unit with beginWork(), inserts rows into a fresh COUNTERS
// table, ends the unit with endWork(), and compares what committed() sees with the expected names.
// The bool given to endWork() selects commit or rollback, and its result tells whether that
// succeeded. The tests are parameterized by backend, because PostgreSQL and SQLite differ after a
// failed statement.
class DbWorkTest : public BackendTest {
protected:
    void SetUp() override
    {
        BackendTest::SetUp();
        // A fatal failure or skip in the base SetUp() returns only from that function, so it must
        // be checked here before db() is used.
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(db().createTable(TableDef{QStringLiteral("COUNTERS"),
                                              {ColumnDef{QStringLiteral("NAME"), ColumnType::Text, 10, true, true},
                                               ColumnDef{QStringLiteral("N"), ColumnType::Long}}}))
            << db().lastError().text.toStdString();
    }

    void TearDown() override
    {
        // Only committed() creates the second connection, so a test that never called it has
        // nothing to remove.
        if (m_other.isValid())
            m_other.remove();
        BackendTest::TearDown();
    }

    // Returns the outcome instead of asserting it, so a test can also expect a failure, such as a
    // repeated NAME.
    bool insert(const QString& name, int n)
    {
        return db()
            .exec(QStringLiteral("INSERT INTO %1 (%2, %3) VALUES (?, ?)")
                      .arg(db().quoteName("COUNTERS"), db().quoteName("NAME"), db().quoteName("N")),
                  {name, n})
            .ok();
    }

    // The names another connection sees: what is committed.
    QStringList committed()
    {
        // A separate connection is essential: db() would see its own uncommitted rows. It is
        // created once per test and reused by later calls.
        if (!m_other.isValid())
            m_other = GetParam() == DbKind::Postgres
                          ? DbConnection::postgres(QStringLiteral("dbwork-other"), backendDb().params())
                          : DbConnection::sqlite(QStringLiteral("dbwork-other"), backendDb().sqliteFile());
        EXPECT_TRUE(m_other.open()) << m_other.lastError().text.toStdString();
        Query q(m_other);
        EXPECT_TRUE(q.exec(QStringLiteral("SELECT %1 FROM %2 ORDER BY %1")
                               .arg(m_other.quoteName("NAME"), m_other.quoteName("COUNTERS"))))
            << q.error().text.toStdString();
        QStringList names;
        while (q.next())
            names << q.value(0).toString();
        return names;
    }

    DbConnection m_other;
};

TEST_P(DbWorkTest, AUnitIsCommittedWholeOrNotAtAll)
{
    db().beginWork();
    Query read(db());
    ASSERT_TRUE(read.exec(QStringLiteral("SELECT COUNT(*) FROM %1").arg(db().quoteName("COUNTERS"))));
    EXPECT_FALSE(db().inTransaction()) << "a unit that only read holds no transaction";
    ASSERT_TRUE(insert(QStringLiteral("A"), 1));
    EXPECT_TRUE(db().inTransaction());
    ASSERT_TRUE(insert(QStringLiteral("B"), 2));
    EXPECT_TRUE(committed().isEmpty()) << "nothing is seen before the commit";
    EXPECT_TRUE(db().endWork(true)) << db().lastError().text.toStdString();
    EXPECT_EQ(committed(), (QStringList{"A", "B"}));

    db().beginWork();
    ASSERT_TRUE(insert(QStringLiteral("C"), 3));
    EXPECT_TRUE(db().endWork(false));
    EXPECT_FALSE(db().inWork());
    EXPECT_EQ(committed(), (QStringList{"A", "B"}));
    // Outside a unit every write commits at once again.
    ASSERT_TRUE(insert(QStringLiteral("D"), 4));
    EXPECT_FALSE(db().inTransaction());
    EXPECT_EQ(committed(), (QStringList{"A", "B", "D"}));
}

TEST_P(DbWorkTest, AFailureUnderASavepointLeavesTheRestOfTheUnit)
{
    db().beginWork();
    ASSERT_TRUE(insert(QStringLiteral("A"), 1));
    {
        // PostgreSQL refuses further statements after an error until a rollback. This savepoint
        // ends without keep(), which confines the failure to the duplicate, so B can still be
        // inserted.
        Savepoint tolerated(db());
        EXPECT_FALSE(insert(QStringLiteral("A"), 2)) << "a duplicate key";
    }
    ASSERT_TRUE(insert(QStringLiteral("B"), 2)) << db().lastError().text.toStdString();
    {
        Savepoint kept(db());
        ASSERT_TRUE(insert(QStringLiteral("C"), 3));
        // Must come before the scope closes; C then stays in the unit and is committed with A and
        // B.
        kept.keep();
    }
    EXPECT_TRUE(db().endWork(true)) << db().lastError().text.toStdString();
    EXPECT_EQ(committed(), (QStringList{"A", "B", "C"}));
}

TEST_P(DbWorkTest, AnUntoleratedFailureCommitsNothing)
{
    db().beginWork();
    ASSERT_TRUE(insert(QStringLiteral("A"), 1));
    EXPECT_FALSE(insert(QStringLiteral("A"), 2));
    if (GetParam() == DbKind::Postgres) {
        // PostgreSQL answers COMMIT of the spoilt transaction with a rollback: the unit says so.
        EXPECT_FALSE(insert(QStringLiteral("B"), 2));
        EXPECT_FALSE(db().endWork(true));
        EXPECT_TRUE(committed().isEmpty());
    } else {
        // SQLite undoes the failed statement only; the unit goes on.
        ASSERT_TRUE(insert(QStringLiteral("B"), 2));
        EXPECT_TRUE(db().endWork(true));
        EXPECT_EQ(committed(), (QStringList{"A", "B"}));
    }
    EXPECT_FALSE(db().inTransaction());
}

TEST_P(DbWorkTest, AConnectionClosedInsideAUnitCommitsNothing)
{
    db().beginWork();
    ASSERT_TRUE(insert(QStringLiteral("A"), 1));
    db().close();
    ASSERT_TRUE(db().open());
    // The unit is still open after the reconnect, but A went with the old connection. Committing B
    // alone would store half a unit, so endWork(true) reports failure and neither name appears.
    ASSERT_TRUE(insert(QStringLiteral("B"), 2));
    EXPECT_FALSE(db().endWork(true)) << "the unit lost what it wrote before the close";
    EXPECT_TRUE(committed().isEmpty());
}

// GoogleTest runs TEST_P bodies only for instantiated parameters; GetParam() returns the backend
// of the current run.
TAVRO_INSTANTIATE_BACKENDS(DbWorkTest);

}  // namespace
}  // namespace tavro::platform
