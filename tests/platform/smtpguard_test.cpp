// What a server, or someone on the way to it, can't make of the transport: a mail that was to go
// over TLS never goes in the clear; a line sent before TLS began is never read as an answer after
// it; a relay that wants a fully qualified greeting gets one; an answer that drips, never ends or
// is too long can't hold a run or its memory; a body's bare CR goes as a line end; the refusal of
// every recipient stays a refusal whatever the RSET after it does.
#include "platform/logger.h"
#include "platform/mailsocket.h"
#include "platform/mailtransport.h"
#include "platform/smtpanswer.h"
#include "support/smtpscript.h"
#include "support/testsupport.h"

#include <QFile>
#include <QRegularExpression>

#include <sys/stat.h>

namespace tavro {

namespace {

using test::ScriptedSmtpServer;
using Reply = ScriptedSmtpServer::Reply;

const QByteArray kGuardedMail = "From: Office <office@council.example>\r\nTo: ann@applicant.example\r\n"
                                "Subject: Receipt 9\r\n\r\nYour application.\r\n";

platform::MailTransportSettings guardedSettings(const ScriptedSmtpServer& server, int timeoutSeconds = 20)
{
    platform::MailTransportSettings s;
    s.url = server.url();
    s.timeoutSeconds = timeoutSeconds;
    return s;
}

// The server's options with the extensions its EHLO answer lists.
ScriptedSmtpServer::Options offering(QStringList extensions)
{
    ScriptedSmtpServer::Options options;
    options.extensions = std::move(extensions);
    return options;
}

bool sawCommand(const ScriptedSmtpServer& server, const char* verb)
{
    return !server.commands()
                .filter(QRegularExpression(QStringLiteral("^") + QLatin1String(verb),
                                           QRegularExpression::CaseInsensitiveOption))
                .isEmpty();
}

// A profile that insists on TLS, or names the roots that are to vouch for the server, never sends
// in the clear: not to a server that offers no STARTTLS (a proxy may have stripped it), nor to one
// that refuses it. The mail fails for now (it stays queued), and the failure says why.
TEST(SmtpGuard, AMailThatAskedForTlsNeverGoesInTheClear)
{
    test::TempDir dir;
    ASSERT_TRUE(dir.write(QStringLiteral("roots.pem"), "# the office's roots\n"));
    const QString bundle = dir.file(QStringLiteral("roots.pem"));
    const QStringList plain{QStringLiteral("8BITMIME")};
    const QStringList offered = plain + QStringList{QStringLiteral("STARTTLS")};  // answered 502
    const struct {
        const char* name;
        QStringList extensions;
        bool requireTls;
        QString caBundle;
        const char* why;  // in the failure; empty: the mail goes
    } cases[] = {
        {"no STARTTLS, a CaBundle named", plain, false, bundle, "names the CaBundle"},
        {"no STARTTLS, RequireTls", plain, true, {}, "RequireTls=true"},
        {"STARTTLS refused, RequireTls", offered, true, {}, "refused STARTTLS: 502"},
        {"STARTTLS refused, a CaBundle named", offered, false, bundle, "names the CaBundle"},
        {"no STARTTLS, nothing asked", plain, false, {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSmtpServer server(offering(c.extensions));
        ASSERT_TRUE(server.listening());
        platform::MailTransportSettings s = guardedSettings(server);
        s.requireTls = c.requireTls;
        s.caBundle = c.caBundle;
        const auto sent = platform::transmitMimeMessage(s, kGuardedMail);
        const bool goes = *c.why == '\0';
        EXPECT_EQ(sent.ok(), goes) << sent.error().toStdString();
        EXPECT_EQ(server.mails().size(), goes ? 1 : 0);
        EXPECT_EQ(sawCommand(server, "MAIL FROM"), goes);
        if (!goes) {
            EXPECT_EQ(sent.kind(), Fault::Mail);
            EXPECT_TRUE(sent.error().contains(QLatin1String(c.why))) << sent.error().toStdString();
        }
    }

    // A named bundle that is not there is named, before anything connects.
    ScriptedSmtpServer server;
    platform::MailTransportSettings s = guardedSettings(server);
    s.caBundle = dir.file(QStringLiteral("missing.pem"));
    const auto missing = platform::transmitMimeMessage(s, kGuardedMail);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().contains(s.caBundle)) << missing.error().toStdString();
    EXPECT_EQ(server.connections(), 0);

    // The sendmail program can't be made to use TLS: a profile that insists is not sent through it.
    platform::MailTransportSettings local;
    local.url = QStringLiteral("sendmail");
    local.sendmailProgram = QStringLiteral("/bin/false");
    local.requireTls = true;
    EXPECT_EQ(platform::transmitMimeMessage(local, kGuardedMail).kind(), Fault::Refused);
}

// The bundle that decides whom the login's password goes to is taken under the rule of every file
// of settings: one another account could change or put in its place (open to others' writes, in a
// folder open to them, a link) stops the mail, named, before anything connects.
TEST(SmtpGuard, ACaBundleAnotherAccountCouldChangeIsNotTrusted)
{
    const struct {
        const char* name;
        mode_t fileMode;
        mode_t folderMode;
        bool link;
    } cases[] = {
        {"a bundle every account may write", 0666, 0700, false},
        {"a bundle in a folder every account may write", 0644, 0777, false},
        {"a link to a bundle", 0644, 0700, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        ASSERT_TRUE(dir.write(QStringLiteral("shared/roots.pem"), "# the office's roots\n"));
        const QString real = dir.file(QStringLiteral("shared/roots.pem"));
        QString bundle = real;
        if (c.link) {
            bundle = dir.file(QStringLiteral("shared/link.pem"));
            ASSERT_TRUE(test::plant(test::Plant::Link, bundle, real));
        }
        ASSERT_EQ(::chmod(QFile::encodeName(real).constData(), c.fileMode), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(dir.file(QStringLiteral("shared"))).constData(), c.folderMode), 0);
        ScriptedSmtpServer server;
        platform::MailTransportSettings s = guardedSettings(server);
        s.caBundle = bundle;
        const auto sent = platform::transmitMimeMessage(s, kGuardedMail);
        ASSERT_FALSE(sent);
        EXPECT_EQ(sent.kind(), Fault::Mail);
        EXPECT_TRUE(sent.error().contains(QStringLiteral("the CA bundle %1 that is to vouch for the mail server can't "
                                                         "be trusted")
                                              .arg(platform::typedWord(bundle))))
            << sent.error().toStdString();
        EXPECT_EQ(server.connections(), 0);
    }
}

// A line put into the connection before TLS begins (a proxy's, right after the server's 220 to
// STARTTLS) is never read after the switch: the connection is dropped there, before the handshake,
// so nothing more goes.
TEST(SmtpGuard, NothingSentBeforeTlsIsReadAfterIt)
{
    ScriptedSmtpServer server(offering({QStringLiteral("STARTTLS")}),
                              [](const QByteArray& line) -> std::optional<Reply> {
                                  if (line != "STARTTLS")
                                      return std::nullopt;
                                  return Reply{"220 2.0.0 Ready to start TLS\r\n250 2.0.0 injected\r\n"};
                              });
    ASSERT_TRUE(server.listening());
    const auto sent = platform::transmitMimeMessage(guardedSettings(server, 5), kGuardedMail);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.kind(), Fault::Mail);
    EXPECT_TRUE(sent.error().contains(QStringLiteral("before TLS began"))) << sent.error().toStdString();
    ASSERT_TRUE(server.waitForEndedConversations(1));
    EXPECT_EQ(server.commands().last(), QStringLiteral("STARTTLS"));
    EXPECT_EQ(server.leftOver(), QList<QByteArray>());  // no handshake began
}

// Why a login needs TLS is said where that is the cause (no STARTTLS for a login that may not go
// in the clear), and nowhere else: not for a refused login, nor for a server that shuts down.
TEST(SmtpGuard, TheLoginOverTlsHintIsGivenOnlyWhereItIsTheCause)
{
    const auto shutsDown = [](const QByteArray& line) -> std::optional<Reply> {
        if (!line.startsWith("EHLO"))
            return std::nullopt;
        return Reply{"421 4.3.2 Service shutting down\r\n"};
    };
    const struct {
        const char* name;
        bool allowPlainLogin;
        bool anyAddress;  // smtp://0.0.0.0 (this machine, not taken for loopback)
        bool shutDown;
        const char* hint;  // empty: none
    } cases[] = {
        {"no STARTTLS", false, false, false, "AllowPlainLogin=true in the profile allows it without"},
        {"no STARTTLS, plain login to a host that is not loopback", true, true, false,
         "only to a mail server on loopback, and 0.0.0.0 is not one"},
        {"a refused plain login on loopback", true, false, false, ""},
        {"a 421 to EHLO", false, false, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSmtpServer server(offering({QStringLiteral("AUTH PLAIN")}),
                                  c.shutDown ? ScriptedSmtpServer::Answer(shutsDown) : nullptr);
        ASSERT_TRUE(server.listening());
        platform::MailTransportSettings s = guardedSettings(server);
        if (c.anyAddress)
            s.url.replace(QStringLiteral("127.0.0.1"), QStringLiteral("0.0.0.0"));
        s.login = QStringLiteral("office");
        s.password = QStringLiteral("wrong");
        s.allowPlainLogin = c.allowPlainLogin;
        const auto sent = platform::transmitMimeMessage(s, kGuardedMail);
        ASSERT_FALSE(sent);
        EXPECT_FALSE(sent.error().contains(QStringLiteral("wrong")));
        if (*c.hint)
            EXPECT_TRUE(sent.error().contains(QLatin1String(c.hint))) << sent.error().toStdString();
        else
            EXPECT_FALSE(sent.error().contains(QStringLiteral("AllowPlainLogin"))) << sent.error().toStdString();
        EXPECT_FALSE(sawCommand(server, "HELO"));
    }
}

// A relay that refuses a greeting name that is not fully qualified (504) takes the mail: the
// client greets with the machine's fully qualified name, else the address literal of its end of
// the connection, or the name the profile gives. A 421 to EHLO is no reason to try HELO.
TEST(SmtpGuard, TheGreetingNamesTheClientFullyQualified)
{
    const auto fqdnOnly = [](const QByteArray& line) -> std::optional<Reply> {
        if (!line.startsWith("EHLO ") && !line.startsWith("HELO "))
            return std::nullopt;
        const QByteArray name = line.mid(5);
        if (name.contains('.') && !name.endsWith('.'))
            return std::nullopt;
        return Reply{"504 5.5.2 <" + name + ">: Helo command rejected: need fully-qualified hostname\r\n"};
    };
    const std::string fqdn = platform::fullyQualifiedHostName();
    const QString machine = fqdn.empty() ? QStringLiteral("[127.0.0.1]") : QString::fromStdString(fqdn);
    const struct {
        const char* heloName;
        QString greeted;
    } cases[] = {{"", machine}, {"relay-client.council.example", QStringLiteral("relay-client.council.example")}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.heloName);
        ScriptedSmtpServer server({}, fqdnOnly);
        ASSERT_TRUE(server.listening());
        platform::MailTransportSettings s = guardedSettings(server);
        s.heloName = QLatin1String(c.heloName);
        const auto sent = platform::transmitMimeMessage(s, kGuardedMail);
        EXPECT_TRUE(sent) << sent.error().toStdString();
        EXPECT_EQ(server.commands().value(0), QStringLiteral("EHLO ") + c.greeted);
        EXPECT_EQ(server.mails().size(), 1);
    }

    ScriptedSmtpServer server({}, [](const QByteArray& line) -> std::optional<Reply> {
        if (!line.startsWith("EHLO"))
            return std::nullopt;
        return Reply{"421 4.3.2 Service shutting down\r\n"};
    });
    ASSERT_TRUE(server.listening());
    const auto shutDown = platform::transmitMimeMessage(guardedSettings(server), kGuardedMail);
    ASSERT_FALSE(shutDown);
    EXPECT_EQ(shutDown.kind(), Fault::Mail);
    EXPECT_TRUE(shutDown.error().contains(QStringLiteral("421 4.3.2"))) << shutDown.error().toStdString();
    EXPECT_FALSE(sawCommand(server, "HELO"));
}

// The profile's greeting name keeps the rule the machine's own name keeps: a domain name with a
// dot whose last label is not all digits (a host name is never an address: RFC 1123, 2.1), or an
// address literal. Any other is refused before anything connects, the line saying what to set (an
// address given bare: its literal in brackets). The sendmail program greets no server: a HeloName
// it does not use holds no mail back.
TEST(SmtpGuard, AGreetingNameIsADomainNameOrAnAddressLiteral)
{
    ScriptedSmtpServer server;
    ASSERT_TRUE(server.listening());
    const struct {
        const char* name;
        bool taken;
        const char* suggested;  // what the line of a refused name suggests
    } names[] = {
        {"vm", false, "such as vm.council.example"},
        {"localhost", false, "set HeloName in the profile to this machine's full name"},
        {"127.0.0.1", false, "set HeloName in the profile to [127.0.0.1]"},
        {"10.1", false, "or an address literal (such as [192.0.2.7])"},
        {"::1", false, "set HeloName in the profile to [IPv6:::1]"},
        {"vm.", false, "or an address literal"},
        {"office\r\nRSET", false, "or an address literal"},
        {"vm.council.example.", false, "or an address literal"},
        {"-vm.council.example", false, "or an address literal"},
        {"vm..council.example", false, "or an address literal"},
        {"vm.council.42", false, "or an address literal"},
        {"[300.0.2.7]", false, "or an address literal"},
        {"vm.example.test", true, ""},
        {"a-b.example", true, ""},
        {"4chan.example", true, ""},
        {"[127.0.0.1]", true, ""},
        {"[192.0.2.7]", true, ""},
        {"[IPv6:::1]", true, ""},
        {"[IPv6:2001:db8::7]", true, ""},
        {"[ipv6:::1]", true, ""},  // the tag in any case
        {"[IPV6:2001:db8::7]", true, ""},
        {"[IPv6:]", false, "or an address literal"},
    };
    for (const auto& n : names) {
        SCOPED_TRACE(n.name);
        EXPECT_EQ(platform::isGreetingName(n.name), n.taken);
        platform::MailTransportSettings s = guardedSettings(server);
        s.heloName = QLatin1String(n.name);
        const int connected = server.connections();
        const auto sent = platform::transmitMimeMessage(s, kGuardedMail);
        if (n.taken) {
            EXPECT_TRUE(sent) << sent.error().toStdString();
            EXPECT_EQ(server.connections(), connected + 1);
            continue;
        }
        EXPECT_EQ(sent.kind(), Fault::Refused);
        EXPECT_TRUE(sent.error().contains(QStringLiteral("set HeloName in the profile"))) << sent.error().toStdString();
        EXPECT_TRUE(sent.error().contains(QLatin1String(n.suggested))) << sent.error().toStdString();
        EXPECT_EQ(server.connections(), connected);
    }

    test::TempDir dir;
    ASSERT_TRUE(dir.write(QStringLiteral("sendmail"), "#!/bin/sh\ncat >/dev/null\nexit 0\n"));
    ASSERT_TRUE(QFile::setPermissions(dir.file(QStringLiteral("sendmail")),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    platform::MailTransportSettings local;
    local.url = QStringLiteral("sendmail");
    local.sendmailProgram = dir.file(QStringLiteral("sendmail"));
    local.heloName = QStringLiteral("127.0.0.1");
    const auto sent = platform::transmitMimeMessage(local, kGuardedMail);
    EXPECT_TRUE(sent) << sent.error().toStdString();
}

// An answer has one deadline as a whole: a greeting dripped a byte at a time, each byte well
// inside the wait, is given up at the deadline, long before the server has dripped it all.
TEST(SmtpGuard, AnAnswerThatDripsEndsAtItsDeadline)
{
    QByteArray slow;
    for (int line = 0; line < 30; ++line)
        slow += "220-a greeting that takes its time\r\n";  // 30 lines of 36 bytes, 50 ms a byte: 54 s
    slow += "220 scripted ESMTP\r\n";
    ScriptedSmtpServer server({}, [&slow](const QByteArray& line) -> std::optional<Reply> {
        if (!line.isEmpty())
            return std::nullopt;
        return Reply{slow, 50};
    });
    ASSERT_TRUE(server.listening());
    const auto sent = platform::transmitMimeMessage(guardedSettings(server, 1), kGuardedMail);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.kind(), Fault::TimedOut);  // the server did not answer in time
    EXPECT_TRUE(sent.error().contains(QStringLiteral("did not come whole within 1 seconds")))
        << sent.error().toStdString();
    ASSERT_TRUE(server.waitForEndedConversations(1));
    EXPECT_EQ(server.answersCutShort(), 1);  // the client left before the drip was over
    EXPECT_TRUE(server.commands().isEmpty());
}

// An answer line past its bound (10 MB with no line end) or an answer of too many lines ends the
// connection as the server's failure, read no further than the bound.
TEST(SmtpGuard, AnAnswerPastItsBoundEndsTheConnection)
{
    const QByteArray longLine = "250-" + QByteArray(10 * 1024 * 1024, 'x') + "\r\n250 ok\r\n";
    QByteArray manyLines;
    for (int line = 0; line <= platform::kAnswerLines; ++line)
        manyLines += "250-X-EXTENSION-" + QByteArray::number(line) + "\r\n";
    manyLines += "250 ok\r\n";
    const struct {
        const char* name;
        QByteArray answer;
        QString why;
    } cases[] = {
        {"a 10 MB line", longLine,
         QStringLiteral("answer line longer than %1 octets").arg(platform::kAnswerLineOctets)},
        {"too many lines", manyLines, QStringLiteral("an answer of more than %1 lines").arg(platform::kAnswerLines)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSmtpServer server({}, [&c](const QByteArray& line) -> std::optional<Reply> {
            if (!line.startsWith("EHLO"))
                return std::nullopt;
            return Reply{c.answer};
        });
        ASSERT_TRUE(server.listening());
        const auto sent = platform::transmitMimeMessage(guardedSettings(server), kGuardedMail);
        ASSERT_FALSE(sent);
        EXPECT_EQ(sent.kind(), Fault::Mail);
        EXPECT_TRUE(sent.error().contains(c.why)) << sent.error().toStdString();
        ASSERT_TRUE(server.waitForEndedConversations(1));
        EXPECT_FALSE(sawCommand(server, "MAIL FROM"));
        EXPECT_FALSE(sawCommand(server, "QUIT"));  // out of step: the connection is dropped
    }
}

// A bare CR in a body ends its line as a CRLF does (no bare CR goes on the wire), so a dot after
// it starts a line and is doubled.
TEST(SmtpGuard, ABareCrGoesAsALineEnd)
{
    ScriptedSmtpServer server;
    ASSERT_TRUE(server.listening());
    const QByteArray raw = "From: Office <office@council.example>\r\nTo: ann@applicant.example\r\n"
                           "Subject: Receipt 10\r\n\r\none\r.two\rthree\r\r\nfour\r";
    const auto sent = platform::transmitMimeMessage(guardedSettings(server), raw);
    ASSERT_TRUE(sent) << sent.error().toStdString();
    ASSERT_EQ(server.mails().size(), 1);
    const QByteArray data = server.mails().first().data;
    EXPECT_TRUE(data.endsWith("\r\n\r\none\r\n.two\r\nthree\r\n\r\nfour\r\n")) << data.toStdString();
    EXPECT_EQ(data.count('\r'), data.count("\r\n"));
}

// Every recipient refused for good stays a refusal for good when the RSET after it goes unanswered.
TEST(SmtpGuard, AnUnansweredResetLeavesTheRefusalForGood)
{
    ScriptedSmtpServer server({}, [](const QByteArray& line) -> std::optional<Reply> {
        if (line != "RSET")
            return std::nullopt;
        return Reply{};  // no answer
    });
    ASSERT_TRUE(server.listening());
    const QByteArray raw = "From: Office <office@council.example>\r\nTo: refused.ann@applicant.example\r\n"
                           "Subject: Receipt 11\r\n\r\nbody\r\n";
    const auto sent = platform::transmitMimeMessage(guardedSettings(server, 1), raw);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.kind(), Fault::Undeliverable) << sent.error().toStdString();
    EXPECT_TRUE(sent.error().contains(QStringLiteral("refused.ann@applicant.example (550 5.1.1")))
        << sent.error().toStdString();
}

}  // namespace
}  // namespace tavro
