/*
 * Writes small MAILCLIENT.INI files into a temporary user folder, has LoadMailClientSettings read
 * them and checks the shared settings that mailClientSettings() returns. The settings outlive a
 * load, so several tests put a value there first to show whether the load resets it or keeps it.
 * Error lines are collected in a string list, which lets a test demand exactly one expected line
 * or none. Whole-file behaviour has tests of its own, while the reading of single lines is driven
 * by a table of cases that share one test body.
 */
#include "datalayer/localconfig.h"
#include "datalayer/winhelpers.h"
#include "store/mailclient.h"
#include "store/statuslog.h"
#include "support/store/statuslines.h"
#include "support/testsupport.h"

#include <functional>

namespace tavro {
namespace {

using test::TempDir;

class MailClientTest : public tavro::test::ProcessStateTest {
protected:
    // The base class goes first. The user path must be set before the first load, because that is
    // the folder in which the loader looks for the file.
    void SetUp() override
    {
        ProcessStateTest::SetUp();
        localConfig().gstrUserPath = user.path();
        // Error lines reach the verbose list in testing mode; the list is the capture.
        test::captureStatusLines(logged);
    }

    // Writes the file and loads it in one step. ASSERT_TRUE leaves only this function when the
    // write fails, not the test that called it, so a failed write shows up as a failure here
    // followed by mismatches in the test.
    void load(const QByteArray& content, const QString& name = QStringLiteral("MAILCLIENT.INI"))
    {
        ASSERT_TRUE(user.write(name, content));
        LoadMailClientSettings();
    }

    TempDir user;
    QStringList logged;
};

// EXPECT is used throughout, so one run shows every option that is off. The load doesn't assign
// gblnDeleteAllMails and gstrSubInit when their key is missing; for these two the check covers the
// value they had before the load.
void expectDefaults(const MailClientSettingsValues& s)
{
    EXPECT_EQ(s.gstrClientName, QStringLiteral("SUBMISSION"));
    // The tags are held as double. Comparing with == is exact here, since a double holds every
    // 32-bit whole number without rounding.
    EXPECT_EQ(s.gdblAttachLongName, double(0x3707001E));
    EXPECT_EQ(s.gdblSenderEmail, double(0x0C1F001E));
    EXPECT_EQ(s.gintFirstMail, 1);
    EXPECT_TRUE(s.gblnVerbose);
    EXPECT_TRUE(s.gblnLogFiles);
    EXPECT_TRUE(s.gblnCheckSpooler);
    EXPECT_TRUE(s.gblnRunDelivery);
    EXPECT_TRUE(s.gblnUniqueGuid);
    EXPECT_TRUE(s.gblnSmtp);
    EXPECT_TRUE(s.gblnDelete);
    EXPECT_FALSE(s.gblnHideSpooler);
    EXPECT_FALSE(s.gblnSingleProfile);
    EXPECT_FALSE(s.gblnFileMessages);
    EXPECT_FALSE(s.gblnDeleteAllMails);
    EXPECT_FALSE(s.gblnXnMailCheck);
    EXPECT_TRUE(s.gstrInternetMail.isEmpty());
    EXPECT_TRUE(s.gstrNameStyle.isEmpty());
    EXPECT_TRUE(s.gstrSubInit.isEmpty());
}

TEST_F(MailClientTest, WithoutAFileEveryOptionHasItsDefault)
{
    // A value left from before and a file of a near name must not count: only the defaults do.
    ASSERT_TRUE(user.write(QStringLiteral("MAILCLIENT.INI.OLD"), "[CLIENTNAME] WRONG\r\n[VERBOSE] FALSE\r\n"));
    mailClientSettings().gblnHideSpooler = true;
    LoadMailClientSettings();
    expectDefaults(mailClientSettings());
    EXPECT_TRUE(logged.isEmpty());
}

// An empty user path is no error for the loader: it still has to put the defaults in place.
TEST_F(MailClientTest, WithoutAUserPathNothingIsRead)
{
    localConfig().gstrUserPath.clear();
    LoadMailClientSettings();
    expectDefaults(mailClientSettings());
}

TEST_F(MailClientTest, AWholeFileOverridesTheDefaults)
{
    // Each option that expectDefaults checks gets a value other than its default here, so a key
    // that the loader skips can't pass unnoticed. The first line is a comment, and the blank line
    // and the single "x" at the end must pass without an error line.
    load("* options of the office\r\n"
         "[CLIENTNAME] default\r\n"
         "[ATTACHLONGNAME] &H3704001E\r\n"
         "[SENDEREMAIL] 12345\r\n"
         "[FIRSTMAIL] 7\r\n"
         "[HIDESPOOLER] TRUE\r\n"
         "[CHECKSPOOLER] 0\r\n"
         "[RUNDELIVERY] FALSE\r\n"
         "[SINGLEPROFILE] -1\r\n"
         "[UNIQUEGUID] 0\r\n"
         "[VERBOSE] FALSE\r\n"
         "[LOGFILES] FALSE\r\n"
         "[INTERNETMAIL] <email>\r\n"
         "[SUBINIT] /opt/Fetch/bin/fetchMail --Box Submissions\r\n"
         "[TRACKINIT] /usr/bin/Track\r\n"
         "[INFOINIT] Info Cmd\r\n"
         "[SMTP] FALSE\r\n"
         "[DELETE] FALSE\r\n"
         "[FILEMESSAGES] TRUE\r\n"
         "[NAMESTYLE] duplicate\r\n"
         "[DELETEALLMAILS] TRUE\r\n"
         "[XNMAILCHECK] 1\r\n"
         "\r\n"
         "x\r\n");
    const MailClientSettingsValues& s = mailClientSettings();
    // Client name, internet mail and name style are stored in upper case, so "default" comes back
    // as "DEFAULT".
    EXPECT_EQ(s.gstrClientName, QStringLiteral("DEFAULT"));
    // The &H prefix marks a hexadecimal value; the sender tag below is given as a plain decimal
    // number.
    EXPECT_EQ(s.gdblAttachLongName, double(0x3704001E));
    EXPECT_EQ(s.gdblSenderEmail, 12345.0);
    EXPECT_EQ(s.gintFirstMail, 7);
    EXPECT_TRUE(s.gblnHideSpooler);
    EXPECT_FALSE(s.gblnCheckSpooler);
    EXPECT_FALSE(s.gblnRunDelivery);
    // -1 counts as true for a flag, as does the 1 given for XNMAILCHECK; the 0 given for
    // UNIQUEGUID counts as false.
    EXPECT_TRUE(s.gblnSingleProfile);
    EXPECT_FALSE(s.gblnUniqueGuid);
    EXPECT_FALSE(s.gblnVerbose);
    EXPECT_FALSE(s.gblnLogFiles);
    EXPECT_EQ(s.gstrInternetMail, QStringLiteral("<EMAIL>"));
    // Start commands keep their case so they can run.
    EXPECT_EQ(s.gstrSubInit, QStringLiteral("/opt/Fetch/bin/fetchMail --Box Submissions"));
    EXPECT_EQ(s.gstrTrackInit, QStringLiteral("/usr/bin/Track"));
    EXPECT_EQ(s.gstrInfoInit, QStringLiteral("Info Cmd"));
    EXPECT_FALSE(s.gblnSmtp);
    EXPECT_FALSE(s.gblnDelete);
    EXPECT_TRUE(s.gblnFileMessages);
    EXPECT_EQ(s.gstrNameStyle, QStringLiteral("DUPLICATE"));
    EXPECT_TRUE(s.gblnDeleteAllMails);
    EXPECT_TRUE(s.gblnXnMailCheck);
    EXPECT_TRUE(logged.isEmpty()) << logged.join(QLatin1Char('|')).toStdString();
}

// The file is written in lower case while the other tests use upper case, which matters on a file
// system that tells the two apart. Its line ends in a bare \n, so both kinds of line ending are
// covered.
TEST_F(MailClientTest, FileNameIsMatchedWithoutRegardToCase)
{
    load("[VERBOSE] FALSE\n", QStringLiteral("mailclient.ini"));
    EXPECT_FALSE(mailClientSettings().gblnVerbose);
}

// One line of the file, what it leaves, and the error line it logs (empty: none).
struct LineCase {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // characters that GoogleTest accepts in a name.
    const char* name;
    QByteArray line;
    // A predicate instead of an expected value, because the rows look at different options of
    // different types.
    std::function<bool(const MailClientSettingsValues&)> holds;
    QString error;  // empty: no error line
};

// Joins the fixture with the parameter interface, so each row of the table gets its own SetUp,
// folder and empty list of logged lines.
class MailClientLine : public MailClientTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(MailClientLine, LeavesTheOptionAsWritten)
{
    load(GetParam().line);
    EXPECT_TRUE(GetParam().holds(mailClientSettings()));
    // A row without an error text demands silence. A row with one demands that line and no other,
    // so a second message for the same line of the file would fail too.
    if (GetParam().error.isEmpty())
        EXPECT_TRUE(logged.isEmpty()) << logged.join(QLatin1Char('|')).toStdString();
    else
        EXPECT_EQ(logged, QStringList{GetParam().error}) << logged.join(QLatin1Char('|')).toStdString();
}

const LineCase kLines[] = {
    {"LowerCaseKey", "[verbose] false", [](const auto& s) { return !s.gblnVerbose; }, {}},
    {"Comment", "*[DELETE] FALSE", [](const auto& s) { return s.gblnDelete; }, {}},
    {"BlanksAround", "   [SMTP] FALSE   ", [](const auto& s) { return !s.gblnSmtp; }, {}},
    {"CheckSpoolerTrueIsNoNumber", "[CHECKSPOOLER] TRUE", [](const auto& s) { return !s.gblnCheckSpooler; }, {}},
    {"CheckSpoolerOne", "[CHECKSPOOLER] 1", [](const auto& s) { return s.gblnCheckSpooler; }, {}},
    {"CheckSpoolerMinusOne", "[CHECKSPOOLER] -1", [](const auto& s) { return s.gblnCheckSpooler; }, {}},
    {"TagZeroKeepsDefault", "[ATTACHLONGNAME] 0", [](const auto& s) { return s.gdblAttachLongName == 0x3707001E; }, {}},
    {"TagTextKeepsDefault",
     "[ATTACHLONGNAME] XYZ",
     [](const auto& s) { return s.gdblAttachLongName == 0x3707001E; },
     {}},
    {"SenderTagLeadingNumber", "[SENDEREMAIL] 42abc", [](const auto& s) { return s.gdblSenderEmail == 42; }, {}},
    {"FirstMailHalfToEvenDown", "[FIRSTMAIL] 2.5", [](const auto& s) { return s.gintFirstMail == 2; }, {}},
    {"FirstMailHalfToEvenUp", "[FIRSTMAIL] 3.5", [](const auto& s) { return s.gintFirstMail == 4; }, {}},
    {"FirstMailOverflow", "[FIRSTMAIL] 40000", [](const auto& s) { return s.gintFirstMail == 1; },
     QStringLiteral(
         "ER:LOADMAILCLIENTSETTINGS:OVERFLOW IN [FIRSTMAIL]: THE VALUE \"40000\" IS NOT TAKEN; [FIRSTMAIL] STAYS 1")},
    {"NoSeparator", "[VERBOSE]FALSE", [](const auto& s) { return s.gblnVerbose; },
     QStringLiteral("ER:LOADMAILCLIENTSETTINGS:TYPE MISMATCH IN [VERBOSE]: THE VALUE \"ALSE\" IS NOT TAKEN; [VERBOSE] "
                    "STAYS TRUE")},
    {"KeyAlone", "[VERBOSE]", [](const auto& s) { return s.gblnVerbose; },
     QStringLiteral("ER:LOADMAILCLIENTSETTINGS:INVALID PROCEDURE CALL OR ARGUMENT IN [VERBOSE]: THE VALUE \"\" IS NOT "
                    "TAKEN; [VERBOSE] STAYS TRUE")},
    {"KeyNotAtStartFlag", "NOTE [VERBOSE] FALSE", [](const auto& s) { return s.gblnVerbose; },
     QStringLiteral("ER:LOADMAILCLIENTSETTINGS:TYPE MISMATCH IN [VERBOSE]: THE VALUE \"OSE] FALSE\" IS NOT TAKEN; "
                    "[VERBOSE] STAYS TRUE")},
    {"KeyNotAtStartText",
     "NOTE [NAMESTYLE] DUPLICATE",
     [](const auto& s) { return s.gstrNameStyle == "YLE] DUPLICATE"; },
     {}},
    // The line is trimmed first, so nothing is left to cut; the default follows the read.
    {"EmptyClientNameGetsDefault", "[CLIENTNAME] ", [](const auto& s) { return s.gstrClientName == "SUBMISSION"; },
     QStringLiteral("ER:LOADMAILCLIENTSETTINGS:INVALID PROCEDURE CALL OR ARGUMENT IN [CLIENTNAME]: THE VALUE \"\" IS "
                    "NOT TAKEN; [CLIENTNAME] STAYS EMPTY")},
    {"DeleteAllMailsIsNotDelete",
     "[DELETEALLMAILS] FALSE",
     [](const auto& s) { return s.gblnDelete && !s.gblnDeleteAllMails; },
     {}},
    {"OneCharacterLine", "[", [](const auto& s) { return s.gblnVerbose; }, {}},
    {"FlagKeptFromAnEarlierLine", "[DELETEALLMAILS] TRUE\n[DELETEALLMAILS] MAYBE",
     [](const auto& s) { return s.gblnDeleteAllMails; },
     QStringLiteral("ER:LOADMAILCLIENTSETTINGS:TYPE MISMATCH IN [DELETEALLMAILS]: THE VALUE \"MAYBE\" IS NOT TAKEN; "
                    "[DELETEALLMAILS] STAYS TRUE")},
};

// Names each run after its row, so a failure reads "CheckSpoolerOne" instead of a bare index.
INSTANTIATE_TEST_SUITE_P(Lines, MailClientLine, ::testing::ValuesIn(kLines),
                         [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

// Sorts the options into two groups: gstrInternetMail is cleared by every load, while
// gblnDeleteAllMails and gstrSubInit change only when the file names them.
TEST_F(MailClientTest, OptionsThatAreNotResetKeepTheirValueWhenTheKeyIsMissing)
{
    mailClientSettings().gblnDeleteAllMails = true;
    mailClientSettings().gstrSubInit = QStringLiteral("kept");
    mailClientSettings().gstrInternetMail = QStringLiteral("reset");
    // The file has to exist and hold a valid line, but none of the three keys that were set above.
    load("[VERBOSE] TRUE\n");
    EXPECT_TRUE(mailClientSettings().gblnDeleteAllMails);
    EXPECT_EQ(mailClientSettings().gstrSubInit, QStringLiteral("kept"));
    EXPECT_TRUE(mailClientSettings().gstrInternetMail.isEmpty());
}

TEST_F(MailClientTest, AFileThatCannotBeReadIsLoggedAndDefaultsStay)
{
    // A folder under the file's name can be looked at but not read as a file.
    ASSERT_TRUE(QDir(user.path()).mkdir(QStringLiteral("MAILCLIENT.INI")));
    LoadMailClientSettings();
    expectDefaults(mailClientSettings());
    // One error line for the whole file, and the defaults must already be in place when the read
    // fails.
    ASSERT_EQ(logged.size(), 1);
    EXPECT_TRUE(logged.first().startsWith(QStringLiteral("ER:LOADMAILCLIENTSETTINGS:")));
}

TEST_F(MailClientTest, AnOldEightBitFileIsRead)
{
    // The byte E9 is é in Latin-1 but can't stand before "/" in UTF-8, so the loader has to fall
    // back to an eight-bit reading. The escape ends at "/" because that is no hexadecimal digit.
    // The SMTP line shows that the lines after the odd byte are still read.
    load("[SUBINIT] /opt/caf\xe9/run\r\n[SMTP] FALSE\r\n");
    EXPECT_EQ(mailClientSettings().gstrSubInit, QStringLiteral("/opt/café/run"));
    EXPECT_FALSE(mailClientSettings().gblnSmtp);
}

}  // namespace
}  // namespace tavro
