// Each mail goes once: the one outcome of a send, a server that refuses a recipient or is down,
// two senders on one store at once, and a sender killed at any step of a keyed mail.
#include "mail/mailsend.h"
#include "mailfixture.h"
#include "platform/clock.h"
#include "platform/faultpoints.h"

#include <QProcess>

#include <functional>
#include <QThread>
#include <QUuid>

#include <arpa/inet.h>
#include <cstdio>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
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

int freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

// An SMTP server of the test's own that refuses every recipient whose address holds "refused"
// (550) and delivers the rest into its sink; it can be stopped and started again on its port.
class RefusingServer {
public:
    explicit RefusingServer(const test::TempDir& dir) : m_dir(dir), m_port(freePort())
    {
        m_dir.write(QStringLiteral("refusing.py"),
                    "from aiosmtpd.handlers import Mailbox\n"
                    "class Refusing(Mailbox):\n"
                    "    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):\n"
                    "        if 'refused' in address:\n"
                    "            return '550 5.1.1 No such user here'\n"
                    "        envelope.rcpt_tos.append(address)\n"
                    "        return '250 OK'\n");
        for (const char* sub : {"sink/tmp", "sink/new", "sink/cur"})
            m_dir.write(QString::fromLatin1(sub) + QStringLiteral("/.keep"), {});
    }
    ~RefusingServer() { stop(); }

    bool start()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PYTHONPATH"), m_dir.path());
        m_process.setProcessEnvironment(env);
        m_process.start(QStringLiteral("/usr/bin/python3"),
                        {QStringLiteral("-m"), QStringLiteral("aiosmtpd"), QStringLiteral("-n"), QStringLiteral("-l"),
                         QStringLiteral("127.0.0.1:%1").arg(m_port), QStringLiteral("-c"), QStringLiteral("refusing.Refusing"),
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
    int m_port;
    QProcess m_process;
};

// Runs the work in a child process and answers its exit status (-1: ended otherwise). The tests
// that fork send only from children: a process whose resolver has run can't hand it to a child.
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
        platform::SettingsFile::setValue(QStringLiteral("Software/Tavro/Mail/SpoolerWaitSeconds"), 0);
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
    EXPECT_EQ(platform::sendFate(SendCdoMessageBySession(session, refused)), platform::SendFate::Queued);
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
    CdoSendArgs again = mail(QStringLiteral("refused2"), QStringLiteral("refused.") + m_tag + QStringLiteral("@applicant.example"));
    const platform::SendOutcome refusedNow = SendCdoMessageBySession(session, again);
    EXPECT_FALSE(refusedNow.ok());
    EXPECT_NE(platform::sendFate(refusedNow), platform::SendFate::Queued);

    // Down: a withdrawn mail leaves the Outbox, a queued one stays.
    server.stop();
    CdoSendArgs withdrawn = mail(QStringLiteral("withdrawn"));
    withdrawn.onNotSent = OnNotSent::Withdraw;
    const platform::SendOutcome w = SendCdoMessageBySession(session, withdrawn);
    EXPECT_FALSE(w.ok());
    EXPECT_NE(platform::sendFate(w), platform::SendFate::Queued);
    CdoSendArgs queued = mail(QStringLiteral("queued"));
    const platform::SendOutcome q = SendCdoMessageBySession(session, queued);
    EXPECT_FALSE(q.ok());
    EXPECT_EQ(platform::sendFate(q), platform::SendFate::Queued);
    EXPECT_EQ(store().messageIds(kOutboxName).size(), 1);

    // Back: the withdrawn mail's caller sends it again; the queued one goes with that send.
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
            platform::MailError error;
            const auto raw = platform::buildMimeMessage(d, error);
            ASSERT_TRUE(raw.has_value());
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

// A sender claims a queued mail before it sends it: a second sender leaves it alone while the
// claim is young, and takes over a claim its sender left behind (a killed run) after the limit.
TEST_F(SendOnceTest, AClaimHoldsUntilItsLimitThenIsTakenOver)
{
    test::FixedClock clock(QDateTime(QDate(2026, 3, 2), QTime(9, 0)));
    saveProfile(QStringLiteral("smtp://127.0.0.1:1"));
    MailSession session;
    ASSERT_TRUE(session.Logon(QStringLiteral("Submissions"), QString()));
    CdoSendArgs args = mail(QStringLiteral("claimed"));
    ASSERT_EQ(platform::sendFate(SendCdoMessageBySession(session, args)), platform::SendFate::Queued);
    const QString id = session.messageIds(kOutboxName).value(0);
    platform::MailError error;
    ASSERT_FALSE(store().claim(kOutboxName, id, kMailClaimLimitSecs, error).isEmpty());  // a sender, then killed
    EXPECT_EQ(store().claimedIds(kOutboxName), QStringList{id});

    saveProfile(m_server.url());
    ASSERT_TRUE(session.Logon(QStringLiteral("Submissions"), QString()));
    clock.advance(kMailClaimLimitSecs - 1);
    EXPECT_TRUE(session.DeliverNow());  // held by another: not this run's failure, and not sent
    EXPECT_EQ(reached(QStringLiteral("claimed"), {m_server.sink}), 0);
    EXPECT_EQ(session.outboxCount(), 1);
    clock.advance(1);
    EXPECT_TRUE(session.DeliverNow());
    EXPECT_EQ(reached(QStringLiteral("claimed"), {m_server.sink}), 1);
    EXPECT_EQ(session.outboxCount(), 0);
    EXPECT_EQ(store().claimedIds(kOutboxName), QStringList());
}

// A keyed mail killed at each of its steps in turn: the next send of the key finds what the
// killed one left (its mark, the mail queued, claimed or in Sent Items) and the mail reaches the
// server once. The one exception is the step right after the server took it: killed there, the
// mail is still claimed in the Outbox and goes again once the claim runs out.
TEST_F(SendOnceTest, AKeyedMailKilledAtAnyStepGoesOnce)
{
    test::FixedClock clock(QDateTime(QDate(2026, 3, 2), QTime(9, 0)));
    bool finished = false;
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
        const bool leftClaimed = !store().claimedIds(kOutboxName).isEmpty();
        const qsizetype before = reached(name, {m_server.sink});

        // The next run, after any claim left behind has run out.
        clock.advance(leftClaimed ? kMailClaimLimitSecs : 1);
        EXPECT_EQ(inChild([&] { return send(0); }), 0);
        const qsizetype expected = leftClaimed && before == 1 ? 2 : 1;  // killed right after the server took it
        EXPECT_EQ(reached(name, {m_server.sink}), expected);
        EXPECT_EQ(store().messageIds(kOutboxName), QStringList());
    }
    EXPECT_TRUE(finished);  // the walk reached a run that was not killed
}

}  // namespace

}  // namespace tavro
