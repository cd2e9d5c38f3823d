#pragma once
// The program's entry: who started it, one copy per user and computer, the START and END words,
// the main window's load (with or without a window) and the shutdown in its fixed order.
//
// A run with a START word and END=AUTO, or any run without a display, works on a
// QCoreApplication and never creates a window; a box in such a run is logged and answered with
// its default. A run with a display and without END=AUTO shows the main window (after the login
// when there is no START word) and ends when the window is closed.

#include "platform/outcome.h"

#include <QString>

namespace tavro {

// Reads the environment file a run names with [ENVFILE=<path>] (tavro-make-sample writes one as
// the installation's tavro.env) into the process's environment, as `set -a; . <path>` would, but
// without a shell and only from a file no other account could have written
// (platform::refuseForeignFile): one NAME=value a line (an `export ` before it allowed), the value
// plain or in single quotes with \' between the pieces; blank lines and lines starting with #
// are skipped. A refused file or a line that is not such an assignment sets nothing and is the
// failure, naming the file and what mends it or the line.
Outcome<void> fnLoadEnvFile(const QString& path);

// True when an operator could see a window: DISPLAY or WAYLAND_DISPLAY is set, or
// QT_QPA_PLATFORM names a platform other than offscreen and minimal.
[[nodiscard]] bool fnHasDisplay();

// The path of the lock that keeps a second copy out: <data folder>/tavro-server.lock.
QString fnInstanceLockPath();

// Makes the account's data folder (<data>/tavro: the instance lock, the early log, the marks, the
// default working folder) with mode 0700 for every level it makes, whatever the umask, and checks
// it as platform::ownFolder does. A level another account could replace is an ER line naming the
// folder that lets it, and a plain line with the command that mends it in its own letters (an ER
// line is upper-cased); the folder is made all the same.
void subReadyDataFolder();

// Main: returns the process's exit status (see runstate.h).
int Main(int argc, char** argv);

// Installs what the lower libraries reach through their seams: the register users as the
// recipients of prompts and notices.
void subInstallShellServices();

// Ends the program with the start-up's failure (status 1) when a yes/no setting of the settings
// file (a mail profile's AllowPlainLogin or RequireTls, Software/Tavro/Intake/MatchReferenceTail)
// holds a word that is none of true/false, yes/no, on/off, 1/0: a box (a line when nobody is at
// the screen) names each key and its word.
void subRefuseUnreadableFlags();

// The shutdown after the main window is gone: the server database, the verbose and template
// windows, the spooler wait when [CHECKSPOOLER] is on, every other connection.
void subShutdown();

// The end of a run with windows, once the main window is gone: the shutdown while the window
// services and the operator's run are still there, so the spooler wait shows its window
// (frmSpooler) until the queued mail has gone or the operator dismisses it; then the window
// services go.
void subShutdownWithWindows();

}  // namespace tavro
