#pragma once
// The status and log writer: the one routine through which the whole program reports what it
// is doing. One call writes one message to up to three places:
//   1. the main window's status line, when the caller passes the main window;
//   2. the verbose activity list, while the [VERBOSE] option or testing mode is on;
//   3. the daily file TAVROLOG<DD-MM-YY>.TXT, while the [LOGFILES] option is on or when the
//      caller asks for the file.
// The daily file lies in the central folder; until the local configuration has named it, in a
// writable folder of the user (the program's own folder is not writable on Linux). It is UTF-8,
// lines end with CR LF; a new file starts with "Tavro Server Log File dd/mm/yyyy hh:nn:ss", and
// every message is one line "hh:nn:ss<TAB>message".
//
// The writer is a thin call of the program's one logger (platform/logger.h), which carries the
// line to its places; the daily file is the store's sink of it, installed here. The store draws
// no windows: the status line is the sink that the windowed layer installs with
// setStatusOutputs(), the verbose list the one it installs with setActivityListSink
// (datalayer/winhelpers.h). Each place is tried on its own, so a sink that fails, a missing
// window or an unwritable file never costs the line its other places. Control characters in a
// message (line breaks from outside text) are written as visible escapes, so one message is
// always one line and can't forge others.
//
// Never pass a secret (a password, a key) to the writer: every line may end up in a file that is
// mailed to support.

#include "datalayer/texthelpers.h"

#include <QString>

#include <functional>

namespace tavro {

// The window whose status line shows the message: the main window, or none (most calls).
enum class StatusWindow { None, Main };

// The windowed layer's outputs; empty in a run without a window.
struct StatusOutputs {
    // Sets the main window's status line (row 0, column 1 of its status grid).
    std::function<void(const QString& message)> statusLine;
};
void setStatusOutputs(StatusOutputs outputs);

// Module-level values of the writer.
struct StatusLogValues {
    // Full path of the daily file, set each time a line is written to it; empty before.
    QString gstrLogFileName;
    // Testing mode ([TESTING=TRUE] on the command line): every line also goes to the verbose
    // list. The shell sets it once at the start of its load.
    bool gblnTestingMode = false;
    // Where the daily file goes while the central folder is not known; empty means
    // <user data folder>/tavro (e.g. ~/.local/share/tavro).
    QString gstrEarlyLogFolder;
};

StatusLogValues& statusLog();
// Clears the values and removes the installed outputs (tests).
void resetStatusLog();

// Writes the message. With isError the message first becomes "ER:" followed by the message in
// upper case, and the caller's variable keeps that text. toFile writes the daily file even while
// the [LOGFILES] option is off. Never fails towards the caller.
void subLogStatus(QString& message, StatusWindow window = StatusWindow::None, bool isError = false,
                  bool toFile = false);
// The same for a message the caller does not keep.
void subLogStatus(const QString& message, StatusWindow window = StatusWindow::None, bool isError = false,
                  bool toFile = false);

// subLogStatus with toFile, and the same line in the early daily file too once the central folder
// is known: what an unattended office must find wherever it looks first.
void subLogStatusEarlyToo(const QString& message, bool isError);

// A tap that is handed every line the writer takes (after the "ER:" form and the log escaping),
// whatever the outputs' options say. One tap at a time; an empty one removes it. A caller that
// must report only the lines of one piece of work (a package's problem mail) collects them here.
using StatusLineTap = std::function<void(const QString& line)>;
void setStatusLineTap(StatusLineTap tap);

// The daily file's path for the current date and folder (what the next file line would use).
QString fnDailyLogPath();

// fnLogSafeText, the escaping of every log line, is in datalayer/texthelpers.h.

// Makes the logger the platform's log sink and status writer, so lines of the lower layers
// (failures of the data layer) and of the register reach the same outputs, and installs the
// error table (subLogError) as the logger's sink of error rows. They are also echoed to standard
// error, as the platform did before the writer took over. A box answered without an operator
// goes to the daily file with its exact text (its own case, control characters escaped), also
// while the [LOGFILES] option is off or not read yet, and to standard error. The program calls it once at start, before
// anything else logs.
void installStatusLogSink();
// The status-writer part of it alone: the register's lines reach this writer.
void installStatusWriter();

}  // namespace tavro
