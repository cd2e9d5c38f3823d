// What a mail server's answers make of a mail: a refused copy address costs the applicant
// nothing and is named; a mail no recipient took is kept, never deleted unsent; a server that
// never answers the end of a mail costs a run one wait, not one for each queued mail.
#include "mail/mailsend.h"
#include "mailfixture.h"
#include "support/smtpscript.h"

#include <QFile>

namespace tavro {

namespace {

class RefusalTest : public test::MailProfileTest {
protected:
    void TearDown() override
    {
        setFinalReplyWait(0);
        MailProfileTest::TearDown();
    }

    CdoSendArgs mail(const QString& subject, const QString& to, const QString& copy = {}) const
    {
        CdoSendArgs args;
        args.name = to;
        args.address = to;
        if (!copy.isEmpty()) {
            args.ccNames = {QStringLiteral("Office")};
            args.ccAddresses = {copy};
        }
        args.subject = subject;
        args.body = QStringLiteral("body");
        args.noSpoolerWait = true;
        return args;
    }
    QByteArray stored(const QString& folder, qsizetype index) const
    {
        platform::Maildir store(m_store.path());
        QFile file(store.messagePath(folder, store.messageIds(folder).value(index)));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    qsizetype count(const QString& folder) const { return platform::Maildir(m_store.path()).messageIds(folder).size(); }
    // The profile sends through the server; the session is logged on to it.
    void logOnTo(const test::ScriptedSmtpServer& server)
    {
        ASSERT_TRUE(server.listening());
        saveProfile(server.url());
        ASSERT_TRUE(m_session.Logon(QStringLiteral("Submissions"), QString()));
    }

    MailSession m_session;
};

// The office's copy address is refused (550 5.1.1): the receipt goes to the applicant all the
// same, the refused address alone is an error line, and the copy in Sent Items says so.
TEST_F(RefusalTest, ARefusedCopyAddressCostsTheApplicantNothing)
{
    test::ScriptedSmtpServer server;
    logOnTo(server);
    CdoSendArgs receipt = mail(QStringLiteral("Receipt 1"), QStringLiteral("ann@applicant.example"),
                               QStringLiteral("refused.office@council.example"));
    const platform::SendOutcome sent = SendCdoMessageBySession(m_session, receipt);
    EXPECT_EQ(platform::fateOf(sent), SendFate::Sent) << sent.error().toStdString();

    ASSERT_EQ(server.mails().size(), 1);
    EXPECT_EQ(server.mails().first().recipients, QStringList{QStringLiteral("ann@applicant.example")});
    EXPECT_EQ(count(kOutboxName), 0);
    ASSERT_EQ(count(kSentItemsName), 1);
    const QByteArray copy = stored(kSentItemsName, 0);
    EXPECT_TRUE(copy.left(copy.indexOf("\r\n\r\n"))
                    .contains("X-Tavro-Refused: refused.office@council.example refused: 550 5.1.1 "))
        << copy.left(400).toStdString();
    EXPECT_TRUE(logged(QStringLiteral("ER:THE MAIL SERVER REFUSED THE ADDRESS REFUSED.OFFICE@COUNCIL.EXAMPLE FOR THE "
                                      "MAIL \"RECEIPT 1\" TO ANN@APPLICANT.EXAMPLE, REFUSED.OFFICE@COUNCIL.EXAMPLE")));
    EXPECT_FALSE(logged(QStringLiteral("THE ADDRESS ANN@APPLICANT.EXAMPLE")));
    EXPECT_FALSE(logged(QStringLiteral("REFUSED THE MAIL")));
}

// A mail no recipient took leaves the Outbox (it would be refused again) but is never deleted
// unsent: it is kept in Undeliverable with the server's answers. A task's mail, which its task
// sends again, is withdrawn instead, so it can never go twice.
TEST_F(RefusalTest, AMailNoRecipientTookIsKeptNeverDeleted)
{
    test::ScriptedSmtpServer server;
    logOnTo(server);
    const struct {
        const char* subject;
        OnNotSent onNotSent;
        qsizetype kept;
    } cases[] = {{"Receipt 2", OnNotSent::StayQueued, 1}, {"Decision 3", OnNotSent::Withdraw, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.subject);
        CdoSendArgs args = mail(QLatin1String(c.subject), QStringLiteral("refused.ann@applicant.example"),
                                QStringLiteral("refused.office@council.example"));
        args.onNotSent = c.onNotSent;
        const platform::SendOutcome sent = SendCdoMessageBySession(m_session, args);
        EXPECT_EQ(platform::fateOf(sent), SendFate::NotSent);
        EXPECT_EQ(count(kOutboxName), 0);
        EXPECT_EQ(platform::Maildir(m_store.path()).claimedIds(kOutboxName), QStringList());
        EXPECT_EQ(count(QStringLiteral("Undeliverable")), c.kept);
    }
    const QByteArray kept = stored(QStringLiteral("Undeliverable"), 0);
    EXPECT_TRUE(kept.contains("Subject: Receipt 2"));
    for (const char* address :
         {"refused.ann@applicant.example (550 5.1.1", "refused.office@council.example (550 5.1.1"})
        EXPECT_TRUE(kept.left(kept.indexOf("\r\n\r\n")).contains(address)) << address;
    EXPECT_TRUE(
        logged(QStringLiteral("ER:THE MAIL SERVER REFUSED THE MAIL \"RECEIPT 2\" TO REFUSED.ANN@APPLICANT.EXAMPLE, "
                              "REFUSED.OFFICE@COUNCIL.EXAMPLE; IT IS KEPT IN THE FOLDER UNDELIVERABLE")));
    EXPECT_EQ(server.mails().size(), 0);
}

// A server that takes each mail's end and never answers it: the first mail is Unconfirmed after
// one wait, and this run sends that server nothing more; the next run tries it again.
TEST_F(RefusalTest, AServerThatNeverAnswersCostsARunOneWait)
{
    test::ScriptedSmtpServer server({test::ScriptedSmtpServer::Options{}.extensions, false, {}});
    m_profileTimeout = 1;
    logOnTo(server);
    setFinalReplyWait(1);
    QList<SendFate> fates;
    for (const char* subject : {"Receipt 4", "Receipt 5", "Receipt 6"}) {
        CdoSendArgs args = mail(QLatin1String(subject), QStringLiteral("ann@applicant.example"));
        fates << platform::fateOf(SendCdoMessageBySession(m_session, args));
    }
    EXPECT_EQ(fates, (QList<SendFate>{SendFate::Unconfirmed, SendFate::Queued, SendFate::Queued}));
    EXPECT_FALSE(m_session.DeliverNow());
    EXPECT_EQ(server.connections(), 1);
    EXPECT_EQ(server.mails().size(), 1);
    EXPECT_EQ(count(kOutboxName), 2);
    EXPECT_EQ(count(kSentItemsName), 1);
    EXPECT_EQ(fnUnconfirmedMails(), 1);
    EXPECT_TRUE(
        logged(QStringLiteral("ER:THE MAIL \"RECEIPT 4\" TO ANN@APPLICANT.EXAMPLE WAS HANDED TO THE MAIL SERVER "
                              "BUT ITS ANSWER NEVER CAME")));
    EXPECT_TRUE(logged(QStringLiteral("DID NOT ANSWER AN EARLIER MAIL OF THIS RUN")));

    resetMailRunState();  // the next run
    EXPECT_FALSE(m_session.DeliverNow());
    EXPECT_EQ(server.connections(), 2);
    EXPECT_EQ(count(kOutboxName), 1);
    EXPECT_EQ(fnUnconfirmedMails(), 1);
}

}  // namespace
}  // namespace tavro
