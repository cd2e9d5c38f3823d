// The data-layer start-up run end to end on a sample installation, on both database kinds.
#include "datalayer/configfiles.h"
#include "datalayer/connections.h"
#include "datalayer/datasets.h"
#include "datalayer/datasetswitch.h"
#include "datalayer/installschema.h"
#include "datalayer/localconfig.h"
#include "datalayer/sampleconfig.h"
#include "datalayer/serversettings.h"
#include "datalayer/startup.h"
#include "platform/logger.h"
#include "platform/paths.h"
#include "support/data/sampledatabases.h"
#include "support/data/workstation.h"
#include "support/statementfaults.h"
#include "support/testsupport.h"

#include <QDir>
#include <QFile>

#include <functional>
#include <optional>
#include <sys/stat.h>

namespace tavro {
namespace {

using platform::DbKind;
using platform::MsgAnswer;
using platform::MsgIcon;
using platform::ProgramEnded;

// Drops the process-wide state that a start-up fills, so that the next start in the same test
// process begins like a newly launched program. The recorded boxes are not part of it, which is
// why cases that start more than once also call boxes.clear().
void resetAll()
{
    resetConnections();
    resetLocalConfig();
    resetConfigFilesState();
    resetServerSettings();
}

// A workstation with its files, on the backend of the test parameter.
class StartupTest : public test::BackendTest {
protected:
    void SetUp() override
    {
        test::BackendTest::SetUp();
        // Without a usable backend there is nothing to prepare, and the skip or failure in the
        // base does not end this method by itself.
        if (IsSkipped() || HasFatalFailure())
            return;
        // An earlier test in the same process may have left connections or settings behind.
        resetAll();
        root = m_dir.path();
        // These variables lead the start-up to folders and files below the temporary folder, so it
        // neither reads nor changes the settings of the account that runs the tests.
        m_env.set("XDG_CONFIG_HOME", root + QStringLiteral("/xdgconfig"));
        m_env.set("XDG_DATA_HOME", root + QStringLiteral("/xdgdata"));
        m_env.set("TAVRO_INSTALL_SETTINGS", root + QStringLiteral("/installation.ini"));
        m_env.set("TAVRO_APP_DIR", root + QStringLiteral("/app"));
        m_env.set("VELDISK", root + QStringLiteral("/cfg"));
        // A value inherited from the caller's environment would otherwise reach the start-up.
        m_env.unset("VELNUM");
        QDir().mkpath(root + QStringLiteral("/app"));
        // The user and data folders are only named here; the helpers that make the databases fill
        // them. A case may therefore point these members elsewhere before it calls install().
        user = root + QStringLiteral("/user");
        central = root + QStringLiteral("/central");
        data = root + QStringLiteral("/data");
        QDir().mkpath(central);
    }

    void TearDown() override
    {
        // The program's own connections and settings are dropped first, before the base class
        // clears up the backend they may still refer to.
        resetAll();
        test::BackendTest::TearDown();
    }

    bool sql() const { return GetParam() == DbKind::Postgres; }

    // The register databases in the data folder and the desktop database in the user folder;
    // under the server kind the register tables go into the test database and HALDB.MDB is only
    // the marker file the opening looks for.
    void makeDatabases(const QString& dataFolder, const QString& userFolder, bool serverTables = true)
    {
        // The desktop and register files are made under both kinds, since the server kind still
        // looks for the desktop file and HALDB.MDB.
        ASSERT_TRUE(test::makeDesktopFile(userFolder));
        ASSERT_TRUE(test::makeRegisterFiles(dataFolder));
        // Passing false for serverTables leaves the server database empty, or lets a case create
        // the tables later.
        if (sql() && serverTables) {
            ASSERT_TRUE(createTables(db(), registerSchema(RegisterDb::Main)));
        }
    }

    // The connection text for the first line of Provider.Cfg; only the server kind has one to
    // give.
    QString providerLine() { return sql() ? backendDb().params().toConnectionText() : QString(); }

    // A server-kind workstation whose server database holds no table.
    void installWithEmptyServerDatabase()
    {
        // HALDB.MDB must still exist, or the start-up would stop at the missing file before it
        // could notice the empty server database.
        makeDatabases(data, user, /*serverTables=*/false);
        SampleConfig s;
        s.configFolder = root + QStringLiteral("/cfg");
        s.userPath = user;
        s.centralPath = central;
        s.dataPath = data;
        s.dbKind = QStringLiteral("ADO-SQL");
        s.productList = QStringLiteral("XNPRO");
        s.provider = providerLine();
        const Outcome<void> written = writeSampleLocalConfig(s);
        // A failed ASSERT returns from this helper only, so the calling cases ask
        // HasFatalFailure() before they go on.
        ASSERT_TRUE(written) << written.error().toStdString();
        writeLogin();
    }

    // The product list may hold several editions separated by semicolons, such as XNCORE;XNPRO.
    void install(const QString& productList = QStringLiteral("XNPRO"))
    {
        // The databases go wherever the members data and user point at the time of the call, and
        // the same paths are written into the configuration below.
        makeDatabases(data, user);
        SampleConfig s;
        s.configFolder = root + QStringLiteral("/cfg");
        s.userPath = user;
        s.centralPath = central;
        s.dataPath = data;
        s.dbKind = sql() ? QStringLiteral("ADO-SQL") : QStringLiteral("ADO-ACCESS");
        s.productList = productList;
        s.provider = providerLine();
        const Outcome<void> written = writeSampleLocalConfig(s);
        ASSERT_TRUE(written) << written.error().toStdString();
        writeLogin();
    }

    void writeLogin()
    {
        // The file kind opens its databases without a login.
        if (!sql())
            return;
        ASSERT_TRUE(test::saveTestLogin(backendDb()));
    }

    // The file holds one item per line, ended by CR LF: user folder, central folder, data folder,
    // product, temporary folder, removable drive and database kind. Several cases rely on this
    // order.
    QString configFile() const { return root + QStringLiteral("/cfg/VELPATW.CFG"); }

    static QString readText(const QString& path)
    {
        // The file is opened without text translation, so the CR LF line ends stay visible to the
        // comparisons. A file that cannot be opened gives the same empty text as an empty file;
        // comparing with the full expected content therefore also proves that the file exists.
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    // Runs the start-up; the exit status when it ended the program.
    std::optional<int> start()
    {
        // Only ProgramEnded is turned into a status; another exception leaves start() and fails
        // the test. An empty optional means that the start-up ran to its end, which is not the
        // same as status 0.
        try {
            subLoadLocalConfig();
        } catch (const ProgramEnded& e) {
            return e.status;
        }
        return std::nullopt;
    }

    test::RecordingNotifier boxes;
    test::LogCapture log;
    test::EndGuard guard;
    // The folder is declared before the environment object and so is destroyed after it, when the
    // variables no longer need to point there.
    test::TempDir m_dir;
    test::EnvVars m_env;
    QString root, user, central, data;
};

TEST_P(StartupTest, RunsOnTheSampleInstallation)
{
    install();
    // An empty KOPRA.DAT in the central folder is enough to switch KopraEnabled on, as checked
    // below.
    ASSERT_TRUE(QFile(central + QStringLiteral("/KOPRA.DAT")).open(QIODevice::WriteOnly));
    ASSERT_FALSE(start().has_value()) << boxes.texts().join(QStringLiteral(" | ")).toStdString();
    EXPECT_TRUE(boxes.asked().isEmpty()) << boxes.texts().join(QStringLiteral(" | ")).toStdString();

    const LocalConfigValues& lc = localConfig();
    // The configuration file spells the kind with a hyphen, ADO-SQL, while the loaded value has
    // none, ADOSQL. Code that compares kinds must know which of the two it holds.
    EXPECT_EQ(lc.gstrDbKind, sql() ? QStringLiteral("ADOSQL") : QStringLiteral("ADOACCESS"));
    EXPECT_EQ(lc.gstrUserPath, user);
    EXPECT_EQ(lc.gstrCentralPath, central);
    EXPECT_EQ(lc.gstrDataPath, data);
    EXPECT_EQ(lc.gstrAppPath, root + QStringLiteral("/app"));
    EXPECT_EQ(lc.gstrProductType, QStringLiteral("XNPRO"));
    EXPECT_EQ(lc.gstrWildcard, QStringLiteral("%"));
    // The date delimiter and format follow the database kind, whereas the wildcard above is % on
    // both.
    EXPECT_EQ(lc.gstrDateDelimiter, sql() ? QStringLiteral("'") : QStringLiteral("#"));
    EXPECT_EQ(lc.gstrDateFormat, sql() ? QStringLiteral("MM/DD/YYYY") : QStringLiteral("DD/MM/YYYY"));
    EXPECT_TRUE(gudtServerSettings().KopraEnabled);
    EXPECT_EQ(configFilesState().gstrTreeRoot, central);
    // The start-up itself wrote this file, with the central folder as its only line.
    EXPECT_EQ(readText(central + QStringLiteral("/TREEDIR.DAT")), central + QStringLiteral("\r\n"));

    // The register is reachable by logical name on either kind.
    QString table = QStringLiteral("SERVERSETTINGS");
    platform::DbConnection cn;
    int wasOpen = -1;
    // The caller names only the logical database HALDB. Under the server kind the connection must
    // lead to PostgreSQL although a file HALDB.MDB lies in the data folder, which the check of
    // kind() below proves.
    OpenDBTable(table, QStringLiteral("HALDB"), cn, wasOpen);
    ASSERT_TRUE(cn.isOpen());
    EXPECT_EQ(cn.kind(), GetParam());
    EXPECT_TRUE(connections().gcnDesktop.isOpen());
}

TEST_P(StartupTest, AnEmptyServerDatabaseAsksWhetherToGoOn)
{
    if (!sql())
        GTEST_SKIP() << "the server kind only";
    installWithEmptyServerDatabase();
    // The helper's ASSERTs cannot end this case, and starting on a half-made installation would
    // only hide the first failure.
    if (HasFatalFailure())
        return;

    // No answer is queued for the question, and the run ends with status 1; the next case queues
    // Yes to get past it.
    const auto status = start();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 1);
    ASSERT_EQ(boxes.asked().size(), 1) << boxes.texts().join(QStringLiteral(" | ")).toStdString();
    EXPECT_TRUE(boxes.asked()[0].text.startsWith(
        QStringLiteral("The SQL database you have connected to, is not populated for Tavro Server")));
}

// Gone on with, an empty server database stays as it is: the start-up makes the register tables
// an earlier layout lacks only in a database that holds the register.
TEST_P(StartupTest, AnEmptyServerDatabaseGoneOnWithGetsNoTables)
{
    // The case's database lacks the table SERVERSETTINGS: the statements that need it are refused.
    const test::ExpectStatementFaults refused;
    if (!sql())
        GTEST_SKIP() << "the server kind only";
    installWithEmptyServerDatabase();
    if (HasFatalFailure())
        return;
    // The answer has to wait in the notifier before the start, because the question is asked in
    // the middle of the run.
    boxes.answerNext(MsgAnswer::Yes);
    // The start-up then ends at the register settings, which the database does not hold.
    EXPECT_EQ(start(), std::optional<int>(1)) << boxes.texts().join(QStringLiteral(" | ")).toStdString();
    // The list of tables is read from the server after the run, so a single table made on the way
    // would show here.
    EXPECT_EQ(db().tables(), QStringList());
}

TEST_P(StartupTest, FirstStartWritesTheDefaultConfiguration)
{
    // Nothing configured: VELDISK unset, so the file goes to the user's configuration area.
    m_env.unset("VELDISK");
    const QString app = root + QStringLiteral("/app");
    // Programs of two editions lie in the folder, one with a lower-case name, and the
    // configuration written below must name XNCORE.
    ASSERT_TRUE(QFile(app + QStringLiteral("/xncore.exe")).open(QIODevice::WriteOnly));
    ASSERT_TRUE(QFile(app + QStringLiteral("/XNPRO.EXE")).open(QIODevice::WriteOnly));
    // The databases are put where the default configuration will look: the program folder serves
    // as the user folder, and the data folder lies under Central. The server tables are left out
    // because the first pass opens the files, even when the test parameter is PostgreSQL.
    makeDatabases(app + QStringLiteral("/Central/data"), app, false);

    ASSERT_FALSE(start().has_value()) << boxes.texts().join(QStringLiteral(" | ")).toStdString();
    const QString written = root + QStringLiteral("/xdgconfig/tavro/VELPATW.CFG");
    // All seven items are compared in their order, so a change to the default layout of the
    // configuration file shows here.
    EXPECT_EQ(readText(written), app + QStringLiteral("\r\n") + app + QStringLiteral("/Central\r\n") + app
                                     + QStringLiteral("/Central/data\r\nXNCORE\r\n") + app
                                     + QStringLiteral("/TEMP\r\n/media\r\nADO-ACCESS\r\n"));
    EXPECT_EQ(localConfig().gstrDbKind, QStringLiteral("ADOACCESS"));
    EXPECT_EQ(localConfig().gstrProductType, QStringLiteral("XNCORE"));
    // The main connection being open proves that the first start did not stop after writing the
    // file but worked with it.
    EXPECT_TRUE(connections().gcnMain.isOpen());

    if (!sql())
        return;
    // The operator points the workstation at the server: the next pass opens PostgreSQL.
    resetAll();
    // Reading the items and writing them back changes the database kind alone and keeps the
    // folders the first start chose.
    ConfigItems items;
    ASSERT_TRUE(fnReadConfigFile(written, items));
    items.database = QStringLiteral("ADO-SQL");
    ASSERT_TRUE(fnWriteConfigFile(written, items));
    // The provider file belongs in the user folder, which is the program folder here. AUTO leaves
    // the date format to the start-up, which settles on MM/DD/YYYY for the server, as checked at
    // the end.
    ASSERT_TRUE(
        writeProviderFile(app, providerLine(), QStringLiteral("%"), QStringLiteral("'"), QStringLiteral("AUTO")));
    // These tables were left out when the databases were made; without them the second start would
    // find an unpopulated server database.
    ASSERT_TRUE(createTables(db(), registerSchema(RegisterDb::Main)));
    writeLogin();
    ASSERT_FALSE(start().has_value()) << boxes.texts().join(QStringLiteral(" | ")).toStdString();
    EXPECT_TRUE(connections().gcnSql.isOpen());
    EXPECT_EQ(localConfig().gstrDateFormat, QStringLiteral("MM/DD/YYYY"));
}

TEST_P(StartupTest, RefusesADatabaseKindItCannotWorkWith)
{
    install();
    const QString good = readText(configFile());
    // The text ends with CR LF, so seven items split into eight parts, the last one empty. Joining
    // the parts again therefore restores the final line end too.
    QStringList lines = good.split(QStringLiteral("\r\n"));
    // The kind is matched exactly: lower case, a name without its ADO- prefix, no text at all and
    // an unknown database are all refused.
    for (const QString& kind :
         {QStringLiteral("ado-access"), QStringLiteral("ACCESS"), QString(), QStringLiteral("ADO-ORACLE")}) {
        SCOPED_TRACE(kind.toStdString());
        // State and boxes are cleared in each pass, since every pass expects exactly one box and
        // no connection left from an earlier start.
        resetAll();
        boxes.clear();
        // Index 6 is the seventh item, the database kind; the other items stay valid, so nothing
        // else can cause the refusal.
        lines[6] = kind;
        QFile f(configFile());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(lines.join(QStringLiteral("\r\n")).toUtf8());
        // Closing writes out the buffered text before the start-up reads the file.
        f.close();
        const auto status = start();
        ASSERT_TRUE(status.has_value());
        EXPECT_NE(*status, 0);
        ASSERT_EQ(boxes.asked().size(), 1);
        // The message quotes both the file and the value found in it, so an operator can see which
        // entry to mend.
        EXPECT_EQ(boxes.asked()[0].text, QStringLiteral("This version only supports ADO Connections\r\n"
                                                        "Set your Database and Provider in Local Configuration\r\n"
                                                        "The configuration file %1 gives the database as %2")
                                             .arg(platform::typedWord(configFile()), platform::typedWord(kind)));
        EXPECT_EQ(boxes.asked()[0].title, QStringLiteral("Tavro Server"));
        EXPECT_EQ(boxes.asked()[0].icon, MsgIcon::Critical);
        // The kind has to be checked before the first opening, and the desktop database must not
        // have been touched either.
        EXPECT_FALSE(connections().gcnDesktop.isValid()) << "no database is opened";
    }

    // A file of four items has no kind at all.
    resetAll();
    boxes.clear();
    QFile f(configFile());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The first four items are the three folders and the product. Four are enough for the file to
    // be read, so the refusal concerns the missing kind; with three items, as in the next case,
    // the reading itself fails.
    f.write(lines.mid(0, 4).join(QStringLiteral("\r\n")).toUtf8() + "\r\n");
    f.close();
    ASSERT_TRUE(start().has_value());
    ASSERT_EQ(boxes.asked().size(), 1);
    EXPECT_TRUE(boxes.asked()[0].text.startsWith(QStringLiteral("This version only supports ADO Connections")));
}

TEST_P(StartupTest, StopsOnAConfigurationItCannotRead)
{
    install();
    // Each entry spoils one file just before the start and names the description that must follow
    // the common first line of the message.
    struct Case {
        const char* name;
        std::function<void()> spoil;
        QString description;
    };
    const QString cfg = configFile();
    const Case cases[] = {
        {"three items",
         [&] {
             // Three folders without a product: the reading asks for a fourth item and meets the
             // end of the file. The temporary QFile object writes and closes the file when the
             // function returns.
             QFile f(cfg);
             f.open(QIODevice::WriteOnly | QIODevice::Truncate);
             f.write("/u\r\n/c\r\n/d\r\n");
         },
         QStringLiteral("Input past end of file")},
        {"empty provider file",
         [&] {
             // Truncating leaves a file of no bytes. Here the description also carries the file's
             // path, which the one for the configuration file does not.
             QFile f(user + QStringLiteral("/Provider.Cfg"));
             f.open(QIODevice::WriteOnly | QIODevice::Truncate);
         },
         QStringLiteral("Input past end of file: ") + user + QStringLiteral("/Provider.Cfg")},
    };
    // Both texts are saved before the loop because each entry overwrites one of the files.
    const QString good = readText(cfg);
    const QString goodProvider = readText(user + QStringLiteral("/Provider.Cfg"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetAll();
        boxes.clear();
        c.spoil();
        const auto status = start();
        ASSERT_TRUE(status.has_value());
        EXPECT_NE(*status, 0);
        ASSERT_EQ(boxes.asked().size(), 1);
        EXPECT_EQ(boxes.asked()[0].text,
                  QStringLiteral("Unable to locate central server files (probably not logged in)\r\n") + c.description);
        EXPECT_EQ(boxes.asked()[0].title, QStringLiteral("Nimbra Error"));
        // Both files are put back after each pass, whichever was spoiled, so the next entry fails
        // for its own reason only. The provider file is rebuilt from its saved first line; its
        // other lines get fixed values, which no check in this case looks at.
        ASSERT_TRUE(writeProviderFile(user, goodProvider.split(QStringLiteral("\r\n"))[0], QStringLiteral("%"),
                                      QStringLiteral("#"), QStringLiteral("DD/MM/YYYY")));
        QFile f(cfg);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(good.toUtf8());
    }

    // A central folder that cannot be reached stops the start when the tree file is made.
    resetAll();
    boxes.clear();
    ConfigItems items;
    ASSERT_TRUE(fnReadConfigFile(cfg, items));
    // The parent folder not-mounted does not exist either, so the file cannot simply be created in
    // place. The configuration itself stays readable, and the run gets past the stages tested
    // above.
    items.centralPath = root + QStringLiteral("/not-mounted/central");
    ASSERT_TRUE(fnWriteConfigFile(cfg, items));
    ASSERT_TRUE(start().has_value());
    ASSERT_EQ(boxes.asked().size(), 1);
    EXPECT_TRUE(boxes.asked()[0].text.startsWith(
        QStringLiteral("Unable to locate central server files (probably not logged in)\r\n")));
}

// Every file the start-up takes settings or programs from (the settings file, the installation's
// settings, the configuration file, the local folder's Provider.Cfg and MAILCLIENT.INI) is taken
// only where no other account can change it or replace a level of its path: otherwise the run
// ends with a fatal start-up message (status 1) naming the file, the level at fault and the
// command that mends it, before anything reads it.
TEST_P(StartupTest, AFileAnotherAccountCouldChangeEndsTheStartNamingWhatMendsIt)
{
    install();
    // The file may be empty, but it has to exist for its permissions to be judged.
    ASSERT_TRUE(QFile(user + QStringLiteral("/MAILCLIENT.INI")).open(QIODevice::WriteOnly));
    const QString settings = root + QStringLiteral("/xdgconfig/tavro/tavro-settings.ini");
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/xdgconfig/tavro")));
    ASSERT_TRUE(QFile(settings).open(QIODevice::WriteOnly));
    ASSERT_TRUE(QFile(root + QStringLiteral("/installation.ini")).open(QIODevice::Append));  // kept when there
    // Sets the mode and tells whether that worked, so that it can stand inside an ASSERT. The path
    // goes through encodeName because chmod takes the file system's own encoding.
    const auto chmodOf = [](const QString& path, mode_t mode) {
        return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
    };
    const QString cfgFolder = root + QStringLiteral("/cfg");
    // The member opened is the path whose mode is loosened, while file is the one the message must
    // name. They differ for folders: with the configuration folder at 0777 the message names the
    // configuration file, but the command mends the folder.
    struct Case {
        const char* name;
        QString opened;  // what is opened to other accounts' writes
        mode_t mode;
        // Write access for the group counts as foreign only when another account belongs to that
        // group, so these entries need the shared group set up first.
        bool shared;  // its group holds a second account
        QString what;
        QString file;
        QString mend;
        std::function<void()> start;
    };
    // The settings file and the installation's settings are judged by a check of their own; the
    // other files are judged during the loading of the configuration.
    const std::function<void()> load = [] { subLoadLocalConfig(); };
    const std::function<void()> settingsCheck = [] { subRefuseForeignSettings(); };
    const QString local = QStringLiteral("The local folder's file");
    // The mode decides the command: 0646 lets others write and is mended by o-w, while 0664 and
    // 0620 let the group write and are mended by g-w.
    const Case cases[] = {
        {"the configuration file", configFile(), 0646, false, QStringLiteral("The configuration file"), configFile(),
         QStringLiteral("chmod o-w ") + configFile(), load},
        {"the configuration folder", cfgFolder, 0777, false, QStringLiteral("The configuration file"), configFile(),
         QStringLiteral("chmod o-w ") + cfgFolder, load},
        {"Provider.Cfg", user + QStringLiteral("/Provider.Cfg"), 0664, true, local,
         user + QStringLiteral("/Provider.Cfg"), QStringLiteral("chmod g-w ") + user + QStringLiteral("/Provider.Cfg"),
         load},
        {"MAILCLIENT.INI", user + QStringLiteral("/MAILCLIENT.INI"), 0646, false, local,
         user + QStringLiteral("/MAILCLIENT.INI"),
         QStringLiteral("chmod o-w ") + user + QStringLiteral("/MAILCLIENT.INI"), load},
        {"the local folder", user, 0777, false, local, user + QStringLiteral("/Provider.Cfg"),
         QStringLiteral("chmod o-w ") + user, load},
        {"the settings file", settings, 0646, false, QStringLiteral("The settings file"), settings,
         QStringLiteral("chmod o-w ") + settings, settingsCheck},
        {"the installation's settings", root + QStringLiteral("/installation.ini"), 0620, true,
         QStringLiteral("The installation's settings"), root + QStringLiteral("/installation.ini"),
         QStringLiteral("chmod g-w ") + root + QStringLiteral("/installation.ini"), settingsCheck},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetAll();
        boxes.clear();
        // The mode before the change is kept so that each entry leaves the installation as it
        // found it.
        struct stat was {};
        ASSERT_EQ(::stat(QFile::encodeName(c.opened).constData(), &was), 0);
        if (c.shared)
            test::useSharedGroup();
        ASSERT_TRUE(chmodOf(c.opened, c.mode));
        std::optional<int> status;
        // The helper start() runs only the loading, so the entry's own function is called here
        // with the same handling of the program's end.
        try {
            c.start();
        } catch (const ProgramEnded& e) {
            status = e.status;
        }
        // Takes back the shared group before the next entry; for entries without one the call does
        // no harm.
        platform::setAccountBooks({});
        // The mode is restored before the results are judged, so a failed check cannot leave the
        // path open. The mask 07777 keeps the permission bits of st_mode and drops the file type,
        // which chmod does not take.
        ASSERT_TRUE(chmodOf(c.opened, was.st_mode & 07777));
        ASSERT_EQ(status, std::optional<int>(1));
        ASSERT_EQ(boxes.asked().size(), 1) << boxes.texts().join(QStringLiteral(" | ")).toStdString();
        const QString text = boxes.asked()[0].text;
        // Start and end of the message are compared separately, because the reason between them
        // depends on which level of the path is at fault.
        EXPECT_TRUE(text.startsWith(c.what + QStringLiteral(" can't be used: the file ") + platform::typedWord(c.file)
                                    + QStringLiteral(" is refused: ")))
            << text.toStdString();
        EXPECT_TRUE(text.endsWith(QStringLiteral("; the command that mends it: `") + c.mend + QLatin1Char('`')))
            << text.toStdString();
        EXPECT_EQ(boxes.asked()[0].icon, MsgIcon::Critical);
    }
    // Both settings files open at once: one message names both, each with the command that mends it.
    resetAll();
    boxes.clear();
    const QString installation = root + QStringLiteral("/installation.ini");
    // Both files are opened together to prove that the check does not stop at the first one it
    // refuses.
    ASSERT_TRUE(chmodOf(settings, 0646) && chmodOf(installation, 0646));
    std::optional<int> status;
    try {
        subRefuseForeignSettings();
    } catch (const ProgramEnded& e) {
        status = e.status;
    }
    // Both files get 0600, access for the owner alone, which the last start below must accept.
    ASSERT_TRUE(chmodOf(settings, 0600) && chmodOf(installation, 0600));
    EXPECT_EQ(status, std::optional<int>(1));
    ASSERT_EQ(boxes.asked().size(), 1) << boxes.texts().join(QStringLiteral(" | ")).toStdString();
    for (const QString& file : {settings, installation})
        EXPECT_TRUE(boxes.asked()[0].text.contains(QStringLiteral("`chmod o-w ") + file + QLatin1Char('`')))
            << boxes.asked()[0].text.toStdString();

    // Mended, the start goes on.
    resetAll();
    boxes.clear();
    EXPECT_FALSE(start().has_value()) << boxes.texts().join(QStringLiteral(" | ")).toStdString();
    subRefuseForeignSettings();
    EXPECT_TRUE(boxes.asked().isEmpty()) << boxes.texts().join(QStringLiteral(" | ")).toStdString();
}

// Describes one file to take away and the message its absence must raise.
struct MissingFileCase {
    const char* file;  // in the data folder, or the user folder for the desktop
    bool inUserFolder;
    bool checkedUnderSql;  // the server kind looks only for the desktop and main files
    const char* text;
    const char* title;
};

TEST_P(StartupTest, AMissingDatabaseFileEndsWithItsMessage)
{
    const MissingFileCase cases[] = {
        {"DESKTOP2000.MDB", true, true, "Main DESKTOP2000 Desktop Database Missing\r\nCheck your Local Configuration",
         "Tavro Server"},
        {"HALDB.MDB", false, true,
         "Main HALDB Database Missing or unable to connect to\r\nThis usually means your local settings are set "
         "incorrectly\r\nCheck your Local Configuration (Y/N) ?",
         "Unable to Continue"},
        {"ARCHDB.MDB", false, false, "Main ARCHDB Database Missing\r\nCheck your Local Configuration", "Tavro Server"},
        {"HALPART.MDB", false, false, "Main HALPART Database Missing", "Unable to Continue"},
        {"HALLOG.MDB", false, false, "Main HALLOG Database Missing", "Unable to Continue"},
        {"SCANDB.MDB", false, false, "Main SCAN Database Missing\r\nCheck your Local Configuration", "Tavro Server"},
    };
    // One installation serves the whole table, because each pass moves a single file away and
    // brings it back.
    install();
    for (const MissingFileCase& c : cases) {
        SCOPED_TRACE(c.file);
        resetAll();
        boxes.clear();
        const QString path = (c.inUserFolder ? user : data) + QLatin1Char('/') + QLatin1String(c.file);
        const QString aside = path + QStringLiteral(".aside");
        // The file is renamed, not deleted, and returns directly after the start, before any check
        // can leave the test. The next pass then lacks only its own file.
        ASSERT_TRUE(QFile::rename(path, aside));
        const auto status = start();
        ASSERT_TRUE(QFile::rename(aside, path));
        // Under the server kind the archive, parts, log and scan files may be missing without a
        // message, since only the desktop and main files are looked for.
        if (sql() && !c.checkedUnderSql) {
            EXPECT_FALSE(status.has_value());
            EXPECT_TRUE(boxes.asked().isEmpty());
            continue;
        }
        ASSERT_TRUE(status.has_value());
        EXPECT_NE(*status, 0);
        // Exactly one box: the start-up must stop at the first missing file and not report further
        // trouble that follows from it.
        ASSERT_EQ(boxes.asked().size(), 1) << boxes.texts().join(QStringLiteral(" | ")).toStdString();
        EXPECT_EQ(boxes.asked()[0].text, QString::fromUtf8(c.text));
        EXPECT_EQ(boxes.asked()[0].title, QString::fromUtf8(c.title));
        EXPECT_EQ(boxes.asked()[0].icon, MsgIcon::Critical);
    }
}

TEST_P(StartupTest, WithoutAWindowTheMessageIsLoggedAndTheRunEnds)
{
    install();
    QFile::remove(data + QStringLiteral("/HALDB.MDB"));
    // No recording notifier: the program's own headless notifier answers.
    platform::setNotifier(nullptr);
    // With nobody to answer, the question about the configuration counts as answered No, and the
    // run ends with status 1.
    const auto status = start();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 1);
    // The logged line joins title and text and adds the answer in brackets, so the log alone shows
    // why the run ended.
    EXPECT_TRUE(
        log.contains(QStringLiteral("MSG:Unable to Continue: Main HALDB Database Missing or unable to connect to\r\n"
                                    "This usually means your local settings are set incorrectly\r\n"
                                    "Check your Local Configuration (Y/N) ? [answered No]")))
        << log.lines().join(QStringLiteral("\n")).toStdString();
}

TEST_P(StartupTest, FallsBackToTheLocalDataSet)
{
    install();
    // The local copy: SQLite files in a folder of their own.
    const QString localData = root + QStringLiteral("/localdata");
    const QString localCentral = root + QStringLiteral("/localcentral");
    QDir().mkpath(localCentral);
    // The local copy needs its own register files, because after the switch the start-up opens
    // them in place of the missing ones.
    ASSERT_TRUE(test::makeRegisterFiles(localData));
    {
        // The desktop database is an SQLite file under both kinds. The data set is entered through
        // a separate connection, which is removed again before the start-up opens the same file.
        platform::DbConnection desk =
            platform::DbConnection::sqlite(QStringLiteral("startup.desk"), user + QStringLiteral("/DESKTOP2000.MDB"));
        ASSERT_TRUE(desk.open());
        // The eleven values follow the order of the named columns. WILDCARD holds a character
        // code, not the character: 42 is the code of *, which is what Provider.Cfg and the loaded
        // settings show later.
        ASSERT_TRUE(
            desk.exec(QStringLiteral("INSERT INTO `DATASET2K` (`NAME`, `CENTRALPATH`, `DATAPATH`, `PRODUCTTYPE`, "
                                     "`TEMP`, `REMDRIVE`, `DATABASE`, `PROVIDER`, `WILDCARD`, `NUMWILDCARD`, "
                                     "`DATEFORMAT`) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                      {QStringLiteral("Office Local"), localCentral, localData, QStringLiteral("XNPRO"),
                       QStringLiteral("/tmp"), QStringLiteral("/media"), QStringLiteral("ADO-ACCESS"),
                       QString::fromLatin1(kDefaultProvider), QStringLiteral("42"), QString(), QString()}));
        desk.remove();
    }
    // Losing the main database is what sends the start-up looking for a local data set.
    QFile::remove(data + QStringLiteral("/HALDB.MDB"));

    // A local data set whose own central folder is not there is not switched to: the workstation
    // would be stranded as surely, and its configuration lost.
    const QString configBefore = readText(configFile());
    // The folder is only moved aside, so the same data set can be tried again once it is back.
    ASSERT_TRUE(QDir().rename(localCentral, localCentral + QStringLiteral(".away")));
    auto status = start();
    ASSERT_TRUE(status.has_value());
    EXPECT_NE(*status, 0);
    EXPECT_TRUE(log.contains(QStringLiteral("Data set LOCAL is not switched to: its folder CENTRALPATH")))
        << log.lines().join(QStringLiteral("\n")).toStdString();
    // With no data set to switch to, the operator gets the ordinary message about the missing
    // database, and the configuration file stays unchanged.
    ASSERT_EQ(boxes.asked().size(), 1);
    EXPECT_TRUE(boxes.asked()[0].text.startsWith(QStringLiteral("Main HALDB Database Missing")));
    EXPECT_EQ(readText(configFile()), configBefore);
    ASSERT_TRUE(QDir().rename(localCentral + QStringLiteral(".away"), localCentral));
    // The second start must not see connections or boxes of the refused attempt.
    resetAll();
    boxes.clear();

    // The switch succeeds this time, yet the run still ends: the new configuration is used from
    // the next start on.
    status = start();
    ASSERT_TRUE(status.has_value());
    EXPECT_NE(*status, 0);
    ASSERT_EQ(boxes.asked().size(), 1);
    EXPECT_EQ(boxes.asked()[0].text, QStringLiteral("The DataSet you were logged into is no longer accessible\r\n"
                                                    "so a local data set has been located\r\n"
                                                    "Nimbra has now reconfigured to a local Data Set\r\n"
                                                    "You will now need to restart Nimbra !"));
    EXPECT_EQ(boxes.asked()[0].icon, MsgIcon::Exclamation);
    // The run's central folder is no longer known: its log lines, the box's among them, go to the
    // early daily log that holds its first line.
    EXPECT_TRUE(localConfig().gstrCentralPath.isEmpty());
    // Only the first line, the user folder, is kept from the old configuration. The other six come
    // from the data set's row, so a workstation of the server kind is now set to ADO-ACCESS.
    EXPECT_EQ(readText(configFile()), user + QStringLiteral("\r\n") + localCentral + QStringLiteral("\r\n") + localData
                                          + QStringLiteral("\r\nXNPRO\r\n/tmp\r\n/media\r\nADO-ACCESS\r\n"));
    EXPECT_EQ(readText(user + QStringLiteral("/Provider.Cfg")),
              QStringLiteral("Microsoft.Jet.OLEDB.4.0\r\n*\r\n#\r\nDD/MM/YYYY\r\n"));

    // The restart works on the local data set.
    resetAll();
    boxes.clear();
    // HALDB.MDB is still missing from the old data folder, so this start can only succeed on the
    // local one.
    ASSERT_FALSE(start().has_value()) << boxes.texts().join(QStringLiteral(" | ")).toStdString();
    EXPECT_EQ(localConfig().gstrDbKind, QStringLiteral("ADOACCESS"));
    EXPECT_EQ(localConfig().gstrWildcard, QStringLiteral("*"));
    EXPECT_EQ(connections().gstrMainDbPath, localData + QStringLiteral("/HALDB.MDB"));

    // Every later start finds the switch recorded, what it left and what it took ...
    const Outcome<std::optional<DataSetSwitch>> inForce = fnDataSetSwitchInForce(localCentral, localData);
    // The answer has two layers: the outcome tells whether the record could be read, and the
    // optional inside it whether a switch is in force for these folders.
    ASSERT_TRUE(inForce) << inForce.error().toStdString();
    ASSERT_TRUE(inForce->has_value());
    EXPECT_EQ((*inForce)->fromCentral, central);
    EXPECT_EQ((*inForce)->fromData, data);
    EXPECT_EQ((*inForce)->toData, localData);
    // ... until the configuration names other folders: the record is then forgotten.
    ASSERT_TRUE(fnDataSetSwitchInForce(central, data));
    // The call above was more than a question: asked with other folders, it dropped the record.
    // Asking again with the local folders must now find none, though the reading itself succeeds.
    const Outcome<std::optional<DataSetSwitch>> after = fnDataSetSwitchInForce(localCentral, localData);
    ASSERT_TRUE(after);
    EXPECT_FALSE(after->has_value());
}

TEST_P(StartupTest, ScopeEditionsNeedNoPartsOrLogDatabase)
{
    // The member normalised is the product type expected after a start that runs through; it is
    // not looked at when the start stops.
    struct Case {
        const char* productList;
        bool needsPartsAndLog;
        const char* normalised;
    };
    // XNSCOPEPLUS ends up as XNSCOPEPRO but still needs both databases, so the need is decided
    // from the configured name before it is normalised. From the list XNCORE;XNPRO the first
    // edition is taken.
    const Case cases[] = {
        {"XNSCOPE", false, "XNSCOPE"},
        {"XNSCOPEPRO", false, "XNSCOPEPRO"},
        {"XNSCOPEPLUS", true, "XNSCOPEPRO"},  // opened as configured, normalised afterwards
        {"XNCORE;XNPRO", true, "XNCORE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.productList);
        resetAll();
        boxes.clear();
        // Each pass gets its own data and user folders, as the files removed below would be
        // missing for the next one. The members are changed before install(), which builds the
        // databases and the configuration from them.
        test::TempDir fresh;
        data = fresh.path() + QStringLiteral("/data");
        user = fresh.path() + QStringLiteral("/user");
        install(QString::fromLatin1(c.productList));
        // Both files are removed for every edition, so the outcome depends on the edition and the
        // database kind alone.
        QFile::remove(data + QStringLiteral("/HALPART.MDB"));
        QFile::remove(data + QStringLiteral("/HALLOG.MDB"));
        const auto status = start();
        // The server kind does not look for these files, so there every edition starts; under the
        // file kind only the two that need neither database do.
        if (sql() || !c.needsPartsAndLog) {
            ASSERT_FALSE(status.has_value()) << boxes.texts().join(QStringLiteral(" | ")).toStdString();
            // The start must not merely tolerate the missing files: neither connection may have
            // been set up.
            EXPECT_FALSE(connections().gcnParts.isValid());
            EXPECT_FALSE(connections().gcnLog.isValid());
            EXPECT_EQ(localConfig().gstrProductType, QString::fromLatin1(c.normalised));
        } else {
            ASSERT_TRUE(status.has_value());
            // Both files are missing, but only the parts database is reported, because the run
            // ends before the log database is looked for.
            ASSERT_EQ(boxes.asked().size(), 1);
            EXPECT_EQ(boxes.asked()[0].text, QStringLiteral("Main HALPART Database Missing"));
        }
    }
}

// Runs each case above once per backend; the cases meant for the server kind alone skip themselves
// on the other.
TAVRO_INSTANTIATE_BACKENDS(StartupTest);

}  // namespace
}  // namespace tavro
