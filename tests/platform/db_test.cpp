/*
 * Exercises the database layer on SQLite and PostgreSQL with one set of cases, so that callers can
 * rely on the same names, column types, error kinds and text comparison on both. The fixture makes
 * one table for each case; most statements go through the layer itself, and a few go straight to
 * the Qt handle to play a change the layer does not know of. Statement and commit counters show
 * when the catalogue is answered from memory. Further cases cover connection texts, unreachable
 * servers and missing database files.
 */
#include "platform/db.h"
#include "platform/statementfaults.h"
#include "support/statementfaults.h"
#include "support/testsupport.h"

#include <QDateTime>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

namespace tavro::platform {
using tavro::test::BackendTest;

namespace {

// Eight columns, a number that the catalogue and SELECT * cases rely on. After name, type and
// size, a column's flags say whether it is required and whether it is the key, so UI is a counter
// and the key. Title is ten characters long, which the cases use to provoke a value that is too
// long.
TableDef docsTable()
{
    return TableDef{QStringLiteral("NEWMAIN-ARCH"),
                    {ColumnDef{QStringLiteral("UI"), ColumnType::Counter, 0, false, true},
                     ColumnDef{QStringLiteral("DWGNO"), ColumnType::Text, 50},
                     ColumnDef{QStringLiteral("Title"), ColumnType::Text, 10},
                     ColumnDef{QStringLiteral("NOTES"), ColumnType::Memo},
                     ColumnDef{QStringLiteral("REV"), ColumnType::Integer},
                     ColumnDef{QStringLiteral("ARCHIVE"), ColumnType::Boolean},
                     ColumnDef{QStringLiteral("DATE"), ColumnType::DateTime},
                     ColumnDef{QStringLiteral("TIMETAKEN"), ColumnType::Double}}};
}

class DbTest : public BackendTest {
protected:
    void SetUp() override
    {
        BackendTest::SetUp();
        // The base may skip a backend or fail to set it up. Its return does not end this function,
        // so the table is made only after asking.
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(db().createTable(docsTable())) << db().lastError().text.toStdString();
    }

    // Names the table and the title column in other letter case than they were declared, so each
    // insert also tests the quoting. A refused row gives false, and its reason stays in
    // db().lastError() for the caller.
    bool insert(const QString& dwgno, const QString& title)
    {
        return db()
            .exec(QStringLiteral("INSERT INTO %1 (%2, %3, %4) VALUES (?, ?, ?)")
                      .arg(db().quoteName("newmain-arch"), db().quoteName("DWGNO"), db().quoteName("title"),
                           db().quoteName("ARCHIVE")),
                  {dwgno, title, DbConnection::toDbBool(true)})
            .ok();
    }
};

TEST_P(DbTest, QuotedNamesMatchWithoutRegardToCase)
{
    EXPECT_TRUE(db().tableExists("NEWMAIN-ARCH"));
    EXPECT_TRUE(db().tableExists("newmain-arch"));
    // The name has to match as a whole; the first part of NEWMAIN-ARCH is not a table.
    EXPECT_FALSE(db().tableExists("NEWMAIN"));
    ASSERT_TRUE(insert("D-1", "Plan"));
    Query q(db());
    ASSERT_TRUE(q.exec(QStringLiteral("SELECT %1, %2 FROM %3")
                           .arg(db().quoteName("Dwgno"), db().quoteName("ARCHIVE"), db().quoteName("NewMain-Arch"))));
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value("dwgno").toString(), "D-1");
    // True is stored as the number -1 on both backends, so code that compares the raw value with 1
    // would miss it.
    EXPECT_EQ(q.value("ARCHIVE").toInt(), -1);
    EXPECT_TRUE(DbConnection::fromDbBool(q.value(1)));
}

TEST_P(DbTest, CatalogueGivesDeclaredTypesAndSizes)
{
    const auto cols = db().columns("newmain-arch");
    // The columns come in the order of their declaration, so the indexes below are positions in
    // docsTable().
    ASSERT_EQ(cols.size(), 8);
    EXPECT_EQ(cols[1].name, "DWGNO");
    EXPECT_EQ(cols[1].type, ColumnType::Text);
    EXPECT_EQ(cols[1].size, 50);
    EXPECT_EQ(cols[1].declaredType, "VARCHAR(50)");
    // Declared as Title and read back in capitals: the layer folds names when it makes a table.
    EXPECT_EQ(cols[2].name, "TITLE");
    EXPECT_EQ(cols[2].size, 10);
    EXPECT_EQ(cols[3].type, ColumnType::Memo);
    EXPECT_EQ(cols[4].type, ColumnType::Integer);
    EXPECT_EQ(cols[6].type, ColumnType::DateTime);
    EXPECT_EQ(cols[7].type, ColumnType::Double);
    // An unknown column gives no value and an unknown table an empty list; neither is an error.
    EXPECT_FALSE(db().column("NEWMAIN-ARCH", "NOPE").has_value());
    EXPECT_TRUE(db().columns("NOTABLE").isEmpty());
}

// A table laid out by another program: each column reads as the catalogue view of the standard
// describes it (base type of a domain, declared length, the counter's default).
TEST_P(DbTest, CatalogueReadsTablesMadeElsewhereAsTheStandardViewDescribesThem)
{
    // The types below belong to PostgreSQL, so there is nothing to read on the other backend.
    if (db().kind() != DbKind::Postgres)
        GTEST_SKIP() << "column types of a PostgreSQL table";
    // A domain is a named type on top of another. A column of this one must read as its base, text
    // of length 12, and not as an unknown type.
    ASSERT_TRUE(db().exec(QStringLiteral("CREATE DOMAIN short_code AS VARCHAR(12)")));
    ASSERT_TRUE(db().exec(QStringLiteral(
        "CREATE TABLE \"OUTSIDE\" (\"ID\" SERIAL, \"CODE\" short_code, \"NAME\" VARCHAR(30), \"ANY\" VARCHAR, "
        "\"FLAG\" CHAR(5), \"NOTE\" TEXT, \"BIG\" BIGINT, \"N\" INTEGER DEFAULT 7, \"PRICE\" NUMERIC(10,2), "
        "\"AT\" TIMESTAMP, \"OK\" BOOLEAN, \"SMALL\" SMALLINT, \"RATE\" DOUBLE PRECISION)")))
        << db().lastError().text.toStdString();
    // PostgreSQL keeps a dropped column as a marked entry in its catalogue. Such an entry must not
    // be listed, nor shift the columns after it.
    ASSERT_TRUE(db().exec(QStringLiteral("ALTER TABLE \"OUTSIDE\" DROP COLUMN \"BIG\"")));
    struct Expected {
        const char* name;
        ColumnType type;
        int size;
    };
    // Twelve entries, the thirteen columns created less the dropped one. A VARCHAR without a
    // length and a CHAR(5) both read as Memo with size 0. ID is a counter because its default
    // draws from a sequence; N has a plain default of 7 and stays Long.
    const Expected expected[] = {
        {"ID", ColumnType::Counter, 0}, {"CODE", ColumnType::Text, 12},     {"NAME", ColumnType::Text, 30},
        {"ANY", ColumnType::Memo, 0},   {"FLAG", ColumnType::Memo, 0},      {"NOTE", ColumnType::Memo, 0},
        {"N", ColumnType::Long, 0},     {"PRICE", ColumnType::Currency, 0}, {"AT", ColumnType::DateTime, 0},
        {"OK", ColumnType::Boolean, 0}, {"SMALL", ColumnType::Integer, 0},  {"RATE", ColumnType::Double, 0}};
    const QList<ColumnInfo> cols = db().columns(QStringLiteral("outside"));
    ASSERT_EQ(cols.size(), int(std::size(expected)));
    for (int i = 0; i < cols.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(cols[i].name, QLatin1String(expected[i].name));
        EXPECT_EQ(cols[i].type, expected[i].type);
        EXPECT_EQ(cols[i].size, expected[i].size);
    }
    EXPECT_EQ(db().tables(), QStringList({QStringLiteral("NEWMAIN-ARCH"), QStringLiteral("OUTSIDE")}));
    // A table name in square brackets is accepted too, again without regard to case.
    EXPECT_TRUE(db().tableExists(QStringLiteral("[Outside]")));
}

TEST_P(DbTest, DriverErrorsAreMappedToKinds)
{
    // Each kind of driver error, made on purpose.
    const test::ExpectStatementFaults refused;
    Query q(db());
    EXPECT_FALSE(
        q.exec(QStringLiteral("SELECT %1 FROM %2").arg(db().quoteName("NOSUCH"), db().quoteName("NEWMAIN-ARCH"))));
    // The kind is what callers branch on, since the driver's text differs between backends. The
    // same kind has to come from a SELECT and from an INSERT.
    EXPECT_EQ(q.error().kind, DbErrorKind::MissingColumn);
    EXPECT_FALSE(q.error().text.isEmpty());

    EXPECT_FALSE(q.exec(
        QStringLiteral("INSERT INTO %1 (%2) VALUES (?)").arg(db().quoteName("NEWMAIN-ARCH"), db().quoteName("NOSUCH")),
        {1}));
    EXPECT_EQ(q.error().kind, DbErrorKind::MissingColumn);

    EXPECT_FALSE(q.exec(QStringLiteral("SELECT * FROM %1").arg(db().quoteName("NOTABLE"))));
    EXPECT_EQ(q.error().kind, DbErrorKind::MissingTable);

    // Eleven characters for a column of ten. SQLite does not enforce a declared length by itself,
    // so the same refusal on both backends is part of what is checked.
    EXPECT_FALSE(insert("D-2", "eleven char"));
    EXPECT_EQ(db().lastError().kind, DbErrorKind::ValueTooLong);
    // Exactly ten characters pass, which puts the limit at the declared size and not one below it.
    EXPECT_TRUE(insert("D-2", "ten chars!"));
}

// A statement the backend can't run as written is kept whatever its caller makes of the failure, a
// failure of the data (a value too long) is not: each backend lacks a function the other has, and a
// caller that drops the failure still leaves the statement on record.
TEST_P(DbTest, AStatementRefusedAsWrittenIsKeptWhateverItsCallerDoes)
{
    (void)platform::takeStatementFaults();  // what the fixture ran is no part of the case
    const QString onlyTheOther =
        db().kind() == DbKind::Postgres ? QStringLiteral("group_concat") : QStringLiteral("string_agg");
    // Table and column exist, so the function name is the one thing that the backend can object
    // to.
    const QString sql = QStringLiteral("SELECT %1(%2, ',') FROM %3")
                            .arg(onlyTheOther, db().quoteName("DWGNO"), db().quoteName("NEWMAIN-ARCH"));
    // The caller drops the failure, as a careless one would.
    if (Query q(db()); q.exec(sql) && q.next())
        ADD_FAILURE() << "the backend ran " << sql.toStdString();
    EXPECT_FALSE(insert("D-1", "eleven char"));  // a value too long: a failure of the data
    EXPECT_FALSE(db().exec(QStringLiteral("SELECT * FROM %1").arg(db().quoteName("NOTABLE"))));

    const platform::StatementFaults faults = platform::takeStatementFaults();
    // Three statements failed and two are kept: the unknown function and the missing table. The
    // value that was too long depends on the data, not on how the statement is written.
    ASSERT_EQ(faults.kept.size(), 2);
    EXPECT_EQ(faults.kept.at(0).sql, sql);
    EXPECT_EQ(faults.kept.at(0).kind, db().kind());
    EXPECT_EQ(faults.kept.at(0).connection, db().connectionName());
    EXPECT_TRUE(faults.kept.at(0).error.text.contains(onlyTheOther, Qt::CaseInsensitive))
        << faults.kept.at(0).error.text.toStdString();
    EXPECT_EQ(faults.kept.at(1).error.kind, DbErrorKind::MissingTable);
    // Counts faults beyond those kept; none here, so the two entries are the full record.
    EXPECT_EQ(faults.more, 0);
    // Taking the faults also empties the record, so a second call finds nothing.
    EXPECT_TRUE(platform::takeStatementFaults().kept.isEmpty());
}

TEST_P(DbTest, RowsRefusedAsAWholeAreConstraintViolations)
{
    // ID is required and the key, NEEDED is required alone, so the two rows refused below break
    // one rule each.
    const TableDef keyed{QStringLiteral("KEYED"),
                         {ColumnDef{QStringLiteral("ID"), ColumnType::Text, 10, true, true},
                          ColumnDef{QStringLiteral("NEEDED"), ColumnType::Text, 10, true, false}}};
    ASSERT_TRUE(db().createTable(keyed)) << db().lastError().text.toStdString();
    const QString sql = QStringLiteral("INSERT INTO %1 (%2, %3) VALUES (?, ?)")
                            .arg(db().quoteName("KEYED"), db().quoteName("ID"), db().quoteName("NEEDED"));
    ASSERT_TRUE(db().exec(sql, {QStringLiteral("A"), QStringLiteral("x")}));
    const QVariantList refused[] = {
        {QStringLiteral("A"), QStringLiteral("y")},  // duplicate key
        {QStringLiteral("B"), QVariant()},  // required column empty
    };
    for (const QVariantList& values : refused) {
        // Both failures have to come out as the same kind, although the drivers report a duplicate
        // key and an empty required column differently.
        EXPECT_FALSE(db().exec(sql, values));
        EXPECT_EQ(db().lastError().kind, DbErrorKind::ConstraintViolation) << db().lastError().text.toStdString();
    }
}

TEST_P(DbTest, TextEqualityIgnoresCaseAndTrailingBlanks)
{
    // Stored with two trailing blanks, which must not matter to a comparison. ABD stands beside it
    // to show that a near match is not counted.
    ASSERT_TRUE(insert("Abc  ", "x"));
    ASSERT_TRUE(insert("ABD", "y"));
    const QString sql = QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2")
                            .arg(db().quoteName("NEWMAIN-ARCH"), db().textEquals("DWGNO"));
    // The first pass scans the table and the second has a key index. The answers must be the same,
    // since an index is there for speed and may not change what matches.
    for (const bool indexed : {false, true}) {
        if (indexed) {
            ASSERT_TRUE(db().ensureKeyIndex("NEWMAIN-ARCH", {"DWGNO"})) << db().lastError().text.toStdString();
        }
        // Case and trailing blanks are ignored, so abc and "ABC   " find the row. A leading blank
        // counts, and ab is a mere beginning, so both find nothing.
        for (const auto& [probe, expected] : {std::pair{"abc", 1}, {"ABC   ", 1}, {" abc", 0}, {"ab", 0}}) {
            Query q(db());
            ASSERT_TRUE(q.exec(sql, {QString::fromLatin1(probe)}));
            ASSERT_TRUE(q.next());
            EXPECT_EQ(q.value(0).toInt(), expected) << probe << (indexed ? " (indexed)" : "");
        }
    }
}

TEST_P(DbTest, CaseBlindComparisonFoldsEveryLetterNotOnlyAscii)
{
    ASSERT_TRUE(insert("Café Müller", "x"));
    ASSERT_TRUE(insert("ÆRØ Straße", "y"));
    const QString equals = QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2")
                               .arg(db().quoteName("NEWMAIN-ARCH"), db().textEquals("DWGNO"));
    const QString like =
        QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2").arg(db().quoteName("NEWMAIN-ARCH"), db().textLike("DWGNO"));
    // Each case points to one of the two statements above and adds a probe and the expected count.
    // CAFE MULLER expects 0: letter case is folded, accents are not dropped.
    const struct {
        const QString* sql;
        QString probe;
        int expected;
    } cases[] = {
        {&equals, QStringLiteral("CAFÉ MÜLLER"), 1},
        {&equals, QStringLiteral("café müller"), 1},
        {&equals, QStringLiteral("ærø straße"), 1},
        {&equals, QStringLiteral("CAFE MULLER"), 0},
        {&like, DbConnection::escapeLike(QStringLiteral("CAFÉ MÜ")) + QLatin1Char('%'), 1},
    };
    // As with plain letters, the answers have to be the same before and after the index exists.
    for (const bool indexed : {false, true}) {
        if (indexed) {
            ASSERT_TRUE(db().ensureKeyIndex("NEWMAIN-ARCH", {"DWGNO"})) << db().lastError().text.toStdString();
        }
        for (const auto& c : cases) {
            Query q(db());
            ASSERT_TRUE(q.exec(*c.sql, {c.probe})) << q.error().text.toStdString();
            ASSERT_TRUE(q.next());
            EXPECT_EQ(q.value(0).toInt(), c.expected) << c.probe.toStdString() << (indexed ? " (indexed)" : "");
        }
    }
}

TEST_P(DbTest, KeyIndexServesTextEqualityAndIsMadeOnce)
{
    for (int i = 0; i < 50; ++i)
        ASSERT_TRUE(insert(QStringLiteral("D-%1").arg(i), "t"));
    ASSERT_TRUE(db().ensureKeyIndex("newmain-arch", {"DWGNO", "Title"})) << db().lastError().text.toStdString();
    // The same columns in other letter case are the same index, so this call succeeds without
    // making a second one.
    EXPECT_TRUE(db().ensureKeyIndex("NEWMAIN-ARCH", {"dwgno", "TITLE"}));
    // A column that does not exist makes the call fail; no index is made on the remaining columns.
    EXPECT_FALSE(db().ensureKeyIndex("NEWMAIN-ARCH", {"NOSUCHCOLUMN"}));
    QString plan;
    if (GetParam() == DbKind::Postgres) {
        // On a table this small PostgreSQL would rather read all the rows. With sequential scans
        // discouraged, the plan shows whether the index can serve the comparison at all.
        ASSERT_TRUE(db().exec(QStringLiteral("SET enable_seqscan = off")));
    }
    // EXPLAIN can't be prepared on PostgreSQL: the probe values stand in the text.
    QString dwgNo = db().textEquals("DWGNO");
    QString title = db().textEquals("TITLE");
    // Puts a literal in place of each placeholder, with or without an ampersand after it. The
    // small letters and the trailing blank in the value mean that the index has to serve the
    // folded form, not the plain column.
    dwgNo.replace(QRegularExpression(QStringLiteral("\\?&?")), QStringLiteral("'d-7 '"));
    title.replace(QRegularExpression(QStringLiteral("\\?&?")), QStringLiteral("'T'"));
    const QString explained = dwgNo + QStringLiteral(" AND ") + title;
    Query q(db());
    ASSERT_TRUE(q.exec(QStringLiteral("EXPLAIN %1 SELECT * FROM %2 WHERE %3")
                           .arg(GetParam() == DbKind::Sqlite ? QStringLiteral("QUERY PLAN") : QString(),
                                db().quoteName("NEWMAIN-ARCH"), explained)))
        << q.error().text.toStdString();
    // SQLite gives the readable step in its fourth column, PostgreSQL each line of the plan in its
    // first.
    while (q.next())
        plan += q.value(GetParam() == DbKind::Sqlite ? 3 : 0).toString() + QLatin1Char('\n');
    // The index name is made of the table, the columns in their order and KEY, which lets the plan
    // be searched for it.
    EXPECT_TRUE(plan.contains(QLatin1String("NEWMAIN-ARCH_DWGNO_TITLE_KEY"))) << plan.toStdString();
    if (GetParam() == DbKind::Postgres) {
        // The setting belongs to the connection and would otherwise steer the plans of later
        // statements.
        ASSERT_TRUE(db().exec(QStringLiteral("RESET enable_seqscan")));
    }
    // A key column can still be widened (SQLite drops an indexed column only without its index).
    ASSERT_TRUE(db().renameColumn("NEWMAIN-ARCH", "TITLE", "TITLE_OLD"));
    EXPECT_TRUE(db().dropColumn("NEWMAIN-ARCH", "TITLE_OLD")) << db().lastError().text.toStdString();
}

// Every start runs the schema upkeep; once its indexes and nullable columns are there, it runs
// no DDL: the connection's catalogue answers stay, and no table is locked for it.
TEST_P(DbTest, UpkeepAlreadyDoneChangesNothing)
{
    // Made through the Qt handle, because the case needs a NOT NULL column that is not a key, as
    // an existing database might have.
    ASSERT_TRUE(QSqlQuery(db().handle())
                    .exec(QStringLiteral("CREATE TABLE %1 (%2 VARCHAR(10) NOT NULL, %3 VARCHAR(10))")
                              .arg(db().quoteName("KEYED-ROWS"), db().quoteName("CODE"), db().quoteName("NAME"))));
    ASSERT_TRUE(db().setColumnNullable("keyed-rows", "code")) << db().lastError().text.toStdString();
    ASSERT_TRUE(db().ensureKeyIndex("keyed-rows", {"Code"})) << db().lastError().text.toStdString();
    if (GetParam() == DbKind::Postgres) {
        // An insert that leaves CODE out succeeds only if the NOT NULL rule is really gone from
        // the table.
        EXPECT_TRUE(db().exec(
            QStringLiteral("INSERT INTO %1 (%2) VALUES (?)").arg(db().quoteName("KEYED-ROWS"), db().quoteName("NAME")),
            {QStringLiteral("no code")}))
            << db().lastError().text.toStdString();
    }
    // Loads the table's columns into the connection's catalogue before the repeated upkeep, so
    // that a later loss of them can be seen.
    ASSERT_TRUE(db().column("KEYED-ROWS", "NAME"));

    ASSERT_TRUE(db().setColumnNullable("KEYED-ROWS", "CODE"));
    ASSERT_TRUE(db().ensureKeyIndex("KEYED-ROWS", {"CODE"}));
    resetDbCounts();
    // The counter was set to zero after the repeated upkeep, so it measures this look-up alone.
    // Had the upkeep run DDL, the kept columns would have been dropped and would now cost a
    // statement.
    EXPECT_TRUE(db().column("KEYED-ROWS", "NAME"));
    EXPECT_EQ(dbCounts().statements, 0) << "the catalogue was read again: the upkeep ran DDL";

    // An index of the same columns on another table is no reason to leave this one without.
    ASSERT_TRUE(db().ensureKeyIndex("NEWMAIN-ARCH", {"DWGNO"}));
    Query q(db());
    // On SQLite the indexes that come with a constraint have no SQL text and are left out. On
    // PostgreSQL the suffix is matched in capitals, so a primary key's usual _pkey name does not
    // count.
    ASSERT_TRUE(
        GetParam() == DbKind::Sqlite
            ? q.exec(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL"))
            : q.exec(QStringLiteral("SELECT COUNT(*) FROM pg_catalog.pg_indexes WHERE schemaname = current_schema() "
                                    "AND indexname LIKE '%_KEY'")));
    ASSERT_TRUE(q.next());
    // One index on KEYED-ROWS and one on NEWMAIN-ARCH.
    EXPECT_EQ(q.value(0).toInt(), 2);
}

// The key indexes use only what every SQLite reader knows: another program reads, writes and
// checks an indexed table, and what it wrote is found by the look-up. An index of the earlier
// form (a collation only this program has) is replaced by the next ensureKeyIndex.
TEST(DbKeyIndex, AnotherSqliteProgramReadsWritesAndChecksAnIndexedTable)
{
    tavro::test::TestDb test(DbKind::Sqlite);
    ASSERT_TRUE(test.ok());
    ASSERT_TRUE(test.db().createTable(docsTable()));
    // Uses the very name that ensureKeyIndex gives to an index on DWGNO. Finding the name is
    // therefore not enough; the definition behind it has to be compared as well.
    ASSERT_TRUE(test.db().exec(QStringLiteral("CREATE INDEX `NEWMAIN-ARCH_DWGNO_KEY` ON `NEWMAIN-ARCH` "
                                              "(DWGNO COLLATE TAVROKEY)")));
    ASSERT_TRUE(test.db().ensureKeyIndex("NEWMAIN-ARCH", {"DWGNO"})) << test.db().lastError().text.toStdString();
    {
        // A plain Qt connection to the same file plays the other program: it has none of the
        // collations or functions that the layer registers on its own connections.
        QSqlDatabase plain = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("plain"));
        plain.setDatabaseName(test.sqliteFile());
        ASSERT_TRUE(plain.open());
        QSqlQuery q(plain);
        EXPECT_TRUE(q.exec(QStringLiteral("INSERT INTO `NEWMAIN-ARCH` (DWGNO) VALUES ('Plan-7  ')")))
            << q.lastError().text().toStdString();
        // The integrity check walks the indexes too, and would fail on an index whose collation
        // this connection does not know.
        ASSERT_TRUE(q.exec(QStringLiteral("PRAGMA integrity_check")) && q.next()) << q.lastError().text().toStdString();
        EXPECT_EQ(q.value(0).toString(), QStringLiteral("ok"));
        // Lets go of the statement before the connection closes. The block then ends the life of
        // plain, since Qt wants no copy of a connection left when removeDatabase is called.
        q = QSqlQuery();
        plain.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("plain"));
    Query q(test.db());
    ASSERT_TRUE(q.exec(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2")
                           .arg(test.db().quoteName("NEWMAIN-ARCH"), test.db().textEquals("DWGNO")),
                       {QStringLiteral("PLAN-7")}))
        << q.error().text.toStdString();
    ASSERT_TRUE(q.next());
    // The row was written as Plan-7 with two trailing blanks and is found as PLAN-7, so the index
    // entry made by the other program fits the layer's comparison.
    EXPECT_EQ(q.value(0).toInt(), 1);
    ASSERT_TRUE(q.exec(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND sql LIKE "
                                      "'%TAVROKEY%'")));
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toInt(), 0);
}

TEST_P(DbTest, CatalogueAnswersAreKeptUntilTheSchemaChanges)
{
    // These two calls fill the catalogue; the counter is then reset, so that the same questions
    // can be seen to cost nothing.
    ASSERT_TRUE(db().column("NEWMAIN-ARCH", "DWGNO"));
    ASSERT_TRUE(db().tableExists("NEWMAIN-ARCH"));
    resetDbCounts();
    ASSERT_TRUE(db().column("NEWMAIN-ARCH", "TITLE"));
    EXPECT_TRUE(db().tableExists("NEWMAIN-ARCH"));
    EXPECT_EQ(dbCounts().statements, 0) << "answered from what the connection knows";

    // Added behind the seam's back: a missing answer is looked up again.
    QSqlQuery(db().handle())
        .exec(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 INTEGER")
                  .arg(db().quoteName("NEWMAIN-ARCH"), db().quoteName("EXTRA")));
    // A kept answer is trusted when it says yes. When the column is not among those kept, the
    // database is asked again, which is how EXTRA is found.
    EXPECT_TRUE(db().column("NEWMAIN-ARCH", "EXTRA"));
    // Changed through the seam: the table's columns are read afresh.
    ASSERT_TRUE(db().dropColumn("NEWMAIN-ARCH", "NOTES"));
    EXPECT_FALSE(db().column("NEWMAIN-ARCH", "NOTES"));
    // Eight columns, one added directly and one dropped, make eight again.
    EXPECT_EQ(db().columns("NEWMAIN-ARCH").size(), docsTable().columns.size());
    ASSERT_TRUE(db().dropTable("NEWMAIN-ARCH"));
    EXPECT_FALSE(db().tableExists("NEWMAIN-ARCH"));
    EXPECT_TRUE(db().columns("NEWMAIN-ARCH").isEmpty());

    // Reading the catalogue commits nothing (SQLite reads it with PRAGMA).
    db().close();
    ASSERT_TRUE(db().open());
    ASSERT_TRUE(db().createTable(docsTable()));
    db().close();
    ASSERT_TRUE(db().open());
    resetDbCounts();
    ASSERT_TRUE(db().column("NEWMAIN-ARCH", "DWGNO"));
    // The look-up has to reach the database this time, or the commit count after it would prove
    // nothing.
    EXPECT_GT(dbCounts().statements, 0);
    // On SQLite a commit in the middle of a read would mean that looking up a column ends a unit
    // of work.
    EXPECT_EQ(dbCounts().commits, 0);
}

TEST_P(DbTest, PreparedStatementsAreSharedAndNestedUsesGetTheirOwn)
{
    ASSERT_TRUE(insert("A-1", "a"));
    ASSERT_TRUE(insert("A-2", "a"));
    ASSERT_TRUE(insert("B-1", "b"));
    const QString byTitle = QStringLiteral("SELECT %1 FROM %2 WHERE %3 ORDER BY %1")
                                .arg(db().quoteName("DWGNO"), db().quoteName("NEWMAIN-ARCH"), db().textEquals("TITLE"));
    QStringList seen;
    Query outer(db());
    ASSERT_TRUE(outer.exec(byTitle, {QStringLiteral("a")}));
    while (outer.next()) {
        // If both queries shared one prepared statement, running the inner one would reset the
        // outer one's position and bindings, and the outer loop would end early or repeat.
        Query inner(db());  // the same text while the outer one still reads
        ASSERT_TRUE(inner.exec(byTitle, {QStringLiteral("B")}));
        ASSERT_TRUE(inner.next());
        seen << outer.value(0).toString() + QLatin1Char('+') + inner.value(0).toString();
    }
    // Both outer rows appear, each with the inner query's own result; the title B finds the row
    // stored with b.
    EXPECT_EQ(seen, (QStringList{"A-1+B-1", "A-2+B-1"}));

    // A statement prepared before another connection changed the table still runs.
    const QString all =
        QStringLiteral("SELECT * FROM %1 WHERE %2").arg(db().quoteName("NEWMAIN-ARCH"), db().textEquals("DWGNO"));
    {
        Query q(db());
        // The block ends the query, so its prepared statement is free to be used again for the
        // same text below.
        ASSERT_TRUE(q.exec(all, {QStringLiteral("a-1")}));
    }
    QSqlQuery(db().handle())
        .exec(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 INTEGER")
                  .arg(db().quoteName("NEWMAIN-ARCH"), db().quoteName("EXTRA")));
    Query q(db());
    ASSERT_TRUE(q.exec(all, {QStringLiteral("a-1")})) << q.error().text.toStdString();
    ASSERT_TRUE(q.next());
    // Nine fields: SELECT * has to bring the column added since the statement was prepared.
    // Running the old form without an error would not be enough.
    EXPECT_EQ(q.raw().record().count(), docsTable().columns.size() + 1);
}

TEST_P(DbTest, LikeTreatsEscapedWildcardsAsText)
{
    ASSERT_TRUE(insert("PLAN_1.PDF", "a"));
    ASSERT_TRUE(insert("PLANX1.PDF", "b"));
    ASSERT_TRUE(insert("100%.PDF", "c"));
    const QString sql =
        QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2").arg(db().quoteName("NEWMAIN-ARCH"), db().textLike("DWGNO"));
    // Escaped, the underscore stands for itself and finds PLAN_1.PDF alone; unescaped it also
    // matches the X of PLANX1.PDF. A percent sign added after the escaping still works as a
    // wildcard, so callers escape their text first and append the wildcard then.
    const std::pair<QString, int> cases[] = {
        {DbConnection::escapeLike("plan_1.pdf"), 1},
        {QStringLiteral("plan_1.pdf"), 2},  // unescaped '_' is a wildcard
        {DbConnection::escapeLike("100%") + "%", 1},
        {DbConnection::escapeLike("1") + "%", 1},
    };
    for (const auto& [pattern, expected] : cases) {
        Query q(db());
        ASSERT_TRUE(q.exec(sql, {pattern})) << q.error().text.toStdString();
        ASSERT_TRUE(q.next());
        EXPECT_EQ(q.value(0).toInt(), expected) << pattern.toStdString();
    }
}

TEST_P(DbTest, AddAndRenameColumnsKeepData)
{
    ASSERT_TRUE(insert("D-1", "t"));
    ASSERT_TRUE(db().addColumn("newmain-arch", ColumnDef{"XNUSER1", ColumnType::Text, 40}));
    // Comes after the added column, so the rename has to carry over both the data and a column
    // that docsTable() does not have.
    ASSERT_TRUE(db().renameColumn("NEWMAIN-ARCH", "DWGNO", "DWGNO_OLD"));
    const auto col = db().column("NEWMAIN-ARCH", "xnuser1");
    ASSERT_TRUE(col.has_value());
    EXPECT_EQ(col->size, 40);
    Query q(db());
    ASSERT_TRUE(
        q.exec(QStringLiteral("SELECT %1 FROM %2").arg(db().quoteName("DWGNO_OLD"), db().quoteName("NEWMAIN-ARCH"))));
    ASSERT_TRUE(q.next());
    // The value written under the old name is read under the new one.
    EXPECT_EQ(q.value(0).toString(), "D-1");
    EXPECT_TRUE(db().dropColumn("NEWMAIN-ARCH", "XNUSER1"));
    EXPECT_FALSE(db().column("NEWMAIN-ARCH", "XNUSER1").has_value());
}

TEST_P(DbTest, DatesAndCountersRoundTrip)
{
    // Has seconds other than zero, so a backend or driver that cuts the time to minutes would be
    // noticed.
    const QDateTime when(QDate(2026, 3, 4), QTime(10, 30, 15));
    ASSERT_TRUE(db().exec(QStringLiteral("INSERT INTO %1 (%2, %3) VALUES (?, ?)")
                              .arg(db().quoteName("NEWMAIN-ARCH"), db().quoteName("DWGNO"), db().quoteName("DATE")),
                          {QStringLiteral("D-9"), when}));
    ASSERT_TRUE(insert("D-10", "x"));
    Query q(db());
    ASSERT_TRUE(q.exec(QStringLiteral("SELECT %1, %2 FROM %3 ORDER BY %1")
                           .arg(db().quoteName("UI"), db().quoteName("DATE"), db().quoteName("NEWMAIN-ARCH"))));
    ASSERT_TRUE(q.next());
    // The counter column was not named in either insert; it starts at 1 and goes up by one for
    // each row.
    EXPECT_EQ(q.value(0).toInt(), 1);
    EXPECT_EQ(q.value(1).toDateTime(), when);
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toInt(), 2);
}

TEST_P(DbTest, FailedTransactionLeavesNothing)
{
    ASSERT_TRUE(db().transaction());
    ASSERT_TRUE(insert("D-1", "ok"));
    // Thirteen characters for a title of ten. The failure comes after a good insert, so there is
    // something for the rollback to undo.
    EXPECT_FALSE(insert("D-2", "much too long"));
    ASSERT_TRUE(db().rollback());
    Query q(db());
    ASSERT_TRUE(q.exec(QStringLiteral("SELECT COUNT(*) FROM %1").arg(db().quoteName("NEWMAIN-ARCH"))));
    ASSERT_TRUE(q.next());
    // D-1 was accepted inside the transaction and has to go with it. On PostgreSQL the failed
    // statement also blocks further ones until the rollback, so this count could not run without
    // it.
    EXPECT_EQ(q.value(0).toInt(), 0);
}

TEST_P(DbTest, ARowWhoseKeyIsThereIsUpdatedByTheStatementThatAddsIt)
{
    ASSERT_TRUE(db().createTable(TableDef{QStringLiteral("KEYED"),
                                          {ColumnDef{QStringLiteral("KeyID"), ColumnType::Text, 20, false, true},
                                           ColumnDef{QStringLiteral("NAME"), ColumnType::Text, 20}}}));
    // The same columns as KEYED but without a key, so a column's name alone cannot make it pass
    // for one.
    ASSERT_TRUE(db().createTable(TableDef{QStringLiteral("LOOSE"),
                                          {ColumnDef{QStringLiteral("KEYID"), ColumnType::Text, 20},
                                           ColumnDef{QStringLiteral("NAME"), ColumnType::Text, 20}}}));
    // The statement below depends on the key column being unique by itself, and this is the
    // question to ask first: yes for a declared key, no for an ordinary column.
    EXPECT_TRUE(db().isSoleKey("keyed", "keyid"));
    EXPECT_FALSE(db().isSoleKey("KEYED", "NAME"));
    EXPECT_FALSE(db().isSoleKey("LOOSE", "KEYID"));
    EXPECT_FALSE(db().isSoleKey("NEWMAIN-ARCH", "DWGNO"));
    // A remembered "no" goes with the catalogue when a key is added through the seam.
    ASSERT_TRUE(db().exec(QStringLiteral("CREATE UNIQUE INDEX LOOSE_KEYID ON %1 (%2)")
                              .arg(db().quoteName("LOOSE"), db().quoteName("KEYID"))));
    // Asked again after the index is made, the same column is now a key, so the earlier "no" must
    // not have been remembered past the DDL.
    EXPECT_TRUE(db().isSoleKey("LOOSE", "KEYID"));

    // In one transaction, as a package's rows are: a second add of the key leaves it usable.
    const QString sql = db().insertOrUpdateSql("KEYED", "KEYID", {QStringLiteral("NAME")});
    ASSERT_TRUE(db().transaction());
    // K1 comes twice. A plain INSERT would fail the second time, and on PostgreSQL that would
    // spoil the whole transaction; here the second one changes the name instead.
    for (const auto& [key, name] : {std::pair{"K1", "first"}, {"K2", "other"}, {"K1", "second"}})
        EXPECT_TRUE(db().exec(sql, {QString::fromLatin1(key), QString::fromLatin1(name)}))
            << db().lastError().text.toStdString();
    ASSERT_TRUE(db().commit());
    Query q(db());
    ASSERT_TRUE(q.exec(QStringLiteral("SELECT %1, %2 FROM %3 ORDER BY %1")
                           .arg(db().quoteName("KEYID"), db().quoteName("NAME"), db().quoteName("KEYED"))));
    QStringList rows;
    while (q.next())
        rows << q.value(0).toString() + QLatin1Char('=') + q.value(1).toString();
    // Two rows and not three, with K1 holding the name that was written last.
    EXPECT_EQ(rows, (QStringList{"K1=second", "K2=other"}));
}

// Runs the DbTest cases above on the backends; the tests after this line need no prepared table
// and choose their connection themselves.
TAVRO_INSTANTIATE_BACKENDS(DbTest);

TEST(DbConnection, MissingServerIsAConnectionFailure)
{
    PgParams p;
    p.port = 1;  // nothing listens there
    p.database = "none";
    p.user = "none";
    DbConnection db = DbConnection::postgres("unreachable", p);
    EXPECT_FALSE(db.open());
    // A kind of its own, so that a caller can tell a server that can't be reached from a statement
    // that was refused.
    EXPECT_EQ(db.lastError().kind, DbErrorKind::ConnectionFailed);
    db.remove();
}

TEST(DbConnection, ConnectionTextParsesWithoutKeepingPassword)
{
    const auto p = PgParams::fromConnectionText("host=db.local port=6543 dbname=TAVRO user=ZeDader password=s3cret");
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(p->port, 6543);
    EXPECT_EQ(p->password, "s3cret");
    // The password is kept in the parameters for connecting but left out of the text made from
    // them, so a text that is stored or logged does not carry it.
    EXPECT_FALSE(p->toConnectionText().contains("s3cret"));
    EXPECT_FALSE(PgParams::fromConnectionText("garbage").ok());
}

TEST(DbConnection, LibpqKeywordsPassThroughAndUnknownOnesAreRefused)
{
    const auto p = PgParams::fromConnectionText(
        "host=db dbname=TAVRO user=u sslmode=verify-full sslrootcert='/etc/ssl/our ca.crt' connect_timeout=7");
    ASSERT_TRUE(p.ok());
    // The value in single quotes keeps its blank and loses the quotes. Words without a field of
    // their own are gathered here in the order in which they were written.
    EXPECT_EQ(p->options,
              (tavro::platform::ConnectionWords{
                  {"sslmode", "verify-full"}, {"sslrootcert", "/etc/ssl/our ca.crt"}, {"connect_timeout", "7"}}));
    // The text read back gives the same parameters.
    const auto again = PgParams::fromConnectionText(p->toConnectionText());
    ASSERT_TRUE(again.ok());
    // The path has a blank in it, so this holds only if writing the text puts the quotes back.
    EXPECT_EQ(again->options, p->options);
    EXPECT_EQ(again->database, "TAVRO");

    // The driver is handed them: a mode it must refuse shows they arrived.
    DbConnection db = DbConnection::postgres("passed-options",
                                             *PgParams::fromConnectionText("host=127.0.0.1 port=1 sslmode=nonsense"));
    EXPECT_FALSE(db.open());
    // The client library checks sslmode before it connects, so its complaint names the keyword. A
    // failure that spoke of the closed port alone would mean the option was lost on the way.
    EXPECT_TRUE(db.lastError().text.contains("sslmode")) << db.lastError().text.toStdString();
    db.remove();

    // hostaddr says where to connect; the host name stays for the certificate's check.
    const auto byAddress = PgParams::fromConnectionText("host=db.example hostaddr=10.0.0.5 sslmode=verify-full");
    ASSERT_TRUE(byAddress.ok());
    // The host stays the name and is not overwritten by the address, because verify-full compares
    // the certificate with the name.
    EXPECT_EQ(byAddress->host, "db.example");
    EXPECT_EQ(byAddress->options,
              (tavro::platform::ConnectionWords{{"hostaddr", "10.0.0.5"}, {"sslmode", "verify-full"}}));

    const auto unknown = PgParams::fromConnectionText("host=db sslmod=require");
    // A misspelt keyword is refused and named in the error. Dropping it silently would open a
    // connection without the encryption that was asked for.
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.kind(), tavro::Fault::Refused);
    EXPECT_TRUE(unknown.error().contains("sslmod")) << unknown.error().toStdString();
    // A port that is not a number fails the whole text instead of falling back to a default.
    EXPECT_FALSE(PgParams::fromConnectionText("host=db port=abc").ok());
}

}  // namespace

namespace {

TEST(DbConnection, MissingDatabaseFileIsNotCreatedUnlessAsked)
{
    tavro::test::TempDir dir;
    const QString path = dir.file("HALDB.MDB");
    // SQLite creates a missing file on opening unless told otherwise. A wrong path would then look
    // like an empty database, so creating has to be asked for.
    DbConnection existing = DbConnection::sqlite("missing-file", path, /*mayCreate=*/false);
    EXPECT_FALSE(existing.open());
    EXPECT_EQ(existing.lastError().kind, DbErrorKind::ConnectionFailed);
    // Failing to open is not enough: the attempt may not leave an empty file behind, which the
    // next start would take for a database.
    EXPECT_FALSE(QFileInfo::exists(path));
    existing.remove();

    // The same path under another connection name, so the permission to create is what makes the
    // difference.
    DbConnection created = DbConnection::sqlite("new-file", path, /*mayCreate=*/true);
    EXPECT_TRUE(created.open());
    EXPECT_TRUE(QFileInfo::exists(path));
    created.remove();
}

}  // namespace
}  // namespace tavro::platform
