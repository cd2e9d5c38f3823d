// A failing send through the caller's session is recorded in the error log table.
#include "mail/mailsend.h"
#include "platform/settingsfile.h"
#include "store/mailclient.h"
#include "support/smtpscript.h"
#include "support/store/serverdb.h"

namespace tavro {

namespace {

// Sends mail through a logged-on MailSession over two transports, a loopback port that takes no
// connection and a scripted server that leaves the send Unconfirmed, and checks what each leaves
// in the ERRORLOG table. The fixture saves the profile for the first case; the second test saves
// its own over the same store. Both log on by profile name, so the profile has to be saved before
// Logon.
class SendBySessionLog : public test::ServerDbTest {
protected:
    void SetUp() override
    {
        ServerDbTest::SetUp();
        // A skip or fatal failure in the base SetUp only returns from that function, so it has to
        // be checked here before going on.
        if (IsSkipped() || HasFatalFailure())
            return;
        // Set before the profile is saved, so that a configuration path taken from this variable
        // lies in the temporary folder.
        m_env.set("XDG_CONFIG_HOME", m_config.path());
        MailProfile p;
        p.name = QStringLiteral("Receipts");
        p.store = m_store.path();
        p.transport = QStringLiteral("smtp://127.0.0.1:1");  // nothing listens there
        p.fromAddress = QStringLiteral("receipts@council.example");
        ASSERT_TRUE(fnSaveMailProfile(p));
    }

    // Declared ahead of m_env and so destroyed after it: the folder outlives the object that holds
    // its path.
    test::TempDir m_config;
    test::TempDir m_store;
    test::EnvVars m_env;
};

TEST_P(SendBySessionLog, EachFailingStepIsAnErrorLineAndAnErrorLogRow)
{
    resetMailClientSettings();
    MailSession session;
    ASSERT_TRUE(session.Logon(QStringLiteral("Receipts"), QString()));
    CdoSendArgs args;
    args.name = QStringLiteral("Ann");
    args.address = QStringLiteral("ann@applicant.example");
    args.subject = QStringLiteral("Receipt 12");
    args.body = QStringLiteral("b");
    args.noSpoolerWait = true;
    const platform::SendOutcome result = SendCdoMessageBySession(session, args);
    EXPECT_FALSE(result.ok());
    EXPECT_TRUE(result.error().startsWith(QStringLiteral("SendCdoMessageBySession:Send:")));
    // The log line is matched in upper case, while the returned error keeps its mixed case.
    EXPECT_TRUE(logged(QStringLiteral("ER:SENDCDOMESSAGEBYSESSION:SEND:"))) << allLines().toStdString();
    // Exactly one: a single failed send must not add a second row.
    EXPECT_EQ(rows(QStringLiteral("ERRORLOG")), 1);
    EXPECT_EQ(session.outboxCount(), 1);  // queued for the next Send/Receive
}

// An unconfirmed mail's notice goes to the error table too: the day's log is the group's to write.
TEST_P(SendBySessionLog, AnUnconfirmedMailIsNoticedInTheErrorTable)
{
    test::ScriptedSmtpServer server({test::ScriptedSmtpServer::Options{}.extensions, false, {}});
    ASSERT_TRUE(server.listening());
    MailProfile p;
    p.name = QStringLiteral("Silent");
    p.store = m_store.path();
    p.transport = server.url();
    p.fromAddress = QStringLiteral("receipts@council.example");
    p.timeoutSeconds = 1;
    ASSERT_TRUE(fnSaveMailProfile(p));
    // Set outside the profile, so it is put back to 0 once the send returns.
    setFinalReplyWait(1);
    resetMailClientSettings();
    MailSession session;
    ASSERT_TRUE(session.Logon(QStringLiteral("Silent"), QString()));
    CdoSendArgs args;
    args.name = QStringLiteral("Ann");
    args.address = QStringLiteral("ann@applicant.example");
    args.subject = QStringLiteral("Receipt 13");
    args.noSpoolerWait = true;
    EXPECT_EQ(platform::fateOf(SendCdoMessageBySession(session, args)), SendFate::Unconfirmed);
    setFinalReplyWait(0);
    EXPECT_EQ(rows(QStringLiteral("ERRORLOG")), 1);
    // Picks the row by its ERRORTYPE and reads its description.
    const QString notice = cell(QStringLiteral("ERRORLOG"), QStringLiteral("ERRORDESCRIPTION"),
                                QStringLiteral("ERRORTYPE"), QStringLiteral("Unconfirmed mail"))
                               .toString();
    EXPECT_TRUE(notice.contains(QStringLiteral("\"Receipt 13\" to ann@applicant.example was handed to the mail "
                                               "server but its answer never came")))
        << notice.toStdString();
}

// Supplies the parameters without which the TEST_P bodies have nothing to run with.
TAVRO_INSTANTIATE_BACKENDS(SendBySessionLog);

}  // namespace
}  // namespace tavro
