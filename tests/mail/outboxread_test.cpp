// What stands in the Outbox is read as any mail of the store is: the header of each queued mail is
// read by a reader apart before it goes, for its envelope and the names the log gives it, and never
// by the parser in the sending process. A mail whose header its reader can't read (here a To of
// nested address groups, which exhausts the parser's stack) is set aside in Undeliverable, never
// sent and never deleted, with an error line naming it and why; the mails queued beside it go.
#include "mail/mailsend.h"
#include "mailfixture.h"
#include "support/smtpscript.h"

namespace tavro {

namespace {

class OutboxReadTest : public test::MailProfileTest {
protected:
    qsizetype count(const QString& folder) const { return platform::Maildir(m_store.path()).messageIds(folder).size(); }

    MailSession m_session;
};

TEST_F(OutboxReadTest, AQueuedMailItsReaderCantReadIsSetAsideAndTheOthersGo)
{
    test::ScriptedSmtpServer server;
    ASSERT_TRUE(server.listening());
    const QString nested = deliver(kOutboxName, test::nestedGroupMail(20000, QStringLiteral("{GROUPS-1}")));
    deliver(kOutboxName, "From: Building Control <submissions@council.example>\r\nTo: ann@applicant.example\r\n"
                         "Bcc: office@council.example\r\nSubject: Receipt 1\r\n\r\nbody\r\n");
    saveProfile(server.url());
    ASSERT_TRUE(m_session.Logon(QStringLiteral("Submissions"), QString()));

    const Outcome<void> delivered = m_session.DeliverNow();

    ASSERT_FALSE(delivered) << "a mail set aside fails the delivery";
    EXPECT_TRUE(delivered.error().contains(QStringLiteral("can't be read"))) << delivered.error().toStdString();
    ASSERT_EQ(server.mails().size(), 1);
    EXPECT_TRUE(server.mails().first().data.contains("Subject: Receipt 1\r\n"));
    EXPECT_EQ(server.mails().first().recipients,
              (QStringList{QStringLiteral("ann@applicant.example"), QStringLiteral("office@council.example")}));
    EXPECT_EQ(count(kOutboxName), 0);
    EXPECT_EQ(platform::Maildir(m_store.path()).messageIds(kUndeliverableName), QStringList{nested});
    EXPECT_EQ(count(kSentItemsName), 1);
    EXPECT_TRUE(logged(QStringLiteral("ER:THE MAIL \"{GROUPS-1}\" (") + nested.toUpper()
                       + QStringLiteral(") IN THE OUTBOX OF SUBMISSIONS CAN'T BE READ: READING IT ENDED ITS READER "
                                        "WITH SIGNAL 11")))
        << m_lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(logged(QStringLiteral("IT IS SET ASIDE IN THE FOLDER UNDELIVERABLE OF SUBMISSIONS AND NOT SENT")));

    // It stays there: the next delivery has nothing to send.
    EXPECT_TRUE(m_session.DeliverNow());
    EXPECT_EQ(server.mails().size(), 1);
}

}  // namespace

}  // namespace tavro
