/*
 * Checks how mail accounts are loaded from and saved to EMAILSETTINGS, and how their passwords are
 * protected in between. SaveMailGrid updates the row of a mail type and seals the password under a
 * key kept in the installation settings file; LoadMailSettings finds the row by type and opens the
 * password with that key. Both therefore depend on the same settings file, which the fixture
 * places in a temporary folder. The last test calls the sealing functions directly, without a
 * database.
 */
#include "datalayer/installsettings.h"
#include "platform/secretbox.h"
#include "store/mailaccounts.h"
#include "support/store/serverdb.h"

#include <QFileInfo>

namespace tavro {
namespace {

class MailAccountsTest : public test::ServerDbTest {
protected:
    void SetUp() override
    {
        ServerDbTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // Must be set before a test saves or loads an account, since a save may write a new key
        // into this file.
        env.set("TAVRO_INSTALL_SETTINGS", home.file(QStringLiteral("installation.ini")));
    }
    // Reads the cell as the table holds it, without opening it. The type has to be given exactly
    // as stored, trailing blank included.
    QString storedPassword(const QString& type)
    {
        return cell(QStringLiteral("EMAILSETTINGS"), QStringLiteral("EMAILPASSWORD"), QStringLiteral("MAILTYPE"), type)
            .toString();
    }
    test::TempDir home;
    test::EnvVars env;
};

TEST_P(MailAccountsTest, TypeWithoutRowGivesTheDefaultsAndKeepsInit)
{
    // The fields start with values other than the defaults, so the checks show that the load
    // resets them. Init is the exception and must keep what it had.
    MailAccount a;
    a.Enabled = true;
    a.EmailPassword = QStringLiteral("old");
    a.CheckFrequency = 5;
    a.Init = QStringLiteral("start-mailbox");
    LoadMailSettings(a, QStringLiteral("NOSUCHTYPE"));
    EXPECT_FALSE(a.Enabled);
    EXPECT_EQ(a.EmailUserName, QStringLiteral("Nimbra"));
    EXPECT_EQ(a.EmailAddress, QStringLiteral("Not Set"));
    EXPECT_TRUE(a.EmailPassword.isEmpty());
    EXPECT_EQ(a.CheckFrequency, 0);
    EXPECT_EQ(a.Init, QStringLiteral("start-mailbox"));
}

TEST_P(MailAccountsTest, SavedPasswordRoundTripsAndIsNotStoredInClear)
{
    MailAccount a;
    a.EmailUserName = QStringLiteral("subs");
    a.EmailAddress = QStringLiteral("subs@example.org");
    // The blank and the non-ASCII letter show that the text survives being sealed, stored and
    // opened again.
    a.EmailPassword = QStringLiteral("pa55 wörd");
    // The page writes only name, address and password: what the table holds for the flag and
    // the frequency stays, whatever the record says.
    ASSERT_TRUE(setAll(QStringLiteral("EMAILSETTINGS"), QStringLiteral("ENABLED"), -1));
    ASSERT_TRUE(setAll(QStringLiteral("EMAILSETTINGS"), QStringLiteral("CHECKFREQUENCY"), 15));
    // The type is given in lower case but must still find the SUBMISSIONS row.
    ASSERT_TRUE(SaveMailGrid(a, QStringLiteral("submissions")));
    const QString stored = storedPassword(QStringLiteral("SUBMISSIONS"));
    EXPECT_TRUE(stored.startsWith(QLatin1String(platform::kSecretPrefix))) << stored.toStdString();
    EXPECT_FALSE(stored.contains(QStringLiteral("pa55")));
    // The key went into the installation file, which only its owner may read.
    const QFileInfo keyFile(home.file(QStringLiteral("installation.ini")));
    ASSERT_TRUE(keyFile.exists());
    // In Qt's permission bits the last two hexadecimal digits belong to the group and to others.
    // An owner-only file may show 0x6600, and 0x6600 & 0x0077 is 0.
    EXPECT_EQ(keyFile.permissions() & 0x0077, 0);
    EXPECT_FALSE(loadInstallSettings().secretKey.isEmpty());

    MailAccount back;
    LoadMailSettings(back, QStringLiteral("SUBMISSIONS"));
    EXPECT_TRUE(back.Enabled);
    EXPECT_EQ(back.EmailUserName, QStringLiteral("subs"));
    EXPECT_EQ(back.EmailPassword, QStringLiteral("pa55 wörd"));
    EXPECT_EQ(back.CheckFrequency, 15);
    EXPECT_FALSE(allLines().contains(QStringLiteral("pa55"))) << allLines().toStdString();

    // The page only updates rows: an unknown type is not added.
    EXPECT_FALSE(SaveMailGrid(a, QStringLiteral("OTHER")));
    // The count is still three, so the refused save left no row behind.
    EXPECT_EQ(rows(QStringLiteral("EMAILSETTINGS")), 3);
}

TEST_P(MailAccountsTest, ClearPasswordOfAnOlderInstallationIsUsedThenProtectedAtTheNextSave)
{
    // Writes the password directly, bypassing SaveMailGrid, to get a row in clear text. The same
    // statement gives the type a trailing blank.
    ASSERT_TRUE(run(QStringLiteral("UPDATE %1 SET %2 = ?, %3 = ? WHERE %4 = ?")
                        .arg(db().quoteName(stored(QStringLiteral("EMAILSETTINGS"))),
                             db().quoteName(QStringLiteral("EMAILPASSWORD")),
                             db().quoteName(QStringLiteral("MAILTYPE")), db().quoteName(QStringLiteral("MAILTYPE"))),
                    {QStringLiteral("plain"), QStringLiteral("TRACKING "), QStringLiteral("TRACKING")}));
    MailAccount a;
    LoadMailSettings(a, QStringLiteral("TRACKING"));  // the stored type's trailing blank does not count
    EXPECT_EQ(a.EmailPassword, QStringLiteral("plain"));
    ASSERT_TRUE(SaveMailGrid(a, QStringLiteral("TRACKING")));
    // Looked up with the blank, which shows that the save found the row despite it and left the
    // stored type as it was.
    EXPECT_TRUE(platform::isProtectedSecret(storedPassword(QStringLiteral("TRACKING "))));
    MailAccount again;
    LoadMailSettings(again, QStringLiteral("TRACKING  "));
    EXPECT_EQ(again.EmailPassword, QStringLiteral("plain"));
}

TEST_P(MailAccountsTest, NullNameAndUnreadablePasswordKeepTheirValuesAndSayNothingSecret)
{
    MailAccount a;
    a.EmailPassword = QStringLiteral("p1");
    // This save seals the password under the key then in the settings file; the steps below put a
    // different key in its place.
    ASSERT_TRUE(SaveMailGrid(a, QStringLiteral("INFORMATION")));
    // Another installation's key cannot open the stored password.
    ASSERT_TRUE(saveInstallSettings(InstallSettings{}));
    InstallSettings other;
    other.secretKey = QString::fromLatin1(platform::newSecretKey().toBase64());
    ASSERT_TRUE(saveInstallSettings(other));
    ASSERT_TRUE(setAll(QStringLiteral("EMAILSETTINGS"), QStringLiteral("EMAILUSERNAME"), QVariant()));

    // Both fields hold a known text, so a null name and a password that will not open can be seen
    // to leave them alone. Each must also log its own line.
    MailAccount b;
    b.EmailUserName = QStringLiteral("before");
    b.EmailPassword = QStringLiteral("before");
    LoadMailSettings(b, QStringLiteral("INFORMATION"));
    EXPECT_EQ(b.EmailUserName, QStringLiteral("before"));
    EXPECT_EQ(b.EmailPassword, QStringLiteral("before"));
    EXPECT_TRUE(logged(QStringLiteral("ER:LOADMAILSETTINGS:INVALID USE OF NULL"))) << allLines().toStdString();
    EXPECT_TRUE(logged(QStringLiteral("ER:LOADMAILSETTINGS:THE STORED PASSWORD"))) << allLines().toStdString();
}

TAVRO_INSTANTIATE_BACKENDS(MailAccountsTest);

TEST(SecretBoxTest, ProtectedFormOpensOnlyUnderItsKeyAndIsRecognisable)
{
    const QByteArray key = platform::newSecretKey();
    ASSERT_EQ(key.size(), platform::kSecretKeyBytes);
    const auto sealed = platform::protectSecret(QStringLiteral("secret"), key);
    ASSERT_TRUE(sealed.has_value());
    EXPECT_TRUE(platform::isProtectedSecret(*sealed));
    EXPECT_NE(*sealed, *platform::protectSecret(QStringLiteral("secret"), key));  // a fresh nonce each time
    EXPECT_EQ(platform::openSecret(*sealed, key), QStringLiteral("secret"));
    // A different key must give no value at all, not some wrong text.
    EXPECT_FALSE(platform::openSecret(*sealed, platform::newSecretKey()).has_value());
    QString tampered = *sealed;
    // Changes one character near the end. B is used only where an A already stands, so the text is
    // sure to differ: A becomes B, and x becomes A.
    tampered[tampered.size() - 2] =
        tampered.at(tampered.size() - 2) == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
    EXPECT_FALSE(platform::openSecret(tampered, key).has_value());
    EXPECT_FALSE(platform::openSecret(QStringLiteral("plain"), key).has_value());
    // The five-byte key has the wrong size, so sealing is refused instead of the key being padded.
    EXPECT_FALSE(platform::protectSecret(QStringLiteral("x"), QByteArray("short")).has_value());
}

}  // namespace
}  // namespace tavro
