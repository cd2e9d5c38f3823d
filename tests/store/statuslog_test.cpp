/*
 * Drives the status log through subLogStatus and checks where a message ends up: the day's file,
 * the activity list, the status line or standard error. The fixture points the log at two
 * temporary folders and stops the clock at kAt, so file names and time stamps can be compared
 * exactly. The settings that steer the routing are process-wide objects (localConfig, statusLog,
 * mailClientSettings), which the tests change directly before they log. Later tests come in from
 * the platform layer, whose lines reach the same writer once installStatusLogSink has run.
 * StderrCapture redirects descriptor 2 for the tests that check the error output.
 */
#include "datalayer/localconfig.h"
#include "datalayer/winhelpers.h"
#include "platform/clock.h"
#include "store/mailclient.h"
#include "store/statuslog.h"
#include "support/store/statuslines.h"
#include "support/testsupport.h"

#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace tavro {
namespace {

using test::FixedClock;
using test::TempDir;

// The expected file names and time stamps below are all derived from this moment: 13-12-08 in the
// name, 10:11:12 in the lines.
const QDateTime kAt(QDate(2008, 12, 13), QTime(10, 11, 12));

class StatusLogTest : public tavro::test::ProcessStateTest {
protected:
    void SetUp() override
    {
        ProcessStateTest::SetUp();
        // Set after the base set-up, so that nothing it does to the shared settings can undo the
        // two folders.
        localConfig().gstrCentralPath = central.path();
        // Points to a subfolder that the fixture does not create itself.
        statusLog().gstrEarlyLogFolder = early.file(QStringLiteral("early"));
    }
    void TearDown() override
    {
        ProcessStateTest::TearDown();
        // Some tests install the log sink; it is taken out here so that later platform lines do
        // not go on reaching the status log.
        platform::setLogSink({});
    }

    QString dayFile() const { return central.file(QStringLiteral("TAVROLOG13-12-08.TXT")); }
    QByteArray dayText() const { return central.read(QStringLiteral("TAVROLOG13-12-08.TXT")); }

    TempDir central;
    TempDir early;
    FixedClock clock{kAt};
};

TEST_F(StatusLogTest, ErrorBecomesUpperCaseWithPrefixInCallerAndFile)
{
    // A named variable is passed because the prefix and the upper case are written back into the
    // caller's text.
    QString message = QStringLiteral("abc");
    subLogStatus(message, StatusWindow::None, true, true);
    EXPECT_EQ(message, QStringLiteral("ER:ABC"));
    EXPECT_TRUE(dayText().endsWith("10:11:12\tER:ABC\r\n")) << dayText().toStdString();
}

TEST_F(StatusLogTest, ErrorPrefixAppliedEvenWhenNothingIsWritten)
{
    QString message = QStringLiteral("LoadMailSettings:no row");
    subLogStatus(message, StatusWindow::None, true, false);
    EXPECT_EQ(message, QStringLiteral("ER:LOADMAILSETTINGS:NO ROW"));
    // The message was changed although the file was not asked for, so the prefix does not depend
    // on any output being written.
    EXPECT_FALSE(QFile::exists(dayFile()));
}

TEST_F(StatusLogTest, FirstLineOfTheDayIsTheHeaderThenOneLinePerMessage)
{
    subLogStatus(QStringLiteral("first"), StatusWindow::None, false, true);
    // The clock counts in seconds: the second line is stamped 10:11:15, while the header keeps the
    // time of the first write.
    clock.advance(3);
    subLogStatus(QStringLiteral(":Sending Client Receipt"), StatusWindow::None, false, true);
    EXPECT_EQ(dayText(), QByteArray("Tavro Server Log File 13/12/2008 10:11:12\r\n"
                                    "10:11:12\tfirst\r\n"
                                    "10:11:15\t:Sending Client Receipt\r\n"));
    EXPECT_EQ(statusLog().gstrLogFileName, dayFile());
}

TEST_F(StatusLogTest, ARunPastMidnightContinuesInTheNextDaysFile)
{
    clock.advance(14 * 3600);  // 00:11:12 on the 14th
    subLogStatus(QStringLiteral("after midnight"), StatusWindow::None, false, true);
    // Name, header and line all follow the advanced clock; a name fixed at the start of the run
    // would still say 13-12-08.
    EXPECT_EQ(central.read(QStringLiteral("TAVROLOG14-12-08.TXT")),
              QByteArray("Tavro Server Log File 14/12/2008 00:11:12\r\n00:11:12\tafter midnight\r\n"));
}

// The expected result is the logical OR of the two inputs: either the option or the caller's
// request is enough to get the line written.
struct FileCase {
    bool logFiles;
    bool toFile;
    bool written;
};

class StatusLogFileOption : public StatusLogTest, public ::testing::WithParamInterface<FileCase> {};

TEST_P(StatusLogFileOption, LogFilesOptionOrCallerDecides)
{
    mailClientSettings().gblnLogFiles = GetParam().logFiles;
    subLogStatus(QStringLiteral("line"), StatusWindow::None, false, GetParam().toFile);
    EXPECT_EQ(QFile::exists(dayFile()), GetParam().written);
}

INSTANTIATE_TEST_SUITE_P(Cases, StatusLogFileOption,
                         ::testing::Values(FileCase{false, true, true}, FileCase{true, false, true},
                                           FileCase{true, true, true}, FileCase{false, false, false}));

TEST_F(StatusLogTest, CentralFolderIsUsedTrimmedAndTheEarlyFolderBeforeItIsKnown)
{
    // Two blanks in front and one behind: untrimmed, the path would name a folder that does not
    // exist and dayFile() would stay missing.
    localConfig().gstrCentralPath = QStringLiteral("  ") + central.path() + QStringLiteral(" ");
    subLogStatus(QStringLiteral("central"), StatusWindow::None, false, true);
    EXPECT_TRUE(QFile::exists(dayFile()));

    // An empty central path stands for the time before the configuration is read; the file name is
    // then built from gstrEarlyLogFolder, and gstrLogFileName follows the switch.
    localConfig().gstrCentralPath.clear();
    subLogStatus(QStringLiteral("early"), StatusWindow::None, false, true);
    const QString earlyFile = early.file(QStringLiteral("early/TAVROLOG13-12-08.TXT"));
    EXPECT_EQ(statusLog().gstrLogFileName, earlyFile);
    EXPECT_TRUE(early.read(QStringLiteral("early/TAVROLOG13-12-08.TXT")).endsWith("\tearly\r\n"));
}

TEST_F(StatusLogTest, MissingCentralFolderLosesOnlyTheFileLine)
{
    localConfig().gstrCentralPath = central.file(QStringLiteral("not-there"));
    QStringList rows;
    test::captureStatusLines(rows);
    subLogStatus(QStringLiteral("still shown"), StatusWindow::None, false, true);
    EXPECT_EQ(rows, QStringList{QStringLiteral("still shown")});
    // A missing central folder must not be created by the writer, as the line is dropped from the
    // file instead.
    EXPECT_FALSE(QFileInfo::exists(central.file(QStringLiteral("not-there"))));
}

// The list gets the line when either flag is set; the case with both set is not listed.
struct VerboseCase {
    bool verbose;
    bool testing;
    bool shown;
};

class StatusLogVerbose : public StatusLogTest, public ::testing::WithParamInterface<VerboseCase> {};

TEST_P(StatusLogVerbose, VerboseOptionOrTestingModeFillsTheList)
{
    mailClientSettings().gblnVerbose = GetParam().verbose;
    statusLog().gblnTestingMode = GetParam().testing;
    QStringList rows;
    setActivityListSink([&](const QString& line) { rows << line; });
    subLogStatus(QStringLiteral("progress"));
    // The activity list receives the time and a tab before the text, unlike the status line, which
    // gets the bare message.
    EXPECT_EQ(rows, GetParam().shown ? QStringList{QStringLiteral("10:11:12\tprogress")} : QStringList{});
}

INSTANTIATE_TEST_SUITE_P(Cases, StatusLogVerbose,
                         ::testing::Values(VerboseCase{true, false, true}, VerboseCase{false, true, true},
                                           VerboseCase{false, false, false}));

TEST_F(StatusLogTest, StatusLineOnlyWhenTheMainWindowIsPassed)
{
    QStringList status;
    setStatusOutputs({[&](const QString& m) { status << m; }});
    // No window is passed here, so this call must leave the status list empty; the single entry
    // expected below proves it.
    subLogStatus(QStringLiteral("quiet"));
    QString error = QStringLiteral("oops");
    subLogStatus(error, StatusWindow::Main, true);
    EXPECT_EQ(status, QStringList{QStringLiteral("ER:OOPS")});
}

TEST_F(StatusLogTest, AFailingOutputDoesNotCostTheOthersTheLine)
{
    // Testing mode makes the activity list active; without it the second throwing sink would not
    // be called.
    statusLog().gblnTestingMode = true;
    setStatusOutputs({[](const QString&) { throw std::runtime_error("status grid gone"); }});
    setActivityListSink([](const QString&) { throw std::runtime_error("verbose window gone"); });
    subLogStatus(QStringLiteral("kept"), StatusWindow::Main, false, true);
    // Both sinks have thrown by now, and the exceptions neither reach the caller nor stop the
    // write to the file.
    EXPECT_TRUE(dayText().endsWith("\tkept\r\n"));

    // A run without a window: the caller passes the main window but there is none.
    resetStatusLog();
    resetWinHelpersState();
    subLogStatus(QStringLiteral("headless"), StatusWindow::Main, false, true);
    EXPECT_TRUE(dayText().endsWith("\theadless\r\n"));
}

TEST_F(StatusLogTest, LineBreaksInAMessageCannotForgeLines)
{
    QStringList rows;
    test::captureStatusLines(rows);
    // Mixes what could start a new line (CR, LF, U+2028) with a control character and tabs. The
    // text after the break imitates a complete log entry with its own time and error prefix.
    QString message = QStringLiteral("subject\r\n10:00:00\tER:FAKE\x01\u2028end\ttab");
    subLogStatus(message, StatusWindow::None, false, true);
    // Breaks and the control character come out as visible escapes, so the message stays on one
    // line under one time stamp. Tabs are kept as they are.
    EXPECT_EQ(dayText(), QByteArray("Tavro Server Log File 13/12/2008 10:11:12\r\n"
                                    "10:11:12\tsubject\\r\\n10:00:00\tER:FAKE\\x01\\u2028end\ttab\r\n"));
    // The screen output is escaped the same way. value(0) yields an empty string when no row came,
    // so a missing line fails the comparison instead of reading past the list.
    EXPECT_EQ(rows.value(0), QStringLiteral("subject\\r\\n10:00:00\tER:FAKE\\x01\\u2028end\ttab"));
    // The caller's text is not altered by the escaping.
    EXPECT_TRUE(message.contains(QLatin1Char('\n')));
}

TEST_F(StatusLogTest, FileIsUtf8)
{
    subLogStatus(QStringLiteral("Grüße €"), StatusWindow::None, false, true);
    // Comparing bytes shows the encoding: the seven characters of the message take eleven bytes in
    // UTF-8, two each for ü and ß and three for the euro sign.
    EXPECT_TRUE(dayText().endsWith(QStringLiteral("\tGrüße €\r\n").toUtf8()));
}

TEST_F(StatusLogTest, LinesOfTheLowerLayersReachTheWriter)
{
    // Connects platform::writeStatus and platform::logLine to the status log; the calls below rely
    // on it.
    installStatusLogSink();
    // The register's lines: with [LOGFILES] off only the one that asks for the file is in it.
    platform::writeStatus(QStringLiteral("fnSaveDoc:not in the file"));
    platform::writeStatus(QStringLiteral("fnSaveDoc:saved blank"), false, true);
    mailClientSettings().gblnLogFiles = true;
    platform::logLine(QStringLiteral("opendbtable:failed"), true);
    platform::logLine(QStringLiteral("MSG:a box"));
    platform::writeStatus(QStringLiteral("ReadXnDefaults:failed"), true);
    // The header has no tab and each of these lines has exactly one, so tabs count the messages:
    // four of the five, without the first.
    EXPECT_EQ(dayText().count("\t"), 4) << dayText().toStdString();
    EXPECT_TRUE(dayText().endsWith("\tfnSaveDoc:saved blank\r\n10:11:12\tER:OPENDBTABLE:FAILED\r\n10:11:12\tMSG:a "
                                   "box\r\n10:11:12\tER:READXNDEFAULTS:FAILED\r\n"))
        << dayText().toStdString();
}

// What the process writes to standard error while it lives.
class StderrCapture {
public:
    explicit StderrCapture(const QString& file) : m_file(file)
    {
        // Flushes what was buffered earlier to the real error output, so that it does not land in
        // the capture file.
        std::fflush(stderr);
        // Keeps a copy of the original descriptor, the only way back once descriptor 2 has been
        // replaced.
        m_saved = ::dup(2);
        // Truncating lets the same file name be used for several captures, as the link and FIFO
        // loop does.
        const int fd = ::open(QFile::encodeName(file).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    // Puts standard error back even when a failed assertion leaves the test early.
    ~StderrCapture() { restore(); }
    // Ends the capture before reading, so later error output is not included. A file that cannot
    // be opened reads as empty.
    QByteArray text()
    {
        restore();
        QFile f(m_file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private:
    void restore()
    {
        // Makes a second call harmless: text() restores first and the destructor then finds -1.
        if (m_saved < 0)
            return;
        // Must come before the descriptor is switched back, or buffered text would go to the real
        // error output instead of the file.
        std::fflush(stderr);
        ::dup2(m_saved, 2);
        ::close(m_saved);
        m_saved = -1;
    }
    QString m_file;
    int m_saved = -1;
};

// A link or FIFO at the day's log name (the central folder is shared) is never followed or waited
// on: the outside file keeps its bytes and the run's error output names the refused log.
TEST_F(StatusLogTest, ALinkOrFifoAtTheDaysLogIsNeverFollowed)
{
    const QString outside = early.file(QStringLiteral("outside.txt"));
    {
        // The inner block closes the file, so its seven bytes are on disk before the log is tried.
        QFile f(outside);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write("outside") == 7);
    }
    for (const bool fifo : {false, true}) {
        SCOPED_TRACE(fifo ? "FIFO" : "link");
        clock.advance(24 * 3600);  // a day's log of its own for each plant
        // Built from the advanced clock: the link is planted at 14-12-08 and the FIFO at 15-12-08.
        const QString day = central.file(QStringLiteral("TAVROLOG") + platform::Clock::now().toString("dd-MM-yy")
                                         + QStringLiteral(".TXT"));
        ASSERT_TRUE(fifo ? ::mkfifo(QFile::encodeName(day).constData(), 0666) == 0 : QFile::link(outside, day));
        StderrCapture err(early.file(QStringLiteral("stderr.txt")));
        subLogStatus(QStringLiteral("Subject: {ABC-1} plans"), StatusWindow::None, false, true);
        // Opening a FIFO for writing normally blocks until a reader comes, so a writer that waited
        // would hang here.
        subLogStatus(QStringLiteral("a second line"), StatusWindow::None, false, true);

        EXPECT_EQ(early.read(QStringLiteral("outside.txt")), "outside");
        // The planted entry must still be there afterwards, neither replaced by a regular file nor
        // removed.
        EXPECT_TRUE(fifo ? QFileInfo(day).exists() && !QFileInfo(day).isFile() : QFileInfo(day).isSymLink());
        const QByteArray said = err.text();
        // Two lines were refused but the path is named once, so the error output is not filled by
        // repeats.
        EXPECT_EQ(said.count(QFile::encodeName(day)), 1) << said.toStdString();
    }
}

// [LOGFILES] FALSE keeps the day's log unwritten, but a run's error lines reach its error output
// (cron mails it to the account); its plain lines go nowhere else. Before the options are read the
// error output is left to the lines that ask for the file.
TEST_F(StatusLogTest, WithoutTheDaysLogErrorLinesReachTheErrorOutput)
{
    StderrCapture err(early.file(QStringLiteral("stderr.txt")));
    // An error logged while loaded is not yet set, and without asking for the file: it must be
    // absent from the captured text.
    subLogStatus(QStringLiteral("before the options"), StatusWindow::None, true);
    mailClientSettings().loaded = true;
    mailClientSettings().gblnLogFiles = false;
    subLogStatus(QStringLiteral("Checking MailBox"));
    subLogStatus(QStringLiteral("subCheckMailBox:the server is down"), StatusWindow::None, true);

    EXPECT_FALSE(QFile::exists(dayFile()));
    // An exact comparison: the plain line and the early error are both missing, and the error line
    // carries no time stamp.
    EXPECT_EQ(err.text(), "ER:SUBCHECKMAILBOX:THE SERVER IS DOWN\n");
}

// The central log is shared by the installation's accounts: it takes the folder's group and mode
// 0660 whatever the umask; the early log in the account's own folder does not.
TEST_F(StatusLogTest, TheCentralLogTakesTheFoldersGroup)
{
    const gid_t group = 4242;
    // A user id of -1 leaves the owner unchanged. Changing to a group the process does not belong
    // to needs privileges; without them the test stops here.
    ASSERT_EQ(::chown(QFile::encodeName(central.path()).constData(), static_cast<uid_t>(-1), group), 0);
    subLogStatus(QStringLiteral("first"), StatusWindow::None, false, true);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(dayFile()).constData(), &st), 0);
    // The mask drops the file type but keeps the set-id and sticky bits, so these must be clear
    // too.
    EXPECT_EQ(st.st_mode & 07777, 0660u);
    EXPECT_EQ(st.st_gid, group);
}

TEST_F(StatusLogTest, ABoxWithoutAnOperatorReachesTheDailyFileWithItsOwnText)
{
    // The log options are not read yet: [LOGFILES] is still off.
    ASSERT_FALSE(mailClientSettings().gblnLogFiles);
    // Without a notifier there is nobody to show the box to, and its text has to reach the log
    // instead.
    platform::setNotifier(nullptr);
    installStatusLogSink();
    StderrCapture err(early.file(QStringLiteral("stderr.txt")));
    platform::msgBox(QStringLiteral("Main Tavro Database Missing\r\nCheck your Local Configuration"),
                     platform::MsgButtons::Ok, platform::MsgIcon::Critical, QStringLiteral("Unable to Continue"));

    // Title and text are joined by a colon and the line break is escaped. In the file the entry
    // has no error prefix.
    EXPECT_TRUE(dayText().endsWith(
        "10:11:12\tMSG:Unable to Continue: Main Tavro Database Missing\\r\\nCheck your Local Configuration\r\n"))
        << dayText().toStdString();
    // The error output does get the prefix, but the text keeps its mixed case, unlike an error
    // passed to subLogStatus.
    EXPECT_TRUE(err.text().contains(
        "ER:MSG:Unable to Continue: Main Tavro Database Missing\\r\\nCheck your Local Configuration\n"));
}

TEST_F(StatusLogTest, AHookThatLogsDoesNotRecurse)
{
    statusLog().gblnTestingMode = true;
    int calls = 0;
    setActivityListSink([&](const QString& line) {
        ++calls;
        // Takes what follows the first tab, so "10:11:12\touter" gives "outer". Logging from
        // inside the sink would call it again without end if the writer did not guard against it.
        subLogStatus(QStringLiteral("from hook ") + line.section(QLatin1Char('\t'), 1), StatusWindow::None, false,
                     true);
    });
    subLogStatus(QStringLiteral("outer"), StatusWindow::None, false, true);
    // The nested line went to the file but was not offered to the sink again.
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(dayText().contains("\tfrom hook outer\r\n"));
    // The outer line comes last because the list sink runs before the file is written.
    EXPECT_TRUE(dayText().endsWith("\touter\r\n"));
}

}  // namespace
}  // namespace tavro
