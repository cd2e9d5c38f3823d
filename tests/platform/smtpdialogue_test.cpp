// The transport talks to a mail server as RFC 5321 has it, and builds mails a server can place:
// what the server's EHLO offers decides STARTTLS and SMTPUTF8; a refused recipient costs the
// others nothing; after DATA's 354 only the message (and its end) goes, never a command; every
// mail carries a Message-ID of its own and its attachments their types. The sendmail form names
// its envelope sender, and its program has a limit and an exit status that counts.
#include "mailreader/mimeparse.h"
#include "platform/mailtransport.h"
#include "platform/mimebuild.h"
#include "platform/mimemessage.h"
#include "support/smtpscript.h"
#include "support/testsupport.h"

#include <QFile>
#include <QRegularExpression>

#include <iostream>
#include <sys/wait.h>
#include <unistd.h>
#include <vmime/contentTypeField.hpp>
#include <vmime/vmime.hpp>

namespace tavro {

namespace {

using test::ScriptedSmtpServer;

QByteArray draftMail(const QList<platform::MailRecipient>& to, const QList<platform::MailRecipient>& cc = {},
                     const QList<platform::MimeAttachmentSource>& attachments = {})
{
    platform::MimeDraft d;
    d.from = {QStringLiteral("Building Control"), QStringLiteral("office@council.example")};
    d.to = to;
    d.cc = cc;
    d.subject = QStringLiteral("Receipt 7");
    d.text = QStringLiteral("Your application.\r\n");
    d.attachments = attachments;
    const Outcome<QByteArray> raw = platform::buildMimeMessage(d);
    EXPECT_TRUE(raw) << raw.error().toStdString();
    return raw.valueOr(QByteArray());
}

platform::MailTransportSettings settingsFor(const ScriptedSmtpServer& server)
{
    platform::MailTransportSettings s;
    s.url = server.url();
    s.timeoutSeconds = 60;
    return s;
}

QStringList commandsStarting(const ScriptedSmtpServer& server, const QString& verb)
{
    return server.commands().filter(
        QRegularExpression(QStringLiteral("^") + verb, QRegularExpression::CaseInsensitiveOption));
}

// STARTTLS only when the EHLO answer offers it; SMTPUTF8 asked for only by a mail whose address
// needs it, and such a mail is refused for good by a server that can't carry it.
TEST(SmtpDialogue, FollowsWhatTheServersEhloOffers)
{
    const QStringList plain{QStringLiteral("PIPELINING"), QStringLiteral("8BITMIME")};
    const QStringList utf8 = plain + QStringList{QStringLiteral("SMTPUTF8")};
    const struct {
        const char* name;
        QStringList extensions;
        QString to;
        bool sent;
        bool smtpUtf8;
    } cases[] = {
        {"ascii to a server without STARTTLS", plain, QStringLiteral("ann@applicant.example"), true, false},
        {"ascii to a server with SMTPUTF8", utf8, QStringLiteral("ann@applicant.example"), true, false},
        {"an address that needs SMTPUTF8", utf8, QStringLiteral("åsa@applicant.example"), true, true},
        {"such an address to a server without it", plain, QStringLiteral("åsa@applicant.example"), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSmtpServer server({c.extensions, true, {}});
        ASSERT_TRUE(server.listening());
        const auto sent = platform::transmitMimeMessage(settingsFor(server), draftMail({{QString(), c.to}}));
        EXPECT_EQ(sent.ok(), c.sent) << sent.error().toStdString();
        if (!c.sent) {
            EXPECT_EQ(sent.kind(), Fault::Undeliverable);
        }
        EXPECT_EQ(commandsStarting(server, QStringLiteral("STARTTLS")), QStringList());
        const QStringList mail = commandsStarting(server, QStringLiteral("MAIL FROM:"));
        ASSERT_EQ(mail.size(), c.sent ? 1 : 0) << server.commands().join(QLatin1Char('|')).toStdString();
        if (c.sent) {
            EXPECT_EQ(mail.first().contains(QStringLiteral("SMTPUTF8")), c.smtpUtf8) << mail.first().toStdString();
        }
        EXPECT_EQ(server.mails().size(), c.sent ? 1 : 0);
    }
}

// A login goes by AUTH PLAIN, or LOGIN where the server offers only that; a login refused for good
// is WrongPassword (the session tries it no more this run), a server with no mechanism of ours
// fails the mail for now, and no failure shows the password.
TEST(SmtpDialogue, LogsInByPlainOrLogin)
{
    const struct {
        const char* auth;
        const char* password;
        const char* used;  // the server's record of the login; empty: none tried
        Fault kind;  // of the failure
    } cases[] = {
        {"AUTH PLAIN LOGIN", "s3cret", "PLAIN office", Fault::Failed},
        {"AUTH=LOGIN", "s3cret", "LOGIN office", Fault::Failed},
        {"AUTH PLAIN", "wrong", "PLAIN office", Fault::WrongPassword},
        {"AUTH CRAM-MD5", "s3cret", "", Fault::Mail},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.auth);
        ScriptedSmtpServer server({{QLatin1String(c.auth)}, true, QStringLiteral("s3cret")});
        ASSERT_TRUE(server.listening());
        platform::MailTransportSettings s = settingsFor(server);
        s.login = QStringLiteral("office");
        s.password = QLatin1String(c.password);
        s.allowPlainLogin = true;
        const auto sent =
            platform::transmitMimeMessage(s, draftMail({{QString(), QStringLiteral("ann@applicant.example")}}));
        const bool right = QLatin1String(c.password) == QLatin1String("s3cret") && *c.used;
        EXPECT_EQ(sent.ok(), right) << sent.error().toStdString();
        EXPECT_EQ(server.logins(), *c.used ? QStringList{QLatin1String(c.used)} : QStringList());
        EXPECT_EQ(server.mails().size(), right ? 1 : 0);
        if (!right) {
            EXPECT_EQ(sent.kind(), c.kind);
            EXPECT_FALSE(sent.error().contains(QLatin1String(c.password))) << sent.error().toStdString();
        }
    }
}

// A server that refuses one of two recipients (550 5.1.1) takes the mail for the other; one that
// refuses every recipient gets no DATA and no unfinished transaction. Either way no command ever
// goes as message data, and the dialogue ends with QUIT.
TEST(SmtpDialogue, ARefusedRecipientCostsTheOthersNothing)
{
    ScriptedSmtpServer server;
    ASSERT_TRUE(server.listening());
    // Its body has lines that start with a dot, one of them alone, and a bare LF line end.
    const QByteArray raw = "From: Office <office@council.example>\r\nTo: ann@applicant.example\r\n"
                           "Cc: refused.copy@council.example\r\nSubject: Receipt 7\r\n\r\n"
                           "Your application.\r\n.A line that starts with a dot\r\n.\r\nlast\nline\r\n";
    const auto partly = platform::transmitMimeMessage(settingsFor(server), raw);
    ASSERT_TRUE(partly.ok()) << partly.error().toStdString();
    ASSERT_EQ(server.mails().size(), 1);
    EXPECT_EQ(server.mails().first().recipients, QStringList{QStringLiteral("ann@applicant.example")});
    EXPECT_TRUE(server.mails().first().data.endsWith(
        "\r\n\r\nYour application.\r\n.A line that starts with a dot\r\n.\r\nlast\r\nline\r\n"));
    EXPECT_EQ(server.unfinishedData(), QList<QByteArray>());
    EXPECT_EQ(server.commands().last(), QStringLiteral("QUIT"));

    const auto nobody = platform::transmitMimeMessage(
        settingsFor(server), draftMail({{QString(), QStringLiteral("refused.ann@applicant.example")}},
                                       {{QString(), QStringLiteral("refused.copy@council.example")}}));
    ASSERT_FALSE(nobody.ok());
    EXPECT_EQ(nobody.kind(), Fault::Undeliverable);
    for (const char* address : {"refused.ann@applicant.example", "refused.copy@council.example"})
        EXPECT_TRUE(nobody.error().contains(QLatin1String(address))) << nobody.error().toStdString();
    EXPECT_EQ(server.mails().size(), 1);
    EXPECT_EQ(commandsStarting(server, QStringLiteral("DATA")).size(), 1);  // the first mail's alone
    EXPECT_EQ(server.unfinishedData(), QList<QByteArray>());
    EXPECT_EQ(server.commands().last(), QStringLiteral("QUIT"));
}

// A hand-over mark that can't be made stops the mail before its end: the connection is dropped
// (the server discards the data), and nothing that follows is taken for message data.
TEST(SmtpDialogue, AFailedHandOverMarkLeavesTheDataWithoutItsEnd)
{
    ScriptedSmtpServer server;
    ASSERT_TRUE(server.listening());
    bool after = false;
    const auto sent = platform::transmitMimeMessage(
        settingsFor(server), draftMail({{QString(), QStringLiteral("ann@applicant.example")}}),
        [] { return Outcome<void>(Failure::of(Fault::File, QStringLiteral("the mark failed"))); },
        [&] { after = true; });
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(sent.error(), QStringLiteral("the mark failed"));
    EXPECT_FALSE(after);
    ASSERT_TRUE(server.waitForEndedConversations(1));  // the server has seen the connection close
    EXPECT_EQ(server.mails().size(), 0);
    ASSERT_EQ(server.unfinishedData().size(), 1);
    EXPECT_FALSE(server.unfinishedData().first().contains("QUIT"));
    EXPECT_FALSE(server.unfinishedData().first().contains("RSET"));
}

// Every mail carries a Message-ID of its own under the sender's domain; each attachment goes as
// its extension's type, and still arrives byte for byte.
TEST(MimeBuild, EveryMailHasItsOwnMessageIdAndItsAttachmentsTheirTypes)
{
    const struct {
        const char* name;
        const char* type;
    } files[] = {{"1.HTM", "text/html"},
                 {"plan.pdf", "application/pdf"},
                 {"PAY-17.XML", "application/xml"},
                 {"{K7}_APP.QVX", "application/octet-stream"}};
    QList<platform::MimeAttachmentSource> attachments;
    for (const auto& f : files)
        attachments << platform::MimeAttachmentSource{QLatin1String(f.name), QString(),
                                                      QByteArray("line one\nline two\r\n") + f.name};
    QStringList ids;
    for (int n = 0; n < 2; ++n) {
        const QByteArray raw = draftMail({{QString(), QStringLiteral("ann@applicant.example")}}, {}, attachments);
        vmime::message msg;
        msg.parse(raw.toStdString());
        const auto id = msg.getHeader()->findField(vmime::fields::MESSAGE_ID);
        ASSERT_TRUE(id);
        const QString text = QString::fromStdString(id->getValue()->generate());
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^<[0-9a-f]{32}@council\\.example>$")).match(text).hasMatch())
            << text.toStdString();
        ids << text;

        const auto found = vmime::attachmentHelper::findAttachmentsInMessage(std::make_shared<vmime::message>(msg));
        ASSERT_EQ(found.size(), std::size(files));
        for (size_t i = 0; i < found.size(); ++i) {
            SCOPED_TRACE(files[i].name);
            EXPECT_EQ(found[i]->getType().generate(), files[i].type);
        }
        const platform::MimeMessage read = mailreader::parseMimeMessage(raw);
        EXPECT_EQ(read.text, QStringLiteral("Your application.\r\n"));
        ASSERT_EQ(read.attachments.size(), qsizetype(std::size(files)));
        for (qsizetype i = 0; i < read.attachments.size(); ++i)
            EXPECT_EQ(read.attachments.at(i).data, attachments.at(i).data);
    }
    EXPECT_NE(ids.at(0), ids.at(1));
}

// An address with no display name (none, or the address again, as the office's copy address has)
// goes bare in To and Cc, never as an encoded word of itself; a name goes before its address.
TEST(MimeBuild, AnAddressWithoutANameGoesBare)
{
    const QByteArray raw = draftMail(
        {{QStringLiteral("ann@applicant.example"), QStringLiteral("ann@applicant.example")}},
        {{QStringLiteral("building.control@sample.invalid"), QStringLiteral("SMTP:building.control@sample.invalid")},
         {QString(), QStringLiteral("planning@sample.invalid")},
         {QStringLiteral("Office"), QStringLiteral("office@sample.invalid")}});
    const QByteArray head = raw.left(raw.indexOf("\r\n\r\n") + 2);
    EXPECT_EQ(platform::headerFieldValues(head, "To"), QList<QByteArray>{"ann@applicant.example"});
    const QList<QByteArray> cc = platform::headerFieldValues(head, "Cc");
    ASSERT_EQ(cc.size(), 1);
    EXPECT_TRUE(cc.first().startsWith("building.control@sample.invalid, planning@sample.invalid, "))
        << head.toStdString();
    EXPECT_TRUE(cc.first().endsWith(" <office@sample.invalid>")) << head.toStdString();
    EXPECT_FALSE(head.contains("=40")) << head.toStdString();  // no address as an encoded word of itself
}

// A text attachment whose charset its sender knows names it; one of unknown charset (a decision
// document in the office's code page) names none, and either arrives byte for byte.
TEST(MimeBuild, AnAttachmentNamesOnlyTheCharsetItsSenderKnows)
{
    QList<platform::MimeAttachmentSource> attachments{
        {QStringLiteral("S101.HTM"), QString(), QByteArray("<html>\xC2\xA3</html>"), QStringLiteral("utf-8")},
        {QStringLiteral("DECISION.HTM"), QString(), QByteArray("<html>\xA3</html>")}};
    const QByteArray raw = draftMail({{QString(), QStringLiteral("ann@applicant.example")}}, {}, attachments);
    vmime::message msg;
    msg.parse(raw.toStdString());
    const auto found = vmime::attachmentHelper::findAttachmentsInMessage(std::make_shared<vmime::message>(msg));
    ASSERT_EQ(found.size(), 2u);
    const char* const charsets[] = {"utf-8", ""};
    for (size_t i = 0; i < found.size(); ++i) {
        const auto type = found[i]->getHeader()->findField<vmime::contentTypeField>(vmime::fields::CONTENT_TYPE);
        ASSERT_TRUE(type);
        EXPECT_EQ(type->hasCharset() ? type->getCharset().getName() : std::string(), charsets[i]);
    }
    const platform::MimeMessage read = mailreader::parseMimeMessage(raw);
    ASSERT_EQ(read.attachments.size(), 2);
    for (qsizetype i = 0; i < 2; ++i)
        EXPECT_EQ(read.attachments.at(i).data, attachments.at(i).data);
}

// The sendmail form: the program is started without a shell, with the account's address as the
// envelope sender; its exit status is the answer, and one that never ends is stopped at the
// profile's limit: it has the mail once it read all of it and ended with status 0, so one that
// never read it took nothing (the wait ran out), one that read it all may have passed it on
// (Unanswered), and one that ended with status 0 without reading it took nothing.
TEST(Sendmail, NamesItsSenderHasALimitAndItsExitStatusCounts)
{
    test::TempDir dir;
    const QString record = dir.file(QStringLiteral("args"));
    const QString input = dir.file(QStringLiteral("input"));
    const auto script = [&](const char* name, const QByteArray& body) {
        const QString path = dir.file(QLatin1String(name));
        EXPECT_TRUE(dir.write(QLatin1String(name), "#!/bin/sh\n" + body));
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    };
    const QByteArray recordAll =
        "for a in \"$@\"; do printf '%s\\n' \"$a\"; done >'" + record.toUtf8() + "'\ncat >'" + input.toUtf8() + "'\n";
    const struct {
        const char* name;
        QByteArray body;
        bool sent;
        Fault kind;
    } cases[] = {
        {"takes", recordAll + "exit 0\n", true, Fault::Failed},
        {"no-such-user", recordAll + "exit 67\n", false, Fault::Undeliverable},
        {"try-later", recordAll + "exit 75\n", false, Fault::Mail},
        {"never-ends", "cat >/dev/null\nexec sleep 600\n", false, Fault::Unanswered},
        {"never-reads", "exec sleep 600\n", false, Fault::TimedOut},
        {"reads-nothing", "exit 0\n", false, Fault::Mail},
        {"killed", "cat >/dev/null\nkill -KILL $$\n", false, Fault::Unanswered},  // it had read all
    };
    const QByteArray raw = draftMail({{QString(), QStringLiteral("ann@applicant.example")}},
                                     {{QStringLiteral("Copy"), QStringLiteral("SMTP:copy@council.example")}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(record);
        platform::MailTransportSettings s;
        s.url = QStringLiteral("sendmail");
        s.sendmailProgram = script(c.name, c.body);
        s.timeoutSeconds = 1;
        bool marked = false;
        const auto sent = platform::transmitMimeMessage(s, raw, [&] {
            marked = true;
            return Outcome<void>();
        });
        EXPECT_EQ(sent.ok(), c.sent) << sent.error().toStdString();
        EXPECT_TRUE(marked);
        if (!c.sent) {
            EXPECT_EQ(sent.kind(), c.kind) << sent.error().toStdString();
        }
        if (!c.body.startsWith("for"))
            continue;
        EXPECT_EQ(dir.read(QStringLiteral("args")), "-i\n-f\noffice@council.example\n--\nann@applicant.example\n"
                                                    "copy@council.example\n");
        const QByteArray given = dir.read(QStringLiteral("input"));
        EXPECT_TRUE(given.startsWith("Subject: Receipt 7\nFrom: ")) << given.toStdString();
        EXPECT_FALSE(given.contains('\r'));
    }

    platform::MailTransportSettings s;
    s.url = QStringLiteral("sendmail");
    s.sendmailProgram = QStringLiteral("sendmail");
    EXPECT_EQ(platform::transmitMimeMessage(s, raw).kind(), Fault::Refused);
    s.sendmailProgram = dir.file(QStringLiteral("missing"));
    EXPECT_EQ(platform::transmitMimeMessage(s, raw).kind(), Fault::Mail);
}

// A message file goes no further than the bytes it held when its sender took it: what is written
// to it since never goes, and one shorter now than that fails.
TEST(SmtpDialogue, AFileGoesNoFurtherThanTheBytesItWasTakenWith)
{
    ScriptedSmtpServer server;
    ASSERT_TRUE(server.listening());
    test::TempDir dir;
    const QByteArray mail = "From: office@council.example\r\nTo: ann@applicant.example\r\nSubject: Receipt 9\r\n\r\n"
                            "body\r\n";
    ASSERT_TRUE(dir.write(QStringLiteral("queued"), mail + "grown since\r\n"));
    const platform::MailEnvelope envelope{QStringLiteral("office@council.example"),
                                          {QStringLiteral("ann@applicant.example")}};
    const auto sent =
        platform::transmitMimeFile(settingsFor(server), dir.file(QStringLiteral("queued")), mail.size(), envelope);
    ASSERT_TRUE(sent) << sent.error().toStdString();
    ASSERT_EQ(server.mails().size(), 1);
    EXPECT_TRUE(server.mails().first().data.endsWith("body\r\n")) << server.mails().first().data.toStdString();
    EXPECT_FALSE(server.mails().first().data.contains("grown"));

    const auto shorter = platform::transmitMimeFile(settingsFor(server), dir.file(QStringLiteral("queued")),
                                                    mail.size() + 100, envelope);
    EXPECT_EQ(shorter.kind(), Fault::Mail) << shorter.error().toStdString();
    EXPECT_EQ(server.mails().size(), 1);
}

// A program that floods its error output (64 MiB, then its reason) is read as it writes, never
// blocked on it, and only the end of what it wrote is held: the send, in a process of its own,
// grows its peak memory by far less than the flood, and the failure names the reason at its end.
TEST(Sendmail, AFloodOnItsErrorOutputIsNotHeldWhole)
{
    test::TempDir dir;
    ASSERT_TRUE(dir.write(QStringLiteral("floods"), "#!/bin/sh\ncat >/dev/null\n"
                                                    "head -c 67108864 /dev/zero | tr '\\0' e >&2\n"
                                                    "printf '\\nthe real reason\\n' >&2\nexit 75\n"));
    ASSERT_TRUE(QFile::setPermissions(dir.file(QStringLiteral("floods")),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    platform::MailTransportSettings s;
    s.url = QStringLiteral("sendmail");
    s.sendmailProgram = dir.file(QStringLiteral("floods"));
    s.timeoutSeconds = 600;
    const QByteArray raw = draftMail({{QString(), QStringLiteral("ann@applicant.example")}});
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        const auto kib = [](const char* field) {
            QFile status(QStringLiteral("/proc/self/status"));
            if (!status.open(QIODevice::ReadOnly))
                return qint64(-1);
            for (const QByteArray& line : status.readAll().split('\n'))
                if (line.startsWith(field))
                    return line.mid(qsizetype(qstrlen(field))).trimmed().split(' ').value(0).toLongLong();
            return qint64(-1);
        };
        const qint64 before = kib("VmRSS:");
        const auto sent = platform::transmitMimeMessage(s, raw);
        const QByteArray report = QByteArray::number(kib("VmHWM:") - before) + '\n' + sent.error().toUtf8();
        (void)!::write(fds[1], report.constData(), size_t(report.size()));
        ::_exit(sent.ok() ? 1 : 0);
    }
    ::close(fds[1]);
    QByteArray report;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        report.append(buffer, n);
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << report.toStdString();
    const qint64 grownKiB = report.left(report.indexOf('\n')).toLongLong();
    const QByteArray said = report.mid(report.indexOf('\n') + 1);
    std::cout << "a 64 MiB flood on the error output grew the send's peak memory by " << grownKiB << " KiB\n";
    EXPECT_LT(grownKiB, 16 * 1024) << said.toStdString();
    EXPECT_TRUE(said.startsWith("The sendmail program '")) << said.left(200).toStdString();
    EXPECT_TRUE(said.contains("' ended with status 75: ")) << said.left(200).toStdString();
    EXPECT_TRUE(said.endsWith("the real reason'")) << said.right(200).toStdString();
}

}  // namespace
}  // namespace tavro
