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

#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>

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

        m_lines.clear();
        EXPECT_TRUE(checkServices().subRunSpooler(true));
        EXPECT_TRUE(logged(held));
        EXPECT_FALSE(logged(other));
    }
}

}  // namespace
}  // namespace tavro
