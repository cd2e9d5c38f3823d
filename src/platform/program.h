#pragma once
// Ending the program from deep inside a routine ("the program ends at once after the box").
// Normal runs leave the process with the status; tests install a handler that throws.

#include <QString>

#include <functional>

namespace tavro::platform {

// The program's own name: the title of its boxes and windows.
inline const QString kProgramTitle = QStringLiteral("Tavro Server");

struct ProgramEnded {
    int status;
};

using EndHandler = std::function<void(int status)>;

// Ends the program with the status. The handler must not return; if it does, std::exit follows.
[[noreturn]] void endProgram(int status);
void setEndHandler(EndHandler handler);

// True when the run has an operator at a screen (a main window exists and no START word).
[[nodiscard]] bool isInteractiveRun();
void setInteractiveRun(bool interactive);

// True in a run started with a START word (a scheduled, unattended check). The program's entry
// sets it once from the command line; what such a run signs, it signs in the program's own name.
[[nodiscard]] bool isStartWordRun();
void setStartWordRun(bool startWordRun);

// Lets pending window events run in an interactive run. Where no event loop runs (a run without
// a window, or the load of a START run) it runs the between-steps work instead, so that what the
// event loop would have done between the steps of a long check is still done.
void processPendingEvents();
// The between-steps work (none: nothing runs); replaced by the next call.
void setBetweenStepsWork(std::function<void()> work);

// While it lives, the run counts as unattended: boxes are logged with their default answer
// instead of waiting for an operator, and no window event runs in between. For work that no
// operator asked for and that nobody waits at the screen for (a request from the back office).
class UnattendedScope {
public:
    UnattendedScope();
    ~UnattendedScope();
    UnattendedScope(const UnattendedScope&) = delete;
    UnattendedScope& operator=(const UnattendedScope&) = delete;

private:
    bool m_wasInteractive;
};

// Keeps memory freed by the program for its next use instead of handing it back to the system at
// once. A mail or a package is read whole, parsed into several copies and let go before the next
// one; handed back each time, every next one pays again for fresh pages, which costs as much as
// the parsing on some machines. Blocks of up to 32 MiB come from the reused heap, and up to
// 64 MiB of free heap is kept. Called once at the program's start.
void keepFreedMemoryForReuse();

}  // namespace tavro::platform
