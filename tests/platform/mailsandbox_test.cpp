// The mail reader runs apart: started by exec with no environment and no descriptor but its mail
// and its answer, and in its sandbox before it reads the mail. A reader that tries what the sandbox
// forbids (a file, a socket: what a fault in the MIME library would let a crafted mail do) is ended
// at once and the mail is the one at fault; a reader that can't set its sandbox up reads nothing,
// and that is a fault of the machine, never of the mail. The misbehaving readers are the tests' own
// program (tavro-test-reader), which runs the installed reader's own sandbox and work.
#include "platform/mailreaderclient.h"
#include "platform/mimemessage.h"
#include "support/testsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace tavro::platform {
namespace {

class MailReaderSandbox : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_env.set("XDG_CONFIG_HOME", m_config.path());
        ASSERT_TRUE(m_dir.write(QStringLiteral("plain.eml"),
                                "Subject: fine\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
                                "Content-Type: text/plain\r\n\r\nhello\r\n--b\r\nContent-Type: application/zip; "
                                "name=A_APP.QVX\r\nContent-Transfer-Encoding: base64\r\n\r\nUEsDBA==\r\n--b--\r\n"));
    }
    void TearDown() override { setMailReaderCommand({}); }
    Outcome<MimeMessage> readWith(const char* mode) const
    {
        setMailReaderCommand({QStringLiteral(TAVRO_TEST_READER), QLatin1String(mode)});
        return readMailInReader(m_dir.file(QStringLiteral("plain.eml")));
    }

    test::TempDir m_config;
    test::TempDir m_dir;
    test::EnvVars m_env;
};

TEST_F(MailReaderSandbox, TheReaderStartsWithItsMailAndItsAnswerAlone)
{
    m_env.set("TAVRO_SECRET", QStringLiteral("not for the reader"));
    const Outcome<MimeMessage> read = readWith("inspects");
    ASSERT_TRUE(read) << read.error().toStdString();
    EXPECT_EQ(read->subject, QStringLiteral("fine"));
    ASSERT_EQ(read->attachments.size(), 1);
    EXPECT_EQ(read->attachments.first().size, 4);
    // And the installed reader reads it the same.
    setMailReaderCommand({});
    const Outcome<MimeMessage> installed = readMailInReader(m_dir.file(QStringLiteral("plain.eml")));
    ASSERT_TRUE(installed) << installed.error().toStdString();
    EXPECT_EQ(installed->text.trimmed(), QStringLiteral("hello"));
}

TEST_F(MailReaderSandbox, AReaderThatOpensAFileOrASocketIsEndedAndTheMailIsAtFault)
{
    for (const char* mode : {"opens", "connects"}) {
        SCOPED_TRACE(mode);
        const Outcome<MimeMessage> read = readWith(mode);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.kind(), Fault::Damaged) << read.error().toStdString();
        EXPECT_TRUE(mailItselfAtFault(read.failure()));
        EXPECT_TRUE(read.error().contains(QStringLiteral("try a call its sandbox forbids")))
            << read.error().toStdString();
    }
}

TEST_F(MailReaderSandbox, AReaderWithoutItsSandboxReadsNoMail)
{
    const qint64 before = mimeParses();
    const Outcome<MimeMessage> read = readWith("unsandboxed");
    ASSERT_FALSE(read);
    EXPECT_FALSE(mailItselfAtFault(read.failure())) << read.error().toStdString();
    EXPECT_TRUE(read.error().contains(QStringLiteral("its reader's sandbox (seccomp) can't be set up")))
        << read.error().toStdString();
    EXPECT_EQ(mimeParses() - before, 1) << "one reader was started";
}

// The headers a run reads (the Outbox's, its own mails') are served by one reader, one after
// another. A header that ends its reader (a To of nested address groups) or stalls it costs only
// its own reading, and the next header gets a reader of its own.
TEST_F(MailReaderSandbox, OneReaderServesTheHeadersAndOneThatFailsCostsOnlyItsHeader)
{
    const QString starts = m_dir.file(QStringLiteral("starts"));
    const QString reader = QDir(QCoreApplication::applicationDirPath()).filePath(QLatin1String(kMailReaderProgram));
    const QStringList counted = {QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                                 QStringLiteral("echo started >>'%1' && exec '%2' \"$@\"").arg(starts, reader),
                                 QStringLiteral("sh")};
    const auto head = [](int n) {
        return QStringLiteral("From: a@b.example\r\nTo: c%1@d.example\r\nSubject: receipt %1\r\n").arg(n).toUtf8();
    };
    const auto readsReceipt = [&head](int n) {
        const Outcome<MimeMessage> read = readHeaderInReader(head(n));
        EXPECT_TRUE(read && read->subject == QStringLiteral("receipt %1").arg(n)) << n;
        EXPECT_TRUE(read && read->envelope.to == QStringList{QStringLiteral("c%1@d.example").arg(n)}) << n;
    };
    setMailReaderCommand(counted);
    for (int n = 1; n <= 3; ++n)
        readsReceipt(n);
    EXPECT_EQ(m_dir.read(QStringLiteral("starts")).count("started"), 1);

    const QByteArray nested = test::nestedGroupMail(20000, QStringLiteral("{GROUPS-1}"));
    const Outcome<MimeMessage> crashed = readHeaderInReader(nested.left(nested.indexOf("\r\n\r\n") + 2));
    ASSERT_FALSE(crashed);
    EXPECT_TRUE(mailItselfAtFault(crashed.failure())) << crashed.error().toStdString();
    readsReceipt(4);
    EXPECT_EQ(m_dir.read(QStringLiteral("starts")).count("started"), 2);

    MailReadLimits brief = mailReadLimits();
    brief.seconds = 1;
    setMailReaderCommand(
        {QStringLiteral("/bin/sh"), QStringLiteral("-c"), QStringLiteral("exec /bin/sleep 600"), QStringLiteral("sh")});
    const Outcome<MimeMessage> stalled = readHeaderInReader(head(5), brief);
    ASSERT_FALSE(stalled);
    EXPECT_EQ(stalled.kind(), Fault::TimedOut) << stalled.error().toStdString();
    setMailReaderCommand(counted);
    readsReceipt(6);
    EXPECT_EQ(m_dir.read(QStringLiteral("starts")).count("started"), 3);
}

// The reader's answer is the one door out of its sandbox: a reader the mail took over could answer
// anything. An attachment whose place lies past the end of the mail (which would have the decoder
// wait for ever), a size its place's bytes can't decode to, a count of attachments no mail holds,
// places that overlap or sizes that add up to more than the mail (one mail written out many
// times), or a failure of a kind no reader answers is not taken: the mail is at fault, as for a
// crash.
TEST_F(MailReaderSandbox, AnAnswerThatDoesNotFitTheMailIsTheMailsFault)
{
    const struct {
        const char* mode;
        const char* said;
    } lies[] = {
        {"misplaces", "attachment 1 lies at 64 bytes from "},
        {"oversizes", "attachment 1 is said to be 9 bytes from 8 bytes"},
        {"miscounts", "1073741824 attachments, more than the 1000 parts a mail may hold"},
        {"misnames", "a failure of a kind no reader answers"},
        {"overlaps", "attachments 2 and 3 lie in the same bytes of the mail"},
        {"outweighs", "its attachments add up to "},
    };
    for (const auto& lie : lies) {
        SCOPED_TRACE(lie.mode);
        const Outcome<MimeMessage> read = readWith(lie.mode);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.kind(), Fault::Damaged) << read.error().toStdString();
        EXPECT_TRUE(mailItselfAtFault(read.failure()));
        EXPECT_TRUE(read.error().startsWith(QStringLiteral("its reader's answer does not fit the mail: ")))
            << read.error().toStdString();
        EXPECT_TRUE(read.error().contains(QLatin1String(lie.said))) << read.error().toStdString();
    }
}

// The place an attachment is decoded from is checked again where it is decoded: one past the end
// of the file fails at once rather than waiting for bytes that never come.
TEST_F(MailReaderSandbox, AnAttachmentIsNeverDecodedFromPastTheEndOfItsMail)
{
    const QString path = m_dir.file(QStringLiteral("plain.eml"));
    MimeAttachment beyond;
    beyond.size = 3;
    beyond.place = {QFileInfo(path).size() + 100, 64, "binary"};
    qint64 handed = 0;
    const Outcome<qint64> decoded = decodeMimeAttachment(path, beyond, [&](const char*, qint64 size) -> Outcome<void> {
        handed += size;
        return {};
    });
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.kind(), Fault::Mail);
    EXPECT_TRUE(decoded.error().contains(QStringLiteral("is outside the message's"))) << decoded.error().toStdString();
    EXPECT_EQ(handed, 0);
}

}  // namespace
}  // namespace tavro::platform
