// What a profile's server can cost a run: a refused login is tried once, however many mails are
// queued and however often the run delivers; a profile that insists on TLS keeps its mail queued,
// with a line saying why, when the server offers none; a bare HeloName never reaches a server; a
// sendmail program that does not end is held back like a server that did not answer in time, and
// one stopped after it read the whole mail may have passed it on: that mail is tried again after
// the others, a few times at most; a program that ended without reading the mail took nothing; a
// server that never answers QUIT costs a run one short wait, and every mail goes in that run; a
// mail that failed is handed over once a run, the spooler waits included.
#include "mail/mailsend.h"
#include "mail/spooler.h"
#include "mailfixture.h"
#include "platform/faultpoints.h"
#include "platform/logger.h"
#include "platform/settingsfile.h"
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

    // A stand-in sendmail program in m_bin: a line in "starts" for each start, then `body`.
    QString program(const char* name, const QByteArray& body)
    {
        EXPECT_TRUE(
            m_bin.write(QLatin1String(name),
                        "#!/bin/sh\necho x >>'" + m_bin.file(QStringLiteral("starts")).toUtf8() + "'\n" + body));
        EXPECT_TRUE(QFile::setPermissions(m_bin.file(QLatin1String(name)),
                                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        return m_bin.file(QLatin1String(name));
    }
    // The body of a stand-in that keeps a copy of what it read in m_bin ("sent.*").
    QByteArray keepsCopy() const
    {
        return "cat >\"$(mktemp '" + m_bin.file(QStringLiteral("sent.XXXXXX")).toUtf8() + "')\"\n";
    }
    int starts() const { return int(m_bin.read(QStringLiteral("starts")).count('\n')); }
    // The ids of the mails in a folder of the store.
    QStringList idsIn(const QString& folder) const { return platform::Maildir(m_store.path()).messageIds(folder); }
    // The Subjects of the copies the stand-ins kept, in order.
    QStringList copiedSubjects() const
    {
        QStringList sent;
        for (const QString& name : QDir(m_bin.path()).entryList({QStringLiteral("sent.*")}, QDir::Files))
            sent << QString::fromUtf8(m_bin.read(name))
                        .section(QStringLiteral("Subject: "), 1)
                        .section(QLatin1Char('\n'), 0, 0);
        sent.sort();
        return sent;
    }
    // The profile sends through the program, with a Timeout of a second.
    void saveSendmail(const QString& path)
    {
        MailProfile p;
        p.name = QStringLiteral("Submissions");
        p.store = m_store.path();
        p.transport = QStringLiteral("sendmail");
        p.sendmailProgram = path;
        p.fromAddress = QStringLiteral("submissions@council.example");
        p.timeoutSeconds = 1;
        ASSERT_TRUE(fnSaveMailProfile(p));
        ASSERT_TRUE(m_session.Logon(QStringLiteral("Submissions"), QString()));
    }

    MailSession m_session;
    QString m_heloName;  // the profile's HeloName as logOnTo writes it
    test::TempDir m_bin;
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
// that never greets) is stopped at the profile's Timeout, its own words in the line: it may have
// passed the mail on, so the mail stays queued to be tried again after the others, and the run
// gives the program nothing more (a receipt sent then stays queued without starting it), the mails
// left named in one line. Once the program works, the next run sends every mail once, and none went
// to Sent Items unsent. One that never reads its input took nothing, and says so.
TEST_F(SendGuardTest, ASendmailThatDoesNotEndTookNothingAndEachMailGoesOnce)
{
    const QString hangs = program("hangs", "cat >/dev/null\necho 'postdrop: warning: mail_queue_enter: create file "
                                           "maildrop/1: Permission denied' >&2\nexec sleep 600\n");
    const QString works = program("works", keepsCopy() + "exit 0\n");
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
    // The program and its own words keep their letters; the mail is named in its line alone.
    EXPECT_TRUE(logged(QStringLiteral("ER:A MAIL STAYS IN THE OUTBOX OF SUBMISSIONS: THE SENDMAIL PROGRAM %1 WAS "
                                      "STOPPED AFTER IT HAD READ THE WHOLE MAIL, AS IT DID NOT END WITHIN 1 SECONDS: "
                                      "WHETHER IT PASSED THE MAIL ON IS NOT KNOWN: 'postdrop: warning: "
                                      "mail_queue_enter: create file maildrop/1: Permission denied'; IT IS TRIED AGAIN "
                                      "AT A LATER CHECK, AFTER THE MAILS NOT YET TRIED (TRY 1 OF 3); GIVE THE PROGRAM "
                                      "A TIMEOUT OF ITS OWN OF AT MOST A THIRD OF THE PROFILE'S TIMEOUT (1 SECONDS), "
                                      "SO THAT IT ENDS BY ITSELF AND SAYS WHY (THE MAIL \"RECEIPT 31\" TO "
                                      "ANN@APPLICANT.EXAMPLE)")
                           .arg(platform::typedWord(hangs))))
        << m_lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(linesWith(QStringLiteral("ER:2 MAIL(S) STAY IN THE OUTBOX OF SUBMISSIONS: THE SENDMAIL PROGRAM DID NOT "
                                       "END IN TIME")),
              1)
        << m_lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(linesWith(QStringLiteral("\"RECEIPT 31\"")), 1);
    EXPECT_EQ(receipt(QStringLiteral("Receipt 34")), SendFate::Queued);
    EXPECT_EQ(starts(), 1);

    saveSendmail(program("deaf", "exec sleep 600\n"));
    resetMailRunState();
    EXPECT_FALSE(m_session.DeliverNow());
    EXPECT_EQ(starts(), 2);
    EXPECT_TRUE(logged(QStringLiteral("THE SENDMAIL PROGRAM %1 DID NOT READ THE WHOLE MAIL WITHIN 1 SECONDS AND WAS "
                                      "STOPPED, SO IT DID NOT TAKE THE MAIL (IT WROTE NOTHING ON ITS ERROR OUTPUT)")
                           .arg(platform::typedWord(m_bin.file(QStringLiteral("deaf"))))));

    saveSendmail(works);
    resetMailRunState();  // the next run
    EXPECT_TRUE(m_session.DeliverNow());
    EXPECT_EQ(queued(), 0);
    EXPECT_EQ(inSentItems(), 4);
    EXPECT_EQ(copiedSubjects(), (QStringList{QStringLiteral("Receipt 31"), QStringLiteral("Receipt 32"),
                                             QStringLiteral("Receipt 33"), QStringLiteral("Receipt 34")}));
    EXPECT_EQ(fnUnconfirmedMails(), 0);
}

// A program that passes each mail on and then never ends (msmtp, its own timeout off, to a relay
// that never answers QUIT), over several runs: every mail is passed on at least once and at most
// kProgramTriesLimit times, none waits behind another that stops the program each time, and then
// each is taken as sent, unconfirmed, with a row that asks the operator to check it arrived.
TEST_F(SendGuardTest, AProgramThatPassesTheMailOnAndNeverEndsGetsEachMailAFewTimesAtMost)
{
    saveSendmail(program("passes", keepsCopy() + "exec sleep 600\n"));
    for (const char* subject : {"Receipt 51", "Receipt 52"})
        queue(QLatin1String(subject));
    QStringList runs;
    int unconfirmed = 0;
    for (int run = 1; run <= 2 * kProgramTriesLimit && queued() > 0; ++run) {
        resetMailRunState();
        // The last run leaves nothing queued.
        EXPECT_EQ(bool(m_session.DeliverNow()), run == 2 * kProgramTriesLimit);
        unconfirmed += fnUnconfirmedMails();
        runs << copiedSubjects().join(QLatin1Char(','));
    }
    EXPECT_EQ(runs.size(), 2 * kProgramTriesLimit);
    EXPECT_EQ(runs.value(1), QStringLiteral("Receipt 51,Receipt 52")) << "the second mail waits behind none";
    const QStringList copies = copiedSubjects();
    EXPECT_EQ(copies.count(QStringLiteral("Receipt 51")), kProgramTriesLimit);
    EXPECT_EQ(copies.count(QStringLiteral("Receipt 52")), kProgramTriesLimit);
    EXPECT_EQ(starts(), 2 * kProgramTriesLimit);
    EXPECT_EQ(queued(), 0);
    EXPECT_EQ(inSentItems(), 2);
    EXPECT_EQ(unconfirmed, 2);
    EXPECT_EQ(linesWith(QStringLiteral("ER:THE SENDMAIL PROGRAM WAS STOPPED 3 TIMES AFTER IT HAD READ THE WHOLE MAIL "
                                       "\"RECEIPT 51\" TO ANN@APPLICANT.EXAMPLE, AND MAY HAVE PASSED IT ON EACH TIME: "
                                       "IT IS TAKEN AS SENT")),
              1);
    EXPECT_EQ(linesWith(QStringLiteral("(TRY 2 OF 3)")), 2);
    for (const QString& name : QDir(m_bin.path()).entryList({QStringLiteral("sent.*")}, QDir::Files))
        EXPECT_FALSE(m_bin.read(name).contains(platform::kMailProgramTriesHeader)) << "the count is the store's own";
}

// A program that ends with status 0 without reading its input (named by mistake: /bin/true) took
// nothing, whatever the mail's size: each mail stays queued with a line naming the program (in a
// folder with a space and capitals: as it stands on disk) and quoting its own words, tried once in
// a run however often the run delivers; a working program then sends each once.
TEST_F(SendGuardTest, AProgramThatEndsWithoutReadingTheMailTookNothing)
{
    const QString reads = program("Bin Dir/SendMail", "echo 'Took Nothing From /Var/Spool' >&2\nexit 0\n");
    queue(QStringLiteral("Receipt 61"));
    deliver(kOutboxName, "From: submissions@council.example\r\nTo: ann@applicant.example\r\nSubject: Receipt 62\r\n\r\n"
                             + QByteArray(300 * 1024, 'x') + "\r\n");
    saveSendmail(reads);
    resetMailRunState();
    EXPECT_FALSE(m_session.DeliverNow());
    EXPECT_TRUE(m_session.DeliverNow()) << "what failed this run was said and is not tried again";
    EXPECT_EQ(starts(), 2);
    EXPECT_EQ(queued(), 2);
    EXPECT_EQ(inSentItems(), 0);
    for (const char* subject : {"RECEIPT 61", "RECEIPT 62"})
        EXPECT_EQ(
            linesWith(QStringLiteral("ER:A MAIL STAYS IN THE OUTBOX OF SUBMISSIONS: THE SENDMAIL PROGRAM %1 ENDED "
                                     "WITH STATUS 0 WITHOUT READING THE WHOLE MAIL, SO IT DID NOT TAKE THE MAIL: "
                                     "'Took Nothing From /Var/Spool' (THE MAIL \"%2\"")
                          .arg(platform::typedWord(reads), QLatin1String(subject))),
            1)
            << m_lines.join(QLatin1Char('\n')).toStdString();

    saveSendmail(program("works", keepsCopy() + "exit 0\n"));
    resetMailRunState();
    EXPECT_TRUE(m_session.DeliverNow());
    EXPECT_EQ(copiedSubjects(), (QStringList{QStringLiteral("Receipt 61"), QStringLiteral("Receipt 62")}));
    EXPECT_EQ(inSentItems(), 2);
}

// A program that ends 75 (EX_TEMPFAIL) or 74 (EX_IOERR) asks to be tried later: the run gives it
// nothing more, as one that timed out, and the mails wait for a later check.
TEST_F(SendGuardTest, AProgramThatAsksToBeTriedLaterIsHeldBackForTheRun)
{
    for (const char* subject : {"Receipt 71", "Receipt 72"})
        queue(QLatin1String(subject));
    for (const int status : {75, 74}) {
        SCOPED_TRACE(status);
        const QString later =
            program("later", "cat >/dev/null\necho 'queue busy' >&2\nexit " + QByteArray::number(status) + "\n");
        saveSendmail(later);
        const int before = starts();
        resetMailRunState();
        EXPECT_FALSE(m_session.DeliverNow());
        EXPECT_EQ(starts(), before + 1);
        EXPECT_EQ(queued(), 2);
        EXPECT_TRUE(
            logged(QStringLiteral("ER:1 MAIL(S) STAY IN THE OUTBOX OF SUBMISSIONS: THE SENDMAIL PROGRAM ASKED TO "
                                  "BE TRIED LATER EARLIER IN THIS RUN (THE SENDMAIL PROGRAM %1 ENDED WITH "
                                  "STATUS %2: 'queue busy')")
                       .arg(platform::typedWord(later))
                       .arg(status)))
            << m_lines.join(QLatin1Char('\n')).toStdString();
    }
}

// A program that refuses the mail for good (67, no such user) is named as the one that refused
// it, not a mail server; the mail is kept in Undeliverable.
TEST_F(SendGuardTest, ARefusalByTheProgramIsSaidAsTheProgramsOwn)
{
    const QString refuses = program("refuses", "cat >/dev/null\necho 'no such user' >&2\nexit 67\n");
    saveSendmail(refuses);
    queue(QStringLiteral("Receipt 75"));
    resetMailRunState();
    EXPECT_FALSE(m_session.DeliverNow());
    EXPECT_EQ(queued(), 0);
    EXPECT_EQ(idsIn(kUndeliverableName).size(), 1);
    EXPECT_EQ(linesWith(QStringLiteral("ER:THE SENDMAIL PROGRAM REFUSED THE MAIL \"RECEIPT 75\" TO "
                                       "ANN@APPLICANT.EXAMPLE; IT IS KEPT IN THE FOLDER 'Undeliverable' OF SUBMISSIONS "
                                       "AND NOT SENT AGAIN UNLESS IT IS MOVED BACK INTO THE OUTBOX: THE SENDMAIL "
                                       "PROGRAM %1 ENDED WITH STATUS 67: 'no such user'")
                            .arg(platform::typedWord(refuses))),
              1)
        << m_lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(linesWith(QStringLiteral("MAIL SERVER")), 0);
}

// The profile's From is the envelope sender, whatever the queued mail's From says: a relay that
// checks senders against its logins takes it, and a planted mail can't choose another.
TEST_F(SendGuardTest, TheProfilesFromIsTheEnvelopeSender)
{
    test::ScriptedSmtpServer server;
    logOnTo(server, QString(), false, QString());
    deliver(kOutboxName, "From: Someone <someone@elsewhere.example>\r\nTo: ann@applicant.example\r\nSubject: "
                         "Receipt 81\r\n\r\nbody\r\n");
    resetMailRunState();
    EXPECT_TRUE(m_session.DeliverNow());
    ASSERT_EQ(server.mails().size(), 1);
    const QStringList from = server.commands().filter(QStringLiteral("MAIL FROM:"));
    ASSERT_EQ(from.size(), 1);
    EXPECT_TRUE(from.first().startsWith(QStringLiteral("MAIL FROM:<submissions@council.example>")))
        << from.first().toStdString();
    EXPECT_TRUE(server.mails().first().data.contains("From: Someone <someone@elsewhere.example>"));
}

// A server that takes each mail and never answers QUIT: the mail is settled at the answer to its
// end, so it is Sent; QUIT's answer is waited for once a run (a line says so), and after that QUIT
// is sent without waiting: every queued mail goes in the one run, once.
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
    EXPECT_TRUE(m_session.DeliverNow());
    EXPECT_TRUE(m_session.DeliverNow());
    const auto quits = [&] {
        const QStringList commands = server.commands();
        return commands.count(QStringLiteral("QUIT"));
    };
    EXPECT_EQ(quits(), 3);
    EXPECT_EQ(server.mails().size(), 3);
    EXPECT_EQ(inSentItems(), 3);
    EXPECT_EQ(queued(), 0);
    EXPECT_EQ(fnUnconfirmedMails(), 0);
    // A plain line: the mails went, and the run's status says so.
    EXPECT_EQ(linesWith(QStringLiteral("The mail server %1 did not answer QUIT within %2 seconds after a mail")
                            .arg(server.url())
                            .arg(platform::kQuitAnswerSeconds)),
              1)
        << m_lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(linesWith(QStringLiteral("ER:")), 0);
    EXPECT_EQ(linesWith(QStringLiteral("STAY IN THE OUTBOX OF SUBMISSIONS")), 0);

    answersQuit = true;
    queue(QStringLiteral("Receipt 44"));
    resetMailRunState();  // a later check
    EXPECT_TRUE(m_session.DeliverNow());
    EXPECT_EQ(server.mails().size(), 4);
    EXPECT_EQ(quits(), 4);
    EXPECT_EQ(queued(), 0);
    EXPECT_EQ(inSentItems(), 4);
}

// With the spooler wait on, a mail that failed is handed over once in the run: not again by the
// waits after each send, nor by a later Send/Receive or the wait at the end. A stand-in that keeps
// a copy of each mail and ends 1 (one that passes the mail on and then says it failed would
// otherwise send it again at each second of a wait), and a relay that hangs up at once. A wait
// with nothing left to try ends at once: only the first, with mails not yet tried, ticks once.
TEST_F(SendGuardTest, WithTheSpoolerWaitOnAMailThatFailedIsHandedOverOnceARun)
{
    mailClientSettings().gblnCheckSpooler = true;
    ASSERT_TRUE(platform::SettingsFile::setValue(QStringLiteral("Software/Tavro/Mail/SpoolerWaitSeconds"), 600));
    test::RecordingNotifier boxes;
    boxes.setInteractive(true);
    int ticks = 0;
    bool waitWentOn = false;
    setSpoolerWindow([&](const std::function<bool(SpoolerWaitState&)>& tick) {
        SpoolerWaitState state;
        for (int n = 0; n < 3; ++n) {
            ++ticks;
            if (!tick(state))
                return false;
        }
        waitWentOn = true;
        return true;  // dismissed: a wait that would have gone on
    });
    test::ScriptedSmtpServer relay({test::ScriptedSmtpServer::Options{}.extensions, true, {}, true, true});
    ASSERT_TRUE(relay.listening());
    const QString failing = program("fails", keepsCopy() + "exit 1\n");
    struct Case {
        const char* name;
        bool throughProgram;
    };
    for (const Case c : {Case{"a program that keeps a copy and ends 1", true}, Case{"a relay that hangs up", false}}) {
        SCOPED_TRACE(c.name);
        if (c.throughProgram)
            saveSendmail(failing);
        else
            logOnTo(relay, QString(), false, QString());
        ticks = 0;
        resetMailRunState();
        const int handedBefore = c.throughProgram ? starts() : relay.connections();
        for (const char* subject : {"Notice 1", "Notice 2"})
            queue(QLatin1String(subject));
        for (const char* subject : {"Receipt 91", "Receipt 92"}) {
            CdoSendArgs args;
            args.name = QStringLiteral("ann@applicant.example");
            args.address = args.name;
            args.subject = QLatin1String(subject);
            args.body = QStringLiteral("body");
            EXPECT_EQ(platform::fateOf(SendCdoMessageBySession(m_session, args)), SendFate::Queued);
        }
        EXPECT_TRUE(m_session.DeliverNow()) << "what failed this run was said and is not tried again";
        MailSession atTheEnd;
        ASSERT_TRUE(atTheEnd.Logon(QStringLiteral("Submissions")));
        EXPECT_TRUE(subSpoolerWait(atTheEnd));

        const int handed = (c.throughProgram ? starts() : relay.connections()) - handedBefore;
        EXPECT_EQ(handed, 4);
        EXPECT_EQ(queued(), 4);
        EXPECT_EQ(ticks, 1) << "only the wait after the first receipt had mails not yet tried";
        EXPECT_FALSE(waitWentOn);
        const QStringList held = m_lines.filter(QStringLiteral("AFTER THE SPOOLER WAIT"));
        ASSERT_EQ(held.size(), 1) << m_lines.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(held.first().contains(QStringLiteral("STILL HOLDS 2 MAIL(S)"))) << held.first().toStdString();
        for (const QString& id : idsIn(kOutboxName))
            ASSERT_TRUE(
                platform::Maildir(m_store.path())
                    .removeFile(platform::Maildir(m_store.path())
                                    .messagePath(kOutboxName, id)));  // the next case starts with an empty Outbox
        m_lines.clear();
    }
    EXPECT_EQ(copiedSubjects(), (QStringList{QStringLiteral("Notice 1"), QStringLiteral("Notice 2"),
                                             QStringLiteral("Receipt 91"), QStringLiteral("Receipt 92")}));
}

// A program that read the whole mail and then ended by a signal (a relay client crashing at its
// exit, a kill after the hand-over, SIGPIPE when its relay closed) may have passed the mail on, as
// one that did not end: its tries are counted, once a run, and after the third it is taken as sent,
// unconfirmed, its copy counting three. One that ended by a signal before it had read all took
// nothing: the mail stays queued, uncounted. Each line names the program and the signal.
TEST_F(SendGuardTest, AProgramEndedByASignalAfterReadingTheWholeMailMayHaveIt)
{
    struct Case {
        const char* name;
        const char* body;
        const char* signal;
        bool readAll;
    };
    const Case cases[] = {
        {"read all, then SIGSEGV", "kill -SEGV $$\n", "SIGSEGV (11)", true},
        {"read all, then SIGPIPE", "kill -PIPE $$\n", "SIGPIPE (13)", true},
        {"read part, then SIGSEGV", "kill -SEGV $$\n", "SIGSEGV (11)", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QStringLiteral("Crashes%1").arg(int(&c - cases));
        const QString path = program(name.toUtf8().constData(),
                                     (c.readAll ? keepsCopy() : QByteArray("head -c 10 >/dev/null\n")) + c.body);
        saveSendmail(path);
        queue(QStringLiteral("Receipt 95"));
        const int startsBefore = starts();
        const qsizetype sentBefore = inSentItems();
        int unconfirmed = 0;
        for (int run = 1; run <= kProgramTriesLimit + 1; ++run) {
            resetMailRunState();
            m_lines.clear();
            // Only the third try, taken as sent, and the run after it end without a failure.
            EXPECT_EQ(bool(m_session.DeliverNow()), c.readAll && run >= kProgramTriesLimit) << run;
            EXPECT_TRUE(m_session.DeliverNow()) << "tried once a run";
            unconfirmed += fnUnconfirmedMails();
            if (run == 1)
                EXPECT_EQ(linesWith(c.readAll
                                        ? QStringLiteral("ER:A MAIL STAYS IN THE OUTBOX OF SUBMISSIONS: THE SENDMAIL "
                                                         "PROGRAM '%1' WAS ENDED BY THE SIGNAL %2 AFTER IT HAD READ "
                                                         "THE WHOLE MAIL: WHETHER IT PASSED THE MAIL ON IS NOT KNOWN")
                                              .arg(path, QLatin1String(c.signal))
                                        : QStringLiteral("ER:A MAIL STAYS IN THE OUTBOX OF SUBMISSIONS: THE SENDMAIL "
                                                         "PROGRAM '%1' WAS ENDED BY THE SIGNAL %2 BEFORE IT HAD READ "
                                                         "THE WHOLE MAIL, SO IT DID NOT TAKE THE MAIL")
                                              .arg(path, QLatin1String(c.signal))),
                          1)
                    << m_lines.join(QLatin1Char('\n')).toStdString();
            if (!c.readAll || run > kProgramTriesLimit)
                continue;
            EXPECT_EQ(linesWith(QStringLiteral("(TRY %1 OF %2)").arg(run).arg(kProgramTriesLimit)),
                      run < kProgramTriesLimit ? 1 : 0);
            EXPECT_EQ(linesWith(QStringLiteral("A TIMEOUT OF ITS OWN")), 0) << "it did not outlast the Timeout";
        }
        if (c.readAll) {
            EXPECT_EQ(starts() - startsBefore, kProgramTriesLimit);
            EXPECT_EQ(unconfirmed, 1);
            EXPECT_EQ(queued(), 0);
            ASSERT_EQ(inSentItems(), sentBefore + 1);
            const QStringList sent = idsIn(kSentItemsName);
            const QByteArray copy =
                platform::readMimeHead(platform::Maildir(m_store.path()).messagePath(kSentItemsName, sent.last()));
            EXPECT_TRUE(copy.contains("X-Tavro-Program-Tries: 3")) << copy.toStdString();
        } else {
            EXPECT_EQ(starts() - startsBefore, kProgramTriesLimit + 1);
            EXPECT_EQ(unconfirmed, 0);
            EXPECT_EQ(queued(), 1);
            EXPECT_EQ(inSentItems(), sentBefore);
            const QByteArray head = platform::readMimeHead(
                platform::Maildir(m_store.path()).messagePath(kOutboxName, idsIn(kOutboxName).first()));
            EXPECT_FALSE(head.contains(platform::kMailProgramTriesHeader));
        }
    }
}

// A try the mail's header can't count (the disk full, the file gone or replaced meanwhile) is
// not left to go again uncounted at every check: the mail is taken as sent, unconfirmed, at once,
// and the line says why. The program had it once.
TEST_F(SendGuardTest, ATryThatCantBeCountedIsSettledAtOnce)
{
    saveSendmail(program("passes", keepsCopy() + "exec sleep 600\n"));
    queue(QStringLiteral("Receipt 97"));
    platform::armPassingFault(platform::PassingFault::MailRewrite, ENOSPC);
    resetMailRunState();
    EXPECT_TRUE(m_session.DeliverNow());
    platform::armPassingFault(platform::PassingFault::MailRewrite, 0);
    for (int run = 1; run <= kProgramTriesLimit; ++run) {
        resetMailRunState();
        EXPECT_TRUE(m_session.DeliverNow());
    }
    EXPECT_EQ(starts(), 1);
    EXPECT_EQ(queued(), 0);
    EXPECT_EQ(inSentItems(), 1);
    EXPECT_EQ(copiedSubjects(), QStringList{QStringLiteral("Receipt 97")});
    EXPECT_EQ(linesWith(QStringLiteral("ER:THE SENDMAIL PROGRAM MAY HAVE PASSED ON THE MAIL \"RECEIPT 97\" TO "
                                       "ANN@APPLICANT.EXAMPLE")),
              1)
        << m_lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(logged(QStringLiteral("THIS TRY CAN'T BE COUNTED IN THE MAIL (THE MESSAGE")));
}

}  // namespace
}  // namespace tavro
