#pragma once
// Opening the register databases, once in every pass of the data-layer start-up.
//
// Reads Provider.Cfg, derives the database paths (HALDB.MDB, ARCHDB.MDB, HALPART.MDB,
// HALLOG.MDB, SCANDB.MDB in the database folder, DESKTOP2000.MDB in the user folder; SQLite
// files under the file kind), opens the desktop database (through a private copy when the file
// is read-only), checks and opens the main register (an SQLite file, or the PostgreSQL database
// named by Provider.Cfg line 1 under the server kind, logged in with the installation's login
// name and register password), prepares the archive, parts, log and scan connections (file
// kind only; parts and log not for the editions XNSCOPE and XNSCOPEPRO) and sets the date
// delimiter. A required database that is missing or cannot be opened ends the program after
// its message; the message goes to the log when nobody is at the screen, and the exit status is
// non-zero. When the main database is missing and the desktop database knows a local data set,
// the workstation is switched to it and the program ends, asking for a restart.

#include "platform/outcome.h"

#include <QString>

namespace tavro {

// A failure, with the description, only before the desktop database is reached (an empty
// provider file): the start-up reports it. Every other failure ends the program here.
Outcome<void> OpenDatabases();

// The private per-user folder (mode 0700) that holds the copy of a read-only desktop database:
// <data>/tavro/XnTemp, <data> being $XDG_DATA_HOME or ~/.local/share.
QString fnPrivateDesktopFolder();

}  // namespace tavro
