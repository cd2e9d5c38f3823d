/*
 * Issues record numbers from the one row of the COUNTERS table and checks both the text handed out
 * and what the row holds afterwards. A number is the trimmed prefix of its kind followed by the
 * raised counter. SetUp creates and seeds the tables under the names the program uses, and each
 * test then changes that row through set() and reads it through get(). When no number can be
 * issued the result is an empty string, and the list of logged lines shows whether the failure was
 * reported.
 */
#include "datalayer/connections.h"
#include "datalayer/installschema.h"
#include "datalayer/localconfig.h"
#include "datalayer/winhelpers.h"
#include "store/recordnumbers.h"
#include "store/serverschema.h"
#include "store/statuslog.h"
#include "support/data/workstation.h"
#include "support/statementfaults.h"
#include "support/store/statuslines.h"
#include "support/testsupport.h"

namespace tavro {
namespace {

using platform::DbConnection;
using platform::DbKind;
using platform::Query;

// The server database of one backend, reached as the program reaches it: under SQLite the
// test's file is Tavro.mdb, under PostgreSQL the test's database holds the "-TAVRO" tables.
class RecordNumbersTest : public test::WorkstationTest {
protected:
    void SetUp() override
    {
        // Names BackendTest and not the direct base, so a SetUp of WorkstationTest itself would
        // not run here.
        BackendTest::SetUp();
        // A skip or a fatal failure in the base only ends the base's function. Without this check
        // the lines below would go on with a database that may not be there.
        if (IsSkipped() || HasFatalFailure())
            return;
        test::useTestDatabase(backendDb(), central.path(), Conn::Tavro);
        // Creating, seeding and counters() must all map names the same way, or the tests would
        // look at another table than the program.
        const auto stored = [](const QString& t) { return ReturnSQLTableName(QStringLiteral("TAVRO"), t); };
        ASSERT_TRUE(createTables(db(), serverSchema(), stored));
        // Gives the single row with counters at 0 and empty prefixes that the tests start from. It
        // needs the tables, so it comes after createTables.
        ASSERT_TRUE(seedServerDefaults(db(), stored));
        // Comes last, so the list starts with what the test itself causes.
        test::captureStatusLines(logged);
    }

    QString counters() const { return ReturnSQLTableName(QStringLiteral("TAVRO"), QStringLiteral("COUNTERS")); }

    void set(const QString& column, const QVariant& value) { ASSERT_TRUE(setRowValue(counters(), column, value)); }
    QVariant get(const QString& column) { return rowValue(counters(), column); }

    test::TempDir central;
    QStringList logged;
};

// The counter holds the last number issued, not the next one: 41 gives BC42. The kind is matched
// without regard to case.
TEST_P(RecordNumbersTest, IssuesConsecutiveNumbersWithTheTrimmedPrefix)
{
    set(QStringLiteral("SUBID"), 41);
    set(QStringLiteral("SUBPREFIX"), QStringLiteral(" BC "));
    EXPECT_EQ(GetRecID(QStringLiteral("sub")), QStringLiteral("BC42"));
    EXPECT_EQ(GetRecID(QStringLiteral("SUB")), QStringLiteral("BC43"));
    EXPECT_EQ(get(QStringLiteral("SUBID")).toInt(), 43);
    // Several at once: one raise covers them all, and the next single one follows on.
    EXPECT_EQ(getRecIds(QStringLiteral("SUB"), 3), (QStringList{"BC44", "BC45", "BC46"}));
    EXPECT_EQ(GetRecID(QStringLiteral("SUB")), QStringLiteral("BC47"));
    // Asking for none must not move the counter, which stays at the 47 of the call before.
    EXPECT_TRUE(getRecIds(QStringLiteral("SUB"), 0).isEmpty());
    EXPECT_EQ(get(QStringLiteral("SUBID")).toInt(), 47);
    // The stored prefix is not touched.
    EXPECT_EQ(get(QStringLiteral("SUBPREFIX")).toString(), QStringLiteral(" BC "));
    EXPECT_TRUE(logged.isEmpty()) << logged.join(QLatin1Char('|')).toStdString();
}

TEST_P(RecordNumbersTest, EachKindHasItsOwnCounterAndTaskHasNoPrefix)
{
    set(QStringLiteral("TASKID"), 9);
    set(QStringLiteral("TRACKPREFIX"), QStringLiteral("T"));
    set(QStringLiteral("TRACKOUTPREFIX"), QStringLiteral("O"));
    EXPECT_EQ(GetRecID(QStringLiteral("TASK")), QStringLiteral("10"));
    // TRACK and TRACKOUT begin alike but have separate counters and prefixes. Both come out as 1,
    // so neither has raised the other's counter.
    EXPECT_EQ(GetRecID(QStringLiteral("TrackOut")), QStringLiteral("O1"));
    EXPECT_EQ(GetRecID(QStringLiteral("TRACK")), QStringLiteral("T1"));
    EXPECT_EQ(GetRecID(QStringLiteral("RESULT")), QStringLiteral("1"));
    EXPECT_EQ(get(QStringLiteral("TASKID")).toInt(), 10);
    EXPECT_EQ(get(QStringLiteral("SUBID")).toInt(), 0);
}

TEST_P(RecordNumbersTest, PrefixHoldingNulCountsAsEmpty)
{
    if (GetParam() == DbKind::Postgres)
        GTEST_SKIP() << "PostgreSQL text holds no NUL";
    set(QStringLiteral("ATTACHPREFIX"), QStringLiteral("A") + QChar(0) + QStringLiteral("B"));
    // Makes sure that the database really stored the NUL. The whole prefix is then dropped, not
    // just the part after the NUL: the result is "1" and not "A1".
    ASSERT_TRUE(get(QStringLiteral("ATTACHPREFIX")).toString().contains(QChar(0)));
    EXPECT_EQ(GetRecID(QStringLiteral("ATTACH")), QStringLiteral("1"));
}

TEST_P(RecordNumbersTest, UnknownKindOrEmptyTableIssuesNothingSilently)
{
    // A kind must match in full: "TRACKOUTX" isn't taken for TRACKOUT, and the leading blank in "
    // SUB" isn't trimmed away.
    EXPECT_EQ(GetRecID(QStringLiteral("TRACKOUTX")), QString());
    EXPECT_EQ(GetRecID(QStringLiteral(" SUB")), QString());
    EXPECT_EQ(fnNoRecIDReason(), QString());
    ASSERT_TRUE(db().exec(QStringLiteral("DELETE FROM %1").arg(db().quoteName(counters()))));
    EXPECT_EQ(GetRecID(QStringLiteral("SUB")), QString());
    EXPECT_TRUE(logged.isEmpty()) << logged.join(QLatin1Char('|')).toStdString();
    // The line of the intake that got no number says why.
    EXPECT_EQ(fnNoRecIDReason(), QStringLiteral(": the table COUNTERS holds no row"));
}

// Starting again at 1 could hand out numbers that records already bear. So a Null counter yields
// no number, stays Null and is logged once.
TEST_P(RecordNumbersTest, NullCounterIsReportedNotRestarted)
{
    set(QStringLiteral("SUBID"), QVariant());
    set(QStringLiteral("SUBPREFIX"), QStringLiteral("BC"));
    EXPECT_EQ(GetRecID(QStringLiteral("SUB")), QString());
    EXPECT_TRUE(get(QStringLiteral("SUBID")).isNull());
    ASSERT_EQ(logged.size(), 1);
    EXPECT_TRUE(logged.first().startsWith(QStringLiteral("ER:GETRECID:THE COUNTER SUBID")))
        << logged.first().toStdString();
}

// A missing prefix is milder than a missing counter: the number is still unique within its kind,
// so it is issued and the gap is only logged.
TEST_P(RecordNumbersTest, NullPrefixGivesTheNumberAloneAndIsLogged)
{
    set(QStringLiteral("CHASEPREFIX"), QVariant());
    EXPECT_EQ(GetRecID(QStringLiteral("CHASE")), QStringLiteral("1"));
    ASSERT_EQ(logged.size(), 1);
    EXPECT_TRUE(logged.first().startsWith(QStringLiteral("ER:GETRECID:THE PREFIX CHASEPREFIX")));
}

TEST_P(RecordNumbersTest, AFailedUpdateHandsOutNoNumber)
{
    // The case's database lacks the table COUNTERS: the statements that need it are refused.
    const test::ExpectStatementFaults refused;
    ASSERT_TRUE(db().dropTable(counters()));
    EXPECT_EQ(GetRecID(QStringLiteral("SUB")), QString());
    ASSERT_EQ(logged.size(), 1);
    EXPECT_TRUE(logged.first().startsWith(QStringLiteral("ER:GETRECID:")));
}

TEST_P(RecordNumbersTest, MoreThanOneRowHandsOutNoNumber)
{
    // Adds a second row beside the seeded one, so there is no longer one counter that decides the
    // next number.
    ASSERT_TRUE(db().exec(QStringLiteral("INSERT INTO %1 (%2) VALUES (5)")
                              .arg(db().quoteName(counters()), db().quoteName(QStringLiteral("SUBID")))));
    EXPECT_EQ(GetRecID(QStringLiteral("SUB")), QString());
    ASSERT_EQ(logged.size(), 1);
    EXPECT_TRUE(logged.first().contains(QStringLiteral("2 ROWS")));
    // Refused without a change: no number is burnt in either row.
    Query q(db());
    ASSERT_TRUE(q.exec(QStringLiteral("SELECT %1 FROM %2 ORDER BY 1")
                           .arg(db().quoteName(QStringLiteral("SUBID")), db().quoteName(counters()))));
    QList<int> values;
    while (q.next())
        values << q.value(0).toInt();
    // In ascending order the rows still hold the seeded 0 and the inserted 5; a raise would have
    // shown as 1 or 6.
    EXPECT_EQ(values, (QList<int>{0, 5}));
}

TEST_P(RecordNumbersTest, GetTavroPrefixReadsWithoutChanging)
{
    set(QStringLiteral("SUBID"), 41);
    set(QStringLiteral("SUBPREFIX"), QStringLiteral(" BC "));
    set(QStringLiteral("TASKID"), 7);
    // Both results come back through the arguments. They start with values that no expected answer
    // uses, so a call that writes nothing is noticed.
    QString prefix = QStringLiteral("old");
    qint32 counter = -1;
    GetTavroPrefix(QStringLiteral("sub"), prefix, counter);
    EXPECT_EQ(prefix, QStringLiteral("BC"));
    EXPECT_EQ(counter, 41);
    EXPECT_EQ(get(QStringLiteral("SUBID")).toInt(), 41);

    GetTavroPrefix(QStringLiteral("TASK"), prefix, counter);
    // TASK has no prefix, and the call must say so by clearing the "BC" left from the call before.
    EXPECT_EQ(prefix, QString());
    EXPECT_EQ(counter, 7);

    prefix = QStringLiteral("kept");
    counter = -1;
    // An unknown kind leaves both arguments as they were, so a caller has to set them beforehand.
    GetTavroPrefix(QStringLiteral("NOPE"), prefix, counter);
    EXPECT_EQ(prefix, QStringLiteral("kept"));
    EXPECT_EQ(counter, -1);

    set(QStringLiteral("SUBID"), QVariant());
    GetTavroPrefix(QStringLiteral("SUB"), prefix, counter);
    EXPECT_EQ(prefix, QStringLiteral("BC"));
    // With a Null counter the prefix is still delivered, while the counter keeps the -1 it had.
    EXPECT_EQ(counter, -1);
    // The Null counter accounts for the one line; the unknown kind above was passed over silently.
    EXPECT_EQ(logged.size(), 1);
}

// Blanks are stored as given, since trimming happens when a number is issued or the prefix is
// read. An empty prefix doesn't erase the stored one, and TASK is ignored without an error line.
TEST_P(RecordNumbersTest, SetTavroPrefixStoresExactlyAndIgnoresEmptyAndTask)
{
    SetTavroPrefix(QStringLiteral("sub"), QStringLiteral(" DC "));
    EXPECT_EQ(get(QStringLiteral("SUBPREFIX")).toString(), QStringLiteral(" DC "));
    SetTavroPrefix(QStringLiteral("SUB"), QString());
    EXPECT_EQ(get(QStringLiteral("SUBPREFIX")).toString(), QStringLiteral(" DC "));
    SetTavroPrefix(QStringLiteral("TASK"), QStringLiteral("X"));
    SetTavroPrefix(QStringLiteral("WEBREC"), QStringLiteral("W"));
    EXPECT_EQ(get(QStringLiteral("WEBRECPREFIX")).toString(), QStringLiteral("W"));
    EXPECT_EQ(GetRecID(QStringLiteral("WEBREC")), QStringLiteral("W1"));
    EXPECT_TRUE(logged.isEmpty());
}

TEST_P(RecordNumbersTest, FileConnectionIsClosedAgainWhenItWasClosed)
{
    if (GetParam() == DbKind::Postgres)
        GTEST_SKIP() << "the server kind's connection stays open for the run";
    // The check at the end proves something only if the connection was closed before the call.
    ASSERT_FALSE(connections().gcnTavro.isOpen());
    EXPECT_EQ(GetRecID(QStringLiteral("SUB")), QStringLiteral("1"));
    EXPECT_FALSE(connections().gcnTavro.isOpen());
}

TAVRO_INSTANTIATE_BACKENDS(RecordNumbersTest);

}  // namespace
}  // namespace tavro
