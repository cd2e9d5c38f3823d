/*
 * Checks how the general settings are read into the values shared through generalSettings(), and
 * how InitTavro opens the server database file or ends the program. In the first group a test puts
 * the table into some state (complete, short of columns, absent or unreadable), calls
 * LoadGeneralSettings, then looks at the shared values, the captured status lines and the returned
 * failure. That result is an optional ErrInfo, so an empty one means success. The InitTavro group
 * needs no backend: it sets the paths and database kind in localConfig() and looks at the
 * connection or the message box.
 */
#include "datalayer/connections.h"
#include "datalayer/installschema.h"
#include "datalayer/localconfig.h"
#include "datalayer/winhelpers.h"
#include "platform/paths.h"
#include "store/generalsettings.h"
#include "store/serverschema.h"
#include "store/statuslog.h"
#include "support/data/schemachecks.h"
#include "support/data/workstation.h"
#include "support/statementfaults.h"
#include "support/store/statuslines.h"
#include "support/testsupport.h"

#include <QDir>

namespace tavro {
namespace {

using platform::ColumnType;
using platform::DbConnection;
using platform::DbKind;
using platform::Query;
using platform::TableDef;

class GeneralSettingsTest : public test::WorkstationTest {
protected:
    void SetUp() override
    {
        BackendTest::SetUp();
        // A skip or fatal failure inside the base set-up returns only from that function, so it
        // has to be tested here before the backend is used.
        if (IsSkipped() || HasFatalFailure())
            return;
        // Makes the program's own Tavro connection use the database that db() works on, so
        // LoadGeneralSettings meets the tables built here.
        test::useTestDatabase(backendDb(), central.path(), Conn::Tavro);
        test::captureStatusLines(logged);
    }

    // The table's name in the database comes from the program's own lookup, so the fixture and the
    // loader address the same table on either backend.
    QString stored() const { return ReturnSQLTableName(QStringLiteral("TAVRO"), QStringLiteral("GENERALSETTINGS")); }

    // The table as an older database has it: without the named columns.
    void createTable(const QStringList& without = {})
    {
        // Starting from the declared schema keeps these tests in step with it: a column added
        // there appears here too, unless a case leaves it out.
        TableDef def = test::declaredTable(serverSchema(), QStringLiteral("GENERALSETTINGS"));
        def.name = stored();
        def.columns.removeIf(
            [&](const platform::ColumnDef& c) { return without.contains(c.name, Qt::CaseInsensitive); });
        ASSERT_TRUE(db().createTable(def)) << db().lastError().text.toStdString();
    }
    // One row with every flag false and the given values.
    void insertRow(const QList<QPair<QString, QVariant>>& values = {})
    {
        // Builds the column list, the placeholders and the bound values in parallel; the three
        // must stay the same length and order. The table has to exist already, because its columns
        // are read from the database.
        QStringList columns;
        QStringList marks;
        QVariantList bound;
        for (const auto& c : db().columns(stored())) {
            // Flags start at 0 because a null flag makes the loader log an error line, which would
            // upset the cases that expect no lines. On PostgreSQL integer columns are taken as
            // well as boolean ones.
            if (c.type == ColumnType::Boolean || (GetParam() == DbKind::Postgres && c.type == ColumnType::Integer)) {
                columns << db().quoteName(c.name);
                marks << QStringLiteral("?");
                bound << 0;
            }
        }
        for (const auto& [column, value] : values) {
            // A flag already in the list has its 0 replaced in place, for example SendReceipts by
            // -1. Appending it instead would name the column twice in the INSERT.
            const qsizetype i = columns.indexOf(db().quoteName(column));
            if (i >= 0) {
                bound[i] = value;
                continue;
            }
            columns << db().quoteName(column);
            marks << QStringLiteral("?");
            bound << value;
        }
        ASSERT_TRUE(
            db().exec(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                          .arg(db().quoteName(stored()), columns.join(QLatin1Char(',')), marks.join(QLatin1Char(','))),
                      bound))
            << db().lastError().text.toStdString();
    }

    // Serves as the central folder; the default inbound path is built from it.
    test::TempDir central;
    // Filled with the status lines written during a test, so an empty list means that nothing was
    // reported.
    QStringList logged;
};

QString defaultTemp() { return platform::defaultWorkFolder(); }

TEST_P(GeneralSettingsTest, EmptyTableGivesDefaultsOnly)
{
    createTable();
    // False here means that no failure came back: a table without a row is a normal case that
    // leaves the defaults.
    EXPECT_FALSE(LoadGeneralSettings());
    const GeneralSettingsValues& s = generalSettings();
    EXPECT_EQ(s.gstrMode, QStringLiteral("BC"));
    EXPECT_EQ(s.gstrTempDir, defaultTemp());
    // The default inbound folder is the central path with a fixed tail, so a central folder /tmp/x
    // gives /tmp/x/QVX/QVXInbound/.
    EXPECT_EQ(s.gstrQVXInboundPath, central.path() + QStringLiteral("/QVX/QVXInbound/"));
    EXPECT_TRUE(s.gstrReportErrorsTo.isEmpty());
    EXPECT_TRUE(s.gstrOrganisationName.isEmpty());
    EXPECT_FALSE(s.gblnSendReceipts);
    EXPECT_FALSE(s.gblnNoChasing);
    EXPECT_TRUE(logged.isEmpty()) << logged.join(QLatin1Char('|')).toStdString();
}

TEST_P(GeneralSettingsTest, MissingTableIsCreatedAndDefaultsSet)
{
    // No table has been created at this point, so the load itself has to make it and still return
    // without a failure.
    EXPECT_FALSE(LoadGeneralSettings());
    EXPECT_TRUE(db().tableExists(stored()));
    EXPECT_EQ(generalSettings().gstrMode, QStringLiteral("BC"));
    EXPECT_EQ(generalSettings().gstrTempDir, defaultTemp());
}

TEST_P(GeneralSettingsTest, ReadsEveryColumnOfTheFirstRowUntrimmed)
{
    createTable();
    // Flags are stored as numbers: -1 must read as true and 0 as false. The blanks around the
    // error address and the line break in the receipt text must come back unchanged.
    insertRow({{QStringLiteral("SUBSROOTDIR"), QStringLiteral("/srv/subs/")},
               {QStringLiteral("TEMPDIR"), QStringLiteral("/srv/work")},
               {QStringLiteral("ReportErrorsTo"), QStringLiteral(" errors@example.org ")},
               {QStringLiteral("ReceiptText"), QStringLiteral("Thank you\r\nfor your application")},
               {QStringLiteral("MODE"), QStringLiteral("DC")},
               {QStringLiteral("XMLBOIDFIELD"), QStringLiteral("BOID")},
               {QStringLiteral("SendReceipts"), -1},
               {QStringLiteral("NOCHASING"), -1},
               {QStringLiteral("PromptEnabled"), 0},
               {QStringLiteral("ORGANISATIONNAME"), QStringLiteral("Borough Council")}});
    EXPECT_FALSE(LoadGeneralSettings());
    const GeneralSettingsValues& s = generalSettings();
    EXPECT_EQ(s.gstrSubsRootDir, QStringLiteral("/srv/subs/"));
    EXPECT_EQ(s.gstrTempDir, QStringLiteral("/srv/work"));  // no separator added
    EXPECT_EQ(s.gstrReportErrorsTo, QStringLiteral(" errors@example.org "));
    EXPECT_EQ(s.gstrReceiptText, QStringLiteral("Thank you\r\nfor your application"));
    EXPECT_EQ(s.gstrMode, QStringLiteral("DC"));
    EXPECT_EQ(s.gstrXMLBOIDField, QStringLiteral("BOID"));
    EXPECT_EQ(s.gstrOrganisationName, QStringLiteral("Borough Council"));
    EXPECT_TRUE(s.gblnSendReceipts);
    EXPECT_TRUE(s.gblnNoChasing);
    EXPECT_FALSE(s.gblnPromptEnabled);
    EXPECT_TRUE(logged.isEmpty()) << logged.join(QLatin1Char('|')).toStdString();
}

TEST_P(GeneralSettingsTest, MissingColumnsAreAddedWithoutAnErrorLine)
{
    // With three columns gone, the load has to add them and then read the row. The SendResults
    // flag set below shows that the existing row outlives the repair.
    createTable({QStringLiteral("MODE"), QStringLiteral("NOCHASING"), QStringLiteral("NOTIFY")});
    insertRow({{QStringLiteral("SendResults"), -1}});
    EXPECT_FALSE(LoadGeneralSettings());
    for (const char* column : {"MODE", "NOCHASING", "NOTIFY", "ORGANISATIONNAME"})
        EXPECT_TRUE(db().column(stored(), QString::fromLatin1(column))) << column;
    // The column is added with its size of 60, not merely by name.
    EXPECT_EQ(db().column(stored(), QStringLiteral("NOTIFY"))->size, 60);
    EXPECT_EQ(generalSettings().gstrMode, QStringLiteral("BC"));
    EXPECT_TRUE(generalSettings().gblnSendResults);
    EXPECT_FALSE(generalSettings().gblnNoChasing);
    EXPECT_TRUE(logged.isEmpty()) << logged.join(QLatin1Char('|')).toStdString();
}

TEST_P(GeneralSettingsTest, AColumnTheRepairDoesNotAddReachesTheCaller)
{
    // Two columns are missing, but the repair adds only MODE. The load therefore still fails on
    // SUBSROOTDIR, and the failure's description must name that column.
    createTable({QStringLiteral("SUBSROOTDIR"), QStringLiteral("MODE")});
    insertRow();
    const auto failure = LoadGeneralSettings();
    ASSERT_TRUE(failure);
    EXPECT_TRUE(failure->description.contains(QStringLiteral("SUBSROOTDIR")));
    // MODE is present although the load failed, so the repair's additions stay in place.
    EXPECT_TRUE(db().column(stored(), QStringLiteral("MODE")));
    // The run still gets its mode, working folder and inbound folder.
    EXPECT_EQ(generalSettings().gstrMode, QStringLiteral("BC"));
    EXPECT_EQ(generalSettings().gstrTempDir, defaultTemp());
    EXPECT_FALSE(generalSettings().gstrQVXInboundPath.isEmpty());
}

TEST_P(GeneralSettingsTest, AfterTheRepairTheColumnsBeforeTheStillMissingOneAreRead)
{
    // PromptTime is the column that remains missing after the repair. Values read ahead of it must
    // be kept, which makes the loader's reading order part of what this case fixes.
    createTable({QStringLiteral("PromptTime"), QStringLiteral("MODE")});
    insertRow({{QStringLiteral("SUBSROOTDIR"), QStringLiteral("/srv/subs/")},
               {QStringLiteral("ReportErrorsTo"), QStringLiteral("errors@example.org")},
               {QStringLiteral("SendReceipts"), -1}});
    const auto failure = LoadGeneralSettings();
    ASSERT_TRUE(failure);
    EXPECT_TRUE(failure->description.contains(QStringLiteral("PromptTime")));
    EXPECT_EQ(generalSettings().gstrSubsRootDir, QStringLiteral("/srv/subs/"));
    EXPECT_EQ(generalSettings().gstrReportErrorsTo, QStringLiteral("errors@example.org"));
    EXPECT_TRUE(generalSettings().gblnSendReceipts);
    // The failure is handed to the caller only; the loader writes no status line of its own for
    // it.
    EXPECT_TRUE(logged.isEmpty()) << logged.join(QLatin1Char('|')).toStdString();
}

TEST_P(GeneralSettingsTest, UnreadableFlagIsLoggedAndKeepsItsValue)
{
    createTable();
    insertRow({{QStringLiteral("SendResults"), -1}});
    // insertRow has already set this flag to 0, so the null has to be put in by a separate update.
    ASSERT_TRUE(db().exec(QStringLiteral("UPDATE %1 SET %2 = NULL")
                              .arg(db().quoteName(stored()), db().quoteName(QStringLiteral("AutoTempDelete")))));
    // Set to true beforehand so that a kept value can be told from one that was reset or read as
    // false.
    generalSettings().gblnAutoTempDelete = true;
    EXPECT_FALSE(LoadGeneralSettings());
    EXPECT_TRUE(generalSettings().gblnAutoTempDelete);
    EXPECT_TRUE(generalSettings().gblnSendResults);
    // One line is expected, in upper case and naming the column. The null does not count as a
    // failure of the whole load.
    EXPECT_EQ(logged, QStringList{QStringLiteral("ER:LOADGENERALSETTINGS:INVALID USE OF NULL IN AUTOTEMPDELETE")})
        << logged.join(QLatin1Char('|')).toStdString();
}

TEST_P(GeneralSettingsTest, NullOrEmptyModeBecomesBC)
{
    createTable();
    insertRow({{QStringLiteral("MODE"), QStringLiteral("")}});
    EXPECT_FALSE(LoadGeneralSettings());
    EXPECT_EQ(generalSettings().gstrMode, QStringLiteral("BC"));
}

TEST_P(GeneralSettingsTest, AServerDatabaseThatCannotBeReachedIsAFailure)
{
    test::RecordingNotifier boxes;
    test::EndGuard guard;
    if (GetParam() == DbKind::Postgres) {
        // Works on a copy of the backend's parameters, so only the connection prepared below gets
        // the dead port.
        platform::PgParams unreachable = backendDb().params();
        unreachable.port = 1;  // nothing listens there
        prepareSqlConnection(unreachable);
        // The operator carries on past the "not populated" question.
        boxes.answerNext(platform::MsgAnswer::Yes);
    } else {
        // A file that is no database opens, and then nothing in it can be read.
        ASSERT_TRUE(central.write(QStringLiteral("Tavro.mdb"), QByteArray(4096, 'x')));
        prepareConnection(Conn::Tavro, central.file(QStringLiteral("Tavro.mdb")));
    }
    // Declared outside the try block so that it can be checked afterwards.
    std::optional<ErrInfo> failure;
    try {
        failure = LoadGeneralSettings();
    } catch (const platform::ProgramEnded&) {
        // Ending the program is the wrong outcome here. The exception is turned into a test
        // failure that shows the boxes raised, instead of escaping from the test.
        ADD_FAILURE() << boxes.texts().join(QLatin1Char('|')).toStdString();
    }
    ASSERT_TRUE(failure);
    EXPECT_FALSE(failure->description.isEmpty());
}

TEST_P(GeneralSettingsTest, ATableThatCannotBeReadIsAFailure)
{
    // A view that fails whenever it is read stands for a table the database can't read.
    const QString broken = GetParam() == DbKind::Postgres
                               ? QStringLiteral("CREATE VIEW %1 AS SELECT 1 / (SELECT 0) AS %2")
                               : QStringLiteral("CREATE VIEW %1 AS SELECT abs(-9223372036854775807 - 1) AS %2");
    // Creating the view succeeds because its expression is worked out only on reading. PostgreSQL
    // then divides by zero. SQLite takes abs of -9223372036854775808, whose positive value does
    // not fit in 64 bits, and raises an overflow error. The smallest value is written as a
    // subtraction because SQLite would read the literal 9223372036854775808 as a floating-point
    // number.
    ASSERT_TRUE(db().exec(broken.arg(db().quoteName(stored()), db().quoteName(QStringLiteral("MODE")))))
        << db().lastError().text.toStdString();
    // The repair's CREATE TABLE meets the view's name on SQLite: refused, as the case means.
    const test::ExpectStatementFaults refusedOnPurpose;
    const auto failure = LoadGeneralSettings();
    ASSERT_TRUE(failure);
    EXPECT_FALSE(failure->description.isEmpty());
}

TAVRO_INSTANTIATE_BACKENDS(GeneralSettingsTest);

// --- InitTavro ---------------------------------------------------------------------------------

class InitTavroTest : public tavro::test::ProcessStateTest {
protected:
    void SetUp() override
    {
        ProcessStateTest::SetUp();
        // Both paths lead to the same temporary folder, so whether a database file is found
        // depends only on what the test puts there.
        localConfig().gstrDataPath = data.path();
        localConfig().gstrCentralPath = data.path();
    }

    test::TempDir data;
    test::RecordingNotifier boxes;
    test::EndGuard guard;
};

TEST_F(InitTavroTest, OpensTheServerDatabaseFile)
{
    localConfig().gstrDbKind = QStringLiteral("ADOACCESS");
    {
        // The block ends this connection before InitTavro opens the file with its own. The table
        // matters: SQLite leaves a new database file empty until something is written to it.
        DbConnection file = DbConnection::sqlite(QStringLiteral("init-make"), data.file(QStringLiteral("Tavro.mdb")));
        ASSERT_TRUE(file.open());
        ASSERT_TRUE(file.exec(QStringLiteral("CREATE TABLE T (A INTEGER)")));
        // Drops the named connection, not the file, which InitTavro still has to find.
        file.remove();
    }
    InitTavro();
    EXPECT_EQ(connections().gstrTavroDbPath, data.file(QStringLiteral("Tavro.mdb")));
    EXPECT_TRUE(connections().gcnTavro.isOpen());
    EXPECT_TRUE(boxes.asked().isEmpty());
}

TEST_F(InitTavroTest, FileNameIsMatchedWithoutRegardToCase)
{
    localConfig().gstrDbKind = QStringLiteral("ADOACCESS");
    {
        DbConnection file = DbConnection::sqlite(QStringLiteral("init-make"), data.file(QStringLiteral("TAVRO.MDB")));
        ASSERT_TRUE(file.open());
        ASSERT_TRUE(file.exec(QStringLiteral("CREATE TABLE T (A INTEGER)")));
        file.remove();
    }
    InitTavro();
    // The path must carry the spelling found on disk, TAVRO.MDB, not the usual Tavro.mdb, or it
    // would not open on a case-sensitive file system.
    EXPECT_EQ(connections().gstrTavroDbPath, data.file(QStringLiteral("TAVRO.MDB")));
    EXPECT_TRUE(connections().gcnTavro.isOpen());
}

class InitTavroMissing : public InitTavroTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(InitTavroMissing, MissingFileShowsTheBoxAndEndsTheProgram)
{
    localConfig().gstrDbKind = QString::fromLatin1(GetParam());
    // The program's end arrives as an exception, so the test can go on to examine the box shown
    // before it.
    EXPECT_THROW(InitTavro(), platform::ProgramEnded);
    ASSERT_EQ(boxes.asked().size(), 1);
    EXPECT_EQ(boxes.asked().first().text, QStringLiteral("Main Tavro Database Missing"));
    EXPECT_EQ(boxes.asked().first().title, QStringLiteral("Unable to Continue"));
    EXPECT_EQ(boxes.asked().first().icon, platform::MsgIcon::Critical);
}

// Both kinds must give the same box when the data folder holds no database file.
INSTANTIATE_TEST_SUITE_P(Kinds, InitTavroMissing, ::testing::Values("ADOACCESS", "ADOSQL"));

}  // namespace
}  // namespace tavro
