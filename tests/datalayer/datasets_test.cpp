// Data sets of the desktop database and the provider file. The desktop database is an SQLite
// file on either database kind, so these cases run on SQLite.
#include "datalayer/configfiles.h"
#include "datalayer/connections.h"
#include "datalayer/datasets.h"
#include "datalayer/installschema.h"
#include "datalayer/localconfig.h"
#include "platform/logger.h"
#include "support/statementfaults.h"
#include "support/testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace tavro {
namespace {

// The eleven values are bound by position, so row() has to list them in this column order. Tests
// that spoil one value count along the same list from 0: 1 is CENTRALPATH, 2 is DATAPATH and 4 is
// TEMP.
const char* const kInsert =
    "INSERT INTO `DATASET2K` (`NAME`, `CENTRALPATH`, `DATAPATH`, `PRODUCTTYPE`, `TEMP`, `REMDRIVE`, `DATABASE`, "
    "`PROVIDER`, `WILDCARD`, `NUMWILDCARD`, `DATEFORMAT`) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

// Gives a test its own temporary folder, with cfg for the configuration and user for the desktop
// database and the provider file. The database is opened without tables on purpose: a test calls
// createTable(), builds an older table itself, or runs without one.
class DataSetsTest : public tavro::test::ProcessStateTest {
protected:
    void SetUp() override
    {
        // The base class is set up first and torn down last, so its handling of process state
        // encloses everything this fixture changes.
        ProcessStateTest::SetUp();
        // fnChangeDataSet writes VELPATW3.CFG into the folder named by VELDISK. The tests read the
        // file back from cfg, and one of them points the variable at a folder that does not exist
        // to make the write fail.
        env.set("VELDISK", dir.file(QStringLiteral("cfg")));
        env.set("VELNUM", QStringLiteral("3"));
        QDir().mkpath(dir.file(QStringLiteral("cfg")));
        QDir().mkpath(dir.file(QStringLiteral("user")));
        user = dir.file(QStringLiteral("user"));
        // The functions under test take no path to the database or to Provider.Cfg and find both
        // through this setting. A test that calls resetLocalConfig() therefore has to set it again
        // before it goes on.
        localConfig().gstrUserPath = user;
        desktop = platform::DbConnection::sqlite(QStringLiteral("datasets.fixture"),
                                                 user + QStringLiteral("/DESKTOP2000.MDB"));
        // A fatal failure in SetUp makes googletest skip the test body, so no test runs on a
        // closed database.
        ASSERT_TRUE(desktop.open());
    }
    void TearDown() override
    {
        // The next test registers a connection under the same name, so this one is taken away
        // first.
        desktop.remove();
        ProcessStateTest::TearDown();
    }

    // An ASSERT inside a helper ends the helper, not the test that called it. After a failure here
    // the test body runs on, and its later failures may be mere consequences.
    void createTable() { ASSERT_TRUE(createTables(desktop, registerSchema(RegisterDb::Desktop))); }

    void addRow(const QVariantList& values) { ASSERT_TRUE(desktop.exec(QString::fromLatin1(kInsert), values)); }

    // A row whose central and data folders are there, under sets/<name>/.
    QVariantList row(const QString& name, const QString& kind, const QVariant& wildcard = QVariant(),
                     const QVariant& numWildcard = QVariant(), const QVariant& dateFormat = QVariant()) const
    {
        // The folders are made because fnChangeDataSet refuses a data set whose central or data
        // folder is missing. A test that wants such a refusal replaces the value in the returned
        // list afterwards.
        QDir().mkpath(set(name, "central"));
        QDir().mkpath(set(name, "data"));
        return {name,
                set(name, "central"),
                set(name, "data"),
                QStringLiteral("XNPRO"),
                QStringLiteral("/tmp"),
                QStringLiteral("/media"),
                kind,
                QStringLiteral("host=db port=5432 dbname=reg user=ZeDader"),
                wildcard,
                numWildcard,
                dateFormat};
    }

    QString configPath() const { return dir.file(QStringLiteral("cfg/VELPATW3.CFG")); }
    // The name goes into the path unchanged, blanks included: "  Live  " with "central" gives
    // sets/  Live  /central. Expected paths must therefore be built from the name as it was
    // stored, not from the trimmed one.
    QString set(const QString& name, const char* folder) const
    {
        return dir.file(QStringLiteral("sets/") + name + QLatin1Char('/') + QLatin1String(folder));
    }

    // Declared first and so destroyed last: the environment, the connection and the log capture
    // are gone before the folder they may refer to.
    test::TempDir dir;
    test::EnvVars env;
    QString user;
    platform::DbConnection desktop;
    // Catches the message boxes raised during a test. An empty asked() shows that the code ran
    // silently, while texts() is compared with the exact wording.
    test::RecordingNotifier boxes;
    test::LogCapture log;
};

// The table stores the two marks as character codes in text form: "37" is %, "42" is *, "35" is #
// and "39" is an apostrophe. A code that is empty, Null, zero or no number falls back to a
// default. The wildcard's default is % for both kinds, while the delimiter and the date format
// depend on DATABASE: # with DD/MM/YYYY for ADO-ACCESS, an apostrophe with MM/DD/YYYY for ADO-SQL.
TEST_F(DataSetsTest, DecodesAndDefaultsTheTextConventions)
{
    createTable();
    struct Case {
        const char* name;
        const char* kind;
        QVariant wildcard, numWildcard, dateFormat;
        const char* expWildcard;
        const char* expDelimiter;
        const char* expFormat;
    };
    // S2 shows how loosely a code is read: " 42.4" has a leading blank and a fraction and still
    // counts as 42, which is *. A1 shows that AUTO is handed on as it is and not turned into a
    // date format.
    const Case cases[] = {
        {"A1", "ADO-ACCESS", QStringLiteral("37"), QStringLiteral("35"), QStringLiteral("AUTO"), "%", "#", "AUTO"},
        {"A2", "ADO-ACCESS", QStringLiteral("42"), QString(), QString(), "*", "#", "DD/MM/YYYY"},
        {"A3", "ADO-ACCESS", QVariant(), QVariant(), QVariant(), "%", "#", "DD/MM/YYYY"},
        {"A4", "ADO-ACCESS", QStringLiteral("abc"), QStringLiteral("0"), QString(), "%", "#", "DD/MM/YYYY"},
        {"S1", "ADO-SQL", QString(), QString(), QString(), "%", "'", "MM/DD/YYYY"},
        {"S2", "ADO-SQL", QStringLiteral(" 42.4"), QStringLiteral("39"), QStringLiteral("DD/MM/YYYY"), "*", "'",
         "DD/MM/YYYY"},
    };
    // All six rows are stored before the first load, so each load has to pick its own row out of
    // several.
    for (const Case& c : cases)
        addRow(row(QString::fromLatin1(c.name), QString::fromLatin1(c.kind), c.wildcard, c.numWildcard, c.dateFormat));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new record for each case, so that a field the load failed to set can't pass with the
        // value of the case before.
        DataSetRec ds;
        const Outcome<void> loaded =
            LoadDataSet(QString::fromLatin1(c.name).toLower(), false, ds);  // names compare without case
        EXPECT_TRUE(loaded) << loaded.error().toStdString();
        EXPECT_EQ(ds.DATABASE, QString::fromLatin1(c.kind));
        EXPECT_EQ(ds.WILDCARD, QString::fromLatin1(c.expWildcard));
        EXPECT_EQ(ds.NUMWILDCARD, QString::fromLatin1(c.expDelimiter));
        EXPECT_EQ(ds.DATEFORMAT, QString::fromLatin1(c.expFormat));
        // The path contains the row's name. It tells apart rows whose conventions come out the
        // same, such as A3 and A4, which both give %, # and DD/MM/YYYY.
        EXPECT_EQ(ds.DATAPATH, set(QString::fromLatin1(c.name), "data"));
    }
    EXPECT_TRUE(boxes.asked().isEmpty());
}

// A missing row is reported twice in different forms: the returned error holds the whole message
// in capitals after "ER:", the log line keeps the name as it was asked for.
TEST_F(DataSetsTest, MissingRowGivesTheLoggedMessage)
{
    createTable();
    addRow(row(QStringLiteral("Office"), QStringLiteral("ADO-ACCESS")));
    DataSetRec ds;
    const Outcome<void> nope = LoadDataSet(QStringLiteral("Nope"), false, ds);
    EXPECT_EQ(nope.kind(), Fault::NotFound);
    EXPECT_EQ(nope.error(), QStringLiteral("ER:DATA SET NOPE DOES NOT EXIST"));
    EXPECT_TRUE(log.contains(QStringLiteral("Data Set Nope does not exist")));

    // The local flag looks for LOCAL in any case; without one the message says what was looked for.
    EXPECT_EQ(LoadDataSet(QString(), true, ds).error(),
              QStringLiteral("ER:NO LOCAL DATA SET EXISTS (NO DATA SET'S NAME HOLDS LOCAL)"));
    // The name argument is empty in the local lookup, so the row is chosen by its own name alone.
    // "Office" was already stored and did not count, as it doesn't hold LOCAL.
    addRow(row(QStringLiteral("my local copy"), QStringLiteral("ADO-ACCESS")));
    EXPECT_TRUE(LoadDataSet(QString(), true, ds));
    EXPECT_EQ(ds.DATAPATH, set(QStringLiteral("my local copy"), "data"));
}

// A Null in a required column is a warning and not a failure: the box appears, the field stays
// empty and the outcome is still a success. The three convention columns are Null in this row as
// well but add no box, because they have defaults.
TEST_F(DataSetsTest, ARequiredColumnWithoutValueWarnsAndTheRestLoads)
{
    createTable();
    QVariantList values = row(QStringLiteral("Office"), QStringLiteral("ADO-ACCESS"));
    values[4] = QVariant();  // TEMP
    addRow(values);
    DataSetRec ds;
    EXPECT_TRUE(LoadDataSet(QStringLiteral("Office"), false, ds));
    EXPECT_EQ(boxes.texts(), QStringList{QStringLiteral("Error Loading Dataset Invalid use of Null")});
    EXPECT_TRUE(ds.TEMP.isEmpty());
    // REMDRIVE follows TEMP in the row, so its value shows that loading went on past the Null.
    EXPECT_EQ(ds.REMDRIVE, QStringLiteral("/media"));
}

// The table made here lacks WILDCARD, NUMWILDCARD and DATEFORMAT. LoadDataSet has to add them and
// then read the row, without the caller asking again. The added columns hold nothing for the old
// row, so the ADO-SQL defaults come out.
TEST_F(DataSetsTest, AnOlderTableGetsTheNewColumnsAndIsReadInTheSameCall)
{
    ASSERT_TRUE(
        desktop.exec(QStringLiteral("CREATE TABLE `DATASET2K` (`NAME` TEXT, `CENTRALPATH` TEXT, `DATAPATH` TEXT, "
                                    "`PRODUCTTYPE` TEXT, `TEMP` TEXT, `REMDRIVE` TEXT, `DATABASE` TEXT, "
                                    "`PROVIDER` TEXT, `SHOWERRORS` TEXT)")));
    // The folders /c and /d need not exist here: loading a record does not check them, switching
    // to it does.
    ASSERT_TRUE(desktop.exec(QStringLiteral("INSERT INTO `DATASET2K` VALUES ('Old', '/c', '/d', 'XNPRO', '/t', '/m', "
                                            "'ADO-SQL', 'p', NULL)")));
    DataSetRec ds;
    const Outcome<void> loaded = LoadDataSet(QStringLiteral("Old"), false, ds);
    EXPECT_TRUE(loaded) << loaded.error().toStdString();
    EXPECT_EQ(ds.CENTRALPATH, QStringLiteral("/c"));
    EXPECT_EQ(ds.NUMWILDCARD, QStringLiteral("'"));
    EXPECT_EQ(ds.DATEFORMAT, QStringLiteral("MM/DD/YYYY"));
    for (const char* column : {"WILDCARD", "NUMWILDCARD", "DATEFORMAT"})
        EXPECT_TRUE(desktop.column(QStringLiteral("DATASET2K"), QLatin1String(column)).has_value()) << column;
}

// A switch writes two files and updates localConfig() in memory. The test checks all three, then
// reads the provider file back as a new start of the program would.
TEST_F(DataSetsTest, ChangingTheDataSetWritesBothFiles)
{
    createTable();
    addRow(row(QStringLiteral("Live"), QStringLiteral("ADO-SQL"), QStringLiteral("37"), QString(),
               QStringLiteral("AUTO")));
    ASSERT_TRUE(fnChangeDataSet(QStringLiteral("Live")));
    EXPECT_TRUE(boxes.asked().isEmpty());
    // Seven lines, each ended by CR LF, in a fixed order: user path, central path, data path,
    // product type, temporary folder, removable drive and database kind.
    EXPECT_EQ(QString::fromUtf8(dir.read(QStringLiteral("cfg/VELPATW3.CFG"))),
              user + QStringLiteral("\r\n") + set(QStringLiteral("Live"), "central") + QStringLiteral("\r\n")
                  + set(QStringLiteral("Live"), "data") + QStringLiteral("\r\nXNPRO\r\n/tmp\r\n/media\r\nADO-SQL\r\n"));
    EXPECT_EQ(dir.read(QStringLiteral("user/Provider.Cfg")),
              QByteArray("host=db port=5432 dbname=reg user=ZeDader\r\n%\r\n'\r\nAUTO\r\n"));
    EXPECT_EQ(localConfig().gstrDateDelimiter, QStringLiteral("'"));
    EXPECT_EQ(localConfig().gstrDateFormat, QStringLiteral("AUTO"));

    // Read back: line 3 is dropped, the rest taken.
    resetLocalConfig();
    // The reset also clears the user path, and without it loadProviderFile() could not find the
    // file just written.
    localConfig().gstrUserPath = user;
    ASSERT_TRUE(loadProviderFile());
    EXPECT_EQ(localConfig().gstrProvider, QStringLiteral("host=db port=5432 dbname=reg user=ZeDader"));
    EXPECT_EQ(localConfig().gstrWildcard, QStringLiteral("%"));
    EXPECT_EQ(localConfig().gstrDateFormat, QStringLiteral("AUTO"));
    EXPECT_TRUE(localConfig().gstrDateDelimiter.isEmpty());
}

// Covers two ways to have no such data set, first without the table and then with an empty one. In
// both the old files must stay byte for byte, since an empty record written out would leave the
// program without paths.
TEST_F(DataSetsTest, AnUnknownDataSetChangesNothing)
{
    // The case's database lacks the table DATASET2K: the statements that need it are refused.
    const test::ExpectStatementFaults refused;
    dir.write(QStringLiteral("cfg/VELPATW3.CFG"), "old config\r\n");
    dir.write(QStringLiteral("user/Provider.Cfg"), "old provider\r\n");

    // No table to read from: the switch must not write an empty configuration.
    EXPECT_FALSE(fnChangeDataSet(QStringLiteral("Live")));
    // Without the table the load shows its own box and the switch adds a second one. With the
    // table there but no matching row, further down, the load returns the error quietly and the
    // switch's box stands alone.
    ASSERT_EQ(boxes.asked().size(), 2);
    EXPECT_TRUE(boxes.asked()[0].text.startsWith(QStringLiteral("Error Loading Dataset ")));
    EXPECT_TRUE(boxes.asked()[1].text.startsWith(QStringLiteral("Error Changing Data Sets\r\n")));
    EXPECT_EQ(dir.read(QStringLiteral("cfg/VELPATW3.CFG")), QByteArray("old config\r\n"));
    boxes.clear();

    createTable();
    EXPECT_FALSE(fnChangeDataSet(QStringLiteral("Nope")));
    EXPECT_EQ(boxes.texts(),
              QStringList{QStringLiteral("Error Changing Data Sets\r\nER:DATA SET NOPE DOES NOT EXIST")});
    EXPECT_EQ(dir.read(QStringLiteral("cfg/VELPATW3.CFG")), QByteArray("old config\r\n"));
    EXPECT_EQ(dir.read(QStringLiteral("user/Provider.Cfg")), QByteArray("old provider\r\n"));
}

// A data set kept with folders of another system (a drive letter, a UNC name), or whose central
// or data folder is not there, is refused before anything is written, the box naming the data set
// and the folder; the configuration stays.
TEST_F(DataSetsTest, ADataSetWhoseFoldersAreNotAbsoluteOrNotThereIsRefused)
{
    createTable();
    // The cases below keep bare pointers into this byte array, so it has to be a named object that
    // outlives the loop.
    const QByteArray gone = dir.file(QStringLiteral("gone")).toUtf8();
    // The column is an index into the list from row(), and columnName is what the box must call
    // it. TEMP appears with a relative path; the cases of a missing folder are about the central
    // and the data folder.
    const struct {
        int column;
        const char* columnName;
        const char* value;
        const char* why;
    } cases[] = {{1, "CENTRALPATH", "N:\\TAVRO\\CENTRAL\\", "is not an absolute path"},
                 {2, "DATAPATH", "\\\\server\\tavro\\data", "is not an absolute path"},
                 {4, "TEMP", "temp", "is not an absolute path"},
                 {1, "CENTRALPATH", gone.constData(), "is not there"},
                 {2, "DATAPATH", gone.constData(), "is not there"}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.columnName);
        // Both files are written anew for each case, so a case that wrongly replaced them doesn't
        // make the following ones fail too.
        dir.write(QStringLiteral("cfg/VELPATW3.CFG"), "old config\r\n");
        dir.write(QStringLiteral("user/Provider.Cfg"), "old provider\r\n");
        // The rows of earlier cases stay in the table, so each case takes a new name, Kept1 to
        // Kept5. row() makes good folders for it and one value is then replaced, which leaves a
        // single reason for the refusal.
        const QString name = QStringLiteral("Kept%1").arg(++n);
        QVariantList values = row(name, QStringLiteral("ADO-SQL"));
        values[c.column] = QString::fromLatin1(c.value);
        addRow(values);
        boxes.clear();
        EXPECT_FALSE(fnChangeDataSet(name));
        // Passing all four strings to one arg() call fills the markers in a single pass, so a %
        // inside a path can't be mistaken for a marker.
        EXPECT_EQ(
            boxes.texts(),
            QStringList{QStringLiteral("Error Changing Data Sets\r\nData set %1 is not switched to: its folder %2 "
                                       "%3 %4; nothing was changed")
                            .arg(name, QLatin1String(c.columnName), platform::typedWord(QString::fromUtf8(c.value)),
                                 QLatin1String(c.why))});
        EXPECT_EQ(dir.read(QStringLiteral("cfg/VELPATW3.CFG")), QByteArray("old config\r\n"));
        EXPECT_EQ(dir.read(QStringLiteral("user/Provider.Cfg")), QByteArray("old provider\r\n"));
    }
}

// The switch writes the configuration first and the provider file second, and the two must match.
// The first half makes the second write fail, so the first has to be undone; the second half makes
// the first write fail, so the second must not be tried.
TEST_F(DataSetsTest, AFailedFileWriteIsAFailureAndLeavesTheOldPair)
{
    createTable();
    addRow(row(QStringLiteral("Live"), QStringLiteral("ADO-SQL")));
    // ErrorLog.txt goes into the central folder of the running configuration, so that folder has
    // to be set and made before the failure can be logged.
    localConfig().gstrCentralPath = dir.file(QStringLiteral("central"));
    QDir().mkpath(dir.file(QStringLiteral("central")));
    dir.write(QStringLiteral("cfg/VELPATW3.CFG"), "old config\r\n");

    // The provider file cannot be replaced (a folder stands in its place): the configuration
    // written first is put back.
    QDir().mkpath(user + QStringLiteral("/Provider.Cfg"));
    EXPECT_FALSE(fnChangeDataSet(QStringLiteral("Live")));
    EXPECT_EQ(boxes.texts(), QStringList{QStringLiteral("ErrfnChangeDataSetCouldn't save provider file")});
    EXPECT_EQ(dir.read(QStringLiteral("cfg/VELPATW3.CFG")), QByteArray("old config\r\n"));
    EXPECT_TRUE(
        dir.read(QStringLiteral("central/ErrorLog.txt")).contains("'fnSaveProvider','Couldn't save provider file'"));
    // A completed switch to Live would have put an apostrophe here, so the empty value shows that
    // memory was left alone as well as the files.
    EXPECT_TRUE(localConfig().gstrDateDelimiter.isEmpty()) << "nothing switched";
    // The folder has to go, or the plain provider file of the second half could not be written
    // under the same name.
    QDir(user + QStringLiteral("/Provider.Cfg")).removeRecursively();

    // The configuration cannot be written: the provider file is not touched.
    boxes.clear();
    dir.write(QStringLiteral("user/Provider.Cfg"), "old provider\r\n");
    env.set("VELDISK", dir.file(QStringLiteral("not-mounted")));
    EXPECT_FALSE(fnChangeDataSet(QStringLiteral("Live")));
    ASSERT_EQ(boxes.asked().size(), 1);
    EXPECT_TRUE(boxes.asked()[0].text.startsWith(QStringLiteral("ErrfnChangeDataSet")));
    EXPECT_EQ(dir.read(QStringLiteral("user/Provider.Cfg")), QByteArray("old provider\r\n"));
}

// A configuration that exists but can't be read could not be put back after a failed switch, so
// it is never replaced (or, after a failed provider write, deleted).
TEST_F(DataSetsTest, AConfigurationThatCantBeReadIsNeverReplaced)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    createTable();
    addRow(row(QStringLiteral("Live"), QStringLiteral("ADO-SQL")));
    dir.write(QStringLiteral("cfg/VELPATW3.CFG"), "old config\r\n");
    const QString cfg = dir.file(QStringLiteral("cfg/VELPATW3.CFG"));
    // Writing stays allowed and reading does not. Replacing the file would thus work, and the
    // refusal has to come from the failed attempt to read the old content.
    QFile::setPermissions(cfg, QFileDevice::WriteOwner);
    QDir().mkpath(user + QStringLiteral("/Provider.Cfg"));  // and the provider write would fail
    EXPECT_FALSE(fnChangeDataSet(QStringLiteral("Live")));
    // Reading is allowed again before the check, which has to open the file itself.
    QFile::setPermissions(cfg, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    EXPECT_EQ(dir.read(QStringLiteral("cfg/VELPATW3.CFG")), QByteArray("old config\r\n"));
    ASSERT_EQ(boxes.asked().size(), 1);
    EXPECT_TRUE(boxes.asked()[0].text.contains(QStringLiteral("can't be read"))) << boxes.asked()[0].text.toStdString();
}

// The name is looked up by central folder, data folder and database kind together. Without the
// table the answer is empty, and the table is not created as a side effect.
TEST_F(DataSetsTest, FindsTheNameOfTheCurrentDataSet)
{
    EXPECT_TRUE(fnFindDataSetName(QStringLiteral("/c"), QStringLiteral("/d"), QStringLiteral("ADOACCESS")).isEmpty());
    EXPECT_FALSE(desktop.tableExists(QStringLiteral("DATASET2K"))) << "looking creates nothing";

    createTable();
    // The name is stored with blanks and the kind in small letters. The lookup with "ADOSQL" still
    // has to find "ado-sql", so case and hyphen don't count, and the name comes back trimmed as
    // "Live".
    addRow(row(QStringLiteral("  Live  "), QStringLiteral("ado-sql")));
    addRow(row(QStringLiteral("Test"), QStringLiteral("ADO-ACCESS")));
    EXPECT_EQ(fnFindDataSetName(set(QStringLiteral("  Live  "), "central"), set(QStringLiteral("  Live  "), "data"),
                                QStringLiteral("ADOSQL")),
              QStringLiteral("Live"));
    EXPECT_EQ(fnFindDataSetName(set(QStringLiteral("Test"), "central"), set(QStringLiteral("Test"), "data"),
                                QStringLiteral("ADOACCESS")),
              QStringLiteral("Test"));
    // Both folders are right but the kind is that of another database, so this is no match.
    EXPECT_TRUE(fnFindDataSetName(set(QStringLiteral("Test"), "central"), set(QStringLiteral("Test"), "data"),
                                  QStringLiteral("ADOSQL"))
                    .isEmpty());
    // A value from outside is a value, never SQL.
    EXPECT_TRUE(fnFindDataSetName(QStringLiteral("' OR 1=1 --"), QString(), QString()).isEmpty());
    EXPECT_TRUE(boxes.asked().isEmpty());
}

TEST_F(DataSetsTest, ListsTheDataSetsOrCreatesTheTable)
{
    QStringList list{QStringLiteral("kept")};
    subLoadDataSets(list);
    // Creating the table leaves the caller's list as it was. Once there are rows to read, the list
    // is replaced and "kept" is gone.
    EXPECT_EQ(list, QStringList{QStringLiteral("kept")});
    ASSERT_TRUE(desktop.tableExists(QStringLiteral("DATASET2K")));
    // One column more than kInsert fills; the rows added below leave that one without a value.
    EXPECT_EQ(desktop.columns(QStringLiteral("DATASET2K")).size(), 12);

    addRow(row(QStringLiteral("Zeta"), QStringLiteral("ADO-ACCESS")));
    addRow(row(QStringLiteral("   "), QStringLiteral("ADO-ACCESS")));
    addRow(row(QStringLiteral("Alpha "), QStringLiteral("ADO-ACCESS")));
    addRow(row(QStringLiteral("beta"), QStringLiteral("ADO-ACCESS")));  // sorted without regard to case
    subLoadDataSets(list);
    // The row whose name is all blanks is left out and "Alpha " is trimmed. A comparison by
    // character code would put "beta" behind "Zeta", as small letters come after capitals.
    EXPECT_EQ(list, (QStringList{QStringLiteral("Alpha"), QStringLiteral("beta"), QStringLiteral("Zeta")}));
    EXPECT_TRUE(boxes.asked().isEmpty());
}

TEST_F(DataSetsTest, ReadsTheProviderFile)
{
    struct Case {
        const char* name;
        const char* content;  // nullptr: no file
        const char* provider;
        const char* wildcard;
        const char* format;
    };
    // Where the file gives no date format, the provider text decides: "SQLOLEDB" and a server's
    // connection text lead to MM/DD/YYYY, no provider at all to DD/MM/YYYY. Lines that are there
    // but empty count as absent, and "auto" keeps its small letters.
    const Case cases[] = {
        {"missing", nullptr, "Microsoft.Jet.OLEDB.4.0", "%", "DD/MM/YYYY"},
        {"one line saying sql", "Provider=SQLOLEDB.1\r\n", "Provider=SQLOLEDB.1", "%", "MM/DD/YYYY"},
        {"server connection text", "host=h port=5432 dbname=reg user=u\r\n", "host=h port=5432 dbname=reg user=u", "%",
         "MM/DD/YYYY"},
        {"four lines", "QSQLITE\r\n*\r\n#\r\nauto\r\n", "QSQLITE", "*", "auto"},
        {"empty values", "\r\n\r\n\r\n\r\n", "Microsoft.Jet.OLEDB.4.0", "%", "DD/MM/YYYY"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetLocalConfig();
        // The blank at the end is deliberate: the file is found only if the user path is trimmed
        // before the name is added.
        localConfig().gstrUserPath = user + QStringLiteral(" ");
        // Removes what the previous case wrote, so the case without a file works wherever it
        // stands in the table.
        QFile::remove(user + QStringLiteral("/Provider.Cfg"));
        if (c.content)
            dir.write(QStringLiteral("user/Provider.Cfg"), c.content);
        ASSERT_TRUE(loadProviderFile());
        EXPECT_EQ(localConfig().gstrProvider, QString::fromLatin1(c.provider));
        EXPECT_EQ(localConfig().gstrWildcard, QString::fromLatin1(c.wildcard));
        EXPECT_EQ(localConfig().gstrDateFormat, QString::fromLatin1(c.format));
    }

    // An absent line keeps what an earlier pass set.
    resetLocalConfig();
    localConfig().gstrUserPath = user;
    localConfig().gstrWildcard = QStringLiteral("*");
    localConfig().gstrDateFormat = QStringLiteral("MM/DD/YYYY");
    dir.write(QStringLiteral("user/Provider.Cfg"), "QSQLITE\r\n");
    ASSERT_TRUE(loadProviderFile());
    // The default would be %, so the * shows that the earlier value was kept and not set afresh.
    EXPECT_EQ(localConfig().gstrWildcard, QStringLiteral("*"));
    EXPECT_EQ(localConfig().gstrDateFormat, QStringLiteral("MM/DD/YYYY"));

    // A file of zero length stops the start-up.
    dir.write(QStringLiteral("user/Provider.Cfg"), QByteArray());
    // A file without a single byte is unlike a missing file or one of blank lines, which both load
    // with defaults: here not even the first line can be read, and the error names the file.
    const Outcome<void> loaded = loadProviderFile();
    EXPECT_FALSE(loaded);
    EXPECT_EQ(loaded.error(),
              QStringLiteral("Input past end of file: ") + dir.file(QStringLiteral("user/Provider.Cfg")));
}

}  // namespace
}  // namespace tavro
