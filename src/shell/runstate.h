#pragma once
// The run state of the shell: what the command line asked for, where the start-up stands and
// how the program will end. One value per process; tests reset it.
//
// Exit statuses of tavro-server (the README lists them for schedulers):
//   0  the run ended normally (a check's own failures are in the daily log and ERRORLOG)
//   1  a fatal start-up message (configuration, databases or settings could not be read)
//   2  another copy already runs for this user on this computer
//   3  the manager login failed, was cancelled or was impossible (no display); CLOSE.DAT written
//   4  the configuration check failed ("CONFIG CHECK FAILED")
//   5  the check the START word ran reported a failure (its lines are in the daily log), left
//      a mail sent-but-unconfirmed (mail/mailsession.h: fnUnconfirmedMails), or met a refused
//      address or mail (fnMailRefusals)
//   6  another run (this computer or another) held the lock of the check the START word ran
//      (the intake's, or the task list and workflow prompts'), so that check did not run

#include "platform/outcome.h"

#include <QString>

namespace tavro {

enum ExitStatus : int {
    kExitOk = 0,
    kExitStartupFailed = 1,
    kExitAlreadyRunning = 2,
    kExitLoginFailed = 3,
    kExitConfigCheckFailed = 4,
    kExitCheckFailed = 5,
    kExitCheckLocked = 6,
};

struct RunStateValues {
    QString gstrCommandLine;  // argv[1..] joined by single blanks
    bool gblnRunning = false;  // the main window is up; the entry waits while it is set
    QString gstrStartWord;  // START: empty means an interactive start with the manager login
    QString gstrEndWord;  // END: "AUTO" in any case closes the window as soon as the load is done
    bool gblnVerboseShown = false;
    bool gblnManagerLogin = false;  // the manager login passed in this run; the pages need it
    bool gblnTemplateFormLoaded = false;
    QString gstrDataSetName;  // the data set in use, as the login or the DATASET word named it
    bool gblnDataSetChanged = false;  // a data set was chosen in the login dialog
    bool gblnForceDCPlanning = false;  // FORCE_DC_PLANNING.CFG in the central folder
    bool gblnForceDCUpdateRef = false;  // FORCE_DC_UPDATEREF.CFG in the central folder
    QString gstrUpdateIdFrom;  // UPDATEIDFROM, trimmed
    QString gstrUpdateIdTo;  // UPDATEIDTO, trimmed
    bool gblnStartupIncomplete = false;  // a step of the load could not load what later steps need
    bool gblnCommandBusy = false;  // a check command is running; another one is refused
    bool gblnCheckFailed = false;  // a check that ran reported a failure (see fnNoteCheckResult)
    int exitStatus = kExitOk;  // how the process ends when nothing ends it earlier
};

RunStateValues& runState();
void resetRunState();

// Raises the exit status the run will end with; a lower value never replaces a higher one, so
// the first failure of a kind is not hidden by a later, milder one.
void noteExitStatus(int status);

// Passes a check's result through, remembering a failure for the START word's exit status.
[[nodiscard]] bool fnNoteCheckResult(bool ok);
// The same for a check that answers an Outcome: it passes through whole, its reason kept.
[[nodiscard]] Outcome<void> fnNoteCheckResult(Outcome<void> result);

// The user who started the program: USERNAME, then USER, then LOGNAME, then the account's name.
QString fnStartingUserName();

// True when END asks the run to end as soon as the main window's load is done.
[[nodiscard]] bool fnEndsAutomatically(const QString& endWord);

}  // namespace tavro
