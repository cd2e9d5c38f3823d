// Opening the register databases: the desktop copy, the server login and the installation's
// secrets, the date conventions by kind, and the missing main database.
#include "datalayer/connections.h"
#include "datalayer/datasets.h"
#include "datalayer/installsettings.h"
#include "datalayer/localconfig.h"
#include "datalayer/opendatabases.h"
#include "platform/logger.h"
#include "support/data/sampledatabases.h"
#include "support/data/workstation.h"
#include "support/testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <optional>
#include <sys/stat.h>

namespace tavro {
namespace {

using platform::DbKind;
using platform::MsgAnswer;
using platform::ProgramEnded;

// Gives the permission bits of a path, including the set-id and sticky bits, or -1 when stat
// fails. No real mode is -1, so a missing file fails the comparison in the caller.
int mode(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// Sets up a complete workstation in a temporary folder for either kind of database, so that a test
// only changes the one condition it is about and then calls open(). Message boxes and log lines
// are recorded for the checks afterwards.
class OpenDatabasesTest : public test::WorkstationTest {
protected:
    void SetUp() override
    {
        BackendTest::SetUp();
        // A skip or fatal failure in the base step only returns from that function, so it has to
        // be tested here or the rest would run without a usable backend.
        if (IsSkipped() || HasFatalFailure())
            return;
        // The variables are set before anything is saved, so that the settings file written
        // further down lands in the temporary folder and not in the user's own.
        env.set("XDG_DATA_HOME", dir.file(QStringLiteral("xdgdata")));
        env.set("TAVRO_INSTALL_SETTINGS", dir.file(QStringLiteral("secret/installation.ini")));
        env.set("VELDISK", dir.file(QStringLiteral("cfg")));
        user = dir.file(QStringLiteral("user"));
        data = dir.file(QStringLiteral("data"));
        QDir().mkpath(dir.file(QStringLiteral("cfg")));
        // The register files are made for the server kind too; the test of the missing main
        // database removes one of them on both kinds.
        ASSERT_TRUE(test::makeRegisterFiles(data));
        ASSERT_TRUE(test::makeDesktopFile(user));

        LocalConfigValues& lc = localConfig();
        lc.gstrUserPath = user;
        lc.gstrDataPath = data;
        lc.gstrCentralPath = dir.file(QStringLiteral("central"));
        lc.gstrAppPath = dir.file(QStringLiteral("app"));
        lc.gstrProductType = QStringLiteral("XNPRO");
        lc.gstrDbKind = sql() ? QStringLiteral("ADOSQL") : QStringLiteral("ADOACCESS");
        writeProvider(QStringLiteral("auto"));
        // Only the server kind needs a login. The password saved here is the one that the tests
        // expect to find in sqlParams.
        if (sql()) {
            ASSERT_TRUE(test::saveTestLogin(backendDb(), QStringLiteral("s3cret-pw")));
        }
    }

    bool sql() const { return GetParam() == DbKind::Postgres; }

    // Writes the provider file with its four values in order: connection line, wildcard, date
    // delimiter, date format. An empty line1 picks the usual line for the kind under test. A
    // failed assertion here leaves only this helper, not the test that called it.
    void writeProvider(const QString& dateFormat, QString line1 = QString())
    {
        if (line1.isEmpty())
            line1 = sql() ? backendDb().params().toConnectionText() : QString::fromLatin1(kDefaultProvider);
        ASSERT_TRUE(writeProviderFile(user, line1, QStringLiteral("%"), QStringLiteral("#"), dateFormat));
    }

    // Runs OpenDatabases and reports how it ended: the exit status if the program was ended,
    // nullopt if the call returned. A returned error also gives nullopt but is recorded as a test
    // failure, so has_value() alone tells whether the program ended.
    std::optional<int> open()
    {
        try {
            const Outcome<void> opened = OpenDatabases();
            EXPECT_TRUE(opened) << opened.error().toStdString();
        } catch (const ProgramEnded& e) {
            return e.status;
        }
        return std::nullopt;
    }

    // Members are destroyed in reverse order, so the folder that the variables and settings point
    // into goes last.
    test::TempDir dir;
    test::EnvVars env;
    QString user, data;
    test::RecordingNotifier boxes;
    test::LogCapture log;
    test::EndGuard guard;
};

TEST_P(OpenDatabasesTest, AutoDateFormatFollowsTheKind)
{
    ASSERT_FALSE(open().has_value()) << boxes.texts().join(QStringLiteral(" | ")).toStdString();
    // The file holds the word auto, which has to be replaced by a real format in the configuration
    // by the time opening is done.
    EXPECT_EQ(localConfig().gstrDateFormat, sql() ? QStringLiteral("MM/DD/YYYY") : QStringLiteral("DD/MM/YYYY"));
    // The provider file gives # for both kinds, yet the server kind ends up with a quote, so under
    // auto the delimiter follows the kind and not the file.
    EXPECT_EQ(localConfig().gstrDateDelimiter, sql() ? QStringLiteral("'") : QStringLiteral("#"));
    const DataConnections& c = connections();
    EXPECT_TRUE(c.gcnDesktop.isOpen());
    // This line and the next require exactly one of the two main connections to be open.
    EXPECT_EQ(c.gcnMain.isOpen(), !sql());
    EXPECT_EQ(c.gcnSql.isOpen(), sql());
    // The other file databases are prepared, not opened (file kind only).
    EXPECT_EQ(c.gcnArch.isValid(), !sql());
    EXPECT_FALSE(c.gcnArch.isOpen());
}

TEST_P(OpenDatabasesTest, TheRegisterPasswordReachesOnlyTheDriver)
{
    if (!sql()) {
        // SQLite files have no password: the setting is kept, nothing is asked of the file.
        ASSERT_FALSE(open().has_value());
        return;
    }
    // A password written into Provider.Cfg by hand is not used and not repeated anywhere.
    // (Written by hand: the program itself never writes a password into the file.)
    QFile provider(user + QStringLiteral("/Provider.Cfg"));
    // Truncating replaces the file that SetUp wrote, so its connection line without the added
    // password is gone.
    ASSERT_TRUE(provider.open(QIODevice::WriteOnly | QIODevice::Truncate));
    provider.write(
        (backendDb().params().toConnectionText() + QStringLiteral(" password=fromfile\r\n%\r\n#\r\nauto\r\n"))
            .toUtf8());
    provider.close();
    ASSERT_FALSE(open().has_value()) << boxes.texts().join(QStringLiteral(" | ")).toStdString();
    // The password has to come from the installation settings, even though the provider file names
    // another one.
    EXPECT_EQ(connections().sqlParams.password, QStringLiteral("s3cret-pw"));
    EXPECT_EQ(connections().sqlParams.user, backendDb().params().user);
    EXPECT_TRUE(log.contains(QStringLiteral("the password in Provider.Cfg is ignored")));

    // The default login, unknown to the test server, is refused with the server kind's report.
    resetConnections();
    // Only the password is set, so the login name keeps its default. Saving this replaces the
    // working login from SetUp, which makes the next open() fail at the server.
    InstallSettings s;
    s.registerPassword = QStringLiteral("s3cret-pw");
    ASSERT_TRUE(saveInstallSettings(s));
    const auto status = open();
    ASSERT_TRUE(status.has_value());
    EXPECT_NE(*status, 0);
    // Exactly one box is expected, and the assertion also guards the index below.
    ASSERT_EQ(boxes.asked().size(), 1);
    const QString text = boxes.asked()[0].text;
    EXPECT_TRUE(text.startsWith(
        QStringLiteral("An error occurred connecting to the Main SQL Server Database\r\nNimbra Reported ")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("\r\nIf the Data Provider reported errors then they are listed below")));
    EXPECT_TRUE(text.contains(QStringLiteral("ZeDader")));
    // The log and the boxes have been recorded since the fixture was made, so this covers the
    // successful opening and the refused one.
    for (const QString& line : log.lines() + boxes.texts()) {
        EXPECT_FALSE(line.contains(QStringLiteral("s3cret-pw"))) << line.toStdString();
        EXPECT_FALSE(line.contains(QStringLiteral("fromfile"))) << line.toStdString();
    }
}

TEST_P(OpenDatabasesTest, AServerProviderLineThatIsNoConnectionTextIsRefused)
{
    // Overwrites the provider file from SetUp with a line that cannot be read as connection
    // parameters; the other values stay the same.
    writeProvider(QStringLiteral("auto"), QStringLiteral("Provider=SQLOLEDB.1"));
    const auto status = open();
    if (!sql()) {
        // The file kind takes line 1 as a name only.
        EXPECT_FALSE(status.has_value());
        return;
    }
    ASSERT_TRUE(status.has_value());
    ASSERT_EQ(boxes.asked().size(), 1);
    EXPECT_TRUE(boxes.asked()[0].text.startsWith(
        QStringLiteral("An error occurred connecting to the Main SQL Server Database")));
}

TEST_P(OpenDatabasesTest, AReadOnlyDesktopDatabaseIsUsedThroughAPrivateCopy)
{
    const QString desktop = user + QStringLiteral("/DESKTOP2000.MDB");
    // Takes away every write permission, which is the condition that leads to the private copy.
    ASSERT_TRUE(
        QFile::setPermissions(desktop, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther));
    ASSERT_FALSE(open().has_value()) << boxes.texts().join(QStringLiteral(" | ")).toStdString();
    const QString folder = dir.file(QStringLiteral("xdgdata/tavro/XnTemp"));
    const QString copy = folder + QStringLiteral("/Desk2000.mdb");
    EXPECT_EQ(fnPrivateDesktopFolder(), folder);
    EXPECT_EQ(connections().gcnDesktop.location(), copy);
    // The folder is open to its owner alone, so other users of the machine cannot reach the copy.
    EXPECT_EQ(mode(folder), 0700);
    // The copy has to be writable although its source is not, since the insert below goes into it.
    EXPECT_TRUE(QFileInfo(copy).permissions() & QFileDevice::WriteOwner);

    // A second start takes the copy as it is: changes to the shared file are not seen.
    platform::DbConnection mine = connections().gcnDesktop;
    // This row exists only in the private copy. If the second start copied the shared file again,
    // the row would be lost and the count below would be 0.
    ASSERT_TRUE(mine.exec(QStringLiteral("INSERT INTO `DATASET2K` (`NAME`) VALUES ('mine')")));
    // Drops the open connections so that the next open() behaves like a new start of the program.
    resetConnections();
    ASSERT_FALSE(open().has_value());
    platform::Query q(connections().gcnDesktop);
    ASSERT_TRUE(q.exec(QStringLiteral("SELECT COUNT(*) FROM `DATASET2K`")));
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toInt(), 1);
}

TEST_P(OpenDatabasesTest, YesToTheMissingMainDatabaseRunsTheConfigurationProgram)
{
    QDir().mkpath(dir.file(QStringLiteral("app")));
    const QString marker = dir.file(QStringLiteral("ran"));
    ASSERT_TRUE(dir.write(QStringLiteral("app/tavro-config"), ("#!/bin/sh\ntouch '" + marker + "'\n").toUtf8()));
    QFile::setPermissions(dir.file(QStringLiteral("app/tavro-config")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // There is no branch on the kind here: the missing file has to lead to the question on both.
    QFile::remove(data + QStringLiteral("/HALDB.MDB"));

    // The answer has to be queued before open(), because the question is asked during that call.
    boxes.answerNext(MsgAnswer::Yes);
    const auto status = open();
    ASSERT_TRUE(status.has_value());
    // Running the configuration program does not resume the opening: this start still ends, with a
    // status other than 0.
    EXPECT_NE(*status, 0);
    EXPECT_TRUE(QFileInfo::exists(marker));
    ASSERT_EQ(boxes.asked().size(), 1);
    // No is the preselected answer, so the configuration program runs only on a deliberate Yes.
    EXPECT_EQ(boxes.asked()[0].defaultAnswer, MsgAnswer::No);
}

TAVRO_INSTANTIATE_BACKENDS(OpenDatabasesTest);

TEST(InstallSettings, KeptInAFileOnlyItsOwnerCanRead)
{
    test::TempDir dir;
    test::EnvVars env;
    env.set("TAVRO_INSTALL_SETTINGS", dir.file(QStringLiteral("tavro/installation.ini")));
    // Nothing has been saved yet, so this shows that a missing file yields the defaults.
    InstallSettings defaults = loadInstallSettings();
    EXPECT_EQ(defaults.sqlLoginName, QStringLiteral("ZeDader"));
    EXPECT_TRUE(defaults.registerPassword.isEmpty());

    InstallSettings s;
    // The quote, semicolon, equals sign and blanks all have a meaning in an ini file, so the value
    // survives only if it is escaped on saving and restored on loading.
    s.registerPassword = QStringLiteral("12\"34;56 = x");
    s.sqlLoginName = QStringLiteral("Register Login");
    s.supportAddress = QStringLiteral("support@example.org");
    ASSERT_TRUE(saveInstallSettings(s));
    const QFileInfo info(installSettingsPath());
    EXPECT_EQ(mode(info.filePath()), 0600);
    const InstallSettings back = loadInstallSettings();
    EXPECT_EQ(back.registerPassword, s.registerPassword);
    EXPECT_EQ(back.sqlLoginName, s.sqlLoginName);
    EXPECT_EQ(back.supportAddress, s.supportAddress);
    // This value was never set above, so its default has to come through the save and load
    // unchanged.
    EXPECT_EQ(back.configProgram, QStringLiteral("tavro-config"));

    // A file that others may read is still used, with a warning that never shows the secret.
    test::LogCapture log;
    // Gives mode 0604: the owner's rights as before, plus reading for others.
    QFile::setPermissions(installSettingsPath(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
    EXPECT_EQ(loadInstallSettings().registerPassword, s.registerPassword);
    EXPECT_TRUE(log.contains(QStringLiteral("should be mode 0600")));
    // Looks for the start of the password only, so even a shortened copy of it in the log would be
    // found.
    EXPECT_FALSE(log.contains(QStringLiteral("12\"34")));
}

// A save that fails says why, and the password key made for it is not used: nothing would read
// it back.
TEST(InstallSettings, ASaveThatFailsSaysWhy)
{
    test::TempDir dir;
    test::EnvVars env;
    env.set("TAVRO_INSTALL_SETTINGS", dir.file(QStringLiteral("installation.ini")));
    // A folder cannot be replaced by a file of the same name, so the save fails whatever rights
    // the user has.
    ASSERT_TRUE(QDir().mkpath(dir.file(QStringLiteral("installation.ini"))));  // a folder at its name
    const Outcome<void> saved = saveInstallSettings(InstallSettings{});
    ASSERT_FALSE(saved);
    EXPECT_FALSE(saved.error().isEmpty());

    test::LogCapture log;
    // The key must come back empty rather than unsaved: anything encrypted with a key that is lost
    // afterwards could not be read again.
    EXPECT_TRUE(installSecretKey(true).isEmpty());
    EXPECT_TRUE(log.contains(QStringLiteral("The password key could not be saved in ")
                             + platform::typedWord(installSettingsPath()) + QStringLiteral(": ")));
}

// A file written by hand: values holding ',' or ';' are read whole, and saving the password key
// keeps keys this program does not know.
TEST(InstallSettings, HandWrittenValuesAndUnknownKeysSurviveASave)
{
    test::TempDir dir;
    test::EnvVars env;
    env.set("TAVRO_INSTALL_SETTINGS", dir.file(QStringLiteral("installation.ini")));
    // The semicolon starts a comment in the first line but belongs to the value in password and
    // region, and the quotes around sqlLogin are not part of its value.
    ASSERT_TRUE(dir.write(QStringLiteral("installation.ini"), "; the register's login\n"
                                                              "[register]\n"
                                                              "password=pa,ss;word\n"
                                                              "sqlLogin=\"Reg, Login\"\n"
                                                              "replica=standby-2\n"
                                                              "[support]\n"
                                                              "address=help@maker.example\n"
                                                              "[site]\n"
                                                              "region=North; East\n"));
    const InstallSettings read = loadInstallSettings();
    EXPECT_EQ(read.registerPassword, QStringLiteral("pa,ss;word"));
    EXPECT_EQ(read.sqlLoginName, QStringLiteral("Reg, Login"));
    EXPECT_EQ(read.supportAddress, QStringLiteral("help@maker.example"));

    // No key is in the file yet, so passing true makes one and saves it. This is the save that the
    // other entries have to survive.
    ASSERT_FALSE(installSecretKey(true).isEmpty());
    const InstallSettings back = loadInstallSettings();
    EXPECT_EQ(back.registerPassword, read.registerPassword);
    EXPECT_EQ(back.sqlLoginName, read.sqlLoginName);
    EXPECT_FALSE(back.secretKey.isEmpty());
    // The raw bytes are checked because loadInstallSettings does not show unknown keys. The line
    // feeds in the search text pin whole lines, so a value that came back quoted or escaped would
    // fail.
    const QByteArray file = dir.read(QStringLiteral("installation.ini"));
    EXPECT_TRUE(file.contains("\nreplica=standby-2\n")) << file.toStdString();
    EXPECT_TRUE(file.contains("[site]\nregion=North; East\n")) << file.toStdString();
    // Once a key is stored, asking with true returns that key and does not make another.
    EXPECT_EQ(installSecretKey(false), installSecretKey(true));
}

}  // namespace
}  // namespace tavro
