// What a profile's server can cost a run: a refused login is tried once, however many mails are
// queued and however often the run delivers; a profile that insists on TLS keeps its mail queued,
// with a line saying why, when the server offers none; a bare HeloName never reaches a server; a
// sendmail program that does not end took nothing and is held back like a server that did not
// answer in time; a server that never answers QUIT costs a run one short wait.
#include "mail/mailsend.h"
#include "mailfixture.h"
#include "support/smtpscript.h"

#include <QDir>
#include <QFile>

#include <atomic>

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
    qsizetype inSentItems() const { return platform::Maildir(m_store.path()).messageIds(kSentItemsName).size(); }
    // A receipt queued in the Outbox by an earlier run.
    void queue(const QString& subject)
    {
        deliver(kOutboxName, "From: submissions@council.example\r\nTo: ann@applicant.example\r\nSubject: "
                                 + subject.toUtf8() + "\r\n\r\nbody\r\n");
    }
    int linesWith(const QString& fragment) const
    {
        return int(
            std::count_if(m_lines.cbegin(), m_lines.cend(), [&](const QString& l) { return l.contains(fragment); }));
    }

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

// A sendmail program that takes the mail and never ends (a relay-only sendmail waiting on a relay
// that never greets) is stopped at the profile's Timeout: it took nothing, so the mail stays queued,
// and the run gives the program nothing more (a receipt sent then stays queued without starting
// it), the mails left named in one line. Once the program works, the next run sends every mail
// once, and none went to Sent Items unsent.
TEST_F(SendGuardTest, ASendmailThatDoesNotEndTookNothingAndEachMailGoesOnce)
{
    test::TempDir bin;
    const auto program = [&](const char* name, const QByteArray& body) {
        EXPECT_TRUE(bin.write(QLatin1String(name),
                              "#!/bin/sh\necho x >>'" + bin.file(QStringLiteral("starts")).toUtf8() + "'\n" + body));
        EXPECT_TRUE(QFile::setPermissions(bin.file(QLatin1String(name)),
                                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        return bin.file(QLatin1String(name));
    };
    const QString hangs = program("hangs", "cat >/dev/null\nexec sleep 600\n");
    const QString works =
        program("works", "cat >\"$(mktemp '" + bin.file(QStringLiteral("sent.XXXXXX")).toUtf8() + "')\"\nexit 0\n");
    const auto saveSendmail = [&](const QString& path) {
        MailProfile p;
        p.name = QStringLiteral("Submissions");
        p.store = m_store.path();
        p.transport = QStringLiteral("sendmail");
        p.sendmailProgram = path;
        p.fromAddress = QStringLiteral("submissions@council.example");
        p.timeoutSeconds = 1;
        ASSERT_TRUE(fnSaveMailProfile(p));
        ASSERT_TRUE(m_session.Logon(QStringLiteral("Submissions"), QString()));
    };
    const auto starts = [&] { return bin.read(QStringLiteral("starts")).count('\n'); };
    for (const char* subject : {"Receipt 31", "Receipt 32", "Receipt 33"})
        queue(QLatin1String(subject));

    saveSendmail(hangs);
    resetMailRunState();
    EXPECT_FALSE(m_session.DeliverNow());
    EXPECT_EQ(starts(), 1);
    EXPECT_EQ(queued(), 3);
    EXPECT_EQ(inSentItems(), 0);
    EXPECT_EQ(fnUnconfirmedMails(), 0);
    EXPECT_EQ(platform::Maildir(m_store.path()).claimedIds(kOutboxName), QStringList());
    EXPECT_TRUE(
        logged(QStringLiteral("ER:A MAIL STAYS IN THE OUTBOX OF SUBMISSIONS: THE SENDMAIL PROGRAM DID NOT END "
                              "WITHIN 1 SECONDS OF HAVING THE WHOLE MAIL AND WAS STOPPED, SO IT DID NOT TAKE THE "
                              "MAIL (THE MAIL \"RECEIPT 31\" TO ANN@APPLICANT.EXAMPLE)")));
    EXPECT_EQ(linesWith(QStringLiteral("ER:3 MAIL(S) STAY IN THE OUTBOX OF SUBMISSIONS: THE SENDMAIL PROGRAM DID NOT "
                                       "END IN TIME")),
              1);
    EXPECT_EQ(receipt(QStringLiteral("Receipt 34")), SendFate::Queued);
    EXPECT_EQ(starts(), 1);

    saveSendmail(works);
    resetMailRunState();  // the next run
    EXPECT_TRUE(m_session.DeliverNow());
    EXPECT_EQ(queued(), 0);
    EXPECT_EQ(inSentItems(), 4);
    QStringList sent;
    for (const QString& name : QDir(bin.path()).entryList({QStringLiteral("sent.*")}, QDir::Files))
        sent << QString::fromUtf8(bin.read(name))
                    .section(QStringLiteral("Subject: "), 1)
                    .section(QLatin1Char('\n'), 0, 0);
    sent.sort();
    EXPECT_EQ(sent, (QStringList{QStringLiteral("Receipt 31"), QStringLiteral("Receipt 32"),
                                 QStringLiteral("Receipt 33"), QStringLiteral("Receipt 34")}));
    EXPECT_EQ(fnUnconfirmedMails(), 0);
}

// A server that takes each mail and never answers QUIT: the mail is settled at the answer to its
// end, so it is Sent; the wait for QUIT's answer is short and happens once a run: the server then
// counts as slow (a line says so), and the other mails stay queued for a later check, named once.
TEST_F(SendGuardTest, AServerThatNeverAnswersQuitCostsARunOneWait)
{
    std::atomic<bool> answersQuit{false};
    test::ScriptedSmtpServer server({}, [&](const QByteArray& line) -> std::optional<test::ScriptedSmtpServer::Reply> {
        if (line != "QUIT" || answersQuit)
            return std::nullopt;
        return test::ScriptedSmtpServer::Reply{};  // no answer
    });
    m_profileTimeout = 20;  // longer than the wait for QUIT's answer
    logOnTo(server, QString(), false, QString());
    for (const char* subject : {"Receipt 41", "Receipt 42", "Receipt 43"})
        queue(QLatin1String(subject));
    resetMailRunState();
    EXPECT_FALSE(m_session.DeliverNow());
    EXPECT_FALSE(m_session.DeliverNow());
    const auto quits = [&] {
        const QStringList commands = server.commands();
        return commands.count(QStringLiteral("QUIT"));
    };
    EXPECT_EQ(quits(), 1);
    EXPECT_EQ(server.mails().size(), 1);
    EXPECT_EQ(inSentItems(), 1);
    EXPECT_EQ(queued(), 2);
    EXPECT_EQ(fnUnconfirmedMails(), 0);
    EXPECT_EQ(linesWith(QStringLiteral("ER:THE MAIL SERVER %1 DID NOT ANSWER QUIT WITHIN %2 SECONDS AFTER A MAIL")
                            .arg(server.url().toUpper())
                            .arg(platform::kQuitAnswerSeconds)),
              1);
    EXPECT_EQ(linesWith(QStringLiteral("ER:2 MAIL(S) STAY IN THE OUTBOX OF SUBMISSIONS")), 1);

    answersQuit = true;
    resetMailRunState();  // a later check
    EXPECT_TRUE(m_session.DeliverNow());
    EXPECT_EQ(server.mails().size(), 3);
    EXPECT_EQ(quits(), 3);
    EXPECT_EQ(queued(), 0);
    EXPECT_EQ(inSentItems(), 3);
}

}  // namespace
}  // namespace tavro
