// What a mail server's answers make of a mail: a refused copy address costs the applicant
// nothing and is named; a refused or put-off applicant's address leaves the mail not sent for its
// purpose; a recipient put off for now gets it at a later check, and nobody twice; a mail no
// recipient took is kept, never deleted unsent; a server that never answers the end of a mail,
// or does not answer in time, costs a run one wait, not one for each queued mail; a mail put off
// whole waits for a later check, its days put off counted from when it was first queued.
#include "mail/mailsend.h"
#include "mail/serverhold.h"
#include "mail/spooler.h"
#include "mailfixture.h"
#include "platform/clock.h"
#include "platform/faultpoints.h"
#include "support/smtpscript.h"

#include <QFile>

#include <atomic>
#include <sys/wait.h>
#include <unistd.h>

namespace tavro {

namespace {

using Reply = test::ScriptedSmtpServer::Reply;

class RefusalTest : public test::MailProfileTest {
protected:
    void TearDown() override
    {
        setFinalReplyWait(0);
        MailProfileTest::TearDown();
    }

    CdoSendArgs mail(const QString& subject, const QString& to, const QString& copy = {}) const
    {
        CdoSendArgs args;
        args.name = to;
        args.address = to;
        if (!copy.isEmpty()) {
            args.ccNames = {QStringLiteral("Office")};
            args.ccAddresses = {copy};
        }
        args.subject = subject;
        args.body = QStringLiteral("body");
        args.noSpoolerWait = true;
        return args;
    }
    // The mails of the subject the server took, and how many went to the address.
    static QList<test::ScriptedSmtpServer::Mail> mailsOf(const test::ScriptedSmtpServer& server, const QString& subject)
    {
        QList<test::ScriptedSmtpServer::Mail> found;
        for (const auto& m : server.mails())
            if (m.data.contains("Subject: " + subject.toUtf8() + "\r\n"))
                found << m;
        return found;
    }
    static qsizetype reached(const QList<test::ScriptedSmtpServer::Mail>& mails, const QString& address)
    {
        return std::count_if(mails.cbegin(), mails.cend(),
                             [&](const auto& m) { return m.recipients.contains(address); });
    }
    static QByteArray headOf(const QByteArray& mail) { return mail.left(mail.indexOf("\r\n\r\n")); }
    QByteArray stored(const QString& folder, qsizetype index) const
    {
        platform::Maildir store(m_store.path());
        QFile file(store.messagePath(folder, store.messageIds(folder).value(index)));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    qsizetype count(const QString& folder) const { return platform::Maildir(m_store.path()).messageIds(folder).size(); }
    // The profile sends through the server; the session is logged on to it.
    void logOnTo(const test::ScriptedSmtpServer& server)
    {
        ASSERT_TRUE(server.listening());
        saveProfile(server.url());
        ASSERT_TRUE(m_session.Logon(QStringLiteral("Submissions"), QString()));
    }

    MailSession m_session;
};

// The office's copy address is refused (550 5.1.1): the receipt goes to the applicant all the
// same, the refused address alone is an error line, and the copy in Sent Items says so.
TEST_F(RefusalTest, ARefusedCopyAddressCostsTheApplicantNothing)
{
    test::ScriptedSmtpServer server;
    logOnTo(server);
    CdoSendArgs receipt = mail(QStringLiteral("Receipt 1"), QStringLiteral("ann@applicant.example"),
                               QStringLiteral("refused.office@council.example"));
    const platform::SendOutcome sent = SendCdoMessageBySession(m_session, receipt);
    EXPECT_EQ(platform::fateOf(sent), SendFate::Sent) << sent.error().toStdString();

    ASSERT_EQ(server.mails().size(), 1);
    EXPECT_EQ(server.mails().first().recipients, QStringList{QStringLiteral("ann@applicant.example")});
    EXPECT_EQ(count(kOutboxName), 0);
    ASSERT_EQ(count(kSentItemsName), 1);
    const QByteArray copy = stored(kSentItemsName, 0);
    EXPECT_TRUE(copy.left(copy.indexOf("\r\n\r\n"))
                    .contains("X-Tavro-Refused: refused.office@council.example refused: 550 5.1.1 "))
        << copy.left(400).toStdString();
    EXPECT_TRUE(logged(QStringLiteral("ER:THE MAIL SERVER REFUSED THE ADDRESS REFUSED.OFFICE@COUNCIL.EXAMPLE FOR THE "
                                      "MAIL \"RECEIPT 1\" TO ANN@APPLICANT.EXAMPLE, REFUSED.OFFICE@COUNCIL.EXAMPLE")));
    EXPECT_FALSE(logged(QStringLiteral("THE ADDRESS ANN@APPLICANT.EXAMPLE")));
    EXPECT_FALSE(logged(QStringLiteral("REFUSED THE MAIL")));
}

// The applicant's address refused (550) or put off (450) while the office's copy was taken: the
// mail did not reach the one it is for, so its send is not "sent", whatever its copies did. A
// refused address ends a scheduled run with 5 (fnMailRefusals), a put-off one waits in the Outbox.
TEST_F(RefusalTest, AMailItsMainRecipientDidNotGetIsNotSentWhateverItsCopiesDid)
{
    test::ScriptedSmtpServer server;
    logOnTo(server);
    const struct {
        const char* subject;
        const char* to;
        SendFate fate;
        qsizetype queued;
        int refusals;
    } cases[] = {
        {"Receipt 11", "refused.ann@applicant.example", SendFate::NotSent, 0, 1},
        {"Receipt 12", "greylisted.ann@applicant.example", SendFate::Queued, 1, 0},
        {"Receipt 13", "ann@applicant.example", SendFate::Sent, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.subject);
        const int refusals = fnMailRefusals();
        const qsizetype queued = count(kOutboxName);
        CdoSendArgs args =
            mail(QLatin1String(c.subject), QLatin1String(c.to), QStringLiteral("notify@council.example"));
        const platform::SendOutcome sent = SendCdoMessageBySession(m_session, args);
        EXPECT_EQ(platform::fateOf(sent), c.fate) << sent.error().toStdString();
        const auto mails = mailsOf(server, QLatin1String(c.subject));
        ASSERT_EQ(mails.size(), 1);
        EXPECT_EQ(reached(mails, QStringLiteral("notify@council.example")), 1);
        EXPECT_EQ(count(kOutboxName) - queued, c.queued);
        EXPECT_EQ(fnMailRefusals() - refusals, c.refusals);
        if (c.fate != SendFate::Sent) {
            EXPECT_TRUE(sent.error().contains(QLatin1String(c.to))) << sent.error().toStdString();
        }
    }
}

// A recipient the server puts off for now (450, greylisted) gets the mail at a later check from a
// copy kept in the Outbox for it alone: this run does not try it again, the next one does, and once
// the server takes it nobody else is sent the mail again. The copy carries the server's notes; what
// goes out does not.
TEST_F(RefusalTest, ARecipientPutOffForNowGetsTheMailAtALaterCheckAndNobodyTwice)
{
    test::ScriptedSmtpServer server;
    logOnTo(server);
    const struct {
        const char* subject;
        const char* to;
        const char* copy;
        const char* putOff;
        SendFate fate;
    } cases[] = {
        {"Receipt 14", "greylisted.ann@applicant.example", "notify@council.example", "greylisted.ann@applicant.example",
         SendFate::Queued},
        {"Receipt 15", "bob@applicant.example", "greylisted.office@council.example",
         "greylisted.office@council.example", SendFate::Sent},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.subject);
        const QString subject = QLatin1String(c.subject);
        const QString putOff = QLatin1String(c.putOff);
        const QString other = QLatin1String(c.to) == putOff ? QLatin1String(c.copy) : QLatin1String(c.to);
        server.greylist(true);
        resetMailRunState();
        CdoSendArgs args = mail(subject, QLatin1String(c.to), QLatin1String(c.copy));
        EXPECT_EQ(platform::fateOf(SendCdoMessageBySession(m_session, args)), c.fate);
        ASSERT_EQ(mailsOf(server, subject).size(), 1);
        EXPECT_EQ(mailsOf(server, subject).first().recipients, QStringList{other});
        ASSERT_EQ(count(kOutboxName), 1);
        EXPECT_TRUE(headOf(stored(kOutboxName, 0)).contains("X-Tavro-Put-Off: <" + putOff.toUtf8() + "> 450 4.7.1"));
        EXPECT_TRUE(headOf(stored(kOutboxName, 0)).contains("X-Tavro-Put-Off-Since: "));
        EXPECT_TRUE(logged(QStringLiteral("The mail server put off the address ") + putOff));

        const int connections = server.connections();
        EXPECT_TRUE(m_session.DeliverNow());  // this run: it waits for a later check
        EXPECT_TRUE(subSpoolerWait(m_session));  // and the end of the check does not wait for it
        EXPECT_FALSE(logged(QStringLiteral("STILL HOLDS")));
        EXPECT_EQ(server.connections(), connections);
        resetMailRunState();  // the next run, still put off: it stays
        EXPECT_FALSE(m_session.DeliverNow());
        EXPECT_EQ(count(kOutboxName), 1);
        server.greylist(false);
        resetMailRunState();  // the run after it
        EXPECT_TRUE(m_session.DeliverNow());

        const auto mails = mailsOf(server, subject);
        ASSERT_EQ(mails.size(), 2);
        EXPECT_EQ(mails.last().recipients, QStringList{putOff});
        EXPECT_FALSE(headOf(mails.last().data).contains("X-Tavro-")) << mails.last().data.left(600).toStdString();
        EXPECT_EQ(reached(mails, other), 1);
        EXPECT_EQ(count(kOutboxName), 0);
        EXPECT_EQ(platform::Maildir(m_store.path()).claimedIds(kOutboxName), QStringList());
        EXPECT_TRUE(logged(QStringLiteral("\"%1\" queued in the Outbox of Submissions since").arg(subject)));
        EXPECT_TRUE(logged(QStringLiteral("went to %1 now").arg(putOff)));
    }
}

// A task's mail (withdrawn when it does not go, its task sends it again) whose applicant was put
// off: the copy kept for the applicant is the rest of a mail already sent, so a retry that finds it
// (as the task's keyed retry does) and is put off again leaves it queued instead of withdrawing it.
TEST_F(RefusalTest, AKeptCopyForAPutOffRecipientIsNeverWithdrawn)
{
    test::ScriptedSmtpServer server;
    logOnTo(server);
    const QString to = QStringLiteral("greylisted.ann@applicant.example");
    CdoSendArgs args = mail(QStringLiteral("Decision 19"), to, QStringLiteral("notify@council.example"));
    args.onNotSent = OnNotSent::Withdraw;
    EXPECT_EQ(platform::fateOf(SendCdoMessageBySession(m_session, args)), SendFate::Queued);
    const QStringList kept = platform::Maildir(m_store.path()).messageIds(kOutboxName);
    ASSERT_EQ(kept.size(), 1);

    resetMailRunState();  // the task's retry in the next run, still put off
    EXPECT_EQ(platform::fateOf(m_session.transmitQueued(kept.first(), OnNotSent::Withdraw)), SendFate::Queued);
    EXPECT_EQ(platform::Maildir(m_store.path()).messageIds(kOutboxName), kept);

    server.greylist(false);
    resetMailRunState();  // the run after it
    EXPECT_EQ(platform::fateOf(m_session.transmitQueued(kept.first(), OnNotSent::Withdraw)), SendFate::Sent);
    const auto mails = mailsOf(server, QStringLiteral("Decision 19"));
    EXPECT_EQ(reached(mails, to), 1);
    EXPECT_EQ(reached(mails, QStringLiteral("notify@council.example")), 1);
    EXPECT_EQ(count(kOutboxName), 0);
}

// A recipient still put off five days after the mail was first queued is taken as refused: the
// copy kept for it alone goes to Undeliverable, its line saying the limit refused it (the server
// only put it off); one put off at the mail's own send then is named refused at once. Either is an
// error line, and a refusal the run's status counts.
TEST_F(RefusalTest, ARecipientPutOffPastTheLimitIsTakenAsRefused)
{
    test::ScriptedSmtpServer server;
    logOnTo(server);
    CdoSendArgs args = mail(QStringLiteral("Receipt 16"), QStringLiteral("ann@applicant.example"),
                            QStringLiteral("greylisted.office@council.example"));
    EXPECT_EQ(platform::fateOf(SendCdoMessageBySession(m_session, args)), SendFate::Sent);
    ASSERT_EQ(count(kOutboxName), 1);

    test::FixedClock later(QDateTime::currentDateTime().addDays(kPutOffLimitDays).addSecs(60));
    resetMailRunState();
    EXPECT_FALSE(m_session.DeliverNow());
    EXPECT_EQ(count(kOutboxName), 0);
    ASSERT_EQ(count(kUndeliverableName), 1);
    EXPECT_TRUE(headOf(stored(kUndeliverableName, 0))
                    .contains("X-Tavro-Refused: the mail refused after 5 days put off: The mail server put off"));
    EXPECT_TRUE(logged(QStringLiteral("ER:THE MAIL \"RECEIPT 16\" TO GREYLISTED.OFFICE@COUNCIL.EXAMPLE WAS REFUSED BY "
                                      "THE LIMIT ON A MAIL PUT OFF (PUT OFF FOR MORE THAN 5 DAYS SINCE IT WAS FIRST "
                                      "QUEUED); IT IS KEPT IN THE FOLDER 'Undeliverable'")));
    EXPECT_FALSE(logged(QStringLiteral("REFUSED THE MAIL")));
    EXPECT_EQ(fnMailRefusals(), 1);

    // Sent when the clock says it was queued longer ago than the limit (a clock moved ahead).
    CdoSendArgs late = mail(QStringLiteral("Receipt 17"), QStringLiteral("ann@applicant.example"),
                            QStringLiteral("greylisted.office@council.example"));
    EXPECT_EQ(platform::fateOf(SendCdoMessageBySession(m_session, late)), SendFate::Sent);
    EXPECT_EQ(count(kOutboxName), 0);
    EXPECT_TRUE(logged(QStringLiteral("ER:THE MAIL SERVER PUT OFF THE ADDRESS GREYLISTED.OFFICE@COUNCIL.EXAMPLE FOR "
                                      "THE MAIL \"RECEIPT 17\"")));
    EXPECT_TRUE(
        headOf(stored(kSentItemsName, 1)).contains("X-Tavro-Refused: greylisted.office@council.example refused: 450"));
    EXPECT_EQ(fnMailRefusals(), 2);
    EXPECT_EQ(mailsOf(server, QStringLiteral("Receipt 17")).size(), 1);
}

// A run killed at any write, rename or removal of a mail whose copy address the server put off:
// after it, the later runs give the applicant the mail once and the copy address at most once (a
// run ended after the server's answer and before the copy was kept leaves an unconfirmed notice).
TEST_F(RefusalTest, AMailWithAPutOffRecipientKilledAtAnyStepGoesToNobodyTwice)
{
    test::ScriptedSmtpServer server;
    logOnTo(server);
    bool finished = false;
    bool metCopyKeptThenKilled = false;
    for (qint64 n = 1; !finished && n < 60; ++n) {
        SCOPED_TRACE(n);
        const QString subject = QStringLiteral("Walk %1").arg(n);
        const QString to = QStringLiteral("ann%1@applicant.example").arg(n);
        const QString copy = QStringLiteral("greylisted.office%1@council.example").arg(n);
        CdoSendArgs args = mail(subject, to, copy);
        server.greylist(true);
        const pid_t child = ::fork();
        if (child == 0) {
            MailSession session;
            if (!session.Logon(QStringLiteral("Submissions"), QString()))
                ::_exit(1);
            platform::armFaultAt(n);
            ::_exit(SendCdoMessageBySession(session, args) ? 0 : 2);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        finished = WEXITSTATUS(status) == 0;
        if (!finished) {
            ASSERT_EQ(WEXITSTATUS(status), platform::kFaultExitStatus);
        }

        server.greylist(false);
        for (int run = 0; run < 2; ++run) {
            resetMailRunState();
            ignoreOutcome(m_session.DeliverNow());
        }
        // Ended before the mail was stored, it never went (its caller makes it again); else the
        // applicant has it once, and the copy address once or, ended between the server's answer
        // and the copy kept for it, with a notice to check it.
        const auto mails = mailsOf(server, subject);
        EXPECT_LE(reached(mails, to), 1);
        EXPECT_LE(reached(mails, copy), 1);
        const bool noticed = logged(
            QStringLiteral("\"%1\" TO %2, %3 WAS BEING HANDED").arg(subject.toUpper(), to.toUpper(), copy.toUpper()));
        if (reached(mails, to) == 0) {
            EXPECT_EQ(mails.size(), 0);
        } else if (reached(mails, copy) == 0) {
            EXPECT_TRUE(noticed);
        }
        metCopyKeptThenKilled = metCopyKeptThenKilled || (noticed && reached(mails, copy) == 1);
        EXPECT_EQ(count(kOutboxName), 0);
    }
    EXPECT_TRUE(finished);
    EXPECT_TRUE(metCopyKeptThenKilled);  // a run ended after the copy was kept, before the mail was filed
}

// A mail kept in Undeliverable and moved back into the Outbox once mended goes without the
// server's notes on it (its refusals): they stay in the store's copies.
TEST_F(RefusalTest, AMendedMailMovedBackGoesWithoutTheServersNotes)
{
    test::ScriptedSmtpServer server;
    logOnTo(server);
    deliver(kOutboxName, "From: submissions@council.example\r\nTo: ann@applicant.example\r\n"
                         "X-Tavro-Refused: the mail refused: The mail server refused every recipient: "
                         "ann@aplicant.example (550 5.1.1 unknown user)\r\nSubject: Receipt 18\r\n"
                         "X-Tavro-Reference: S18\r\n\r\nbody\r\n");
    EXPECT_TRUE(m_session.DeliverNow());
    const auto mails = mailsOf(server, QStringLiteral("Receipt 18"));
    ASSERT_EQ(mails.size(), 1);
    EXPECT_EQ(mails.first().data, "From: submissions@council.example\r\nTo: ann@applicant.example\r\n"
                                  "Subject: Receipt 18\r\n\r\nbody\r\n");
    EXPECT_TRUE(headOf(stored(kSentItemsName, 0)).contains("X-Tavro-Refused: the mail refused: "));
}

// A mail no recipient took leaves the Outbox (it would be refused again) but is never deleted
// unsent: it is kept in Undeliverable with the server's answers. A task's mail, which its task
// sends again, is withdrawn instead, so it can never go twice.
TEST_F(RefusalTest, AMailNoRecipientTookIsKeptNeverDeleted)
{
    test::ScriptedSmtpServer server;
    logOnTo(server);
    const struct {
        const char* subject;
        OnNotSent onNotSent;
        qsizetype kept;
    } cases[] = {{"Receipt 2", OnNotSent::StayQueued, 1}, {"Decision 3", OnNotSent::Withdraw, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.subject);
        CdoSendArgs args = mail(QLatin1String(c.subject), QStringLiteral("refused.ann@applicant.example"),
                                QStringLiteral("refused.office@council.example"));
        args.onNotSent = c.onNotSent;
        const platform::SendOutcome sent = SendCdoMessageBySession(m_session, args);
        EXPECT_EQ(platform::fateOf(sent), SendFate::NotSent);
        EXPECT_EQ(count(kOutboxName), 0);
        EXPECT_EQ(platform::Maildir(m_store.path()).claimedIds(kOutboxName), QStringList());
        EXPECT_EQ(count(QStringLiteral("Undeliverable")), c.kept);
    }
    const QByteArray kept = stored(QStringLiteral("Undeliverable"), 0);
    EXPECT_TRUE(kept.contains("Subject: Receipt 2"));
    for (const char* address :
         {"refused.ann@applicant.example (550 5.1.1", "refused.office@council.example (550 5.1.1"})
        EXPECT_TRUE(kept.left(kept.indexOf("\r\n\r\n")).contains(address)) << address;
    EXPECT_TRUE(
        logged(QStringLiteral("ER:THE MAIL SERVER REFUSED THE MAIL \"RECEIPT 2\" TO REFUSED.ANN@APPLICANT.EXAMPLE, "
                              "REFUSED.OFFICE@COUNCIL.EXAMPLE; IT IS KEPT IN THE FOLDER 'Undeliverable'")));
    EXPECT_EQ(server.mails().size(), 0);
}

// A server that takes each mail's end and never answers it: the first mail is Unconfirmed after
// one wait, and this run sends that server nothing more; the next run tries it again.
TEST_F(RefusalTest, AServerThatNeverAnswersCostsARunOneWait)
{
    test::ScriptedSmtpServer server({test::ScriptedSmtpServer::Options{}.extensions, false, {}});
    m_profileTimeout = 1;
    logOnTo(server);
    setFinalReplyWait(1);
    QList<SendFate> fates;
    for (const char* subject : {"Receipt 4", "Receipt 5", "Receipt 6"}) {
        CdoSendArgs args = mail(QLatin1String(subject), QStringLiteral("ann@applicant.example"));
        fates << platform::fateOf(SendCdoMessageBySession(m_session, args));
    }
    EXPECT_EQ(fates, (QList<SendFate>{SendFate::Unconfirmed, SendFate::Queued, SendFate::Queued}));
    EXPECT_FALSE(m_session.DeliverNow());
    EXPECT_EQ(server.connections(), 1);
    EXPECT_EQ(server.mails().size(), 1);
    EXPECT_EQ(count(kOutboxName), 2);
    EXPECT_EQ(count(kSentItemsName), 1);
    EXPECT_EQ(fnUnconfirmedMails(), 1);
    EXPECT_TRUE(
        logged(QStringLiteral("ER:THE MAIL \"RECEIPT 4\" TO ANN@APPLICANT.EXAMPLE WAS HANDED TO THE MAIL SERVER "
                              "BUT ITS ANSWER NEVER CAME")));
    EXPECT_TRUE(logged(QStringLiteral("DID NOT ANSWER AN EARLIER MAIL OF THIS RUN")));

    resetMailRunState();  // the next run
    EXPECT_FALSE(m_session.DeliverNow());
    EXPECT_EQ(server.connections(), 2);
    EXPECT_EQ(count(kOutboxName), 1);
    EXPECT_EQ(fnUnconfirmedMails(), 1);
}

// A server that does not answer within the profile's Timeout (it never greets, or its greeting or
// its answer to MAIL FROM drips past the limit) costs the run that Timeout once, however many
// mails are due: the others stay queued, unclaimed, named in one line, and neither a receipt sent
// then nor the spooler wait tries it; a process that goes on tries it again once a mail put off
// would be (at a later check), and so does the next run.
TEST_F(RefusalTest, AServerThatDoesNotAnswerInTimeCostsARunOneTimeout)
{
    // 30 lines of 37 bytes, 50 ms a byte: far past the Timeout.
    const auto slow = [](const QByteArray& code) {
        QByteArray answer;
        for (int line = 0; line < 30; ++line)
            answer += code + "-an answer that takes its time\r\n";
        return answer + code + " ok\r\n";
    };
    const struct {
        const char* name;
        bool greet;
        QByteArray dripsAt;  // the command whose answer drips; empty: the greeting
    } cases[] = {
        {"never greets", false, {}},
        {"a greeting that drips", true, {}},
        {"an answer to MAIL FROM that drips", true, "MAIL"},
    };
    m_profileTimeout = 1;
    test::FixedClock clock(QDateTime::currentDateTimeUtc());
    QStringList due{QStringLiteral("Receipt 21"), QStringLiteral("Receipt 22"), QStringLiteral("Receipt 23")};
    for (const QString& subject : due)
        deliver(kOutboxName, "From: submissions@council.example\r\nTo: ann@applicant.example\r\nSubject: "
                                 + subject.toUtf8() + "\r\n\r\nbody\r\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScriptedSmtpServer::Options options;
        options.greet = c.greet;
        test::ScriptedSmtpServer server(options, [&](const QByteArray& line) -> std::optional<Reply> {
            if (!c.greet || (c.dripsAt.isEmpty() ? !line.isEmpty() : !line.startsWith(c.dripsAt)))
                return std::nullopt;
            return Reply{slow(c.dripsAt.isEmpty() ? "220" : "250"), 50};
        });
        logOnTo(server);
        resetMailRunState();  // a run of its own
        EXPECT_FALSE(m_session.DeliverNow());
        EXPECT_EQ(server.connections(), 1);
        EXPECT_TRUE(subSpoolerWait(m_session));  // nothing it may send now
        EXPECT_EQ(server.connections(), 1);
        EXPECT_EQ(count(kOutboxName), due.size());
        EXPECT_EQ(platform::Maildir(m_store.path()).claimedIds(kOutboxName), QStringList());
        const QString held =
            QStringLiteral("ER:%1 MAIL(S) STAY IN THE OUTBOX OF SUBMISSIONS: THE MAIL SERVER %2 DID NOT ANSWER IN TIME")
                .arg(due.size() - 1)  // the mail it was sending is named in its own line
                .arg(server.url().toUpper());
        const auto line =
            std::find_if(m_lines.cbegin(), m_lines.cend(), [&](const QString& l) { return l.startsWith(held); });
        ASSERT_NE(line, m_lines.cend());
        for (const QString& subject : due.mid(1))
            EXPECT_TRUE(line->contains(QStringLiteral("\"%1\" TO ANN@APPLICANT.EXAMPLE").arg(subject.toUpper())));
        EXPECT_FALSE(line->contains(QStringLiteral("\"RECEIPT 21\"")));
        // A receipt the run sends after that stays queued too, without connecting.
        due << QStringLiteral("Receipt 2%1").arg(due.size() + 1);
        CdoSendArgs late = mail(due.last(), QStringLiteral("ann@applicant.example"));
        EXPECT_EQ(platform::fateOf(SendCdoMessageBySession(m_session, late)), SendFate::Queued);
        EXPECT_EQ(server.connections(), 1);

        clock.advance(kSlowServerHoldSecs - 1);
        EXPECT_FALSE(m_session.DeliverNow());
        EXPECT_EQ(server.connections(), 1);
        clock.advance(1);  // a later check of the same process tries it again, once
        EXPECT_FALSE(m_session.DeliverNow());
        EXPECT_EQ(server.connections(), 2);
        resetMailRunState();  // and so does the next run
        EXPECT_FALSE(m_session.DeliverNow());
        EXPECT_EQ(server.connections(), 3);
    }
}

// A 4xx answer to MAIL FROM, DATA or the end of the data, or to every recipient, puts the whole
// mail off: it is kept and goes at a later check, not again in this run nor at each tick of the
// spooler wait. It carries when it was first queued among the server's notes, which never go out,
// and the line says it was put off, not refused.
TEST_F(RefusalTest, AMailPutOffWholeWaitsForALaterCheck)
{
    const struct {
        const char* subject;
        QByteArray command;
        QByteArray answer;
        const char* said;
        qsizetype dataSent;  // mails whose end the server had by the time it took it
    } cases[] = {
        {"Receipt 41", "MAIL", "451 4.3.0 Try again later", "PUT OFF THE MAIL FOR NOW (ITS ANSWER TO MAIL FROM): 451",
         1},
        {"Receipt 42", "DATA", "451 4.3.0 Try again later", "PUT OFF THE MAIL FOR NOW (ITS ANSWER TO DATA): 451", 1},
        {"Receipt 43", ".", "452 4.3.1 Insufficient system storage",
         "PUT OFF THE MAIL FOR NOW (ITS ANSWER TO THE END OF ITS DATA): 452", 2},
        {"Receipt 44", "RCPT", "450 4.7.1 Greylisted", "PUT OFF EVERY RECIPIENT FOR NOW: ANN@APPLICANT.EXAMPLE (450",
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.subject);
        std::atomic<bool> puttingOff{true};
        test::ScriptedSmtpServer server({}, [&](const QByteArray& line) -> std::optional<Reply> {
            if (!puttingOff || !line.startsWith(c.command))
                return std::nullopt;
            return Reply{c.answer + "\r\n"};
        });
        logOnTo(server);
        resetMailRunState();
        CdoSendArgs args = mail(QLatin1String(c.subject), QStringLiteral("ann@applicant.example"));
        const platform::SendOutcome sent = SendCdoMessageBySession(m_session, args);
        EXPECT_EQ(platform::fateOf(sent), SendFate::Queued) << sent.error().toStdString();
        EXPECT_TRUE(logged(QLatin1String(c.said)));
        EXPECT_FALSE(logged(QStringLiteral("REFUSED EVERY RECIPIENT")));
        ASSERT_EQ(count(kOutboxName), 1);
        EXPECT_TRUE(headOf(stored(kOutboxName, 0)).contains("X-Tavro-Put-Off-Since: "));

        EXPECT_TRUE(m_session.DeliverNow());  // not again this run
        EXPECT_TRUE(subSpoolerWait(m_session));  // nor by the wait at the end of the check
        EXPECT_EQ(server.connections(), 1);

        puttingOff = false;
        resetMailRunState();  // a later check
        EXPECT_TRUE(m_session.DeliverNow());
        const auto mails = mailsOf(server, QLatin1String(c.subject));
        ASSERT_EQ(mails.size(), c.dataSent);
        EXPECT_FALSE(headOf(mails.last().data).contains("X-Tavro-")) << mails.last().data.left(600).toStdString();
        EXPECT_EQ(count(kOutboxName), 0);
    }
    EXPECT_EQ(count(kSentItemsName), 4);
    EXPECT_EQ(fnMailRefusals(), 0);
}

// A run killed at any write, rename or removal of a mail the server put off whole at the end of
// its data (the mail then marked as being handed over, and noted anew): the later runs send it
// once at most, and a run ended after the mark and before the mail was put back leaves a notice
// to check it arrived instead of sending it again.
TEST_F(RefusalTest, AMailPutOffWholeKilledAtAnyStepGoesOnceAtMost)
{
    std::atomic<bool> puttingOff{true};
    test::ScriptedSmtpServer server({}, [&](const QByteArray& line) -> std::optional<Reply> {
        if (!puttingOff || line != ".")
            return std::nullopt;
        return Reply{"451 4.3.0 Try again later\r\n"};
    });
    logOnTo(server);
    bool finished = false;
    for (qint64 n = 1; !finished && n < 60; ++n) {
        SCOPED_TRACE(n);
        const QString subject = QStringLiteral("Walk put off %1").arg(n);
        CdoSendArgs args = mail(subject, QStringLiteral("ann@applicant.example"));
        puttingOff = true;
        const pid_t child = ::fork();
        if (child == 0) {
            MailSession session;
            if (!session.Logon(QStringLiteral("Submissions"), QString()))
                ::_exit(1);
            platform::armFaultAt(n);
            ::_exit(platform::fateOf(SendCdoMessageBySession(session, args)) == SendFate::Queued ? 0 : 2);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        finished = WEXITSTATUS(status) == 0;
        if (!finished) {
            ASSERT_EQ(WEXITSTATUS(status), platform::kFaultExitStatus);
        }

        const qsizetype putOff = mailsOf(server, subject).size();  // the ends the server answered 451
        EXPECT_LE(putOff, 1);
        puttingOff = false;
        for (int run = 0; run < 2; ++run) {
            resetMailRunState();
            ignoreOutcome(m_session.DeliverNow());
        }
        const qsizetype taken = mailsOf(server, subject).size() - putOff;
        EXPECT_LE(taken, 1);
        if (finished) {
            EXPECT_EQ(taken, 1);  // not killed: it goes at the later check
        }
        if (putOff == 1 && taken == 0) {
            EXPECT_TRUE(
                logged(QStringLiteral("\"%1\" TO ANN@APPLICANT.EXAMPLE WAS BEING HANDED").arg(subject.toUpper())));
        }
        EXPECT_EQ(count(kOutboxName), 0);
        EXPECT_EQ(platform::Maildir(m_store.path()).claimedIds(kOutboxName), QStringList());
    }
    EXPECT_TRUE(finished);
}

// The days a mail may be put off count from when it was first queued, as its own header keeps it
// (not its file's time, which any account that writes the store can change); a mail an older
// program put off is read by its file's time once, and that time is noted in it. At the limit the
// line names only the recipients it was kept for, not those that took it days before.
TEST_F(RefusalTest, AMailPutOffCountsItsDaysFromWhenItWasFirstQueued)
{
    test::ScriptedSmtpServer server;
    logOnTo(server);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const struct {
        const char* subject;
        QDateTime since;  // its X-Tavro-Put-Off-Since; invalid: none (an older program's copy)
        QDateTime fileTime;
        bool refused;
    } cases[] = {
        {"Receipt 31", now.addDays(-6), now, true},
        {"Receipt 32", now.addDays(-1), now.addDays(-6), false},
        {"Receipt 33", {}, now.addDays(-6), true},
        {"Receipt 34", {}, now.addDays(-1), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.subject);
        QByteArray head = "From: submissions@council.example\r\nTo: ann@applicant.example\r\n"
                          "Cc: greylisted.office@council.example\r\nSubject: "
                          + QByteArray(c.subject)
                          + "\r\nX-Tavro-Put-Off: <greylisted.office@council.example> 450 4.7.1 greylisted\r\n";
        if (c.since.isValid())
            head += "X-Tavro-Put-Off-Since: " + c.since.toString(Qt::ISODate).toLatin1() + "\r\n";
        const QString id = deliver(kOutboxName, head + "\r\nbody\r\n", c.fileTime);
        resetMailRunState();
        EXPECT_FALSE(m_session.DeliverNow());
        EXPECT_EQ(count(kOutboxName), c.refused ? 0 : 1);
        EXPECT_EQ(logged(QStringLiteral("ER:THE MAIL \"%1\" TO GREYLISTED.OFFICE@COUNCIL.EXAMPLE WAS REFUSED BY THE "
                                        "LIMIT ON A MAIL PUT OFF (PUT OFF FOR MORE THAN 5 DAYS SINCE IT WAS FIRST "
                                        "QUEUED); IT IS KEPT IN THE FOLDER 'Undeliverable'")
                             .arg(QString::fromLatin1(c.subject).toUpper())),
                  c.refused);
        if (c.refused)
            continue;
        const QDateTime since = c.since.isValid() ? c.since : c.fileTime;
        EXPECT_EQ(platform::headerFieldValues(headOf(stored(kOutboxName, 0)), "X-Tavro-Put-Off-Since"),
                  QList<QByteArray>{since.toString(Qt::ISODate).toLatin1()});
        EXPECT_TRUE(platform::Maildir(m_store.path()).remove(kOutboxName, id));
    }
    EXPECT_EQ(reached(server.mails(), QStringLiteral("ann@applicant.example")), 0);
    EXPECT_FALSE(logged(QStringLiteral("TO ANN@APPLICANT.EXAMPLE, GREYLISTED")));
}

// A mail put off whole notes when it was first queued in its own header as it is put back: a touch
// of its file since (any account that writes the store can make one) does not start its days
// again, and once they are past a later check takes it as refused.
TEST_F(RefusalTest, AMailPutOffWholeKeepsWhenItWasFirstQueuedThroughATouchOfItsFile)
{
    test::ScriptedSmtpServer server({}, [](const QByteArray& line) -> std::optional<Reply> {
        if (!line.startsWith("MAIL"))
            return std::nullopt;
        return Reply{"451 4.3.0 Try again later\r\n"};
    });
    logOnTo(server);
    test::FixedClock clock(QDateTime::currentDateTimeUtc());
    const QDateTime queued = platform::Clock::now().addDays(1 - kPutOffLimitDays);
    deliver(kOutboxName,
            "From: submissions@council.example\r\nTo: ann@applicant.example\r\nSubject: Receipt 51\r\n\r\nbody\r\n",
            queued);
    ignoreOutcome(m_session.DeliverNow());
    ASSERT_EQ(count(kOutboxName), 1);
    EXPECT_TRUE(logged(QStringLiteral("PUT OFF THE MAIL FOR NOW (ITS ANSWER TO MAIL FROM): 451")));

    platform::Maildir store(m_store.path());
    QFile file(store.messagePath(kOutboxName, store.messageIds(kOutboxName).value(0)));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    ASSERT_TRUE(file.setFileTime(platform::Clock::now(), QFileDevice::FileModificationTime));  // a touch
    file.close();

    clock.advance(2 * 24 * 3600);  // a later check, past the limit from when it was first queued
    resetMailRunState();
    EXPECT_FALSE(m_session.DeliverNow());
    EXPECT_EQ(count(kOutboxName), 0);
    ASSERT_EQ(count(kUndeliverableName), 1);
    EXPECT_TRUE(logged(QStringLiteral("ER:THE MAIL \"RECEIPT 51\" TO ANN@APPLICANT.EXAMPLE WAS REFUSED BY THE LIMIT ON "
                                      "A MAIL PUT OFF (PUT OFF FOR MORE THAN 5 DAYS SINCE IT WAS FIRST QUEUED)")));
    EXPECT_FALSE(logged(QStringLiteral("THE MAIL SERVER REFUSED THE MAIL")));
    EXPECT_EQ(server.connections(), 2);
}

}  // namespace
}  // namespace tavro
