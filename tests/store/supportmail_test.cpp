// The Email Support command: the operator's query mailed to the support address.
#include "datalayer/installsettings.h"
#include "datalayer/users.h"
#include "datalayer/winhelpers.h"
#include "store/generalsettings.h"
#include "store/supportmail.h"
#include "support/store/statuslines.h"
#include "support/testsupport.h"

#include <QCoreApplication>

#include <deque>

namespace tavro {
namespace {

// The fixture stands in for the operator and the mail system: questions are answered from a queue,
// and the mails, boxes and status lines are recorded for the tests to read.
class SupportMailTest : public tavro::test::ProcessStateTest {
protected:
    void SetUp() override
    {
        ProcessStateTest::SetUp();
        // Set before the save below, so that the settings go to a file in the temporary directory.
        env.set("TAVRO_INSTALL_SETTINGS", dir.file(QStringLiteral("installation.ini")));
        InstallSettings settings;
        settings.supportAddress = QStringLiteral("support@example.org");
        ASSERT_TRUE(saveInstallSettings(settings));
        currentUser().gstrUserName = QStringLiteral("MANAGER");
        currentUser().gstrUserEmailProfile = QStringLiteral("Office");
        currentUser().gstrUserEmailPassword = QStringLiteral("profile-secret");
        generalSettings().gstrOrganisationName = QStringLiteral("Borough Council");
        // The application version is process-wide, so the old value is kept here and put back in
        // TearDown.
        oldVersion = QCoreApplication::applicationVersion();
        QCoreApplication::setApplicationVersion(QStringLiteral("3.0.36"));
        boxes.setInteractive(true);
        test::captureStatusLines(statusLines);
        // Every question is recorded and takes one answer off the front of the queue. A test must
        // queue an answer for each question it causes, since front() on an empty deque is
        // undefined.
        setQuestionAsker([this](const QuestionRequest& request) {
            requests.push_back(request);
            winHelpersState().gstrQuestionAnswer = answers.front();
            answers.pop_front();
        });
    }
    void TearDown() override
    {
        QCoreApplication::setApplicationVersion(oldVersion);
        ProcessStateTest::TearDown();
    }

    test::TempDir dir;
    test::EnvVars env;
    test::RecordingNotifier boxes;
    test::RecordingMailSender mails;
    std::deque<QString> answers;
    QList<QuestionRequest> requests;
    QString oldVersion;
    QStringList statusLines;
};

TEST_F(SupportMailTest, TheQueryGoesToSupportWithTheProgramVersion)
{
    // 253 letters and the closing mark make 254 characters, one below the length limit of 255
    // checked further down. The differing last character makes a cut at the end show up in the
    // body comparison.
    const QString query = QString(253, QLatin1Char('q')) + QLatin1Char('!');  // the longest the box accepts
    answers.push_back(query);
    EXPECT_TRUE(subEmailSupport(nullptr));

    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].message, QStringLiteral("Enter Details of your support query"));
    EXPECT_EQ(requests[0].bannerTitle, QStringLiteral("Nimbra Support Email"));
    EXPECT_EQ(requests[0].defaultAnswer, QString());
    EXPECT_EQ(requests[0].lengthLimit, 255);
    EXPECT_TRUE(requests[0].keyFilter);

    ASSERT_EQ(mails.sent().size(), 1);
    const platform::OutgoingMail& mail = mails.sent()[0];
    ASSERT_EQ(mail.to.size(), 1);
    EXPECT_EQ(mail.to[0].name, QStringLiteral("Nimbra Support"));
    // The saved address has no prefix; the command adds "SMTP:" to it.
    EXPECT_EQ(mail.to[0].address, QStringLiteral("SMTP:support@example.org"));
    EXPECT_TRUE(mail.cc.isEmpty());
    EXPECT_TRUE(mail.attachments.isEmpty());
    EXPECT_EQ(mail.profile, QStringLiteral("Office"));
    EXPECT_EQ(mail.password, QStringLiteral("profile-secret"));
    EXPECT_EQ(mail.subject, QStringLiteral("TS:MANAGER at Borough Council"));
    // The version set in SetUp stands on a line of its own, ended by CR LF, and the query follows
    // unchanged.
    EXPECT_EQ(mail.body, QStringLiteral("Tavro Server -V.3.0.36\r\n") + query);
}

TEST_F(SupportMailTest, CancelAnEmptyAnswerOrNoSupportAddressSendNothing)
{
    // One answer for each of the two calls: the first gets the cancel marker, the second an empty
    // text.
    answers = {QString::fromLatin1(kQuestionCancelled), QString()};
    EXPECT_FALSE(subEmailSupport(nullptr));
    EXPECT_FALSE(subEmailSupport(nullptr));

    // Default settings replace the ones SetUp saved, so this time a real query is entered but
    // there is no address to send it to.
    ASSERT_TRUE(saveInstallSettings(InstallSettings{}));
    answers = {QStringLiteral("help")};
    EXPECT_FALSE(subEmailSupport(nullptr));
    EXPECT_TRUE(mails.sent().isEmpty());
    // Only the query that could not go is logged; a cancelled one is the operator's choice.
    EXPECT_EQ(statusLines.filter(QStringLiteral("subEmailSupport:"), Qt::CaseInsensitive).size(), 1)
        << statusLines.join('|').toStdString();
}

TEST_F(SupportMailTest, ASendThatFailsIsNotReportedAsSentAndIsLogged)
{
    // The recorder now refuses the mail with this text, which has to turn up in the status line
    // behind the command's name.
    mails.failWith(QStringLiteral("no route"));
    answers = {QStringLiteral("help")};
    EXPECT_FALSE(subEmailSupport(nullptr));
    EXPECT_TRUE(boxes.asked().isEmpty());
    EXPECT_EQ(statusLines.filter(QStringLiteral("subEmailSupport:no route"), Qt::CaseInsensitive).size(), 1)
        << statusLines.join('|').toStdString();
}

}  // namespace
}  // namespace tavro
