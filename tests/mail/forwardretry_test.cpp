// A forward that did not go out is withdrawn, so the mail kept for the next check reaches the
// bad-mail address once when it is forwarded again.
#include "mail/mailfiling.h"
#include "mailfixture.h"

#include <QFile>
#include <QUuid>

namespace tavro {
namespace {

class ForwardRetry : public test::MailProfileTest {};

TEST_F(ForwardRetry, AFailedForwardIsNotLeftQueuedToGoTwice)
{
    if (!test::requireSmtp())
        GTEST_SKIP() << "no SMTP server (TAVRO_TEST_SMTP)";
    const QString subject = QStringLiteral("Odd ") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    deliver(QStringLiteral("Inbox"),
            "From: x@y.example\r\nTo: submissions@council.example\r\nSubject: " + subject.toUtf8() + "\r\n\r\nodd\r\n");
    {
        // The server refuses: nothing stays queued, the original stays in the Inbox.
        MailSession session;
        ASSERT_TRUE(session.Logon());
        const MailMessage original = session.Inbox().first();
        EXPECT_FALSE(subForwardMail(session, original, QStringLiteral("bad@council.example"),
                                    QStringLiteral("bad@council.example")));
        EXPECT_EQ(session.outboxCount(), 0);
        EXPECT_EQ(session.Inbox().size(), 1);
    }
    // The next check: Send/Receive, then the forward again.
    saveProfile(test::testSmtpServer()->url());
    MailSession session;
    ASSERT_TRUE(session.Logon());
    EXPECT_TRUE(session.DeliverNow());
    ASSERT_TRUE(subForwardMail(session, session.Inbox().first(), QStringLiteral("bad@council.example"),
                               QStringLiteral("bad@council.example")));
    EXPECT_EQ(test::sinkMailsWithSubject(QStringLiteral("FW: ") + subject).size(), 1);
}

}  // namespace
}  // namespace tavro
