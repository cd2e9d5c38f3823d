// The mail reader runs apart: started by exec with no environment and no descriptor but its mail
// and its answer, and in its sandbox before it reads the mail. A reader that tries what the sandbox
// forbids (a file, a socket: what a fault in the MIME library would let a crafted mail do) is ended
// at once and the mail is the one at fault; a reader that can't set its sandbox up reads nothing,
// and that is a fault of the machine, never of the mail. The misbehaving readers are the tests' own
// program (tavro-test-reader), which runs the installed reader's own sandbox and work.
#include "platform/mailstore.h"
#include "support/testsupport.h"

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
        return readMimeMessageFile(m_dir.file(QStringLiteral("plain.eml")));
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
    const Outcome<MimeMessage> installed = readMimeMessageFile(m_dir.file(QStringLiteral("plain.eml")));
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

}  // namespace
}  // namespace tavro::platform
