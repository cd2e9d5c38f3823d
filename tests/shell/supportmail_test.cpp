// The configuration report and the support mail, sent through a real SMTP server on loopback.
#include "../mail/mailfixture.h"
#include "datalayer/installsettings.h"
#include "datalayer/localconfig.h"
#include "datalayer/syshelpers.h"
#include "datalayer/users.h"
#include "datalayer/winhelpers.h"
#include "mail/mailcheckstate.h"
#include "mail/mailsend.h"
#include "mailreader/mimeparse.h"
#include "platform/clock.h"
#include "shell/genset.h"
#include "shell/supportmail.h"
#include "store/generalsettings.h"
#include "store/mailaccounts.h"
#include "store/supportmail.h"
#include "support/smtpscript.h"

#include <QFile>

#include <optional>

namespace tavro {
namespace {

using test::TempDir;

// Checks the configuration report and the support mails at three levels: the report's lines alone,
// a whole mail read back from an SMTP server, and the points at which sending waits for the
// Outbox. The code under test takes most of its input from process-wide settings, so the two mail
// fixtures reset those before filling them and again afterwards. What happened is judged from
// outside: the mails that arrived, the files left in the user folder, the activity lines and the
// mailbox check's busy flag.
class GenSetReportTest : public tavro::test::ProcessStateTest {
protected:
};

TEST_F(GenSetReportTest, ThirtySixQuotedLinesInOrder)
{
    // A reference to the shared settings, so these assignments are what the report reads; only the
    // mail library's version is passed as an argument.
    GeneralSettingsValues& g = generalSettings();
    g.gstrOrganisationName = QStringLiteral("North");
    g.gblnAttachFileHasDesc = true;
    g.gstrApproveText = QStringLiteral("say \"yes\"");  // written unchanged, nothing escaped
    g.gstrTempDir = QStringLiteral("/tmp/");
    g.gstrTrackText = QStringLiteral("track");
    const QStringList lines = fnGenSetReportLines(QStringLiteral("VMime 0.9.2"));
    // This has to stop the test on a mismatch, because the fixed indexes below go up to 35.
    ASSERT_EQ(lines.size(), 36);
    for (const QString& line : lines) {
        EXPECT_TRUE(line.startsWith(QLatin1Char('"')) && line.endsWith(QLatin1Char('"'))) << line.toStdString();
        EXPECT_TRUE(line.contains(QLatin1Char('='))) << line.toStdString();
    }
    // The indexes pin the order of the report as well as its texts: a setting added or moved in
    // the middle shifts each line after it and fails here.
    EXPECT_EQ(lines.at(0), QStringLiteral("\"Log for=North\""));
    EXPECT_EQ(lines.at(1), QStringLiteral("\"App Version=") + fnAppVersion() + QLatin1Char('"'));
    EXPECT_EQ(lines.at(2), QStringLiteral("\"Approve Text=say \"yes\"\""));
    EXPECT_EQ(lines.at(3), QStringLiteral("\"Attach File Has Desc=True\""));
    // Nothing in this test sets this value or the one at index 19, so both show how an unset flag
    // is written.
    EXPECT_EQ(lines.at(5), QStringLiteral("\"Auto Temp Delete=False\""));
    EXPECT_EQ(lines.at(19), QStringLiteral("\"Register in XN=False\""));
    EXPECT_EQ(lines.at(33), QStringLiteral("\"Temp Path=/tmp/\""));
    EXPECT_EQ(lines.at(34), QStringLiteral("\"Track Text=track\""));
    EXPECT_EQ(lines.at(35), QStringLiteral("\"CDO Version=VMime 0.9.2\""));
    // Two dots mean a version of three parts, as in 1.2.3.
    EXPECT_EQ(fnAppVersion().count(QLatin1Char('.')), 2);

    TempDir dir;
    ASSERT_TRUE(subWriteGenSetReport(dir.file(QStringLiteral("GenSetReport.txt")), QStringLiteral("v")));
    const QByteArray text = dir.read(QStringLiteral("GenSetReport.txt"));
    // The last line ends with CR LF too, so 36 lines give 36 line ends and not 35.
    EXPECT_EQ(text.count("\r\n"), 36);
    EXPECT_TRUE(text.endsWith("\"CDO Version=v\"\r\n"));
}

class SupportMailTest : public test::SmtpProfileTest {
protected:
    void SetUp() override
    {
        SmtpProfileTest::SetUp();
        // A skip or fatal failure in the base only returns from the base's own SetUp, so it has to
        // be asked for here before going on.
        if (IsSkipped() || HasFatalFailure())
            return;
        // The resets come first, since they would otherwise wipe the paths and names assigned
        // below.
        resetLocalConfig();
        resetGeneralSettings();
        resetMailAccounts();
        localConfig().gstrUserPath = m_user.path();
        localConfig().gstrCentralPath = m_central.path();
        m_env.set("VELDISK", m_user.path());
        m_env.set("VELNUM", QStringLiteral("1"));
        m_env.set("TAVRO_INSTALL_SETTINGS", m_user.file(QStringLiteral("installation.ini")));
        ASSERT_TRUE(m_user.write(QStringLiteral("VELPATW1.CFG"), "folders\r\n"));
        ASSERT_TRUE(m_user.write(QStringLiteral("MAILCLIENT.INI"), "[LOGFILES] TRUE\r\n"));
        // The password is a marker text: the arrival test searches each attachment for it, to show
        // that this file's content doesn't travel with the mail.
        ASSERT_TRUE(m_user.write(QStringLiteral("installation.ini"), "[register]\npassword=never-mailed\n"));
        // Puts a line in today's log, which is one of the four attachments expected below.
        subLogStatus(QStringLiteral("a line of today's log"), StatusWindow::None, false, true);
        generalSettings().gstrOrganisationName = QStringLiteral("North");
        mailAccounts().gudtSubmissionsMailbox.EmailUserName = QStringLiteral("Submissions");
    }
    void TearDown() override
    {
        // The settings hold paths into the temporary folders, which go away with the fixture
        // object, so they must not survive into the next test.
        resetLocalConfig();
        resetGeneralSettings();
        resetMailAccounts();
        SmtpProfileTest::TearDown();
    }

    TempDir m_user;
    TempDir m_central;
};

TEST_F(SupportMailTest, ArrivesWithTheReportAndTheFilesInUse)
{
    // A subject no other run of the shared test server carries.
    generalSettings().gstrOrganisationName =
        QStringLiteral("North ") + QString::number(QDateTime::currentMSecsSinceEpoch());
    // Rebuilds the expected subject from the name just set, for example "North 1700000000000
    // Config Check -" and the computer's name. The milliseconds keep the search from finding a
    // mail of an earlier run.
    const QString subject =
        generalSettings().gstrOrganisationName + QStringLiteral(" Config Check -") + fnComputerName();
    QString address = QStringLiteral("support@vendor.example");
    subCreateSupportEmail(address, address, QStringLiteral("Tavro Server Check Configuration for North"));

    const auto mails = arrived(subject);
    // Stops here unless exactly one mail came, as the lines below read the first one.
    ASSERT_EQ(mails.size(), 1) << m_lines.join(QLatin1Char('\n')).toStdString();
    const platform::MimeMessage& mail = mails.first();
    ASSERT_EQ(mail.to.size(), 1);
    EXPECT_EQ(mail.to.first().address, QStringLiteral("support@vendor.example"));
    EXPECT_TRUE(mail.text.contains(QStringLiteral("Tavro Server Check Configuration for North")));
    QStringList names;
    for (const auto& a : mail.attachments)
        names << a.longName;
    // Comparing lists checks the order as well as the names. The names arrive in capitals,
    // although the report is written to disk as GenSetReport.txt.
    EXPECT_EQ(names, QStringList({"MAILCLIENT.INI", "VELPATW1.CFG", QFileInfo(fnDailyLogPath()).fileName().toUpper(),
                                  "GENSETREPORT.TXT"}));
    for (const auto& a : mail.attachments)
        EXPECT_FALSE(a.data.contains("never-mailed"));
    // The report stays in the user folder after it has been mailed, with its full 36 lines.
    EXPECT_EQ(m_user.read(QStringLiteral("GenSetReport.txt")).count("\r\n"), 36);
    EXPECT_TRUE(logged(QStringLiteral("Checking MailBox")));
    EXPECT_TRUE(logged(QStringLiteral("Logged in with profile Submissions")));
    EXPECT_TRUE(logged(QStringLiteral("No messages for Submissions")));
    EXPECT_TRUE(logged(QStringLiteral("Completed MailBox check ")));
    // The flag must be free again once the mail is done, or later mailbox checks would be refused.
    EXPECT_FALSE(mailCheckState().gblnMailCheckBusy);
}

TEST_F(SupportMailTest, NothingWhileAMailboxCheckRuns)
{
    // Holds the busy flag until the end of the test, so the call below finds a check already
    // running.
    MailCheckBusy check;
    ASSERT_TRUE(check.acquired());
    QString address = QStringLiteral("support@vendor.example");
    subCreateSupportEmail(address, address, QStringLiteral("body"));
    EXPECT_FALSE(logged(QStringLiteral("Checking MailBox")));
    // An empty read stands for no report: the refusal comes before the report is written, not just
    // before the mail is sent.
    EXPECT_TRUE(m_user.read(QStringLiteral("GenSetReport.txt")).isEmpty());
    EXPECT_TRUE(mailCheckState().gblnMailCheckBusy);  // the running check keeps its flag
}

// The support mails' spooler waits, with [CHECKSPOOLER] on, against a mail server that answers:
// mails the profile had queued show where each wait ran.
class SupportMailWaitTest : public test::MailProfileTest {
protected:
    void SetUp() override
    {
        MailProfileTest::SetUp();
        ASSERT_TRUE(m_server.listening());
        // The profile is saved with the address of this test's own server, so both the queued
        // mails and the support mails end up in one list whose order can be compared.
        saveProfile(m_server.url());
        resetLocalConfig();
        resetGeneralSettings();
        resetMailAccounts();
        localConfig().gstrUserPath = m_user.path();
        localConfig().gstrCentralPath = m_user.path();
        m_env.set("TAVRO_INSTALL_SETTINGS", m_user.file(QStringLiteral("installation.ini")));
        generalSettings().gstrOrganisationName = QStringLiteral("North");
        mailAccounts().gudtSubmissionsMailbox.EmailUserName = QStringLiteral("Submissions");
        mailClientSettings().gblnCheckSpooler = true;
        installMailSender();
    }
    void TearDown() override
    {
        // Takes back the sender that SetUp installed, which is process-wide and would otherwise
        // stay in place for later tests.
        platform::setMailSender(nullptr);
        resetLocalConfig();
        resetGeneralSettings();
        resetMailAccounts();
        MailProfileTest::TearDown();
    }

    // Puts a finished message straight into the Outbox without using the code under test. Only the
    // subject varies, and the tests tell the mails apart by it.
    void queue(const char* subject)
    {
        deliver(kOutboxName, QByteArray("From: submissions@council.example\r\nTo: ann@applicant.example\r\nSubject: ")
                                 + subject + "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain\r\n\r\nbody\r\n");
    }
    // Keeps the order in which the server lists its mails, which is how the tests tell whether a
    // wait ran before or after a send.
    QStringList subjectsAtServer() const
    {
        QStringList subjects;
        for (const auto& mail : m_server.mails())
            subjects << mailreader::parseMimeMessage(mail.data).subject;
        return subjects;
    }
    qsizetype queued() const { return platform::Maildir(m_store.path()).messageIds(kOutboxName).size(); }

    test::ScriptedSmtpServer m_server;
    TempDir m_user;
};

// The Email Support command sends the query and then waits for the profile's Outbox, so what it
// had queued leaves with the query.
TEST_F(SupportMailWaitTest, TheEmailSupportQueryIsFollowedByTheSpoolerWait)
{
    // Saved to the file that SetUp named in TAVRO_INSTALL_SETTINGS, inside the temporary user
    // folder.
    InstallSettings settings;
    settings.supportAddress = QStringLiteral("support@example.org");
    ASSERT_TRUE(saveInstallSettings(settings));
    currentUser().gstrUserName = QStringLiteral("MANAGER");
    currentUser().gstrUserEmailProfile = QStringLiteral("Submissions");
    test::RecordingNotifier operatorAtTheScreen;
    operatorAtTheScreen.setInteractive(true);
    // The answer goes back through the shared state and not as a return value, so the asker has to
    // fill gstrQuestionAnswer itself.
    setQuestionAsker([](const QuestionRequest&) { winHelpersState().gstrQuestionAnswer = QStringLiteral("help"); });
    queue("Queued earlier");

    EXPECT_TRUE(subEmailSupport(nullptr));
    // The order is the point: the older mail comes second because the Outbox was waited for only
    // after the query had gone. A wait before the query would turn the two round.
    EXPECT_EQ(subjectsAtServer(),
              QStringList({QStringLiteral("TS:MANAGER at North"), QStringLiteral("Queued earlier")}));
    EXPECT_EQ(queued(), 0);
}

// The Email Support command waits for the Outbox whatever became of its query: a query the server
// refuses still lets what the profile had queued leave.
TEST_F(SupportMailWaitTest, TheEmailSupportQueryIsFollowedByTheSpoolerWaitWhateverItsOutcome)
{
    InstallSettings settings;
    settings.supportAddress = QStringLiteral("refused@example.org");  // the server refuses it for good
    ASSERT_TRUE(saveInstallSettings(settings));
    currentUser().gstrUserName = QStringLiteral("MANAGER");
    currentUser().gstrUserEmailProfile = QStringLiteral("Submissions");
    test::RecordingNotifier operatorAtTheScreen;
    operatorAtTheScreen.setInteractive(true);
    setQuestionAsker([](const QuestionRequest&) { winHelpersState().gstrQuestionAnswer = QStringLiteral("help"); });
    queue("Queued earlier");

    // The command reports the failed query, yet the Outbox below is still emptied.
    EXPECT_FALSE(subEmailSupport(nullptr));
    EXPECT_EQ(subjectsAtServer(), QStringList{QStringLiteral("Queued earlier")})
        << m_lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(queued(), 0);
}

// The configuration check's mail waits for the Outbox before it sets the busy flag, so a mailbox
// check that begins during that wait (the window's events run in it) stops the mail as a check
// that was running before would.
TEST_F(SupportMailWaitTest, TheConfigurationMailWaitsBeforeItTakesTheBusyFlag)
{
    queue("Queued earlier");
    // Left empty until the wait is seen, so a wait that never ran can be told from one that ran
    // with the flag clear.
    std::optional<bool> busyDuringTheWait;
    std::optional<MailCheckBusy> checkBegunMeanwhile;
    // The sink is called while the mail is being made, which lets the test act in the middle of
    // the wait. The part of each line up to the first tab is dropped before comparing.
    setActivityListSink([&](const QString& line) {
        m_lines << line.section(QLatin1Char('\t'), 1);
        if (m_lines.last() == QLatin1String("Waiting for MAPI Spooler") && !busyDuringTheWait) {
            // The flag must be read before the next line, because a successful MailCheckBusy sets
            // it. The test on the optional limits this to the first wait.
            busyDuringTheWait = mailCheckState().gblnMailCheckBusy;
            checkBegunMeanwhile.emplace();
        }
    });
    QString address = QStringLiteral("support@vendor.example");
    subCreateSupportEmail(address, address, QStringLiteral("Tavro Server Check Configuration for North"));

    ASSERT_TRUE(busyDuringTheWait.has_value()) << m_lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(*busyDuringTheWait);
    // The check could take the flag, which shows that the mail did not hold it during its wait.
    ASSERT_TRUE(checkBegunMeanwhile && checkBegunMeanwhile->acquired());
    EXPECT_EQ(subjectsAtServer(), QStringList{QStringLiteral("Queued earlier")});
    EXPECT_FALSE(logged(QStringLiteral("Checking MailBox")));
    EXPECT_TRUE(m_user.read(QStringLiteral("GenSetReport.txt")).isEmpty());
    // Destroying the guard gives the flag back; nothing else may still hold it.
    checkBegunMeanwhile.reset();
    EXPECT_FALSE(mailCheckState().gblnMailCheckBusy);
}

// The configuration check's mail waits before anything else and again before the mailbox's start
// command: a mail queued before it has left when the check begins, and one queued meanwhile has
// left when the start command runs.
TEST_F(SupportMailWaitTest, TheConfigurationMailWaitsFirstAndBeforeTheStartCommand)
{
    const QString countFile = m_user.file(QStringLiteral("queued-at-start-command.txt"));
    // The start command counts the files in the Outbox's new and cur folders and writes the number
    // to a file, a record of the queue at the moment it runs.
    mailClientSettings().gstrSubInit = QStringLiteral("/bin/sh -c \"find '%1/.Outbox/new' '%1/.Outbox/cur' -type f | "
                                                      "wc -l > '%2'\"")
                                           .arg(m_store.path(), countFile);
    queue("Queued earlier");
    // Starts at -1 so that a check which never began differs from one that began with no mail at
    // the server.
    qsizetype atServerWhenTheCheckBegan = -1;
    setActivityListSink([&](const QString& line) {
        m_lines << line.section(QLatin1Char('\t'), 1);
        if (m_lines.last() == QLatin1String("Checking MailBox")) {
            // By now the first wait is over, so the count should be 1. The mail queued next can
            // only leave through a later wait.
            atServerWhenTheCheckBegan = m_server.mails().size();
            queue("Queued meanwhile");
        }
    });
    QString address = QStringLiteral("support@vendor.example");
    subCreateSupportEmail(address, address, QStringLiteral("Tavro Server Check Configuration for North"));

    EXPECT_EQ(atServerWhenTheCheckBegan, 1);
    // A count of 0 shows that the second wait ended before the start command ran; without that
    // wait the mail queued meanwhile would be counted as 1.
    EXPECT_EQ(m_user.read(QStringLiteral("queued-at-start-command.txt")).trimmed(), QByteArray("0"));
    const QStringList subjects = subjectsAtServer();
    // Two queued mails and the check's own one, which has to come last.
    ASSERT_EQ(subjects.size(), 3) << m_lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(subjects.mid(0, 2), QStringList({QStringLiteral("Queued earlier"), QStringLiteral("Queued meanwhile")}));
    EXPECT_TRUE(subjects.last().startsWith(QStringLiteral("North Config Check -")));
    EXPECT_EQ(queued(), 0);
}

}  // namespace
}  // namespace tavro
