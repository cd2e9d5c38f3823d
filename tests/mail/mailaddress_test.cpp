#include "datalayer/connections.h"
#include "datalayer/installschema.h"
#include "datalayer/users.h"
#include "mail/mailaddress.h"
#include "mail/mailsend.h"
#include "platform/mailsender.h"
#include "platform/mailstore.h"
#include "platform/settingsfile.h"
#include "store/mailclient.h"
#include "store/statuslog.h"
#include "support/data/workstation.h"
#include "support/store/statuslines.h"

#include <gtest/gtest.h>

namespace tavro {

namespace {

struct AddressCase {
    const char* templ;
    bool smtp;
    const char* address;
    const char* expected;
};

class DefineMailAddress : public ::testing::TestWithParam<AddressCase> {};

TEST_P(DefineMailAddress, BuildsTheRecipientAddress)
{
    const AddressCase& c = GetParam();
    QString result = QStringLiteral("unchanged");
    ASSERT_TRUE(fnDefineMailAddress(QString::fromUtf8(c.templ), c.smtp, QString::fromUtf8(c.address), result,
                                    QStringLiteral(" test")));
    EXPECT_EQ(result.toStdString(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Forms, DefineMailAddress,
                         ::testing::Values(AddressCase{"<EMAIL>", true, "a@b.org", "SMTP:a@b.org"},
                                           AddressCase{"<EMAIL>", true, "SMTP:a@b.org", "SMTP:a@b.org"},
                                           AddressCase{"<EMAIL>", true, "smtp:a@b.org", "SMTP:a@b.org"},
                                           AddressCase{"<EMAIL>", false, "smtp:a@b.org", "a@b.org"},
                                           AddressCase{"[fax:<email>] via gw", true, "a@b.org",
                                                       "[fax:SMTP:a@b.org] via gw"},
                                           AddressCase{"pre <Email-NQ> post", true, "a@b.org", "SMTP:a@b.org"},
                                           AddressCase{"pre <EMAIL-NQ> post", false, "SMTP:a@b.org", "a@b.org"},
                                           AddressCase{"", false, "SMTP:a@b.org", "a@b.org"},
                                           AddressCase{"", true, "a@b.org", "SMTP:a@b.org"},
                                           AddressCase{"INTERNET", true, "a@b.org", "INTERNETSMTP:a@b.org'"},
                                           AddressCase{"INTERNET", false, "a@b.org", "INTERNET'a@b.org'"}));

TEST(DefineMailAddressLimits, AnOverlongResultIsNotWrittenAndIsLogged)
{
    QStringList lines;
    test::captureStatusLines(lines);
    QString result = QStringLiteral("kept");
    EXPECT_FALSE(fnDefineMailAddress(QString(), true, QString(40000, QLatin1Char('a')), result,
                                     QStringLiteral(" subForwardMail")));
    EXPECT_EQ(result, QStringLiteral("kept"));
    EXPECT_TRUE(lines.contains(QStringLiteral("Error defining mail address in  subForwardMail")))
        << lines.join('\n').toStdString();
    resetStatusLog();
}

TEST(NamingRule, DuplicateStyleNamesTheRecipientByItsAddress)
{
    resetMailClientSettings();
    mailClientSettings().gblnSmtp = true;
    MailRecipientEntry r;
    ASSERT_TRUE(fnApplyNamingRule(r, QStringLiteral("Ann"), QStringLiteral("ann@x.org"), QStringLiteral(" t")));
    EXPECT_EQ(r.Name, QStringLiteral("Ann"));
    EXPECT_EQ(r.Address, QStringLiteral("SMTP:ann@x.org"));

    mailClientSettings().gstrNameStyle = QStringLiteral("DUPLICATE");
    ASSERT_TRUE(fnApplyNamingRule(r, QStringLiteral("Ann"), QStringLiteral("ann@x.org"), QStringLiteral(" t")));
    EXPECT_EQ(r.Name, QStringLiteral("SMTP:ann@x.org"));
    // The forwarder builds the address without the rule.
    ASSERT_TRUE(fnApplyNamingRule(r, QStringLiteral("Ann"), QStringLiteral("ann@x.org"), QStringLiteral(" t"), false));
    EXPECT_EQ(r.Name, QStringLiteral("Ann"));
    resetMailClientSettings();
}

TEST(WireAddress, TakesTheBareAddressOrNothing)
{
    const std::pair<const char*, const char*> cases[] = {
        {"SMTP:a@b.org", "a@b.org"},        {"smtp:a@b.org", "a@b.org"}, {"[fax:SMTP:a@b.org]", ""},
        {"Ann <SMTP:a@b.org>", "a@b.org"},  {"INTERNET'a@b.org'", ""},   {"'a@b.org'", "a@b.org"},
        {"a@b.org\r\nBcc: evil@x.org", ""}, {"no-at-sign", ""},          {"a b@c.org", ""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(platform::wireAddress(QString::fromUtf8(in)).toStdString(), out) << in;
}

// The address book: the register users' addresses.
class AddressBook : public test::WorkstationTest {
protected:
    void SetUp() override
    {
        BackendTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        test::useTestDatabase(backendDb(), m_central.path(), Conn::Main);
        ASSERT_TRUE(createTables(db(), {registerSchema(RegisterDb::Main)}));
        ASSERT_TRUE(
            db().exec(QStringLiteral("INSERT INTO %1 (%2, %3) VALUES (?, ?)")
                          .arg(db().quoteName(QStringLiteral("NAMESTBL")), db().quoteName(QStringLiteral("Name")),
                               db().quoteName(QStringLiteral("EmailAddress"))),
                      {QStringLiteral("Jo Bloggs"), QStringLiteral("jo@council.example")}));
        m_env.set("XDG_CONFIG_HOME", m_config.path());
        MailProfile p;
        p.name = QStringLiteral("Office");
        p.store = m_store.path();
        p.transport = QStringLiteral("smtp://127.0.0.1:1");
        p.fromAddress = QStringLiteral("office@council.example");
        ASSERT_TRUE(fnSaveMailProfile(p));
    }

    test::TempDir m_central;
    test::TempDir m_config;
    test::TempDir m_store;
    test::EnvVars m_env;
};

TEST_P(AddressBook, ResolvesKnownNamesAndEmptiesUnknownOnes)
{
    EXPECT_EQ(fnAddressBookLookup(QStringLiteral("jo bloggs ")), QStringLiteral("jo@council.example"));

    QString address = QStringLiteral("old");
    subResolveCDOAddress(QStringLiteral("JO BLOGGS"), address, QStringLiteral("Office"), QStringLiteral("pw"));
    EXPECT_EQ(address, QStringLiteral("jo@council.example"));

    subResolveCDOAddress(QStringLiteral("Nobody"), address, QStringLiteral("Office"), QStringLiteral("pw"));
    EXPECT_EQ(address, QString());

    // No profile at all (no default either): the logon fails and the address stays.
    address = QStringLiteral("kept");
    subResolveCDOAddress(QStringLiteral("Jo Bloggs"), address, QStringLiteral("Missing"), QString());
    EXPECT_EQ(address, QStringLiteral("kept"));
}

// Once the mail library is installed, a user the register does not know is asked of the address
// book through the default profile: an address it can't resolve comes back empty, with no mail
// type, as the register's users and the address book together know nothing of it.
TEST_P(AddressBook, TheInstalledMailLibraryAnswersForUsersTheRegisterDoesNotKnow)
{
    ASSERT_TRUE(platform::SettingsFile::setValue(mailProfilesKey() + QStringLiteral("DefaultProfile"),
                                                 QStringLiteral("Office")));
    installMailSender();
    QString name;
    QString type = QStringLiteral("stale");
    QString address = QStringLiteral("stranger@example.org");
    QString prefs;
    GetEmailProps(name, type, address, prefs, {}, {});
    EXPECT_EQ(address, QString());
    EXPECT_EQ(type, QString());

    name = QStringLiteral("jo bloggs");
    GetEmailProps(name, type, address, prefs, {}, {});
    EXPECT_EQ(address, QStringLiteral("jo@council.example"));
    platform::setMailSender(nullptr);
}

TAVRO_INSTANTIATE_BACKENDS(AddressBook);

}  // namespace
}  // namespace tavro
