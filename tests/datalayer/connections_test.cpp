/*
 * Checks how a logical database name and a table name lead to an open connection, on the file kind
 * and on the server kind. Set-up fills the shared connections() state, OpenDBTable then picks and
 * opens a connection from it, rewrites the caller's table name on the server kind and reports
 * whether the connection was open before. That report decides who may call CloseDBTable. A
 * connection has to be prepared, or its path set, before it is opened, and CloseAllDatabases ends
 * the run. The second fixture covers name rewriting, missing files and shutdown without any
 * backend.
 */
#include "datalayer/connections.h"
#include "datalayer/localconfig.h"
#include "support/data/workstation.h"
#include "support/testsupport.h"

#include <QFileInfo>

namespace tavro {
using platform::DbConnection;
using platform::DbKind;
using platform::MsgIcon;
using tavro::test::WorkstationTest;

namespace {

// The connections of one backend: under SQLite each logical database is a file of its own (the
// main register is the test's database), under PostgreSQL everything is the test's database.
class ConnectionsTest : public WorkstationTest {
protected:
    void SetUp() override
    {
        // The qualified call goes straight to BackendTest, so no set-up that WorkstationTest may
        // define runs in between.
        BackendTest::SetUp();
        // A skip or a fatal failure in the base only returns from the base's function, so it has
        // to be asked for here before the backend is used.
        if (IsSkipped() || HasFatalFailure())
            return;
        tavro::test::useTestDatabase(backendDb(), m_central.path(), Conn::Main);
        if (sqlKind())
            return;
        for (const auto& [which, file] : {std::pair{Conn::Arch, "ARCHDB.MDB"},
                                          {Conn::Scan, "SCANDB.MDB"},
                                          {Conn::Log, "HALLOG.MDB"},
                                          {Conn::Parts, "HALPART.MDB"}}) {
            // Opening refuses a file that does not exist, so each one is made first; SQLite takes
            // a file of zero bytes for an empty database.
            ASSERT_TRUE(m_data.write(QString::fromLatin1(file), {}));
            prepareConnection(which, m_data.file(QString::fromLatin1(file)));
        }
        ASSERT_TRUE(m_data.write(QStringLiteral("Tavro.mdb"), {}));
        // This database is not prepared like the four above: OpenTavro opens it from this path.
        connections().gstrTavroDbPath = m_data.file(QStringLiteral("Tavro.mdb"));
    }

    bool sqlKind() const { return GetParam() == DbKind::Postgres; }
    QString errorFile() const { return QString::fromUtf8(m_central.read(QStringLiteral("ErrorLog.txt"))); }

    tavro::test::TempDir m_central;
    tavro::test::TempDir m_data;
    tavro::test::RecordingNotifier m_notifier;
};

TEST_P(ConnectionsTest, OutermostCallerClosesWhatItOpened)
{
    QString table = QStringLiteral("NEWMAIN");
    DbConnection outer;
    // Starts at -1, which is neither answer, so the 0 below proves that OpenDBTable wrote it: 0
    // means this call opened the connection, 1 that it was open already.
    int outerOpen = -1;
    OpenDBTable(table, QStringLiteral("ARCHDB"), outer, outerOpen);
    ASSERT_TRUE(outer.isOpen());
    EXPECT_EQ(outerOpen, 0);

    // The nested caller needs a name of its own, since on the server kind the first call rewrites
    // the string it is given. "arch" and "ARCHDB" reach the same connection, whatever the case or
    // the DB ending.
    QString nestedTable = QStringLiteral("NEWMAIN");
    DbConnection nested;
    int nestedOpen = -1;
    OpenDBTable(nestedTable, QStringLiteral("arch"), nested, nestedOpen);
    EXPECT_EQ(nestedOpen, 1);
    EXPECT_EQ(nested.connectionName(), outer.connectionName());

    // Only the caller that got 0 closes. The nested one got 1, and closing there would take the
    // connection away from the outer caller on the file kind.
    CloseDBTable(outer, QStringLiteral("ARCH"));
    // The server kind's one connection stays open for the whole run.
    EXPECT_EQ(outer.isOpen(), sqlKind());
    EXPECT_TRUE(m_notifier.asked().isEmpty());
}

TEST_P(ConnectionsTest, MainNamesShareOneConnectionThatStaysOpen)
{
    // A null name counts as the main register too.
    QString names[] = {QStringLiteral("MAIN"), QStringLiteral("haldb"), QString()};
    QString first;
    for (const QString& name : names) {
        QString table = QStringLiteral("FOLDERTBL");
        DbConnection cn;
        int alreadyOpen = -1;
        OpenDBTable(table, name, cn, alreadyOpen);
        ASSERT_TRUE(cn.isOpen()) << name.toStdString();
        if (first.isEmpty())
            first = cn.connectionName();
        EXPECT_EQ(cn.connectionName(), first);
        // Closing under MAIN leaves the connection open on both kinds, so the next name in the
        // loop finds it open.
        CloseDBTable(cn, QStringLiteral("MAIN"));
        EXPECT_TRUE(cn.isOpen());
    }
}

TEST_P(ConnectionsTest, DesktopIsNoTableConnection)
{
    QString table = QStringLiteral("DATASET2K");
    DbConnection cn;
    // The 7 shows whether OpenDBTable touched the argument: on the file kind an unknown name
    // returns without writing it.
    int alreadyOpen = 7;
    OpenDBTable(table, QStringLiteral("DESKTOP"), cn, alreadyOpen);
    if (sqlKind()) {
        // Every name reaches the one database; unknown names keep the table name.
        EXPECT_TRUE(cn.isOpen());
        EXPECT_EQ(alreadyOpen, 0);
    } else {
        EXPECT_FALSE(cn.isValid());
        EXPECT_EQ(alreadyOpen, 7);
    }
    EXPECT_EQ(table, "DATASET2K");
}

TEST_P(ConnectionsTest, RewrittenNamesReachTheirTables)
{
    QString table = QStringLiteral("Submissionlog");
    DbConnection cn;
    int alreadyOpen = 0;
    OpenDBTable(table, QStringLiteral("TAVRODB"), cn, alreadyOpen);
    ASSERT_TRUE(cn.isOpen());
    EXPECT_EQ(table, sqlKind() ? "SUBMISSIONLOG-TAVRO" : "Submissionlog");
    EXPECT_EQ(cn.connectionName(), (sqlKind() ? connections().gcnSql : connections().gcnTavro).connectionName());

    // From here on `table` is the name as OpenDBTable left it; creating the table under the
    // logical name would miss the rewritten one on the server kind.
    ASSERT_TRUE(
        cn.createTable(platform::TableDef{table, {platform::ColumnDef{"SUBID", platform::ColumnType::Text, 20}}}));
    ASSERT_TRUE(
        cn.exec(QStringLiteral("INSERT INTO %1 (%2) VALUES (?)").arg(cn.quoteName(table), cn.quoteName("SUBID")),
                {QStringLiteral("S-1")}));
    // The file kind made the table as "Submissionlog" and finds it in capitals, so the lookup
    // there ignores case.
    EXPECT_TRUE(cn.tableExists(sqlKind() ? QStringLiteral("SUBMISSIONLOG-TAVRO") : QStringLiteral("SUBMISSIONLOG")));
    if (alreadyOpen == 0)
        CloseDBTable(cn, QStringLiteral("TAVRODB"));
}

TEST_P(ConnectionsTest, UnopenableDatabaseIsReportedAndLeavesTheConnectionUnset)
{
    // Each kind fails in its own way: a port where no server is expected to listen, or a file in a
    // folder that was never made.
    if (sqlKind()) {
        platform::PgParams nowhere = backendDb().params();
        nowhere.port = 1;
        prepareSqlConnection(nowhere);
    } else {
        prepareConnection(Conn::Arch, m_data.file(QStringLiteral("missing/ARCHDB.MDB")));
    }
    QString table = QStringLiteral("NEWMAIN");
    DbConnection cn;
    int alreadyOpen = -1;
    OpenDBTable(table, QStringLiteral("ARCHDB"), cn, alreadyOpen);

    EXPECT_FALSE(cn.isValid());
    // A failed open also answers 0, so a caller must look at the connection before it takes 0 as
    // "opened by me".
    EXPECT_EQ(alreadyOpen, 0);
    EXPECT_EQ(table, "NEWMAIN");
    ASSERT_EQ(m_notifier.asked().size(), 1);
    const auto& box = m_notifier.asked().front();
    EXPECT_TRUE(box.text.startsWith("OpenDBTable:Unable top open database ARCHDB:NEWMAIN ")) << box.text.toStdString();
    // Longer than the fixed beginning, so the reason for the failure follows it.
    EXPECT_GT(box.text.size(), QStringLiteral("OpenDBTable:Unable top open database ARCHDB:NEWMAIN ").size());
    EXPECT_EQ(box.icon, MsgIcon::Critical);
    EXPECT_TRUE(errorFile().contains("','OpenDBTable','"));
    // Opening never makes an empty database in place of a missing file.
    EXPECT_FALSE(QFileInfo::exists(m_data.file(QStringLiteral("missing/ARCHDB.MDB"))));
}

TEST_P(ConnectionsTest, CloseAllReleasesAllButPartsAndServerDatabase)
{
    QString table = QStringLiteral("NEWMAIN");
    DbConnection cn;
    int alreadyOpen = 0;
    OpenDBTable(table, QStringLiteral("SCAN"), cn, alreadyOpen);
    OpenTavro();
    ASSERT_TRUE(cn.isOpen());

    CloseAllDatabases();

    DataConnections& c = connections();
    for (const DbConnection* db : {&c.gcnMain, &c.gcnArch, &c.gcnScan, &c.gcnLog, &c.gcnDesktop, &c.gcnSql})
        EXPECT_FALSE(db->isValid());
    // Parts keeps its prepared, closed connection on the file kind; on the server kind it was
    // never prepared and so is not valid.
    EXPECT_EQ(c.gcnParts.isValid(), !sqlKind());
    EXPECT_FALSE(c.gcnParts.isOpen());
    // The server database stays open through CloseAllDatabases; on the server kind OpenTavro had
    // opened nothing.
    EXPECT_EQ(c.gcnTavro.isOpen(), !sqlKind());
    EXPECT_TRUE(m_notifier.asked().isEmpty());
}

TAVRO_INSTANTIATE_BACKENDS(ConnectionsTest);

// --- without a database ---------------------------------------------------------------------------

class ConnectionsNoDbTest : public tavro::test::ProcessStateTest {
protected:
    void SetUp() override
    {
        ProcessStateTest::SetUp();
        localConfig().gstrCentralPath = m_central.path();
    }
    tavro::test::TempDir m_central;
    tavro::test::RecordingNotifier m_notifier;
};

TEST_F(ConnectionsNoDbTest, ServerKindTableNames)
{
    struct Case {
        const char* logical;
        const char* table;
        const char* expected;
    };
    // Known tables come back in capitals, some with a suffix, and unknown pairs come back exactly
    // as given. The spelling of the logical name matters: "Settings" becomes "SETTINGS-LOG" under
    // LOGDB but stays "Settings" under LOG, and "PartsListbl" gains "-PARTS" under PARTSDB but not
    // under PARTS.
    const Case cases[] = {
        {"TAVRODB", "Submissionlog", "SUBMISSIONLOG-TAVRO"},
        {"tavro", "GENERALSETTINGS", "GENERALSETTINGS-TAVRO"},
        {"TAVRO", "NEWMAIN", "NEWMAIN"},
        {"ARCH", "NEWMAIN", "NEWMAIN-ARCH"},
        {"ARCHDB", "Parts", "PARTS-ARCH"},
        {"SCAN", "newmain", "NEWMAIN-SCAN"},
        {"SCANDB", "PartsListbl", "PartsListbl"},
        {"LOGDB", "NEWMAIN", "NEWMAIN"},
        {"LOGDB", "Settings", "SETTINGS-LOG"},
        {"LOG", "Settings", "Settings"},
        {"MAIN", "PARTSLISTBL", "PARTS"},
        {"HALDB", "History", "HISTORY"},
        {"MAIN", "Counters", "COUNTERS"},
        {"", "Counters", "Counters"},
        {"PARTSDB", "PartsListbl", "PARTSLISTBL-PARTS"},
        {"PARTSDB", "TreeGroup", "TreeGroup"},
        {"PARTSDB", "Other", "OTHER-PARTS"},
        {"PARTS", "partslistbl", "PARTSLISTBL"},
        {"PARTS", "Other", "Other"},
        {"DESKTOP", "DataSet2K", "DataSet2K"},
    };
    // Written in small letters to show that the kind is compared without regard to case.
    localConfig().gstrDbKind = QStringLiteral("adosql");
    for (const Case& c : cases)
        EXPECT_EQ(ReturnSQLTableName(c.logical, c.table), QString::fromLatin1(c.expected))
            << c.logical << " " << c.table;

    // On the file kind the name passes through untouched, case included.
    localConfig().gstrDbKind = QStringLiteral("ADOACCESS");
    EXPECT_EQ(ReturnSQLTableName("ARCH", "NewMain"), "NewMain");
}

// A connection that does not open says why: a file database that is not there is never made.
TEST_F(ConnectionsNoDbTest, OpeningAPreparedConnectionAnswersWhyItFailed)
{
    localConfig().gstrDbKind = QStringLiteral("ADOACCESS");
    const QString file = m_central.file(QStringLiteral("HALDB.MDB"));
    prepareConnection(Conn::Main, file);
    // openPrepared hands the reason back to its caller as an Outcome.
    const Outcome<void> opened = openPrepared(Conn::Main);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), QStringLiteral("Could not find file '%1'.").arg(file));
    EXPECT_FALSE(QFileInfo::exists(file));
    CloseAllDatabases();
}

TEST_F(ConnectionsNoDbTest, ConnectionsNeverCreatedCloseQuietly)
{
    localConfig().gstrDbKind = QStringLiteral("ADOACCESS");
    // Prepared but never opened: CloseAllDatabases still has to release it, without a message.
    prepareConnection(Conn::Main, m_central.file(QStringLiteral("HALDB.MDB")));
    CloseAllDatabases();
    CloseDBTable(DbConnection{}, QStringLiteral("PARTS"));
    EXPECT_TRUE(m_notifier.asked().isEmpty());
    EXPECT_FALSE(connections().gcnMain.isValid());
}

TEST_F(ConnectionsNoDbTest, PartsNeverPreparedIsAnOpenFailure)
{
    localConfig().gstrDbKind = QStringLiteral("ADOACCESS");
    QString table = QStringLiteral("PARTSLISTBL");
    DbConnection cn;
    int alreadyOpen = -1;
    // Parts has no prepared connection here, and that takes the same path as a file that cannot be
    // opened: one message and an invalid connection.
    OpenDBTable(table, QStringLiteral("PARTS"), cn, alreadyOpen);
    EXPECT_FALSE(cn.isValid());
    ASSERT_EQ(m_notifier.texts().size(), 1);
    EXPECT_TRUE(m_notifier.texts().front().startsWith("OpenDBTable:Unable top open database PARTS:PARTSLISTBL "));
}

TEST_F(ConnectionsNoDbTest, MissingServerDatabaseFileEndsTheProgram)
{
    // With the guard in place the end of the program reaches the test as a ProgramEnded exception;
    // it has to stand before OpenTavro is called.
    tavro::test::EndGuard guard;
    localConfig().gstrDbKind = QStringLiteral("ADOACCESS");
    connections().gstrTavroDbPath = m_central.file(QStringLiteral("Tavro.mdb"));
    try {
        OpenTavro();
        FAIL() << "OpenTavro carried on without its database";
    } catch (const platform::ProgramEnded& ended) {
        EXPECT_NE(ended.status, 0);
    }
    ASSERT_EQ(m_notifier.texts().size(), 1);
    EXPECT_TRUE(m_notifier.texts().front().contains("Tavro.mdb"));
    EXPECT_FALSE(QFileInfo::exists(m_central.file(QStringLiteral("Tavro.mdb"))));
}

TEST_F(ConnectionsNoDbTest, ServerKindLeavesServerFileAlone)
{
    localConfig().gstrDbKind = QStringLiteral("ADOSQL");
    // The same missing file ends the program on the file kind; here OpenTavro returns without
    // looking for it.
    connections().gstrTavroDbPath = m_central.file(QStringLiteral("Tavro.mdb"));
    OpenTavro();
    EXPECT_FALSE(connections().gcnTavro.isOpen());
    EXPECT_TRUE(m_notifier.asked().isEmpty());
}

TEST_F(ConnectionsNoDbTest, SqlPasswordComesFromTheRegisterPassword)
{
    // Set before prepareSqlConnection, which takes the password from here, as the parameters below
    // carry none.
    connections().registerPassword = QStringLiteral("123456");
    platform::PgParams p;
    p.database = QStringLiteral("reg");
    p.user = QStringLiteral("ZeDader");
    prepareSqlConnection(p);
    EXPECT_EQ(connections().gcnSql.handle().password(), "123456");
    // The location is descriptive text, so the password must stay out of it.
    EXPECT_FALSE(connections().gcnSql.location().contains("123456"));
}

}  // namespace
}  // namespace tavro
