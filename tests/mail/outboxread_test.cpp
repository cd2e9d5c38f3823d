// What stands in the Outbox is read as any mail of the store is: the header of each queued mail is
// read by a reader apart before it goes, for its envelope and the names the log gives it, and never
// by the parser in the sending process. A mail whose header its reader can't read (here a To of
// nested address groups, which exhausts the parser's stack) is set aside in Undeliverable, never
// sent and never deleted, with an error line naming it and why; the mails queued beside it go.
#include "mail/mailsend.h"
#include "mailfixture.h"
#include "platform/logger.h"
#include "platform/mailreaderclient.h"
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
    // The mail's name and its folder as they stand on disk, where the operator looks for them.
    ASSERT_NE(nested, nested.toUpper());
    EXPECT_TRUE(logged(QStringLiteral("ER:THE MAIL \"{GROUPS-1}\" (") + platform::typedWord(nested)
                       + QStringLiteral(") IN THE OUTBOX OF SUBMISSIONS CAN'T BE READ: READING IT ENDED ITS READER "
                                        "WITH SIGNAL 11")))
        << m_lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(logged(QStringLiteral("IT IS SET ASIDE IN THE FOLDER 'Undeliverable' OF SUBMISSIONS AND NOT SENT")));

    // It stays there: the next delivery has nothing to send.
    EXPECT_TRUE(m_session.DeliverNow());
    EXPECT_EQ(server.mails().size(), 1);
}

// When no reader can run (a fault of the machine, not of the mail), a queued mail stays where it is
// and its line names what the server knows without one: its Subject line as it stands, and that
// its recipients could not be read; never an empty list of them.
TEST_F(OutboxReadTest, AMailNoReaderCouldReadIsNamedByWhatTheServerKnowsOfIt)
{
    test::ScriptedSmtpServer server;
    ASSERT_TRUE(server.listening());
    deliver(kOutboxName, "From: Building Control <submissions@council.example>\r\nTo: ann@applicant.example\r\n"
                         "Subject: Receipt 9\r\n\r\nbody\r\n");
    saveProfile(server.url());
    ASSERT_TRUE(m_session.Logon(QStringLiteral("Submissions"), QString()));
    platform::setMailReaderCommand({QStringLiteral("/nonexistent/tavro-reader")});

    EXPECT_FALSE(m_session.DeliverNow());
    platform::setMailReaderCommand({});

    EXPECT_EQ(server.mails().size(), 0);
    EXPECT_EQ(count(kOutboxName), 1);
    EXPECT_TRUE(logged(QStringLiteral("\"RECEIPT 9\" (ITS RECIPIENTS COULD NOT BE READ FROM ITS HEADER)")))
        << m_lines.join(QLatin1Char('\n')).toStdString();
    for (const QString& line : m_lines)
        EXPECT_FALSE(line.contains(QStringLiteral("\" TO ")) && !line.contains(QLatin1Char('@'))) << line.toStdString();
}

}  // namespace

}  // namespace tavro
