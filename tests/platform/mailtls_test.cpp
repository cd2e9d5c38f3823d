// The SMTP transport checks the server's certificate when the server offers STARTTLS: a
// certificate the trusted roots don't vouch for, or that names another host, stops the send, and
// the failure says what mends it; trusted, the mail goes. A login
// never travels without TLS unless the profile allows it.
#include "platform/logger.h"
#include "platform/maildir.h"
#include "platform/mailtransport.h"
#include "platform/mimebuild.h"
#include "platform/paths.h"
#include "support/testsupport.h"

#include <QFile>
#include <QProcess>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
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

class SmtpTlsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!test::requireSmtp())
            GTEST_SKIP() << "no SMTP server for this run (set TAVRO_TEST_SMTP and TAVRO_TEST_SMTP_SINK)";
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"),
                      {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                       QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"),
                       m_dir.file(QStringLiteral("key.pem")), QStringLiteral("-out"),
                       m_dir.file(QStringLiteral("cert.pem")), QStringLiteral("-days"), QStringLiteral("2"),
                       QStringLiteral("-subj"), QStringLiteral("/CN=localhost"), QStringLiteral("-addext"),
                       QStringLiteral("subjectAltName=DNS:localhost,DNS:relay.council.example")});
        ASSERT_TRUE(openssl.waitForFinished(60000));
        ASSERT_EQ(openssl.exitCode(), 0) << openssl.readAllStandardError().toStdString();
        for (const char* sub : {"sink/tmp", "sink/new", "sink/cur"})
            ASSERT_TRUE(m_dir.write(QString::fromLatin1(sub) + QStringLiteral("/.keep"), {}));
        m_port = test::freePort();
        ASSERT_GT(m_port, 0);
        m_server.start(QStringLiteral("/usr/bin/python3"),
                       {QStringLiteral("-m"), QStringLiteral("aiosmtpd"), QStringLiteral("-n"), QStringLiteral("-l"),
                        QStringLiteral("127.0.0.1:%1").arg(m_port), QStringLiteral("--tlscert"),
                        m_dir.file(QStringLiteral("cert.pem")), QStringLiteral("--tlskey"),
                        m_dir.file(QStringLiteral("key.pem")), QStringLiteral("-c"),
                        QStringLiteral("aiosmtpd.handlers.Mailbox"), m_dir.file(QStringLiteral("sink"))});
        ASSERT_TRUE(m_server.waitForStarted());
        for (int i = 0; i < 1500 && !accepting(m_port); ++i)  // a loaded machine starts it slowly
            QThread::msleep(20);
        ASSERT_TRUE(accepting(m_port)) << m_server.readAllStandardError().toStdString();
    }
    void TearDown() override
    {
        if (m_server.state() != QProcess::NotRunning) {
            m_server.terminate();
            if (!m_server.waitForFinished(5000))
                m_server.kill();
            m_server.waitForFinished(5000);
        }
    }

    QByteArray mail()
    {
        platform::MimeDraft d;
        d.from = {QStringLiteral("Office"), QStringLiteral("office@council.example")};
        d.to = {{QStringLiteral("Ann"), QStringLiteral("SMTP:ann@applicant.example")}};
        d.subject = QStringLiteral("tls");
        d.text = QStringLiteral("body");
        const Outcome<QByteArray> raw = platform::buildMimeMessage(d);
        EXPECT_TRUE(raw) << raw.error().toStdString();
        return raw.valueOr(QByteArray());
    }

    test::TempDir m_dir;
    QProcess m_server;
    int m_port = 0;
};

TEST_F(SmtpTlsTest, AnUntrustedCertificateStopsTheSendAndATrustedOneLetsItGo)
{
    platform::MailTransportSettings s;
    s.url = QStringLiteral("smtp://localhost:%1").arg(m_port);
    s.timeoutSeconds = 20;
    const auto untrusted = platform::transmitMimeMessage(s, mail());
    EXPECT_FALSE(untrusted);
    EXPECT_EQ(untrusted.kind(), Fault::Mail);
    EXPECT_TRUE(untrusted.error().contains(QStringLiteral("certificate"), Qt::CaseInsensitive))
        << untrusted.error().toStdString();

    s.caBundle = m_dir.file(QStringLiteral("cert.pem"));
    const auto trusted = platform::transmitMimeMessage(s, mail());
    EXPECT_TRUE(trusted) << trusted.error().toStdString();
    platform::Maildir sink(m_dir.file(QStringLiteral("sink")));
    EXPECT_EQ(sink.messageIds(QStringLiteral("Inbox")).size(), 1);

    // Trusted, but for another name than the one the transport gives: refused all the same (the
    // name is the profile's, never one a reverse look-up of the address made up).
    s.url = QStringLiteral("smtp://127.0.0.1:%1").arg(m_port);
    const auto misnamed = platform::transmitMimeMessage(s, mail());
    EXPECT_FALSE(misnamed);
    EXPECT_EQ(sink.messageIds(QStringLiteral("Inbox")).size(), 1);
}

// A relay that signs its own certificate (a local Postfix's default) is still sent nothing, and
// the failure says what mends it: CaBundle naming a file that holds the relay's certificate or its
// CA, and the host name the certificate must carry, which is the Transport's as given; for a
// certificate of other names, the names it carries.
TEST_F(SmtpTlsTest, AnUnverifiedServersFailureSaysWhatMendsIt)
{
    const struct {
        const char* name;
        const char* host;
        bool bundle;
        QStringList said;
    } cases[] = {
        {"a certificate signed by itself",
         "localhost",
         false,
         {QStringLiteral("set CaBundle in the profile to a PEM file holding the relay's certificate or the CA that "
                         "signed it"),
          QStringLiteral("the host name localhost that the profile's Transport names")}},
        {"a certificate for another name",
         "127.0.0.1",
         true,
         {QStringLiteral("does not carry the host name 127.0.0.1 that the profile's Transport names"),
          QStringLiteral("; it carries localhost, relay.council.example)")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::MailTransportSettings s;
        s.url = QStringLiteral("smtp://%1:%2").arg(QLatin1String(c.host)).arg(m_port);
        s.timeoutSeconds = 20;
        if (c.bundle)
            s.caBundle = m_dir.file(QStringLiteral("cert.pem"));
        const auto sent = platform::transmitMimeMessage(s, mail());
        ASSERT_FALSE(sent);
        EXPECT_EQ(sent.kind(), Fault::Mail);
        for (const QString& said : c.said)
            EXPECT_TRUE(sent.error().contains(said)) << sent.error().toStdString();
    }
    EXPECT_EQ(platform::Maildir(m_dir.file(QStringLiteral("sink"))).messageIds(QStringLiteral("Inbox")).size(), 0);
}

// The roots are read once per bundle file, not per mail: a bundle changed meanwhile (the
// certificate added) is read again.
TEST_F(SmtpTlsTest, ABundleChangedBetweenMailsIsReadAgain)
{
    platform::MailTransportSettings s;
    s.url = QStringLiteral("smtp://localhost:%1").arg(m_port);
    s.timeoutSeconds = 20;
    s.caBundle = m_dir.file(QStringLiteral("roots.pem"));
    ASSERT_TRUE(m_dir.write(QStringLiteral("roots.pem"), "# no roots yet\n"));
    const auto noRoots = platform::transmitMimeMessage(s, mail());
    EXPECT_FALSE(noRoots);
    EXPECT_TRUE(noRoots.error().contains(QStringLiteral("certificate"), Qt::CaseInsensitive))
        << noRoots.error().toStdString();

    ASSERT_TRUE(m_dir.write(QStringLiteral("roots.pem"), m_dir.read(QStringLiteral("cert.pem"))));
    for (int n = 0; n < 2; ++n) {
        const auto sent = platform::transmitMimeMessage(s, mail());
        EXPECT_TRUE(sent) << sent.error().toStdString();
    }
    platform::Maildir sink(m_dir.file(QStringLiteral("sink")));
    EXPECT_EQ(sink.messageIds(QStringLiteral("Inbox")).size(), 2);
}

// A CA bundle another account could change (its group, which holds other accounts, may write it)
// vouches for nothing: the send stops with the bundle named as it stands on disk (a folder with
// capitals and a space) and the command that mends it last. Read from the error line, that command
// run by /bin/sh mends it, and the mail goes.
TEST_F(SmtpTlsTest, AnOpenBundleIsNamedWithTheCommandThatMendsItAsPrinted)
{
    const QString bundle = m_dir.file(QStringLiteral("Trust Store/Council CA.pem"));
    ASSERT_TRUE(m_dir.write(QStringLiteral("Trust Store/Council CA.pem"), m_dir.read(QStringLiteral("cert.pem"))));
    ASSERT_EQ(::chmod(QFile::encodeName(m_dir.file(QStringLiteral("Trust Store"))).constData(), 0700), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(bundle).constData(), 0664), 0);
    test::useSharedGroup();
    platform::MailTransportSettings s;
    s.url = QStringLiteral("smtp://localhost:%1").arg(m_port);
    s.timeoutSeconds = 20;
    s.caBundle = bundle;

    const auto refused = platform::transmitMimeMessage(s, mail());
    ASSERT_FALSE(refused);
    const QString line = platform::errorLineText(refused.error());
    EXPECT_TRUE(line.contains(QStringLiteral("THE CA BUNDLE ") + platform::typedWord(bundle))) << line.toStdString();
    const QString mend = QStringLiteral("chmod g-w ") + platform::typedWord(bundle);
    ASSERT_TRUE(line.endsWith(QStringLiteral(": `") + mend + QLatin1Char('`'))) << line.toStdString();
    QProcess shell;
    shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), line.section(QLatin1Char('`'), -2, -2)});
    ASSERT_TRUE(shell.waitForFinished(-1));
    EXPECT_EQ(shell.exitCode(), 0) << shell.readAllStandardError().toStdString();

    const auto sent = platform::transmitMimeMessage(s, mail());
    platform::setAccountBooks({});
    EXPECT_TRUE(sent) << sent.error().toStdString();
    EXPECT_EQ(platform::Maildir(m_dir.file(QStringLiteral("sink"))).messageIds(QStringLiteral("Inbox")).size(), 1);
}

// AllowPlainLogin lets a login go without TLS to a server on loopback only; any other host gets
// the password only over TLS (a server there without STARTTLS is refused with a clear error:
// smtpguard_test.cpp).
TEST(SmtpLogin, APlainLoginIsAllowedOnlyToLoopback)
{
    const struct {
        const char* url;
        bool allowed;
    } cases[] = {
        {"smtp://127.0.0.1:25", true},
        {"smtp://127.8.9.10:25", true},
        {"smtp://localhost:25", true},
        {"smtp://[::1]:25", true},
        {"smtp://10.0.0.5:25", false},
        {"smtp://mail.council.example:25", false},
        {"smtp://127.0.0.1.evil.example", false},
        {"smtp://[::ffff:10.0.0.1]:25", false},
        {"smtp://0.0.0.0:25", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        platform::MailTransportSettings s;
        s.url = QLatin1String(c.url);
        s.allowPlainLogin = true;
        EXPECT_EQ(platform::plainLoginAllowed(s), c.allowed);
        s.allowPlainLogin = false;
        EXPECT_FALSE(platform::plainLoginAllowed(s));
    }
}

// The login check and the connection read the host with one parser: a transport that another
// parser could read as another host (a user part, a fragment, a query or a path) is refused
// before anything connects, and never passes the loopback check.
TEST(SmtpLogin, ATransportThatCouldNameTwoHostsIsRefusedBeforeConnecting)
{
    platform::MimeDraft d;
    d.from = {QStringLiteral("Office"), QStringLiteral("office@council.example")};
    d.to = {{QStringLiteral("Ann"), QStringLiteral("ann@applicant.example")}};
    d.subject = QStringLiteral("two hosts");
    const Outcome<QByteArray> raw = platform::buildMimeMessage(d);
    ASSERT_TRUE(raw);
    for (const char* url : {
             "smtp://127.0.0.1#@192.0.2.2:2626",
             "smtp://127.0.0.1:25#@192.0.2.2:2626",
             "smtp://127.0.0.1?@192.0.2.2:2626",
             "smtp://127.0.0.1/@192.0.2.2:2626",
             "smtp://127.0.0.1@192.0.2.2:2626",
             "smtp://user:pw@127.0.0.1:25",
             "smtp://127.0.0.1:25/x",
             "smtp:///127.0.0.1",
             "smtp://127.0.0.1:2x",
             "ftp://127.0.0.1:25",
         }) {
        SCOPED_TRACE(url);
        platform::MailTransportSettings s;
        s.url = QLatin1String(url);
        s.login = QStringLiteral("office");
        s.password = QStringLiteral("s3cret");
        s.allowPlainLogin = true;
        s.timeoutSeconds = 1;
        EXPECT_FALSE(platform::plainLoginAllowed(s));
        const auto sent = platform::transmitMimeMessage(s, *raw);
        ASSERT_FALSE(sent);
        EXPECT_EQ(sent.kind(), Fault::Refused) << sent.error().toStdString();
        EXPECT_FALSE(sent.error().contains(QStringLiteral("s3cret")));
    }
    for (const char* url : {"smtp://127.0.0.1", "smtp://127.0.0.1:25/", "SMTP://localhost:25", "smtp://[::1]:25"}) {
        SCOPED_TRACE(url);
        platform::MailTransportSettings s;
        s.url = QLatin1String(url);
        s.allowPlainLogin = true;
        EXPECT_TRUE(platform::plainLoginAllowed(s));
    }
}

// A login over smtp:// to a server that offers no STARTTLS: the password is never sent in the
// clear, and nothing is delivered, unless the profile allows a plain login.
TEST(SmtpLogin, ALoginNeedsTlsUnlessAPlainLoginIsAllowed)
{
    if (!test::requireSmtp())
        GTEST_SKIP() << "no SMTP server for this run (set TAVRO_TEST_SMTP and TAVRO_TEST_SMTP_SINK)";
    platform::MimeDraft d;
    d.from = {QStringLiteral("Office"), QStringLiteral("office@council.example")};
    d.to = {{QStringLiteral("Ann"), QStringLiteral("SMTP:ann@applicant.example")}};
    d.subject = QStringLiteral("plain login");
    d.text = QStringLiteral("body");
    const Outcome<QByteArray> raw = platform::buildMimeMessage(d);
    ASSERT_TRUE(raw);
    platform::MailTransportSettings s;
    s.url = test::testSmtpServer()->url();
    s.login = QStringLiteral("office");
    s.password = QStringLiteral("s3cret");
    s.timeoutSeconds = 20;
    const auto withoutTls = platform::transmitMimeMessage(s, *raw);
    EXPECT_FALSE(withoutTls);
    EXPECT_TRUE(withoutTls.error().contains(QStringLiteral("AllowPlainLogin"))) << withoutTls.error().toStdString();
    EXPECT_FALSE(withoutTls.error().contains(QStringLiteral("s3cret")));
    // Allowed, the login goes out: this server knows no AUTH, so it is a different failure.
    s.allowPlainLogin = true;
    const auto plain = platform::transmitMimeMessage(s, *raw);
    EXPECT_FALSE(plain);
    EXPECT_FALSE(plain.error().contains(QStringLiteral("AllowPlainLogin"))) << plain.error().toStdString();
    // Without a login a plain server takes the mail as before.
    s.login.clear();
    s.password.clear();
    s.allowPlainLogin = false;
    const auto sent = platform::transmitMimeMessage(s, *raw);
    EXPECT_TRUE(sent) << sent.error().toStdString();
}

}  // namespace
}  // namespace tavro
