#include "platform/db.h"
#include "support/testsupport.h"

#include <QDateTime>
#include <QFileInfo>

using namespace tavro::platform;
using tavro::test::BackendTest;

namespace {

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
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(db().createTable(docsTable())) << db().lastError().text.toStdString();
    }

    bool insert(const QString& dwgno, const QString& title)
    {
        return db().exec(QStringLiteral("INSERT INTO %1 (%2, %3, %4) VALUES (?, ?, ?)")
                             .arg(db().quoteName("newmain-arch"), db().quoteName("DWGNO"), db().quoteName("title"),
                                  db().quoteName("ARCHIVE")),
                         {dwgno, title, Db::toDbBool(true)});
    }
};

TEST_P(DbTest, QuotedNamesMatchWithoutRegardToCase)
{
    EXPECT_TRUE(db().tableExists("NEWMAIN-ARCH"));
    EXPECT_TRUE(db().tableExists("newmain-arch"));
    EXPECT_FALSE(db().tableExists("NEWMAIN"));
    ASSERT_TRUE(insert("D-1", "Plan"));
    Query q(db());
    ASSERT_TRUE(q.exec(QStringLiteral("SELECT %1, %2 FROM %3")
                           .arg(db().quoteName("Dwgno"), db().quoteName("ARCHIVE"), db().quoteName("NewMain-Arch"))));
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value("dwgno").toString(), "D-1");
    EXPECT_EQ(q.value("ARCHIVE").toInt(), -1);
    EXPECT_TRUE(Db::fromDbBool(q.value(1)));
}

TEST_P(DbTest, CatalogueGivesDeclaredTypesAndSizes)
{
    const auto cols = db().columns("newmain-arch");
    ASSERT_EQ(cols.size(), 8);
    EXPECT_EQ(cols[1].name, "DWGNO");
    EXPECT_EQ(cols[1].type, ColumnType::Text);
    EXPECT_EQ(cols[1].size, 50);
    EXPECT_EQ(cols[1].declaredType, "VARCHAR(50)");
    EXPECT_EQ(cols[2].name, "TITLE");
    EXPECT_EQ(cols[2].size, 10);
    EXPECT_EQ(cols[3].type, ColumnType::Memo);
    EXPECT_EQ(cols[4].type, ColumnType::Integer);
    EXPECT_EQ(cols[6].type, ColumnType::DateTime);
    EXPECT_EQ(cols[7].type, ColumnType::Double);
    EXPECT_FALSE(db().column("NEWMAIN-ARCH", "NOPE").has_value());
    EXPECT_TRUE(db().columns("NOTABLE").isEmpty());
}

TEST_P(DbTest, DriverErrorsAreMappedToKinds)
{
    Query q(db());
    EXPECT_FALSE(
        q.exec(QStringLiteral("SELECT %1 FROM %2").arg(db().quoteName("NOSUCH"), db().quoteName("NEWMAIN-ARCH"))));
    EXPECT_EQ(q.error().kind, DbErrorKind::MissingColumn);
    EXPECT_FALSE(q.error().text.isEmpty());

    EXPECT_FALSE(q.exec(
        QStringLiteral("INSERT INTO %1 (%2) VALUES (?)").arg(db().quoteName("NEWMAIN-ARCH"), db().quoteName("NOSUCH")),
        {1}));
    EXPECT_EQ(q.error().kind, DbErrorKind::MissingColumn);

    EXPECT_FALSE(q.exec(QStringLiteral("SELECT * FROM %1").arg(db().quoteName("NOTABLE"))));
    EXPECT_EQ(q.error().kind, DbErrorKind::MissingTable);

    EXPECT_FALSE(insert("D-2", "eleven char"));
    EXPECT_EQ(db().lastError().kind, DbErrorKind::ValueTooLong);
    EXPECT_TRUE(insert("D-2", "ten chars!"));
}

TEST_P(DbTest, RowsRefusedAsAWholeAreConstraintViolations)
{
    const TableDef keyed{QStringLiteral("KEYED"),
                         {ColumnDef{QStringLiteral("ID"), ColumnType::Text, 10, true, true},
                          ColumnDef{QStringLiteral("NEEDED"), ColumnType::Text, 10, true, false}}};
    ASSERT_TRUE(db().createTable(keyed)) << db().lastError().text.toStdString();
    const QString sql =
        QStringLiteral("INSERT INTO %1 (%2, %3) VALUES (?, ?)").arg(db().quoteName("KEYED"), db().quoteName("ID"),
                                                                    db().quoteName("NEEDED"));
    ASSERT_TRUE(db().exec(sql, {QStringLiteral("A"), QStringLiteral("x")}));
    const QVariantList refused[] = {
        {QStringLiteral("A"), QStringLiteral("y")},  // duplicate key
        {QStringLiteral("B"), QVariant()},  // required column empty
    };
    for (const QVariantList& values : refused) {
        EXPECT_FALSE(db().exec(sql, values));
        EXPECT_EQ(db().lastError().kind, DbErrorKind::ConstraintViolation) << db().lastError().text.toStdString();
    }
}

TEST_P(DbTest, TextEqualityIgnoresCaseAndTrailingBlanks)
{
    ASSERT_TRUE(insert("Abc  ", "x"));
    ASSERT_TRUE(insert("ABD", "y"));
    const QString sql = QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2")
                            .arg(db().quoteName("NEWMAIN-ARCH"), db().textEquals("DWGNO"));
    for (const auto& [probe, expected] : {std::pair{"abc", 1}, {"ABC   ", 1}, {" abc", 0}, {"ab", 0}}) {
        Query q(db());
        ASSERT_TRUE(q.exec(sql, {QString::fromLatin1(probe)}));
        ASSERT_TRUE(q.next());
        EXPECT_EQ(q.value(0).toInt(), expected) << probe;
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
    const struct {
        const QString* sql;
        QString probe;
        int expected;
    } cases[] = {
        {&equals, QStringLiteral("CAFÉ MÜLLER"), 1},
        {&equals, QStringLiteral("café müller"), 1},
        {&equals, QStringLiteral("ærø straße"), 1},
        {&equals, QStringLiteral("CAFE MULLER"), 0},
        {&like, Db::escapeLike(QStringLiteral("CAFÉ MÜ")) + QLatin1Char('%'), 1},
    };
    for (const auto& c : cases) {
        Query q(db());
        ASSERT_TRUE(q.exec(*c.sql, {c.probe})) << q.error().text.toStdString();
        ASSERT_TRUE(q.next());
        EXPECT_EQ(q.value(0).toInt(), c.expected) << c.probe.toStdString();
    }
}

TEST_P(DbTest, LikeTreatsEscapedWildcardsAsText)
{
    ASSERT_TRUE(insert("PLAN_1.PDF", "a"));
    ASSERT_TRUE(insert("PLANX1.PDF", "b"));
    ASSERT_TRUE(insert("100%.PDF", "c"));
    const QString sql =
        QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2").arg(db().quoteName("NEWMAIN-ARCH"), db().textLike("DWGNO"));
    const std::pair<QString, int> cases[] = {
        {Db::escapeLike("plan_1.pdf"), 1},
        {QStringLiteral("plan_1.pdf"), 2},  // unescaped '_' is a wildcard
        {Db::escapeLike("100%") + "%", 1},
        {Db::escapeLike("1") + "%", 1},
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
    ASSERT_TRUE(db().renameColumn("NEWMAIN-ARCH", "DWGNO", "DWGNO_OLD"));
    const auto col = db().column("NEWMAIN-ARCH", "xnuser1");
    ASSERT_TRUE(col.has_value());
    EXPECT_EQ(col->size, 40);
    Query q(db());
    ASSERT_TRUE(
        q.exec(QStringLiteral("SELECT %1 FROM %2").arg(db().quoteName("DWGNO_OLD"), db().quoteName("NEWMAIN-ARCH"))));
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toString(), "D-1");
    EXPECT_TRUE(db().dropColumn("NEWMAIN-ARCH", "XNUSER1"));
    EXPECT_FALSE(db().column("NEWMAIN-ARCH", "XNUSER1").has_value());
}

TEST_P(DbTest, DatesAndCountersRoundTrip)
{
    const QDateTime when(QDate(2026, 3, 4), QTime(10, 30, 15));
    ASSERT_TRUE(db().exec(QStringLiteral("INSERT INTO %1 (%2, %3) VALUES (?, ?)")
                              .arg(db().quoteName("NEWMAIN-ARCH"), db().quoteName("DWGNO"), db().quoteName("DATE")),
                          {QStringLiteral("D-9"), when}));
    ASSERT_TRUE(insert("D-10", "x"));
    Query q(db());
    ASSERT_TRUE(q.exec(QStringLiteral("SELECT %1, %2 FROM %3 ORDER BY %1")
                           .arg(db().quoteName("UI"), db().quoteName("DATE"), db().quoteName("NEWMAIN-ARCH"))));
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toInt(), 1);
    EXPECT_EQ(q.value(1).toDateTime(), when);
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toInt(), 2);
}

TEST_P(DbTest, FailedTransactionLeavesNothing)
{
    ASSERT_TRUE(db().transaction());
    ASSERT_TRUE(insert("D-1", "ok"));
    EXPECT_FALSE(insert("D-2", "much too long"));
    ASSERT_TRUE(db().rollback());
    Query q(db());
    ASSERT_TRUE(q.exec(QStringLiteral("SELECT COUNT(*) FROM %1").arg(db().quoteName("NEWMAIN-ARCH"))));
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toInt(), 0);
}

TAVRO_INSTANTIATE_BACKENDS(DbTest);

TEST(DbConnection, MissingServerIsAConnectionFailure)
{
    PgParams p;
    p.port = 1;  // nothing listens there
    p.database = "none";
    p.user = "none";
    Db db = Db::postgres("unreachable", p);
    EXPECT_FALSE(db.open());
    EXPECT_EQ(db.lastError().kind, DbErrorKind::ConnectionFailed);
    db.remove();
}

TEST(DbConnection, ConnectionTextParsesWithoutKeepingPassword)
{
    const auto p = PgParams::fromConnectionText("host=db.local port=6543 dbname=TAVRO user=ZeDader password=s3cret");
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->port, 6543);
    EXPECT_EQ(p->password, "s3cret");
    EXPECT_FALSE(p->toConnectionText().contains("s3cret"));
    EXPECT_FALSE(PgParams::fromConnectionText("garbage").has_value());
}

TEST(DbConnection, LibpqKeywordsPassThroughAndUnknownOnesAreRefused)
{
    const auto p = PgParams::fromConnectionText(
        "host=db dbname=TAVRO user=u sslmode=verify-full sslrootcert='/etc/ssl/our ca.crt' connect_timeout=7");
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->options,
              (tavro::platform::ConnectionWords{
                  {"sslmode", "verify-full"}, {"sslrootcert", "/etc/ssl/our ca.crt"}, {"connect_timeout", "7"}}));
    // The text read back gives the same parameters.
    const auto again = PgParams::fromConnectionText(p->toConnectionText());
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->options, p->options);
    EXPECT_EQ(again->database, "TAVRO");

    // The driver is handed them: a mode it must refuse shows they arrived.
    Db db = Db::postgres("passed-options", *PgParams::fromConnectionText("host=127.0.0.1 port=1 sslmode=nonsense"));
    EXPECT_FALSE(db.open());
    EXPECT_TRUE(db.lastError().text.contains("sslmode")) << db.lastError().text.toStdString();
    db.remove();

    // hostaddr says where to connect; the host name stays for the certificate's check.
    const auto byAddress = PgParams::fromConnectionText("host=db.example hostaddr=10.0.0.5 sslmode=verify-full");
    ASSERT_TRUE(byAddress.has_value());
    EXPECT_EQ(byAddress->host, "db.example");
    EXPECT_EQ(byAddress->options,
              (tavro::platform::ConnectionWords{{"hostaddr", "10.0.0.5"}, {"sslmode", "verify-full"}}));

    QString why;
    EXPECT_FALSE(PgParams::fromConnectionText("host=db sslmod=require", &why).has_value());
    EXPECT_TRUE(why.contains("sslmod")) << why.toStdString();
    EXPECT_FALSE(PgParams::fromConnectionText("host=db port=abc", &why).has_value());
}

}  // namespace

namespace {

TEST(DbConnection, MissingDatabaseFileIsNotCreatedUnlessAsked)
{
    tavro::test::TempDir dir;
    const QString path = dir.file("HALDB.MDB");
    Db existing = Db::sqlite("missing-file", path, /*mayCreate=*/false);
    EXPECT_FALSE(existing.open());
    EXPECT_EQ(existing.lastError().kind, DbErrorKind::ConnectionFailed);
    EXPECT_FALSE(QFileInfo::exists(path));
    existing.remove();

    Db created = Db::sqlite("new-file", path, /*mayCreate=*/true);
    EXPECT_TRUE(created.open());
    EXPECT_TRUE(QFileInfo::exists(path));
    created.remove();
}

}  // namespace
