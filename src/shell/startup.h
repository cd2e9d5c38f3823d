#pragma once
// The start-up sequence of the main window: everything the server loads before it is ready,
// the manager login of an interactive start, and the check that a START word names. It runs the
// same with a window and without one; the window's own steps (login dialog, page area, status
// bar, centring) go through a host, which a run without a window leaves empty.

#include <QString>

namespace tavro {

// The main window as the sequence sees it. The defaults are what a run without a window does.
class ShellHost {
public:
    virtual ~ShellHost() = default;
    // The manager login; true when it passed. Without a window a login is impossible.
    [[nodiscard]] virtual bool fnShowLogin() { return false; }
    virtual void showVerboseWindow() {}
    virtual void showEmptyPage() {}
    virtual void subInitTree() {}
    virtual void dressBanner() {}
    virtual void subSetupStatusBar() {}
    // Column 11 of the status bar: the broker's state.
    virtual void setCorvixState(bool available) { (void)available; }
    virtual void subCentreForm() {}
    virtual void subSetHelpText() {}
    virtual void setWaitCursor() {}
};

// CLOSE.DAT in the local work folder: the time of the refused login ("dd/mm/yyyy hh:nn:ss")
// and "Command Line =" + the whole command line + "=", lines ended by CR LF. False when the file
// could not be written, with its error line forced into the daily file (the caller ends the
// program all the same).
[[nodiscard]] bool subWriteCloseDat(const QString& commandLine);

// The services start: the three mail accounts the checks use, then the broker (GetCorvix of
// tasks/corvix.h, from the settings file); column 11 of the status bar says whether there is one.
// A step that fails shows "Error starting services", a line break and the error's description,
// and the start goes on with the next step.
void StartServices(ShellHost& host);

// The whole start-up load. Returns normally when the program goes on (the window is shown, or
// with END=AUTO closed again); ends the program itself after a failed login (status 3, CLOSE.DAT
// written) or a fatal start-up message (status 1).
void frmServices_Load(ShellHost& host);

// The START word's check (the dispatch table of commands.h) with the run's logging; returns
// its result. The broker's waiting updates are answered before and after it. An error that breaks
// it off shows "Error loading form" in a box; a false answer that noted no exit status of its own
// (the lock's 6, the gate's 4, the start-up's 1) notes 5. Called at the end of the load.
[[nodiscard]] bool subRunStartWord(const QString& startWord);

}  // namespace tavro
