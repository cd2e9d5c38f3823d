// Each mail goes once: the one outcome of a send, a server that refuses a recipient or is down,
// two senders on one store at once, and a sender killed at any step of a keyed mail.
#include "mail/mailsend.h"
#include "mailfixture.h"
#include "platform/claimant.h"
#include "platform/clock.h"
#include "platform/durablefile.h"
#include "platform/faultpoints.h"
#include "platform/mimebuild.h"

#include <QDir>
#include <QProcess>
#include <QSysInfo>
#include <QThread>
#include <QUuid>

#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <functional>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tavro {

namespace {

bool accepting(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

// An SMTP server of the test's own that refuses every recipient whose address holds "refused"
// (550) and delivers the rest into its sink; it can be stopped and started again on its port.
class RefusingServer {
public:
    explicit RefusingServer(const test::TempDir& dir) : m_dir(dir), m_port(test::freePort())
    {
        m_dir.write(QStringLiteral("refusing.py"),
                    "from aiosmtpd.handlers import Mailbox\n"
                    "class Refusing(Mailbox):\n"
                    "    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):\n"
                    "        if 'refused' in address:\n"
                    "            return '550 5.1.1 No such user here'\n"
                    "        envelope.rcpt_tos.append(address)\n"
                    "        return '250 OK'\n"
                    "class Late(Refusing):\n"
                    "    async def handle_DATA(self, server, session, envelope):\n"
                    "        import asyncio, os\n"
                    "        answer = await super().handle_DATA(server, session, envelope)\n"
                    "        await asyncio.sleep(float(os.environ['TAVRO_ANSWER_AFTER']))\n"
                    "        return answer\n"
                    "class Checking(Refusing):\n"
                    "    async def handle_DATA(self, server, session, envelope):\n"
                    "        import os\n"
                    "        cur = os.environ['TAVRO_CHECK_CLAIMS']\n"
                    "        if not any(':handing,' in name for name in os.listdir(cur)):\n"
                    "            return '554 5.6.0 the claim was not marked as handed over'\n"
                    "        return await super().handle_DATA(server, session, envelope)\n");
        for (const char* sub : {"sink/tmp", "sink/new", "sink/cur"})
            m_dir.write(QString::fromLatin1(sub) + QStringLiteral("/.keep"), {});
    }
    ~RefusingServer() { stop(); }

    // A server that, once it has a whole mail (the end-of-data line came), also refuses it unless
    // a claim in the folder is marked as being handed over.
    void checkClaimsIn(const QString& folder) { m_checkClaims = folder; }
    // A server that keeps each mail at once but answers its end-of-data line only after the time.
    void answerAfter(int seconds) { m_answerAfter = seconds; }

    bool start()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PYTHONPATH"), m_dir.path());
        QString handler = QStringLiteral("refusing.Refusing");
        if (!m_checkClaims.isEmpty()) {
            env.insert(QStringLiteral("TAVRO_CHECK_CLAIMS"), m_checkClaims);
            handler = QStringLiteral("refusing.Checking");
        } else if (m_answerAfter > 0) {
            env.insert(QStringLiteral("TAVRO_ANSWER_AFTER"), QString::number(m_answerAfter));
            handler = QStringLiteral("refusing.Late");
        }
        m_process.setProcessEnvironment(env);
        m_process.start(QStringLiteral("/usr/bin/python3"),
                        {QStringLiteral("-m"), QStringLiteral("aiosmtpd"), QStringLiteral("-n"), QStringLiteral("-l"),
                         QStringLiteral("127.0.0.1:%1").arg(m_port), QStringLiteral("-c"), handler,
                         m_dir.file(QStringLiteral("sink"))});
        if (!m_process.waitForStarted())
            return false;
        for (int i = 0; i < 500 && !accepting(m_port); ++i)
            QThread::msleep(20);
        return accepting(m_port);
    }
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
        m_process.waitForFinished(10000);
    }
    QString url() const { return QStringLiteral("smtp://127.0.0.1:%1").arg(m_port); }
    QString sink() const { return m_dir.file(QStringLiteral("sink")); }

private:
    const test::TempDir& m_dir;
    QString m_checkClaims;
    int m_answerAfter = 0;
    int m_port;
    QProcess m_process;
};

// Runs the work in a child process and answers its exit status (-1: ended otherwise).
int inChild(const std::function<int()>& work)
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(work());
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

class SendOnceTest : public test::SmtpProfileTest {
protected:
    void SetUp() override
    {
        SmtpProfileTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        m_tag = QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
        ASSERT_TRUE(platform::SettingsFile::setValue(QStringLiteral("Software/Tavro/Mail/SpoolerWaitSeconds"), 0));
        // The run's one server serves every test at once: on a loaded machine its answers can
        // take many seconds, and a mail that was not answered in time would stay queued.
        m_profileTimeout = 120;
        saveProfile(m_server.url());
    }
    void TearDown() override
    {
        setFinalReplyWait(0);
        SmtpProfileTest::TearDown();
    }

    CdoSendArgs mail(const QString& name, const QString& to = {}) const
    {
        CdoSendArgs args;
        args.name = name;
        args.address = to.isEmpty() ? name + QStringLiteral(".") + m_tag + QStringLiteral("@applicant.example") : to;
        args.subject = subject(name);
        args.body = QStringLiteral("body");
        args.noSpoolerWait = true;
        return args;
    }
    QString subject(const QString& name) const { return name + QLatin1Char(' ') + m_tag; }
    // How many mails of the subject reached the servers.
    qsizetype reached(const QString& name, const QStringList& sinks) const
    {
        qsizetype n = 0;
        for (const QString& sink : sinks)
            n += test::sinkMailsWithSubject(subject(name), sink).size();
        return n;
    }
    platform::Maildir store() const { return platform::Maildir(m_store.path()); }
    // How many mails of the subject reached the server, once one has: a server that was handed a
    // mail by a sender that was killed before the answer delivers it in its own time.
    qsizetype reachedOnceThere(const QString& name, const QString& sink) const
    {
        for (int i = 0; i < 1200 && reached(name, {sink}) == 0; ++i)
            QThread::msleep(50);
        return reached(name, {sink});
    }

    QString m_tag;
};

// A server that refuses a recipient, then is down, then comes back: the refused mail fails alone
// and is never charged to the mails behind it; a mail the caller withdrew goes only with the
// caller's retry, a queued one with the next Send/Receive: in the end each mail once.
TEST_F(SendOnceTest, ARefusingThenDownThenBackServerGetsEachMailOnce)
{
    test::TempDir dir;
    RefusingServer server(dir);
    ASSERT_TRUE(server.start());
    saveProfile(server.url());
    mailClientSettings().gblnRunDelivery = true;
    MailSession session;
    ASSERT_TRUE(session.Logon(QStringLiteral("Submissions"), QString()));

    // The refused mail waits in the Outbox (queued while the server was down) ahead of a new one.
    saveProfile(QStringLiteral("smtp://127.0.0.1:1"));
    ASSERT_TRUE(session.Logon(QStringLiteral("Submissions"), QString()));
    CdoSendArgs refused = mail(QStringLiteral("refused"));
    EXPECT_EQ(platform::fateOf(SendCdoMessageBySession(session, refused)), platform::SendFate::Queued);
    resetMailRunState();  // a later run: a mail that failed is not tried again in its own run
    saveProfile(server.url());
    ASSERT_TRUE(session.Logon(QStringLiteral("Submissions"), QString()));

    // Sent, then the Send/Receive that follows a send (not run while the tests capture the lines).
    CdoSendArgs first = mail(QStringLiteral("first"));
    statusLog().gblnTestingMode = false;
    const platform::SendOutcome firstSent = SendCdoMessageBySession(session, first);
    statusLog().gblnTestingMode = true;
    EXPECT_TRUE(firstSent.ok()) << firstSent.error().toStdString();  // the refusal behind it is not its own
    EXPECT_EQ(store().messageIds(kOutboxName), QStringList());  // refused: out of the queue for good

    // Refused as it is sent: that mail alone fails, and it is not queued.
    CdoSendArgs again =
        mail(QStringLiteral("refused2"), QStringLiteral("refused.") + m_tag + QStringLiteral("@applicant.example"));
    const platform::SendOutcome refusedNow = SendCdoMessageBySession(session, again);
    EXPECT_FALSE(refusedNow.ok());
    EXPECT_EQ(refusedNow.kind(), Fault::Mail);  // a failure of the mail like any other to the caller
    EXPECT_NE(platform::fateOf(refusedNow), platform::SendFate::Queued);

    // Down: a withdrawn mail leaves the Outbox, a queued one stays.
    server.stop();
    CdoSendArgs withdrawn = mail(QStringLiteral("withdrawn"));
    withdrawn.onNotSent = OnNotSent::Withdraw;
    const platform::SendOutcome w = SendCdoMessageBySession(session, withdrawn);
    EXPECT_FALSE(w.ok());
    EXPECT_NE(platform::fateOf(w), platform::SendFate::Queued);
    CdoSendArgs queued = mail(QStringLiteral("queued"));
    const platform::SendOutcome q = SendCdoMessageBySession(session, queued);
    EXPECT_FALSE(q.ok());
    EXPECT_EQ(platform::fateOf(q), platform::SendFate::Queued);
    EXPECT_EQ(store().messageIds(kOutboxName).size(), 1);

    // Back, in a later run: the withdrawn mail's caller sends it again; the queued one goes with
    // that send.
    resetMailRunState();
    ASSERT_TRUE(server.start());
    statusLog().gblnTestingMode = false;
    const platform::SendOutcome retried = SendCdoMessageBySession(session, withdrawn);
    statusLog().gblnTestingMode = true;
    EXPECT_TRUE(retried.ok()) << retried.error().toStdString();
    EXPECT_EQ(store().messageIds(kOutboxName), QStringList());
    EXPECT_EQ(store().claimedIds(kOutboxName), QStringList());

    const QStringList sinks{server.sink()};
    for (const char* name : {"first", "withdrawn", "queued"})
        EXPECT_EQ(reached(QLatin1String(name), sinks), 1) << name;
    EXPECT_EQ(reached(QStringLiteral("refused"), sinks), 0);
    EXPECT_EQ(reached(QStringLiteral("refused2"), sinks), 0);
}

// Two senders on one store deliver its Outbox at once: every mail reaches the server once.
TEST_F(SendOnceTest, TwoSendersAtOnceSendEachQueuedMailOnce)
{
    constexpr int kMails = 20;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        for (int i = 0; i < kMails; ++i) {
            platform::MimeDraft d;
            d.from = {QStringLiteral("Office"), QStringLiteral("submissions@council.example")};
            d.to = {{QStringLiteral("Ann"), QStringLiteral("ann.%1@applicant.example").arg(m_tag)}};
            d.subject = subject(QStringLiteral("r%1m%2").arg(round).arg(i));
            const Outcome<QByteArray> raw = platform::buildMimeMessage(d);
            ASSERT_TRUE(raw);
            deliver(kOutboxName, *raw);
        }
        pid_t children[2];
        for (pid_t& child : children) {
            child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                MailSession session;
                const bool ok = session.Logon(QStringLiteral("Submissions"), QString()).ok();
                if (ok)
                    ignoreOutcome(session.DeliverNow());
                ::_exit(ok ? 0 : 1);
            }
        }
        for (pid_t child : children) {
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        EXPECT_EQ(store().messageIds(kOutboxName), QStringList());
        EXPECT_EQ(store().messageIds(kSentItemsName).size(), (round + 1) * kMails);
        for (int i = 0; i < kMails; ++i)
            EXPECT_EQ(reached(QStringLiteral("r%1m%2").arg(round).arg(i), {m_server.sink}), 1) << i;
    }
}

// A sender claims a queued mail before it sends it: a second sender leaves another computer's
// claim alone while it is young, and takes over a claim that sender left behind (a killed run)
// after the limit.
TEST_F(SendOnceTest, AClaimHoldsUntilItsLimitThenIsTakenOver)
{
    // A claim ages by its file's time: the clock starts at the real time.
    test::FixedClock clock(QDateTime::currentDateTime());
    saveProfile(QStringLiteral("smtp://127.0.0.1:1"));
    MailSession session;
    ASSERT_TRUE(session.Logon(QStringLiteral("Submissions"), QString()));
    CdoSendArgs args = mail(QStringLiteral("claimed"));
    ASSERT_EQ(platform::fateOf(SendCdoMessageBySession(session, args)), platform::SendFate::Queued);
    const QString id = session.messageIds(kOutboxName).value(0);
    // A sender of another computer, then killed.
    const Outcome<QString> claimed = store().claim(kOutboxName, id, kMailClaimLimitSecs);
    ASSERT_TRUE(claimed);
    ASSERT_TRUE(QFile::rename(*claimed, QString(*claimed).replace(platform::machineId(),
                                                                  QStringLiteral("0123456789abcdef0123456789abcdef"))));
    EXPECT_EQ(store().claimedIds(kOutboxName), QStringList{id});

    saveProfile(m_server.url());
    ASSERT_TRUE(session.Logon(QStringLiteral("Submissions"), QString()));
    clock.advance(kMailClaimLimitSecs - 1);
    EXPECT_TRUE(session.DeliverNow());  // held by another: not this run's failure, and not sent
    EXPECT_EQ(reached(QStringLiteral("claimed"), {m_server.sink}), 0);
    EXPECT_EQ(session.outboxCount(), 1);
    clock.advance(60);  // the claim was renamed after the clock was set
    EXPECT_TRUE(session.DeliverNow());
    EXPECT_EQ(reached(QStringLiteral("claimed"), {m_server.sink}), 1);
    EXPECT_EQ(session.outboxCount(), 0);
    EXPECT_EQ(store().claimedIds(kOutboxName), QStringList());
}

// A keyed mail killed at each of its steps in turn: the next send of the key finds what the
// killed one left (its mark, the mail queued, claimed or in Sent Items) and the mail reaches the
// server once, at once (a claim of a sender that ended holds no longer). Killed after the server
// took it, the claim says the mail was being handed over: it is not sent again, and the log says
// so.
TEST_F(SendOnceTest, AKeyedMailKilledAtAnyStepGoesOnce)
{
    test::FixedClock clock(QDateTime(QDate(2026, 3, 2), QTime(9, 0)));
    bool finished = false;
    bool metHanding = false;
    for (qint64 n = 1; !finished && n < 40; ++n) {
        SCOPED_TRACE(n);
        const QString name = QStringLiteral("keyed%1").arg(n);
        CdoSendArgs args = mail(name);
        args.onceKey = QStringLiteral("T%1-%2").arg(n).arg(m_tag);
        args.onNotSent = OnNotSent::Withdraw;
        const auto send = [&](qint64 faultAt) {
            MailSession session;
            if (!session.Logon(QStringLiteral("Submissions"), QString()))
                return 1;
            platform::armFaultAt(faultAt);
            const platform::SendOutcome sent = SendCdoMessageBySession(session, args);
            if (!sent.ok())
                std::fprintf(stderr, "not sent: %s\n", qPrintable(sent.error()));
            return sent.ok() ? 0 : 2;
        };
        const int killed = inChild([&] { return send(n); });
        finished = killed == 0;
        if (!finished) {
            ASSERT_EQ(killed, platform::kFaultExitStatus);
        }
        bool leftHanding = false;
        const QString cur = store().folderPath(kOutboxName) + QStringLiteral("/cur");
        for (const QString& file : QDir(cur).entryList(QDir::Files))
            leftHanding = leftHanding || platform::Maildir::beingHanded(cur + QLatin1Char('/') + file);
        metHanding = metHanding || leftHanding;

        clock.advance(1);
        EXPECT_EQ(inChild([&] { return send(0); }), 0);
        EXPECT_EQ(reached(name, {m_server.sink}), 1);
        EXPECT_EQ(store().messageIds(kOutboxName), QStringList());
    }
    EXPECT_TRUE(finished);  // the walk reached a run that was not killed
    EXPECT_TRUE(metHanding);  // and one killed after the server took the mail
}

// A claim holds while its sender runs, however far the clock moves: a sender of this computer
// that has ended frees it at once; a claim of another computer, or one whose claimant can't be
// read, holds until its limit.
TEST_F(SendOnceTest, AClaimOfASenderThatEndedIsTakenOverAtOnce)
{
    test::FixedClock clock(QDateTime(QDate(2026, 3, 2), QTime(9, 0)));
    const auto queue = [&](const QString& name) {
        CdoSendArgs args = mail(name);
        saveProfile(QStringLiteral("smtp://127.0.0.1:1"));
        MailSession session;
        EXPECT_TRUE(session.Logon(QStringLiteral("Submissions"), QString()));
        EXPECT_TRUE(platform::fateOf(SendCdoMessageBySession(session, args)) == SendFate::Queued);
        saveProfile(m_server.url());
        return store().messageIds(kOutboxName).value(0);
    };
    const auto deliverNow = [] {
        MailSession session;
        return session.Logon(QStringLiteral("Submissions"), QString()) && session.DeliverNow() ? 0 : 1;
    };

    // A live claimant in another process, then killed.
    const QString id = queue(QStringLiteral("alive"));
    int claimedPipe[2];
    int holdPipe[2];
    ASSERT_EQ(::pipe(claimedPipe), 0);
    ASSERT_EQ(::pipe(holdPipe), 0);
    const pid_t claimant = ::fork();
    ASSERT_GE(claimant, 0);
    if (claimant == 0) {
        const bool claimed = store().claim(kOutboxName, id, kMailClaimLimitSecs).ok();
        const char done = claimed ? 'y' : 'n';
        (void)!::write(claimedPipe[1], &done, 1);
        char wait = 0;
        (void)!::read(holdPipe[0], &wait, 1);  // held until the test kills it
        ::_exit(0);
    }
    char answer = 0;
    ASSERT_EQ(::read(claimedPipe[0], &answer, 1), 1);
    ASSERT_EQ(answer, 'y');
    EXPECT_EQ(deliverNow(), 0);  // held by another: not this run's failure, and not sent
    EXPECT_EQ(reached(QStringLiteral("alive"), {m_server.sink}), 0);
    EXPECT_EQ(store().claimedIds(kOutboxName), QStringList{id});
    // Whatever the clock says: a claimant this computer sees alive keeps its claim.
    clock.advance(2 * kMailClaimLimitSecs);
    EXPECT_EQ(deliverNow(), 0);
    EXPECT_EQ(reached(QStringLiteral("alive"), {m_server.sink}), 0);
    EXPECT_EQ(store().claimedIds(kOutboxName), QStringList{id});
    ::kill(claimant, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(claimant, &status, 0), claimant);
    for (int fd : {claimedPipe[0], claimedPipe[1], holdPipe[0], holdPipe[1]})
        ::close(fd);
    EXPECT_EQ(deliverNow(), 0);  // the clock has not moved
    EXPECT_EQ(reached(QStringLiteral("alive"), {m_server.sink}), 1);
    EXPECT_EQ(store().messageIds(kOutboxName), QStringList());

    // Claimants that can't be judged: their claims hold until their files have stood the limit.
    const struct {
        const char* name;
        QString claimant;
    } held[] = {
        {"older form", QStringLiteral("1772442000.M1P%1Q0.%2").arg(::getpid()).arg(QSysInfo::machineHostName())},
        {"another computer", QStringLiteral("P999999S1.another-computer")},
        // A process of this id and start time runs here, but the claim is another computer's.
        {"same process id on another computer",
         platform::claimantName().replace(platform::machineId(), QStringLiteral("0123456789abcdef0123456789abcdef"))},
        {"unreadable", QStringLiteral("P12x")},
    };
    for (const auto& c : held) {
        SCOPED_TRACE(c.name);
        platform::Clock::setFixed(QDateTime::currentDateTime());  // a claim ages by its file's time
        const QString name =
            QStringLiteral("held-") + QString::fromLatin1(c.name).replace(QLatin1Char(' '), QLatin1Char('-'));
        const QString queued = queue(name);
        // Written by a clock two hours behind this one: the claim is young all the same.
        const qint64 claimedAt = platform::Clock::now().addSecs(-2 * kMailClaimLimitSecs).toMSecsSinceEpoch();
        const QString claimedName = store().folderPath(kOutboxName) + QStringLiteral("/cur/") + queued
                                    + QStringLiteral(":sending,%1,").arg(claimedAt) + c.claimant;
        ASSERT_TRUE(QFile::rename(store().messagePath(kOutboxName, queued), claimedName));
        EXPECT_EQ(deliverNow(), 0);
        EXPECT_EQ(reached(name, {m_server.sink}), 0);
        clock.advance(kMailClaimLimitSecs + 60);  // the claim was renamed after the clock was set
        EXPECT_EQ(deliverNow(), 0);
        EXPECT_EQ(reached(name, {m_server.sink}), 1);
        EXPECT_EQ(store().messageIds(kOutboxName), QStringList());
    }
}

// The claim is marked as being handed over before the server is told the mail is complete: a
// server that refuses an unmarked mail at its end-of-data line takes every mail.
TEST_F(SendOnceTest, TheClaimIsMarkedHandedOverBeforeTheServerHasTheWholeMail)
{
    test::TempDir dir;
    RefusingServer server(dir);
    ASSERT_TRUE(store().open());
    ASSERT_TRUE(store().ensureFolder(kOutboxName));
    server.checkClaimsIn(store().folderPath(kOutboxName) + QStringLiteral("/cur"));
    ASSERT_TRUE(server.start());
    saveProfile(server.url());
    MailSession session;
    ASSERT_TRUE(session.Logon(QStringLiteral("Submissions"), QString()));
    for (const char* name : {"marked1", "marked2"}) {
        CdoSendArgs args = mail(QLatin1String(name));
        const platform::SendOutcome sent = SendCdoMessageBySession(session, args);
        EXPECT_TRUE(sent) << sent.error().toStdString();
        EXPECT_EQ(reached(QLatin1String(name), {server.sink()}), 1);
    }
    EXPECT_EQ(store().messageIds(kOutboxName), QStringList());
    EXPECT_EQ(store().messageIds(kSentItemsName).size(), 2);
}

// A sender that ended while it handed a mail to the server: the mail may be there, so it is never
// sent again. The next Send/Receive, or the next send of its key, moves it to Sent Items, counts
// it as sent and logs that the operator should check it arrived.
TEST_F(SendOnceTest, AMailBeingHandedOverWhenItsSenderEndedIsNotSentAgain)
{
    test::FixedClock clock(QDateTime(QDate(2026, 3, 2), QTime(9, 0)));
    saveProfile(QStringLiteral("smtp://127.0.0.1:1"));
    MailSession session;
    ASSERT_TRUE(session.Logon(QStringLiteral("Submissions"), QString()));
    CdoSendArgs keyed = mail(QStringLiteral("handed-keyed"));
    keyed.onceKey = QStringLiteral("T1-") + m_tag;
    ASSERT_TRUE(platform::fateOf(SendCdoMessageBySession(session, keyed)) == SendFate::Queued);
    CdoSendArgs plain = mail(QStringLiteral("handed-plain"));
    ASSERT_TRUE(platform::fateOf(SendCdoMessageBySession(session, plain)) == SendFate::Queued);
    const QStringList ids = session.messageIds(kOutboxName);
    ASSERT_EQ(ids.size(), 2);
    // A sender that claimed both and marked them, then ended.
    EXPECT_EQ(inChild([&] {
                  for (const QString& id : ids) {
                      const Outcome<QString> claimed = store().claim(kOutboxName, id, kMailClaimLimitSecs);
                      if (!claimed || !store().markHanding(*claimed))
                          return 1;
                  }
                  return 0;
              }),
              0);
    EXPECT_EQ(store().claimedIds(kOutboxName).size(), 2);

    resetMailRunState();  // a later run: a mail that failed is not tried again in its own run
    saveProfile(m_server.url());
    ASSERT_TRUE(session.Logon(QStringLiteral("Submissions"), QString()));
    const platform::SendOutcome again = SendCdoMessageBySession(session, keyed);
    EXPECT_TRUE(again) << again.error().toStdString();
    EXPECT_EQ(store().messageIds(kOutboxName).size(), 1);
    EXPECT_TRUE(session.DeliverNow());
    for (const char* name : {"handed-keyed", "handed-plain"}) {
        EXPECT_EQ(reached(QLatin1String(name), {m_server.sink}), 0) << name;
        EXPECT_TRUE(
            logged(QStringLiteral("THE MAIL \"%1\" TO %2 WAS BEING HANDED TO THE MAIL SERVER WHEN AN EARLIER RUN "
                                  "ENDED: IT IS TAKEN AS SENT AND IS NOT SENT AGAIN")
                       .arg(subject(QLatin1String(name)), mail(QLatin1String(name)).address)
                       .toUpper()))
            << name;
    }
    EXPECT_EQ(store().messageIds(kOutboxName), QStringList());
    EXPECT_EQ(store().claimedIds(kOutboxName), QStringList());
    EXPECT_EQ(store().messageIds(kSentItemsName).size(), 2);
}

// A server that keeps each mail at once but answers the end of it only after 5 s, past the
// profile's 3 s (its own server, so the other steps are quick even on a loaded machine): over
// three runs (the task's keyed mail sent again by each run of its task, a
// queued receipt, a Send/Receive) each mail reaches it once. Answered within the wait for the
// final reply, each is Sent; never answered, each is Unconfirmed: in Sent Items, never sent
// again, and the log names it for the operator. A run whose mail went unanswered sends that
// server nothing more: the receipt behind the task's mail waits for the next run.
TEST_F(SendOnceTest, ALateAnswerToTheEndOfAMailNeverSendsItAgain)
{
    const struct {
        const char* name;
        int finalReplyWait;
        SendFate fate;
    } cases[] = {
        {"answered", 60, SendFate::Sent},
        {"unanswered", 1, SendFate::Unconfirmed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        RefusingServer server(dir);
        server.answerAfter(5);
        ASSERT_TRUE(server.start());
        m_profileTimeout = 3;
        saveProfile(server.url());
        setFinalReplyWait(c.finalReplyWait);
        const QString task = QLatin1String(c.name) + QStringLiteral("-task");
        const QString receipt = QLatin1String(c.name) + QStringLiteral("-receipt");
        CdoSendArgs taskMail = mail(task);
        taskMail.onceKey = QStringLiteral("T7-%1-%2").arg(QLatin1String(c.name), m_tag);
        taskMail.onNotSent = OnNotSent::Withdraw;
        const bool unanswered = c.fate == SendFate::Unconfirmed;
        for (int run = 0; run < 3; ++run) {
            SCOPED_TRACE(run);
            resetMailRunState();
            MailSession session;
            ASSERT_TRUE(session.Logon(QStringLiteral("Submissions"), QString()));
            const platform::SendOutcome sent = SendCdoMessageBySession(session, taskMail);
            EXPECT_TRUE(sent) << sent.error().toStdString();
            if (run == 0) {
                EXPECT_EQ(platform::fateOf(sent), c.fate);
                CdoSendArgs receiptMail = mail(receipt);
                EXPECT_EQ(platform::fateOf(SendCdoMessageBySession(session, receiptMail)),
                          unanswered ? SendFate::Queued : SendFate::Sent);
            }
            EXPECT_EQ(session.DeliverNow().ok(), !unanswered || run > 0);
        }
        EXPECT_EQ(reached(task, {server.sink()}), 1);
        EXPECT_EQ(reached(receipt, {server.sink()}), 1);
        EXPECT_EQ(store().messageIds(kOutboxName), QStringList());
        EXPECT_EQ(store().claimedIds(kOutboxName), QStringList());
        for (const QString& name : {task, receipt})
            EXPECT_EQ(logged(QStringLiteral("THE MAIL \"%1\" TO %2 WAS HANDED TO THE MAIL SERVER BUT ITS ANSWER "
                                            "NEVER CAME: IT IS TAKEN AS SENT AND IS NOT SENT AGAIN")
                                 .arg(subject(name), mail(name).address)
                                 .toUpper()),
                      c.fate == SendFate::Unconfirmed)
                << name.toStdString();
    }
    EXPECT_EQ(store().messageIds(kSentItemsName).size(), 4);
}

// A sender killed once it marked a mail as handed over, as that mark is made durable: the end of
// the mail has gone by then, so the server has the mail once, and no later run sends it again.
TEST_F(SendOnceTest, AMailKilledAtItsHandOverMarkReachesTheServerOnce)
{
    const struct {
        const char* name;
        bool keyed;
    } cases[] = {{"handover-task", true}, {"handover-receipt", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CdoSendArgs args = mail(QLatin1String(c.name));
        if (c.keyed) {
            args.onceKey = QStringLiteral("T9-") + m_tag;
            args.onNotSent = OnNotSent::Withdraw;
        }
        const int killed = inChild([&] {
            platform::durable::watchFolderSyncs([](const QString& folder) {
                if (!folder.endsWith(QStringLiteral("/.Outbox/cur")))
                    return;
                for (const QString& name : QDir(folder).entryList(QDir::Files))
                    if (platform::Maildir::beingHanded(folder + QLatin1Char('/') + name))
                        ::_exit(platform::kFaultExitStatus);
            });
            MailSession session;
            if (!session.Logon(QStringLiteral("Submissions"), QString()))
                return 1;
            ignoreOutcome(SendCdoMessageBySession(session, args));
            return 0;
        });
        ASSERT_EQ(killed, platform::kFaultExitStatus);
        EXPECT_EQ(store().claimedIds(kOutboxName).size(), 1);

        // The next run: the task sends its mail again, the receipt waits for the Send/Receive.
        for (int run = 0; run < 2; ++run) {
            MailSession session;
            ASSERT_TRUE(session.Logon(QStringLiteral("Submissions"), QString()));
            if (c.keyed) {
                EXPECT_TRUE(SendCdoMessageBySession(session, args));
            }
            EXPECT_TRUE(session.DeliverNow());
        }
        EXPECT_EQ(reachedOnceThere(QLatin1String(c.name), m_server.sink), 1);
        EXPECT_EQ(store().messageIds(kOutboxName), QStringList());
        EXPECT_EQ(store().claimedIds(kOutboxName), QStringList());
    }
}

// A claimed mail written anew (its tries counted, its put-off noted) is copied as far as the size
// it had when it was opened: what another account appends to it meanwhile is not taken into it.
TEST_F(SendOnceTest, AClaimedMailWrittenAnewIsCopiedNoFurtherThanItWasWhenOpened)
{
    const QByteArray mailText =
        "Subject: " + subject(QStringLiteral("grows")).toUtf8() + "\r\n\r\n" + QByteArray(8 << 20, 'a') + "\r\n";
    const Outcome<QString> id = store().addMessage(kOutboxName, mailText);
    ASSERT_TRUE(id) << id.error().toStdString();
    const Outcome<QString> claimed = store().claim(kOutboxName, *id, kMailClaimLimitSecs);
    ASSERT_TRUE(claimed) << claimed.error().toStdString();
    // Another account's writer holds the claim's file open and appends to it as fast as it can
    // once the rewrite has it open too (so never before the rewrite's own open).
    QFile other(*claimed);
    ASSERT_TRUE(other.open(QIODevice::WriteOnly | QIODevice::Append));
    const auto openTwice = [&] {
        const QDir fds(QStringLiteral("/proc/self/fd"));
        int opened = 0;
        for (const QString& fd : fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
            opened += QFileInfo(fds.filePath(fd)).symLinkTarget() == *claimed ? 1 : 0;
        return opened >= 2;
    };
    std::atomic<bool> done{false};
    std::thread appender([&] {
        while (!done && !openTwice())
            std::this_thread::yield();
        const QByteArray piece(1 << 16, 'b');
        for (int i = 0; i < 512 && !done; ++i)
            other.write(piece);
    });
    const Outcome<void> rewritten =
        store().rewriteClaimed(*claimed, "X-Tavro-Program-Tries: 1\r\n", {platform::kMailProgramTriesHeader});
    done = true;
    appender.join();
    ASSERT_TRUE(rewritten) << rewritten.error().toStdString();
    QFile now(*claimed);
    ASSERT_TRUE(now.open(QIODevice::ReadOnly));
    const QByteArray expected = "X-Tavro-Program-Tries: 1\r\n" + mailText;
    const QByteArray got = now.readAll();
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
}

}  // namespace

}  // namespace tavro
