// What a profile's server can cost a run: a refused login is tried once, however many mails are
// queued and however often the run delivers; a profile that insists on TLS keeps its mail queued,
// with a line saying why, when the server offers none; a bare HeloName never reaches a server.
#include "mail/mailsend.h"
#include "mailfixture.h"
#include "support/smtpscript.h"

namespace tavro {

namespace {

class SendGuardTest : public test::MailProfileTest {
protected:
    // The profile sends through the server with the given login and TLS rule; the session is
    // logged on to it with the password.
    void logOnTo(const test::ScriptedSmtpServer& server, const QString& login, bool requireTls, const QString& password)
    {
        ASSERT_TRUE(server.listening());
        MailProfile p;
        p.name = QStringLiteral("Submissions");
        p.store = m_store.path();
        p.transport = server.url();
        p.login = login;
        p.allowPlainLogin = true;  // the scripted server is on loopback and offers no STARTTLS
        p.requireTls = requireTls;
        p.fromAddress = QStringLiteral("submissions@council.example");
        p.timeoutSeconds = m_profileTimeout;
        p.heloName = m_heloName;
        ASSERT_TRUE(fnSaveMailProfile(p));
        ASSERT_TRUE(m_session.Logon(QStringLiteral("Submissions"), password));
    }
    SendFate receipt(const QString& subject)
    {
        CdoSendArgs args;
        args.name = QStringLiteral("ann@applicant.example");
        args.address = args.name;
        args.subject = subject;
        args.body = QStringLiteral("body");
        args.noSpoolerWait = true;
        return platform::fateOf(SendCdoMessageBySession(m_session, args));
    }
    qsizetype queued() const { return platform::Maildir(m_store.path()).messageIds(kOutboxName).size(); }

    MailSession m_session;
    QString m_heloName;  // the profile's HeloName as logOnTo writes it
};

// A wrong password: five receipts and the two deliveries of a mailbox check cost one login; every
// mail stays queued for the next run, which tries the login again once.
TEST_F(SendGuardTest, ARefusedLoginIsTriedOnceARun)
{
    test::ScriptedSmtpServer server({{QStringLiteral("AUTH PLAIN")}, true, QStringLiteral("s3cret")});
    logOnTo(server, QStringLiteral("office"), false, QStringLiteral("wrong"));
    for (int n = 1; n <= 5; ++n)
        EXPECT_EQ(receipt(QStringLiteral("Receipt %1").arg(n)), SendFate::Queued);
    EXPECT_FALSE(m_session.DeliverNow());
    EXPECT_FALSE(m_session.DeliverNow());
    EXPECT_EQ(server.logins(), QStringList{QStringLiteral("PLAIN office")});
    EXPECT_EQ(server.connections(), 1);
    EXPECT_EQ(queued(), 5);
    EXPECT_TRUE(logged(QStringLiteral("THE MAIL SERVER REFUSED THE LOGIN: 535 5.7.8")));
    EXPECT_TRUE(logged(QStringLiteral("REFUSED THE LOGIN OFFICE EARLIER IN THIS RUN")));
    EXPECT_FALSE(logged(QStringLiteral("ALLOWPLAINLOGIN")));  // TLS is not why it failed

    resetMailRunState();  // the next run
    EXPECT_FALSE(m_session.DeliverNow());
    EXPECT_EQ(server.logins().size(), 2);
    EXPECT_EQ(queued(), 5);
}

// RequireTls=true, and the server offers no STARTTLS: the receipt stays queued, the line says why.
TEST_F(SendGuardTest, AProfileThatInsistsOnTlsKeepsItsMailQueued)
{
    test::ScriptedSmtpServer server({{QStringLiteral("8BITMIME")}, true, {}});
    logOnTo(server, QString(), true, QString());
    EXPECT_EQ(receipt(QStringLiteral("Receipt 6")), SendFate::Queued);
    EXPECT_EQ(server.mails().size(), 0);
    EXPECT_EQ(queued(), 1);
    EXPECT_TRUE(logged(QStringLiteral("A MAIL STAYS IN THE OUTBOX OF SUBMISSIONS: THE MAIL SERVER OFFERS NO STARTTLS "
                                      "(THE PROFILE INSISTS ON TLS (REQUIRETLS=TRUE)")));
}

// HeloName=vm, a bare host name a relay may refuse (and with it every recipient): the receipt is
// not sent, nothing connects, it stays queued, and the line says what to set.
TEST_F(SendGuardTest, ABareHeloNameIsRefusedBeforeAnythingConnects)
{
    test::ScriptedSmtpServer server;
    m_heloName = QStringLiteral("vm");
    logOnTo(server, QString(), false, QString());
    EXPECT_EQ(receipt(QStringLiteral("Receipt 7")), SendFate::Queued);
    EXPECT_EQ(server.connections(), 0);
    EXPECT_EQ(queued(), 1);
    EXPECT_TRUE(logged(QStringLiteral("A MAIL STAYS IN THE OUTBOX OF SUBMISSIONS: THE PROFILE'S HELONAME \"VM\" IS "
                                      "NEITHER A FULLY QUALIFIED DOMAIN NAME")));
    EXPECT_TRUE(logged(QStringLiteral("SET HELONAME IN THE PROFILE TO THIS MACHINE'S FULL NAME (SUCH AS "
                                      "VM.COUNCIL.EXAMPLE) OR AN ADDRESS LITERAL")));
}

}  // namespace
}  // namespace tavro
