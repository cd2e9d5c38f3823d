#include "datalayer/connections.h"
#include "datalayer/installschema.h"
#include "datalayer/users.h"
#include "mail/mailaddress.h"
#include "mail/mailsend.h"
#include "mailfixture.h"
#include "platform/mailsender.h"
#include "platform/mimemessage.h"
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

// A template without a place for the address (an operator's "INTERNET") makes every address into
// no address, with [SMTP] on or off: the recipient is refused with a line naming the option and
// its value, and nothing is built; a template with its place builds the address.
TEST(NamingRule, AnAddressTheTemplateMadeIntoNoAddressIsRefused)
{
    QStringList lines;
    test::captureStatusLines(lines);
    resetMailClientSettings();
    for (const bool smtp : {true, false}) {
        SCOPED_TRACE(smtp ? "[SMTP] TRUE" : "[SMTP] FALSE");
        lines.clear();
        mailClientSettings().gblnSmtp = smtp;
        mailClientSettings().gstrInternetMail = QStringLiteral("INTERNET");
        MailRecipientEntry r;
        EXPECT_FALSE(fnApplyNamingRule(r, QStringLiteral("Ann"), QStringLiteral("ann@x.org"), QStringLiteral(" t")));
        EXPECT_TRUE(r.Address.isEmpty());
        ASSERT_EQ(lines.size(), 1) << lines.join('\n').toStdString();
        EXPECT_TRUE(lines.first().startsWith(
            QStringLiteral("ER:ERROR DEFINING MAIL ADDRESS IN  T: [INTERNETMAIL] INTERNET MAKES INTERNET")))
            << lines.first().toStdString();

        mailClientSettings().gstrInternetMail = QStringLiteral("<EMAIL>");
        EXPECT_TRUE(fnApplyNamingRule(r, QStringLiteral("Ann"), QStringLiteral("ann@x.org"), QStringLiteral(" t")));
        EXPECT_EQ(platform::wireAddress(r.Address), QStringLiteral("ann@x.org"));
    }
    resetMailClientSettings();
    resetStatusLog();
}

TEST(WireAddress, TakesTheBareAddressOrNothing)
{
    const std::pair<const char*, const char*> cases[] = {
        {"SMTP:a@b.org", "a@b.org"},
        {"smtp:a@b.org", "a@b.org"},
        {"[fax:SMTP:a@b.org]", ""},
        {"Ann <SMTP:a@b.org>", "a@b.org"},
        {"INTERNET'a@b.org'", ""},
        {"'a@b.org'", "a@b.org"},
        {"a@b.org\r\nBcc: evil@x.org", ""},
        {"no-at-sign", ""},
        {"a b@c.org", ""},
        // What a template without "<EMAIL>" makes of an address is no address: "SMTP:" goes only
        // as the leading type prefix, quotes only as a pair around the whole.
        {"INTERNETSMTP:a@b.org'", ""},
        {"INTERNETsmtp:a@b.org", ""},
        {"a@b.org'", ""},
        {"'SMTP:a@b.org'", "a@b.org"},
        {" SMTP: a@b.org ", "a@b.org"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(platform::wireAddress(QString::fromUtf8(in)).toStdString(), out) << in;
}

TEST(WireAddress, RefusesControlCharactersAnywhere)
{
    // NUL, ESC and DEL would otherwise reach RCPT TO; C1 controls as well.
    for (const char16_t control : {u'\0', u'\x01', u'\x1b', u'\x1f', u'\x7f', u'\x9b'}) {
        for (const QString& at : {QStringLiteral("a%1@b.org"), QStringLiteral("a@b.org%1"), QStringLiteral("%1a@b.org"),
                                  QStringLiteral("Ann <a@b%1.org>")}) {
            const QString address = at.arg(QChar(control));
            EXPECT_EQ(platform::wireAddress(address), QString()) << int(control) << " in " << at.toStdString();
        }
    }
    EXPECT_EQ(platform::wireAddress(QStringLiteral("Ann <a@b.org>")), QStringLiteral("a@b.org"));
}

// The mail system's address book: the installation's mail profiles and one-off addresses. What
// it can't resolve leaves the address as it was, with the resolver's box.
class MailSystemAddressBook : public test::MailProfileTest {
protected:
    void SetUp() override
    {
        MailProfileTest::SetUp();
        test::saveDownProfile(QStringLiteral("Planning"), m_planningStore.path(),
                              QStringLiteral("planning@council.example"), QStringLiteral("Planning Office"));
    }
    test::TempDir m_planningStore;
};

TEST_F(MailSystemAddressBook, ResolvesAccountsAndOneOffAddressesAndKeepsTheAddressOtherwise)
{
    struct Case {
        const char* name;
        const char* resolved;  // empty: the address stays, with a box
        const char* box;
    };
    const Case cases[] = {
        {"planning", "planning@council.example", ""},
        {" planning office ", "planning@council.example", ""},
        {"BUILDING CONTROL", "submissions@council.example", ""},
        {"ann@applicant.example", "ann@applicant.example", ""},
        {"SMTP:ann@applicant.example", "ann@applicant.example", ""},
        {"Jo Bloggs", "", "subResolveCDOAddress:The name Jo Bloggs is not in the address book"},
        {"ann@localhost", "", "subResolveCDOAddress:The name ann@localhost is not in the address book"},
        {"Ann <ann@applicant.example>", "",
         "subResolveCDOAddress:The name Ann <ann@applicant.example> is not in the address book"},
    };
    test::RecordingNotifier boxes;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boxes.clear();
        QString address = QStringLiteral("kept@council.example");
        subResolveCDOAddress(QString::fromUtf8(c.name), address, {}, {});
        const QString resolved = QString::fromUtf8(c.resolved);
        EXPECT_EQ(address, resolved.isEmpty() ? QStringLiteral("kept@council.example") : resolved);
        EXPECT_EQ(boxes.texts(), *c.box ? QStringList{QString::fromUtf8(c.box)} : QStringList{});
    }

    // Two accounts under one name: which one is meant can't be told.
    MailProfile twin = *fnReadMailProfile(QStringLiteral("Planning"));
    twin.name = QStringLiteral("Planning2");
    twin.fromAddress = QStringLiteral("planning2@council.example");
    ASSERT_TRUE(fnSaveMailProfile(twin));
    boxes.clear();
    QString address;
    subResolveCDOAddress(QStringLiteral("Planning Office"), address, {}, {});
    EXPECT_EQ(address, QString());
    EXPECT_EQ(boxes.texts(), QStringList{QStringLiteral("subResolveCDOAddress:The name Planning Office stands for "
                                                        "more than one address in the address book")});

    // No profile to log on to: the failed logon is the box, and the address stays.
    ASSERT_TRUE(platform::SettingsFile::remove(mailProfilesKey() + QStringLiteral("DefaultProfile")));
    boxes.clear();
    address = QStringLiteral("kept@council.example");
    subResolveCDOAddress(QStringLiteral("Planning"), address, QStringLiteral("Missing"), QStringLiteral("pw"));
    EXPECT_EQ(address, QStringLiteral("kept@council.example"));
    EXPECT_EQ(boxes.texts(), QStringList{QStringLiteral(
                                 "subResolveCDOAddress:No mail profile Missing and no default profile is set up")});
}

// The register's users and the mail system's address book, as GetEmailProps asks them.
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
        test::saveDownProfile(QStringLiteral("Office"), m_store.path(), QStringLiteral("office@council.example"));
        ASSERT_TRUE(platform::SettingsFile::setValue(mailProfilesKey() + QStringLiteral("DefaultProfile"),
                                                     QStringLiteral("Office")));
    }

    test::TempDir m_central;
    test::TempDir m_config;
    test::TempDir m_store;
    test::EnvVars m_env;
};

TEST_P(AddressBook, TheRegisterUsersAddressByName)
{
    EXPECT_EQ(fnAddressBookLookup(QStringLiteral("jo bloggs ")), QStringLiteral("jo@council.example"));
    EXPECT_EQ(fnAddressBookLookup(QStringLiteral("Nobody")), QString());
}

// Once the mail library is installed, a user the register does not know is asked of the mail
// system's address book through the default profile.
TEST_P(AddressBook, UsersTheRegisterDoesNotKnowAreAskedOfTheMailSystem)
{
    installMailSender();
    test::RecordingNotifier boxes;
    struct Case {
        const char* name;
        const char* address;
        const char* wantName;
        const char* wantAddress;
        const char* wantType;
        bool box;
    };
    const Case cases[] = {
        // The register's user.
        {"jo bloggs", "", "Jo Bloggs", "jo@council.example", "", false},
        // Looked up by an address the register does not know: the address stays, as a mail user.
        {"", "stranger@example.org", "", "stranger@example.org", "EMAIL", false},
        // A name only the address book knows: its address, as a mail user.
        {"office", "", "office", "office@council.example", "EMAIL", false},
        {"ann@applicant.example", "", "ann@applicant.example", "ann@applicant.example", "EMAIL", false},
        // Neither knows it: the name unchanged, no address, no mail type, and the resolver's box.
        {"Nobody", "", "Nobody", "", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boxes.clear();
        QString name = QString::fromUtf8(c.name);
        QString type = QStringLiteral("stale");
        QString address = QString::fromUtf8(c.address);
        QString prefs = QStringLiteral("stale");
        GetEmailProps(name, type, address, prefs, {}, {});
        EXPECT_EQ(name, QString::fromUtf8(c.wantName));
        EXPECT_EQ(address, QString::fromUtf8(c.wantAddress));
        EXPECT_EQ(type, QString::fromUtf8(c.wantType));
        EXPECT_EQ(boxes.texts().size(), c.box ? 1 : 0) << boxes.texts().join('\n').toStdString();
    }
    platform::setMailSender(nullptr);
}

TAVRO_INSTANTIATE_BACKENDS(AddressBook);

}  // namespace
}  // namespace tavro
