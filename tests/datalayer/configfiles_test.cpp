// The local configuration, screen and tree files.
#include "datalayer/configfiles.h"
#include "datalayer/datasets.h"
#include "datalayer/installsettings.h"
#include "datalayer/localconfig.h"
#include "support/testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace tavro {
namespace {

// Gives each test its own temporary folder and points the environment at it, so configuration
// files are looked for there and not in the user's own area.
class ConfigFilesTest : public tavro::test::ProcessStateTest {
protected:
    void SetUp() override
    {
        ProcessStateTest::SetUp();
        env.set("XDG_CONFIG_HOME", dir.file(QStringLiteral("xdg")));
        env.set("VELDISK", dir.file(QStringLiteral("cfg")));
        // A VELNUM inherited from the shell would change the file name the tests expect.
        env.unset("VELNUM");
        // The folder has to exist beforehand, because saving into a missing VELDISK folder is a
        // failure, as a later test checks.
        QDir().mkpath(dir.file(QStringLiteral("cfg")));
    }
    void TearDown() override
    {
        // The provider outlives a single test, so it is cleared here to keep the fake screen size
        // out of the next one.
        setScreenSizeProvider({});
        ProcessStateTest::TearDown();
    }

    // Writes the bytes to a scratch file and parses that, so a test can state exact line ends and
    // quotes. The items come back even when the read failed; ok and error are filled only when
    // asked for.
    ConfigItems read(const QByteArray& content, bool* ok = nullptr, QString* error = nullptr)
    {
        dir.write(QStringLiteral("read.cfg"), content);
        ConfigItems items;
        const Outcome<void> done = fnReadConfigFile(dir.file(QStringLiteral("read.cfg")), items);
        if (ok)
            *ok = done.ok();
        if (error)
            *error = done.error();
        return items;
    }

    test::TempDir dir;
    test::EnvVars env;
};

// VELNUM goes between the base name and the extension: with 2, VELPATW.CFG becomes VELPATW2.CFG.
TEST_F(ConfigFilesTest, FileNameComesFromVeldiskAndVelnum)
{
    EXPECT_EQ(fnConfigFilePath(), dir.file(QStringLiteral("cfg/VELPATW.CFG")));
    env.set("VELNUM", QStringLiteral("2"));
    EXPECT_EQ(fnConfigFilePath(), dir.file(QStringLiteral("cfg/VELPATW2.CFG")));

    // A file written under another case by an outside tool is the same file.
    dir.write(QStringLiteral("cfg/velpatw2.cfg"), "x");
    // Only the lower-case file exists here, so the path must come back in the spelling found on
    // disk.
    EXPECT_EQ(fnConfigFilePath(), dir.file(QStringLiteral("cfg/velpatw2.cfg")));

    // An empty VELDISK counts as unset: the user's configuration area.
    env.set("VELDISK", QString());
    env.unset("VELNUM");
    EXPECT_EQ(fnConfigFilePath(), dir.file(QStringLiteral("xdg/tavro/VELPATW.CFG")));
}

TEST_F(ConfigFilesTest, ReadsItemsAsDelimitedFields)
{
    bool ok = false;
    // Seven items in file order: user, central and data path, product type, temp, removable drive,
    // database. The third line shows that text after a closing quote is dropped.
    ConfigItems items = read(
        "/home/u\r\n  /srv/central\r\n\"/srv/a,b\" trailing\r\nXNCORE;XNPRO\r\n/tmp\r\n/media\r\nADO-SQL\r\n", &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(items.userPath, QStringLiteral("/home/u"));
    EXPECT_EQ(items.centralPath, QStringLiteral("/srv/central"));  // leading blanks skipped
    EXPECT_EQ(items.dataPath, QStringLiteral("/srv/a,b"));  // quoted: the comma stays
    EXPECT_EQ(items.productType, QStringLiteral("XNCORE;XNPRO"));
    EXPECT_EQ(items.database, QStringLiteral("ADO-SQL"));

    // Four items leave the rest empty; LF alone ends a line too.
    items = read("/u\n/c\n/d\nXNPRO\n", &ok);
    ASSERT_TRUE(ok);
    EXPECT_TRUE(items.temp.isEmpty() && items.remDrive.isEmpty() && items.database.isEmpty());
    // A file that stops after four items has an empty database item, which stands for ACCESS.
    EXPECT_EQ(fnDbKindFromItem(items.database), QStringLiteral("ACCESS"));

    // An unquoted comma cuts the value, and the rest becomes the next item.
    items = read("/u\r\n/srv/a,b\r\n/d\r\nXNPRO\r\n", &ok);
    // The comma makes two items of the second line, so b lands in the data path and /d moves down
    // one place.
    EXPECT_EQ(items.centralPath, QStringLiteral("/srv/a"));
    EXPECT_EQ(items.dataPath, QStringLiteral("b"));

    QString error;
    // Three items are one short of the four a file must have, and the read fails instead of
    // leaving the product type empty.
    read("/u\r\n/c\r\n/d\r\n", &ok, &error);
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, QStringLiteral("Input past end of file"));
}

TEST_F(ConfigFilesTest, WrittenValuesReadBackWhole)
{
    // Folders holding a comma or starting with a blank are quoted, so nothing is cut or shifted.
    ASSERT_TRUE(subSaveConfigFile(QStringLiteral("/home/u"), QStringLiteral("/srv/Smith, Jones"),
                                  QStringLiteral(" /lead"), QStringLiteral("XNPRO"), QStringLiteral("/tmp"),
                                  QStringLiteral("/media"), QStringLiteral("ADO-ACCESS")));
    const QByteArray raw = dir.read(QStringLiteral("cfg/VELPATW.CFG"));
    // Compares raw bytes to pin the format: CRLF after each item, and quotes only around the two
    // values that need them.
    EXPECT_EQ(
        raw, QByteArray("/home/u\r\n\"/srv/Smith, Jones\"\r\n\" /lead\"\r\nXNPRO\r\n/tmp\r\n/media\r\nADO-ACCESS\r\n"));
    ConfigItems items;
    ASSERT_TRUE(fnReadConfigFile(fnConfigFilePath(), items));
    // The comma and the leading blank must survive the round trip, and the items after them must
    // still be in their places.
    EXPECT_EQ(items.centralPath, QStringLiteral("/srv/Smith, Jones"));
    EXPECT_EQ(items.dataPath, QStringLiteral(" /lead"));
    EXPECT_EQ(items.productType, QStringLiteral("XNPRO"));
    EXPECT_EQ(items.database, QStringLiteral("ADO-ACCESS"));
}

TEST_F(ConfigFilesTest, AValueTheFileCannotHoldIsRefusedBeforeWriting)
{
    ASSERT_TRUE(subSaveConfigFile(QStringLiteral("/home/u"), QStringLiteral("/c"), QStringLiteral("/d"),
                                  QStringLiteral("XNPRO"), QStringLiteral("/tmp"), QStringLiteral("/media"),
                                  QStringLiteral("ADO-SQL")));
    // The file as it stands after a good save; each refused save below must leave these bytes
    // alone.
    const QByteArray before = dir.read(QStringLiteral("cfg/VELPATW.CFG"));
    // Three shapes that would not read back: a quote inside the value, a quote at its start, and a
    // line break, which would end the item early.
    for (const QString& bad :
         {QStringLiteral("/srv/\"quoted\" data"), QStringLiteral("\"/lead"), QStringLiteral("/two\r\nlines")}) {
        // Asks for ADO-ACCESS where the file holds ADO-SQL, so even a write that dropped only the
        // bad value would show in the comparison.
        const Outcome<void> saved =
            subSaveConfigFile(QStringLiteral("/home/u"), bad, QStringLiteral("/d"), QStringLiteral("XNPRO"),
                              QStringLiteral("/tmp"), QStringLiteral("/media"), QStringLiteral("ADO-ACCESS"));
        EXPECT_FALSE(saved);
        EXPECT_TRUE(saved.error().contains(QStringLiteral("can't hold"))) << saved.error().toStdString();
        EXPECT_EQ(dir.read(QStringLiteral("cfg/VELPATW.CFG")), before);
    }
}

TEST_F(ConfigFilesTest, AWriteThatCannotBeMadeIsReported)
{
    // VELDISK naming a folder that is not there: nothing is written and the caller is told.
    env.set("VELDISK", dir.file(QStringLiteral("not-mounted")));
    const Outcome<void> saved = subSaveConfigFile(QStringLiteral("/u"), QStringLiteral("/c"), QStringLiteral("/d"),
                                                  QString(), QString(), QString(), QStringLiteral("ADO-ACCESS"));
    EXPECT_FALSE(saved);
    EXPECT_FALSE(saved.error().isEmpty());
    // The default configuration goes to the same place, so it has to fail as well.
    EXPECT_FALSE(subWriteDefaultConfig());
    // A failed save must not create the missing folder as a side effect.
    EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral("not-mounted"))));
}

TEST_F(ConfigFilesTest, DatabaseKindAndProductType)
{
    // The match is exact and case-sensitive: ado-access in lower case and ADOSQL without its
    // hyphen both fall back to ACCESS, as the empty item does.
    const std::pair<const char*, const char*> kinds[] = {
        {"ADO-ACCESS", "ADOACCESS"}, {"ADOACCESS", "ADOACCESS"}, {"ADO-SQL", "ADOSQL"},
        {"ADO-SQLSERVER", "ADOSQL"}, {"ado-access", "ACCESS"},   {"", "ACCESS"},
        {"ADOSQL", "ACCESS"},
    };
    for (const auto& [item, kind] : kinds)
        EXPECT_EQ(fnDbKindFromItem(QString::fromLatin1(item)), QString::fromLatin1(kind)) << item;

    // One row of the product table: the file's fourth item, the executable's name, the first
    // element expected from the item, and the normalised code expected from all three.
    struct Case {
        const char* item4;
        const char* exe;
        const char* first;
        const char* normalised;
    };
    // XNSCOPEPLUS alone becomes XNSCOPEPRO and KOPRA becomes XNPRO, while other codes pass
    // through. The OTHER row runs under the executable name XNPRO and still gives OTHER, so the
    // name counts only when the item is empty.
    const Case cases[] = {
        {"XNCORE;XNPRO", "TAVRO-SERVER", "XNCORE", "XNCORE"},
        {"XNSCOPEPLUS", "TAVRO-SERVER", "XNSCOPEPLUS", "XNSCOPEPRO"},
        {"KOPRA", "TAVRO-SERVER", "KOPRA", "XNPRO"},
        {"XNVIEWER", "", "XNVIEWER", "XNVIEWER"},
        {"OTHER", "XNPRO", "OTHER", "OTHER"},
        // Only a single code is normalised: a list keeps its first element.
        {"XNSCOPEPLUS;XNPRO", "", "XNSCOPEPLUS", "XNSCOPEPLUS"},
        // An empty item: the executable's name decides, without XNSCOPEPLUS.
        {"", "XNCORE", "", "XNCORE"},
        {"", "XNSCOPEPLUS", "", ""},
        {"", "TAVRO-SERVER", "", ""},
    };
    for (const Case& c : cases) {
        // The first element is worked out once and handed to the normalising call, so the second
        // check relies on the first being right.
        const QString first = fnFirstProductElement(QString::fromLatin1(c.item4));
        EXPECT_EQ(first, QString::fromLatin1(c.first)) << c.item4;
        EXPECT_EQ(fnNormaliseProductType(QString::fromLatin1(c.item4), QString::fromLatin1(c.exe), first),
                  QString::fromLatin1(c.normalised))
            << c.item4 << " / " << c.exe;
    }
}

// One SCREEN.DAT and what must come of it. The file holds left, width, top and height in that
// order, then up to five ratios.
struct ScreenCase {
    const char* name;
    const char* content;  // nullptr: no SCREEN.DAT
    long left, width, top, height;
    long centreX, centreY;
    double ratios[5];
};

TEST_F(ConfigFilesTest, ScreenSettings)
{
    // The screen: 1600 x 1200 twips, centre 800, 600.
    setScreenSizeProvider([](double& w, double& h) {
        w = 1600;
        h = 1200;
    });
    // A window that is accepted is centred on itself: in the valid row 100 + 2000 / 2 = 1100 and
    // 200 + 3000 / 2 = 1700. One bad or missing window value puts all four back to 0, 15000, 0,
    // 11500, and the centre is then the screen's, 800 and 600. Ratios are judged one by one: a
    // window refused for its height still keeps its ratio of 0.5, and in the out of range row
    // 0.95, 0.9 and 0.85 turn into 0.3, 0.4 and 0.6 while 0.2 and 0.3 stay.
    const ScreenCase cases[] = {
        {"no file", nullptr, 0, 15000, 0, 11500, 800, 600, {0.3, 0.35, 0.6, 0.4, 0.6}},
        {"valid",
         "100,2000,200,3000,0.5,0.2,0.3,0.7,0.8\r\n",
         100,
         2000,
         200,
         3000,
         1100,
         1700,
         {0.5, 0.2, 0.3, 0.7, 0.8}},
        {"limits accepted", "-60,50000,-60,500\r\n", -60, 50000, -60, 500, 24940, 190, {0.3, 0.35, 0.6, 0.4, 0.6}},
        {"height too big", "0,1000,0,40001,0.5\r\n", 0, 15000, 0, 11500, 800, 600, {0.5, 0.35, 0.6, 0.4, 0.6}},
        {"left too far", "-61,1000,0,1000\r\n", 0, 15000, 0, 11500, 800, 600, {0.3, 0.35, 0.6, 0.4, 0.6}},
        {"ratios out of range",
         "0,1000,0,1000,0.95,0.2,0.3,0.9,0.85\r\n",
         0,
         1000,
         0,
         1000,
         500,
         500,
         {0.3, 0.2, 0.3, 0.4, 0.6}},
        {"three items", "10,1000,10\r\n", 0, 15000, 0, 11500, 800, 600, {0.3, 0.35, 0.6, 0.4, 0.6}},
        {"leading numbers", "12.6px,1000.4,7abc,xyz\r\n", 0, 15000, 0, 11500, 800, 600, {0.3, 0.35, 0.6, 0.4, 0.6}},
    };
    localConfig().gstrUserPath = dir.path() + QStringLiteral("  ");  // trimmed before use
    for (const ScreenCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Without the reset and the removal, a case that expects defaults could pass or fail on
        // what the case before it left behind.
        resetConfigFilesState();
        QFile::remove(dir.file(QStringLiteral("SCREEN.DAT")));
        if (c.content)
            dir.write(QStringLiteral("SCREEN.DAT"), c.content);
        LoadScreenSettings();
        const ScreenSettings& s = configFilesState().screen;
        EXPECT_EQ(s.left, c.left);
        EXPECT_EQ(s.width, c.width);
        EXPECT_EQ(s.top, c.top);
        EXPECT_EQ(s.height, c.height);
        // The centre is kept in the local configuration, apart from the window's own settings.
        EXPECT_EQ(localConfig().glngCentreX, c.centreX);
        EXPECT_EQ(localConfig().glngCentreY, c.centreY);
        for (int i = 0; i < 5; ++i)
            EXPECT_DOUBLE_EQ(s.ratios[i], c.ratios[i]) << "ratio " << i + 1;
    }
}

TEST_F(ConfigFilesTest, TreeDirIsReadOrCreated)
{
    const QString central = dir.file(QStringLiteral("central"));
    QDir().mkpath(central);
    // The blanks on both sides must be trimmed before the path is used, or the folder would not be
    // found.
    localConfig().gstrCentralPath = QStringLiteral(" ") + central + QStringLiteral(" ");
    QString root;
    // No TREEDIR.DAT exists yet, so the central folder itself becomes the root and is written to a
    // new file.
    ASSERT_TRUE(LoadTreeDir(root));
    EXPECT_EQ(root, central);
    EXPECT_EQ(dir.read(QStringLiteral("central/TREEDIR.DAT")), (central + QStringLiteral("\r\n")).toUtf8());

    // Only the first line counts, and an existing file wins over the central folder.
    dir.write(QStringLiteral("central/TREEDIR.DAT"), "/srv/tree\r\nignored\r\n");
    ASSERT_TRUE(LoadTreeDir(root));
    EXPECT_EQ(root, QStringLiteral("/srv/tree"));
    // The root is handed to the caller and also kept in the shared state.
    EXPECT_EQ(configFilesState().gstrTreeRoot, QStringLiteral("/srv/tree"));

    // The folder is missing, so the file can be neither read nor created, and the caller must get
    // a reason.
    localConfig().gstrCentralPath = dir.file(QStringLiteral("missing/central"));
    const Outcome<void> loaded = LoadTreeDir(root);
    EXPECT_FALSE(loaded);
    EXPECT_FALSE(loaded.error().isEmpty());
}

// The tree file lies in the shared central folder, the provider and installation settings in the
// account's own: at each a link or FIFO planted at the name is refused, never followed or waited on,
// and such a read is a failure, never taken for an absent file (whose defaults would then stand).
TEST_F(ConfigFilesTest, FilesAtKnownNamesAreReadOnlyAsRegularFiles)
{
    const QString central = dir.file(QStringLiteral("central"));
    const QString user = dir.file(QStringLiteral("user"));
    QDir().mkpath(central);
    QDir().mkpath(user);
    // The link's target holds a believable path, so a link that was followed would show as a load
    // that succeeded.
    dir.write(QStringLiteral("outside.txt"), "/srv/elsewhere\r\n");
    localConfig().gstrCentralPath = central;
    localConfig().gstrUserPath = user;
    const QString installation = dir.file(QStringLiteral("installation.ini"));
    env.set("TAVRO_INSTALL_SETTINGS", installation);
    test::LogCapture log;
    for (const test::Plant kind : {test::Plant::Link, test::Plant::Fifo}) {
        SCOPED_TRACE(kind == test::Plant::Link ? "link" : "FIFO");
        const QString tree = central + QStringLiteral("/TREEDIR.DAT");
        const QString provider = user + QStringLiteral("/Provider.Cfg");
        for (const QString& path : {tree, provider, installation}) {
            // Clears what the round before planted. Removing a link takes away the link and not
            // its target, which the second round and the last check still need.
            QFile::remove(path);
            ASSERT_TRUE(test::plant(kind, path, dir.file(QStringLiteral("outside.txt"))));
        }
        QString root;
        const Outcome<void> loaded = LoadTreeDir(root);
        // Stops the test here on success, since the next line reads the error text.
        ASSERT_FALSE(loaded);
        EXPECT_TRUE(loaded.error().contains(tree)) << loaded.error().toStdString();
        EXPECT_TRUE(root.isEmpty());

        const Outcome<void> read = loadProviderFile();
        ASSERT_FALSE(read);
        EXPECT_TRUE(read.error().contains(provider)) << read.error().toStdString();

        // The installation settings: the defaults, said once; the file is never written over.
        EXPECT_TRUE(loadInstallSettings().registerPassword.isEmpty());
        (void)loadInstallSettings();
        // The values differ from the defaults, so there is something to save, yet the save has to
        // refuse while the name is taken.
        InstallSettings s;
        s.registerPassword = QStringLiteral("secret");
        EXPECT_FALSE(saveInstallSettings(s));
        // isFile follows a link and is true for one that leads to a regular file, so isSymLink is
        // needed too. The check fails only if a regular file has replaced what was planted.
        EXPECT_FALSE(QFileInfo(installation).isFile() && !QFileInfo(installation).isSymLink());
    }
    // One line for each kind: the second load of a round adds none, but the next round is reported
    // again.
    EXPECT_EQ(log.lines().filter(QStringLiteral("The installation settings can't be read")).size(), 2)
        << log.lines().join(QLatin1Char('\n')).toStdString();
    // Nothing may have been written through the link either.
    EXPECT_EQ(dir.read(QStringLiteral("outside.txt")), QByteArray("/srv/elsewhere\r\n"));
}

TEST_F(ConfigFilesTest, LeadingNumber)
{
    // The longest numeric start counts: 1e3x gives 1000, and 1e gives 1 because an exponent
    // without digits is dropped. Text without a number gives 0, so the result alone can't tell it
    // from a real zero.
    const std::pair<const char*, double> cases[] = {{"37", 37},     {" 42abc", 42}, {"", 0},     {"abc", 0},
                                                    {"-1.5", -1.5}, {"1e3x", 1000}, {".5", 0.5}, {"1e", 1}};
    for (const auto& [text, value] : cases)
        EXPECT_DOUBLE_EQ(fnLeadingNumber(QString::fromLatin1(text)), value) << text;
}

}  // namespace
}  // namespace tavro
