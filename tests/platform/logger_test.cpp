/*
 * Checks how one log call is spread over the installed sinks: the daily file, the activity and
 * status windows, the tap and the error table. The fixture swaps the process-wide sinks for
 * lambdas that append to string lists, and each test logs something and compares those lists with
 * what it expects. A fixed clock makes the time stamps predictable. Tests may replace single sinks
 * with ones that throw or log again, since the fixture restores the whole set afterwards.
 */
#include "platform/logger.h"
#include "support/testsupport.h"

#include <QProcess>

#include <stdexcept>

namespace tavro::platform {

namespace {

// Installs recording sinks for its lifetime and puts the sinks back as they were after.
class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The copy must be taken before the reset below, because both go through the same shared
        // object.
        saved = logSinks();
        InstalledSinks& sinks = logSinks();
        // Starting from an empty set leaves the error table without a sink, which the last test
        // relies on for its first call.
        sinks = InstalledSinks{};
        // The flag is folded into the text as an "F:" prefix, so one list shows both the line and
        // whether it was marked for the file: an entry with its fourth field true is recorded as
        // "F:kept".
        sinks.dailyFile = [this](const QString& line, bool toFile) { file << (toFile ? "F:" : "") + line; };
        // Reads the member at each call, so a test can switch the activity window on or off after
        // SetUp.
        sinks.activityWanted = [this] { return verbose; };
        sinks.activity = [this](const QString& line) { activity << line; };
        sinks.statusLine = [this](const QString& line) { status << line; };
        sinks.tap = [this](const QString& line) { tapped << line; };
    }
    void TearDown() override { logSinks() = saved; }

    InstalledSinks saved;
    bool verbose = false;
    QStringList file, activity, status, tapped;
    // Supplies the "10:11:12" before activity lines and the full time in the error row.
    tavro::test::FixedClock clock{QDateTime(QDate(2008, 12, 13), QTime(10, 11, 12))};
};

TEST_F(LoggerTest, EachLineReachesThePlacesItAsksFor)
{
    struct Case {
        LogEntry entry;
        bool verbose;
        QString answer;
        QStringList file, activity, status;
    };
    const Case cases[] = {
        {{"plain"}, false, "plain", {"plain"}, {}, {}},
        {{"oops", true}, false, "ER:OOPS", {"ER:OOPS"}, {}, {}},
        {{"shown", false, true}, false, "shown", {"shown"}, {}, {"shown"}},
        {{"kept", false, false, true}, false, "kept", {"F:kept"}, {}, {}},
        {{"listed"}, true, "listed", {"listed"}, {"10:11:12\tlisted"}, {}},
        // One message is one line: its line breaks are escaped in every place, not in the answer.
        {{"two\r\nlines", false, true},
         true,
         "two\r\nlines",
         {"two\\r\\nlines"},
         {"10:11:12\ttwo\\r\\nlines"},
         {"two\\r\\nlines"}},
    };
    for (const Case& c : cases) {
        // The sinks only append, so lines left from the previous case would fail the comparisons
        // below.
        file.clear(), activity.clear(), status.clear(), tapped.clear();
        verbose = c.verbose;
        EXPECT_EQ(logLine(c.entry), c.answer) << c.entry.text.toStdString();
        EXPECT_EQ(file, c.file) << c.entry.text.toStdString();
        EXPECT_EQ(activity, c.activity) << c.entry.text.toStdString();
        EXPECT_EQ(status, c.status) << c.entry.text.toStdString();
        // The tap has no flag and so no "F:" mark, but otherwise gets the file's text, escapes
        // included: "two\\r\\nlines", not the raw line break that the answer keeps.
        EXPECT_EQ(tapped, QStringList{QString(c.file.first()).remove(QStringLiteral("F:"))});
    }
}

// An error line is upper-cased, but a path, file name or id the operator must type keeps its own
// letters as one shell word, and a command in backquotes whole (a backquote in a quoted word of it
// does not end it); an apostrophe or backquote of prose opens no such part.
TEST_F(LoggerTest, AnErrorLineKeepsItsShellWordsInTheirOwnLetters)
{
    // The apostrophe forces the '\'' form inside the quotes, and the ß shows whether quoted text
    // was upper-cased, as it would turn into SS like the bare "straße" below.
    const QString folder = QStringLiteral("/home/Ann/Marks/Mail/it's ß");
    struct Case {
        QString text, line;
    };
    const Case cases[] = {
        {"Run:The marks in " + typedWord(folder) + " can't be read",
         "ER:RUN:THE MARKS IN '/home/Ann/Marks/Mail/it'\\''s ß' CAN'T BE READ"},
        {"as the account: " + typedWord("rmdir") + " " + typedWord("/a/New") + " && " + typedWord("mv") + " "
             + typedWord("/a/Old") + " " + typedWord("/a/New"),
         "ER:AS THE ACCOUNT: 'rmdir' '/a/New' && 'mv' '/a/Old' '/a/New'"},
        {"the data set's id 'ab12' (the applicants' names)", "ER:THE DATA SET'S ID 'ab12' (THE APPLICANTS' NAMES)"},
        {"an open 'quote never closed", "ER:AN OPEN 'QUOTE NEVER CLOSED"},
        {"the mend: " + typedCommand({"chmod", "g-w", "/a/Old Data/x.pem"}),
         "ER:THE MEND: `chmod g-w '/a/Old Data/x.pem'`"},
        {"run " + typedCommand({"rm", "/a/Odd`Name", "/a/Plain.Name"}) + " now",
         "ER:RUN `rm '/a/Odd`Name' /a/Plain.Name` NOW"},
        {"an open `quote and a`b", "ER:AN OPEN `QUOTE AND A`B"},
        {"straße", "ER:STRASSE"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(logLine(LogEntry{c.text, true}), c.line) << c.text.toStdString();
        EXPECT_EQ(file, QStringList{c.line});
        file.clear();
    }
    // What the shell makes of the quoted folder, and of the command as printed, is the folder.
    for (const QString& command :
         {QStringLiteral("printf %s ") + typedWord(folder), typedCommand({"printf", "%s", folder}).mid(1).chopped(1)}) {
        QProcess shell;
        // printf %s adds no newline, so the output can be compared with the folder exactly; the
        // typedCommand form has had its backquotes cut off, as the shell would otherwise run it as
        // a substitution.
        shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
        ASSERT_TRUE(shell.waitForFinished(-1));
        EXPECT_EQ(QString::fromUtf8(shell.readAllStandardOutput()), folder) << command.toStdString();
    }
}

TEST_F(LoggerTest, AThrowingSinkCostsTheLineNoOtherPlace)
{
    // Without this the activity sink would not be wanted, and its throw would go untested.
    verbose = true;
    logSinks().statusLine = [](const QString&) { throw std::runtime_error("status grid gone"); };
    logSinks().activity = [](const QString&) { throw std::runtime_error("verbose window gone"); };
    EXPECT_EQ(logLine(LogEntry{"still filed", false, true}), QStringLiteral("still filed"));
    EXPECT_EQ(file, QStringList{"still filed"});
}

TEST_F(LoggerTest, ASinkThatLogsReachesTheFileButNotTheWindowsAgain)
{
    verbose = true;
    // This sink logs again from inside a log call, and the inner entry asks for the status window
    // too; if it were passed on there, the sink would call itself without end.
    logSinks().statusLine = [this](const QString& line) {
        status << line;
        logLine(LogEntry{"from the sink", false, true});
    };
    logLine(LogEntry{"first", false, true});
    EXPECT_EQ(status, QStringList{"first"});
    EXPECT_EQ(activity, QStringList{"10:11:12\tfirst"});
    // The inner line comes first because the outer one is filed only after its status sink has
    // returned.
    EXPECT_EQ(file, QStringList({"from the sink", "first"}));
}

TEST_F(LoggerTest, ErrorRowsGoToTheErrorTableSinkOnlyWhenOneIsInstalled)
{
    // With no sink installed the row is dropped, not kept for later: rows below ends up with the
    // second call's row alone.
    logErrorRow("SUBMISSION", "nothing installed", Clock::now(), "n/a", "none");
    QStringList rows;
    logSinks().errorTable = [&rows](const QString& type, const QString& description, const QDateTime& time,
                                    const QString& subId, const QString& action) {
        rows << QStringList{type, description, time.toString(Qt::ISODate), subId, action}.join('|');
    };
    logErrorRow("SUBMISSION", "busy", Clock::now(), "n/a", "InBox Check Aborted");
    EXPECT_EQ(rows, QStringList{"SUBMISSION|busy|2008-12-13T10:11:12|n/a|InBox Check Aborted"});
    // Error rows go to their table only and leave no line in the daily file.
    EXPECT_TRUE(file.isEmpty());
}

}  // namespace

}  // namespace tavro::platform
