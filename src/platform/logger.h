#pragma once
// The program's one logger. A line of any layer enters through logLine and goes from here to the
// places it may reach, each a sink that the layer owning the place installs at start-up (as the
// notifier is installed):
//   the daily log file      the store (store/statuslog.h): written when the caller asks for the
//                           file or the [LOGFILES] option is on
//   the activity window     the window layer (setActivityListSink, datalayer/winhelpers.h): a line
//                           "hh:nn:ss<TAB>line" while the store says the list is wanted ([VERBOSE]
//                           or testing mode)
//   the main window's status line   the shell's main window, when the caller names it
//   the error table         the store's error log (subLogError): a row of its own, logErrorRow
// A line is escaped once (logSafeText), so one message is always one line and can't forge
// others; each sink is tried on its own, so a sink that throws, a missing window or an unwritable
// file never costs the line its other places. A sink that logs again reaches the file but not the
// windows a second time.
//
// Never pass a secret (a password, a key): every line may end up in a file mailed to support.

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>

namespace tavro::platform {

// One line and where it is wanted besides the places every line goes.
struct LogEntry {
    QString text;
    bool isError = false;  // the line becomes "ER:" followed by the text in upper case (errorLineText)
    bool mainWindow = false;  // also the main window's status line
    bool toFile = false;  // the daily file even while the [LOGFILES] option is off
};

// Writes the line; answers its text as written ("ER:..." for an error), before the escaping.
QString logLine(const LogEntry& entry);

// What an error line is made of: "ER:" and the text in upper case, but for what the operator types
// or looks for, which keeps its own letters: each shell word in single quotes (typedWord) and each
// command in backquotes (typedCommand). A quote or backquote opens such a part only where a word
// can start (not after a letter or digit, so "can't" is prose) and only when one closes it; `\'`
// between two quoted parts is kept too. Every path, program, folder, file name, id or command a line
// names goes through typedWord or typedCommand (the source check `typed_words` holds it for each
// argument of a text's arg() that names one); a command comes last in its line.
QString errorLineText(const QString& text);

// A path, file name, id or command word as the operator types or looks for it: one shell word in
// single quotes (a quote inside written '\''), which an error line keeps in its own letters.
QString typedWord(const QString& text);

// A command the operator runs as printed: its words, each quoted where the shell needs it, in
// backquotes, which an error line keeps as they are ("`chmod g-w '/srv/Tavro Data'`").
QString typedCommand(const QStringList& words);

// The escaping of every log line: line breaks become "\r" and "\n", other control characters
// "\xNN" (NEL too), the line and paragraph separators "\u2028"/"\u2029"; tabs stay.
QString logSafeText(const QString& message);

// Where a line goes: the escaped line (the activity window gets "hh:nn:ss<TAB>line").
using LogLineSink = std::function<void(const QString& line)>;
using ErrorTableSink = std::function<void(const QString& type, const QString& description, const QDateTime& time,
                                          const QString& subId, const QString& action)>;

// The installed sinks; an empty one is skipped.
struct InstalledSinks {
    std::function<void(const QString& line, bool toFile)> dailyFile;
    std::function<bool()> activityWanted;
    LogLineSink activity;
    LogLineSink statusLine;
    ErrorTableSink errorTable;
    // Handed every line whatever the options say: a caller that must report only the lines of one
    // piece of work (a package's problem mail) collects them here.
    LogLineSink tap;
};
InstalledSinks& logSinks();

// A row of the error table through its sink; nothing without one.
void logErrorRow(const QString& type, const QString& description, const QDateTime& time, const QString& subId,
                 const QString& action);

// --- the lower layers' lines --------------------------------------------------------------------

// Where lines of the platform layer go until the store takes them over (it installs a sink that
// hands them to logLine). The default writes to standard error. The sink never receives secrets.
using LogSink = std::function<void(const QString& line, bool isError)>;
void setLogSink(LogSink sink);
void logLine(const QString& line, bool isError = false);

// The status writer for a layer that does not link the store: the register's lines reach the same
// places as every other routine's. The store installs it at start; until then (and in a tool
// without the store) a line goes to the log sink. toFile writes the daily file even while the log
// options say not to.
using StatusWriter = std::function<void(const QString& message, bool isError, bool toFile)>;
void setStatusWriter(StatusWriter writer);
void writeStatus(const QString& message, bool isError = false, bool toFile = false);

// Where a box answered without an operator goes: its exact text must reach the operator's log
// whatever the log options say (isError: a critical box). Until one is installed, the log sink.
void setBoxSink(LogSink sink);
void logBoxLine(const QString& line, bool isError);

}  // namespace tavro::platform
