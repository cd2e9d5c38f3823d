// The spooler wait as the shell runs it: its window at the end of a run with windows, and the
// Outbox each wait watches.
#include "../mail/mailfixture.h"
#include "../pages/modal_driver.h"
#include "mail/spooler.h"
#include "pages/frmspooler.h"
#include "pages/windowhelpers.h"
#include "platform/clock.h"
#include "platform/program.h"
#include "shell/checkservices.h"
#include "shell/entry.h"
#include "store/mailaccounts.h"
#include "support/smtpscript.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>
#include <QTimer>

namespace tavro {
namespace {

const QByteArray kQueuedMail = "From: submissions@council.example\r\nTo: ann@applicant.example\r\n"
                               "Subject: Receipt\r\nMIME-Version: 1.0\r\n"
                               "Content-Type: text/plain; charset=utf-8\r\n\r\nbody\r\n";

// Two profiles whose server is down: Submissions (the submissions account's) and Office (the
// default), so what is queued stays queued.
class SpoolerWaitTest : public test::MailProfileTest {
protected:
    void SetUp() override
    {
        MailProfileTest::SetUp();
        test::saveDownProfile(QStringLiteral("Office"), m_officeStore.path(), QStringLiteral("office@council.example"));
        ASSERT_TRUE(platform::SettingsFile::setValue(mailProfilesKey() + QStringLiteral("DefaultProfile"),
                                                     QStringLiteral("Office")));
        mailAccounts().gudtSubmissionsMailbox.EmailUserName = QStringLiteral("Submissions");
        mailAccounts().gudtSubmissionsMailbox.EmailPassword = QStringLiteral("pw");
        mailClientSettings().gstrClientName = QStringLiteral("SUBMISSION");
        mailClientSettings().gblnCheckSpooler = true;
    }
    void TearDown() override
    {
        platform::setInteractiveRun(false);
        platform::setBetweenStepsWork({});
        platform::Clock::reset();
        setFinalReplyWait(0);
        removeWindowServices();
        MailProfileTest::TearDown();
    }

    static void queue(const QString& store)
    {
        platform::Maildir dir(store);
        ASSERT_TRUE(dir.open());
        const Outcome<QString> id = dir.addMessage(kOutboxName, kQueuedMail);
        ASSERT_TRUE(id) << id.error().toStdString();
    }
    static qsizetype queued(const QString& store) { return platform::Maildir(store).messageIds(kOutboxName).size(); }
    static qsizetype inSentItems(const QString& store)
    {
        return platform::Maildir(store).messageIds(kSentItemsName).size();
    }
    qsizetype linesWith(const QString& fragment) const { return m_lines.filter(fragment).size(); }

    test::TempDir m_officeStore;
};

// The operator closed the main window; mail is still queued. The wait shows its window, which
// Dismiss closes at once, whatever is still queued; the run then ends without its windows.
TEST_F(SpoolerWaitTest, TheEndOfAWindowedRunShowsTheWaitAndDismissEndsIt)
{
    queue(m_store.path());
    platform::Clock::setFixed(QDateTime(QDate(2026, 3, 2), QTime(9, 0)));  // only Dismiss ends this wait
    installWindowServices();  // as the program does when its main window exists
    test::captureStatusLines(m_lines);  // in place of the verbose window
    platform::setInteractiveRun(true);
    QString title, label, button;
    bool centred = false;
    bool closedByDismiss = false;
    test::whenModal<frmSpooler>(
        [&](frmSpooler* window) {
            title = window->windowTitle();
            label = window->lblAction()->text();
            button = window->btnClose()->text();
            const QPoint offCentre = window->frameGeometry().center() - window->screen()->geometry().center();
            centred = offCentre.manhattanLength() <= 2;
            QTest::mouseClick(window->btnClose(), Qt::LeftButton);
            closedByDismiss = !window->isVisible();
        },
        [](frmSpooler* window) { window->done(0); });
    subShutdownWithWindows();
    platform::Clock::reset();

    EXPECT_EQ(title, QStringLiteral("Checking MAPI Spooler"));
    EXPECT_TRUE(label.startsWith(QStringLiteral("Waiting for MAPI Spooler"))) << label.toStdString();
    EXPECT_EQ(button, QStringLiteral("Dismiss"));
    EXPECT_TRUE(centred);
    EXPECT_TRUE(closedByDismiss);
    EXPECT_EQ(queued(m_store.path()), 1);  // it goes with the next Send/Receive
    EXPECT_TRUE(logged(QStringLiteral("THE OUTBOX OF SUBMISSIONS STILL HOLDS 1 MAIL(S)")));
    EXPECT_FALSE(platform::installedNotifier().interactive());
}

// The end of a run and Send/Receive of all accounts watch the Outbox of the profile the checks
// send through: the submissions account's only for the SUBMISSION client and an account that
// names a profile, else the default profile.
TEST_F(SpoolerWaitTest, TheWaitsWatchTheProfileTheClientNameGives)
{
    struct Case {
        const char* client;
        const char* accountProfile;
        const char* watched;
    };
    const Case cases[] = {
        {"SUBMISSION", "Submissions", "Submissions"},
        {"DEFAULT", "Submissions", "Office"},
        {"SUBMISSION", "", "Office"},
    };
    ASSERT_TRUE(platform::SettingsFile::setValue(QStringLiteral("Software/Tavro/Mail/SpoolerWaitSeconds"), 0));
    queue(m_store.path());
    queue(m_officeStore.path());
    test::RecordingNotifier boxes;  // the box that ends Send/Receive
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.client) + "/" + c.accountProfile);
        resetMailRunState();  // each case a run of its own
        mailClientSettings().gstrClientName = QString::fromLatin1(c.client);
        mailAccounts().gudtSubmissionsMailbox.EmailUserName = QString::fromLatin1(c.accountProfile);
        const QString held =
            QStringLiteral("THE OUTBOX OF %1 STILL HOLDS").arg(QString::fromLatin1(c.watched).toUpper());
        const QString other = QString::fromLatin1(c.watched) == QLatin1String("Office")
                                  ? QStringLiteral("THE OUTBOX OF SUBMISSIONS STILL HOLDS")
                                  : QStringLiteral("THE OUTBOX OF OFFICE STILL HOLDS");

        m_lines.clear();
        checkServices().spoolerWait();
        EXPECT_TRUE(logged(held));
        EXPECT_FALSE(logged(other));

        // Send/Receive by hand tries the watched Outbox's mail once more: its Send/Receive names it,
        // and the wait after it, with nothing left to try, adds no line.
        m_lines.clear();
        EXPECT_TRUE(checkServices().subRunSpooler(true));
        EXPECT_TRUE(
            logged(QStringLiteral("A MAIL STAYS IN THE OUTBOX OF %1").arg(QString::fromLatin1(c.watched).toUpper())))
            << m_lines.join(QLatin1Char('\n')).toStdString();
        EXPECT_FALSE(logged(QStringLiteral("STILL HOLDS")));
        EXPECT_FALSE(logged(QStringLiteral("OUTBOX OF %1").arg(other.section(QLatin1Char(' '), 3, 3))));
    }
}

// A mail server that takes the connection and then says nothing. Dismiss closes the wait at once,
// while the send still waits for the server (long before the profile's Timeout), and stops that
// send: a mail not yet handed over stays queued; one whose end the server took goes to Sent Items
// unconfirmed. The next Send/Receive sends the first once and the second never.
TEST_F(SpoolerWaitTest, DismissEndsTheWaitWhileASendWaitsForASilentServer)
{
    struct Case {
        const char* name;
        bool greet;
        bool answerEnd;
        qsizetype queuedAfter;
        qsizetype sentItemsAfter;
    };
    const Case cases[] = {
        {"silent from the start", false, true, 1, 0},
        {"silent after the end of the mail", true, false, 0, 1},
    };
    installSpoolerWindow();
    test::RecordingNotifier boxes;  // an operator at the screen, who answers the boxes (no error table here)
    boxes.setInteractive(true);
    platform::setInteractiveRun(true);
    platform::Clock::setFixed(QDateTime(QDate(2026, 3, 2), QTime(9, 0)));  // only Dismiss ends these waits
    m_profileTimeout = 60;
    setFinalReplyWait(60);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir store;
        test::ScriptedSmtpServer server({test::ScriptedSmtpServer::Options{}.extensions, c.answerEnd, {}, c.greet});
        ASSERT_TRUE(server.listening());
        saveProfile(server.url());
        MailProfile profile = *fnReadMailProfile(QStringLiteral("Submissions"));
        profile.store = store.path();
        ASSERT_TRUE(fnSaveMailProfile(profile));
        queue(store.path());
        resetMailRunState();
        m_lines.clear();

        // The send waits for the server: for its greeting, or for its answer to the mail's end.
        const auto sendWaits = [&] { return c.answerEnd ? server.connections() == 1 : server.mails().size() == 1; };
        bool dismissed = false;
        bool closedWhileTheSendWaited = false;
        QTimer operatorAtTheScreen;
        operatorAtTheScreen.setInterval(5);
        QObject::connect(&operatorAtTheScreen, &QTimer::timeout, [&] {
            auto* window = qobject_cast<frmSpooler*>(QApplication::activeModalWidget());
            if (dismissed || !window || !window->isVisible() || !sendWaits())
                return;
            dismissed = true;
            QTest::mouseClick(window->btnClose(), Qt::LeftButton);
            closedWhileTheSendWaited = !window->isVisible() && server.endedConversations() == 0;
        });
        operatorAtTheScreen.start();
        MailSession session;
        ASSERT_TRUE(session.Logon(QStringLiteral("Submissions")));
        const Outcome<void> waited = subSpoolerWait(session);
        operatorAtTheScreen.stop();

        EXPECT_TRUE(dismissed);
        EXPECT_TRUE(closedWhileTheSendWaited);
        ASSERT_TRUE(server.waitForEndedConversations(1));
        EXPECT_EQ(server.connections(), 1);
        EXPECT_EQ(queued(store.path()), c.queuedAfter);
        EXPECT_EQ(inSentItems(store.path()), c.sentItemsAfter);
        EXPECT_EQ(waited.ok(), c.queuedAfter == 0);
        EXPECT_EQ(linesWith(QStringLiteral("A MAIL STAYS IN THE OUTBOX")), 0);
        EXPECT_EQ(linesWith(QStringLiteral("THE OUTBOX OF SUBMISSIONS STILL HOLDS 1 MAIL(S) AFTER THE SPOOLER WAIT: "
                                           "\"RECEIPT\" TO ANN@APPLICANT.EXAMPLE (THE MAIL SERVER DID NOT TAKE THE "
                                           "MESSAGE: THE SENDING WAS STOPPED")),
                  c.queuedAfter)
            << m_lines.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(fnUnconfirmedMails(), int(c.sentItemsAfter));
        const QStringList unconfirmed =
            m_lines.filter(QRegularExpression(QStringLiteral("^ER:THE MAIL \"RECEIPT\" TO ANN@APPLICANT.EXAMPLE WAS "
                                                             "HANDED TO THE MAIL SERVER BUT ITS ANSWER NEVER CAME.*THE "
                                                             "SENDING WAS STOPPED BEFORE THE SERVER ANSWERED")));
        EXPECT_EQ(unconfirmed.size(), c.sentItemsAfter) << m_lines.join(QLatin1Char('\n')).toStdString();

        // Once: the next Send/Receive, to a server that answers, sends only what stayed queued.
        test::ScriptedSmtpServer answering;
        session.Logoff();
        profile.transport = answering.url();
        ASSERT_TRUE(fnSaveMailProfile(profile));
        ASSERT_TRUE(session.Logon(QStringLiteral("Submissions")));
        EXPECT_TRUE(session.DeliverNow());
        EXPECT_EQ(answering.mails().size(), c.queuedAfter);
        EXPECT_EQ(queued(store.path()), 0);
    }
}

// Without a window the wait keeps to its own limit: when its time is up (on the clock) while a
// send still waits for a server that never answers, the send is stopped there, long before the
// profile's Timeout, and the wait's one line names the mail.
TEST_F(SpoolerWaitTest, TheWaitStopsASendUnderWayAtItsOwnLimit)
{
    test::ScriptedSmtpServer server({test::ScriptedSmtpServer::Options{}.extensions, true, {}, false});
    ASSERT_TRUE(server.listening());
    m_profileTimeout = 60;
    saveProfile(server.url());
    ASSERT_TRUE(platform::SettingsFile::setValue(QStringLiteral("Software/Tavro/Mail/SpoolerWaitSeconds"), 120));
    queue(m_store.path());
    platform::Clock::setFixed(QDateTime(QDate(2026, 3, 2), QTime(9, 0)));
    bool timeUp = false;
    platform::setBetweenStepsWork([&] {
        if (!timeUp && server.connections() == 1) {
            timeUp = true;
            platform::Clock::advance(121);
        }
    });
    MailSession session;
    ASSERT_TRUE(session.Logon(QStringLiteral("Submissions")));
    m_lines.clear();
    const Outcome<void> waited = subSpoolerWait(session);

    EXPECT_TRUE(timeUp);
    ASSERT_FALSE(waited);
    EXPECT_EQ(waited.kind(), Fault::Deferred);
    ASSERT_TRUE(server.waitForEndedConversations(1));
    EXPECT_EQ(server.connections(), 1);
    EXPECT_EQ(queued(m_store.path()), 1);
    EXPECT_EQ(linesWith(QStringLiteral("A MAIL STAYS IN THE OUTBOX")), 0);
    EXPECT_EQ(linesWith(QStringLiteral("STILL HOLDS 1 MAIL(S) AFTER THE SPOOLER WAIT: \"RECEIPT\" TO "
                                       "ANN@APPLICANT.EXAMPLE (THE MAIL SERVER DID NOT TAKE THE MESSAGE: THE SENDING "
                                       "WAS STOPPED BEFORE THE SERVER ANSWERED)")),
              1)
        << m_lines.join(QLatin1Char('\n')).toStdString();
}

// A wait retries what is queued once a second; each mail that stays is named once, in the wait's
// one line, with why it stayed: never a line a retry.
TEST_F(SpoolerWaitTest, AWaitLogsOneLineNamingEachMailThatStays)
{
    queue(m_store.path());
    platform::Maildir dir(m_store.path());
    ASSERT_TRUE(dir.addMessage(kOutboxName, QByteArray(kQueuedMail).replace("Subject: Receipt", "Subject: Refusal")));
    platform::Clock::setFixed(QDateTime(QDate(2026, 3, 2), QTime(9, 0)));
    int steps = 0;
    platform::setBetweenStepsWork([&] {
        if (++steps % 5 == 0)
            platform::Clock::advance(1);  // the clock goes faster than the wait's seconds, which go on
    });
    MailSession session;
    ASSERT_TRUE(session.Logon(QStringLiteral("Submissions")));
    m_lines.clear();
    ignoreOutcome(subSpoolerWait(session));  // the line it logs is what this test reads

    EXPECT_EQ(queued(m_store.path()), 2);
    EXPECT_EQ(linesWith(QStringLiteral("A MAIL STAYS IN THE OUTBOX")), 0);
    const QStringList held = m_lines.filter(QStringLiteral("STILL HOLDS"));
    ASSERT_EQ(held.size(), 1) << m_lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(held.first().contains(QStringLiteral("THE OUTBOX OF SUBMISSIONS STILL HOLDS 2 MAIL(S) AFTER THE "
                                                     "SPOOLER WAIT: \"RECEIPT\" TO ANN@APPLICANT.EXAMPLE (THE MAIL "
                                                     "SERVER DID NOT TAKE THE MESSAGE: ")))
        << held.first().toStdString();
    EXPECT_TRUE(held.first().contains(QStringLiteral("; \"REFUSAL\" TO ANN@APPLICANT.EXAMPLE (")))
        << held.first().toStdString();
}

}  // namespace
}  // namespace tavro
