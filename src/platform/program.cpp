/*
 * Keeps the run's flags and hooks in one process-wide state, which decides how the program ends
 * and what happens between the steps of long work. The setters fill that state, and endProgram and
 * processPendingEvents act on it.
 */
#include "platform/program.h"

#include <QCoreApplication>

#include <cstdlib>
#include <malloc.h>

namespace tavro::platform {

namespace {
struct ProgramState {
    EndHandler endHandler;
    bool interactive = false;
    bool startWordRun = false;
    std::function<void()> betweenSteps;
};

ProgramState& runFlags()
{
    static ProgramState s;
    return s;
}
}  // namespace

void endProgram(int status)
{
    // A handler that throws leaves through this call, so the callers' locals are unwound;
    // std::exit runs no destructors of theirs.
    if (runFlags().endHandler)
        runFlags().endHandler(status);
    std::exit(status);
}

void setEndHandler(EndHandler handler) { runFlags().endHandler = std::move(handler); }

bool isInteractiveRun() { return runFlags().interactive; }

void setInteractiveRun(bool interactive) { runFlags().interactive = interactive; }

bool isStartWordRun() { return runFlags().startWordRun; }

void setStartWordRun(bool startWordRun) { runFlags().startWordRun = startWordRun; }

void processPendingEvents()
{
    // An UnattendedScope clears the flag, so inside one the between-steps work runs even when an
    // application exists.
    if (runFlags().interactive && QCoreApplication::instance())
        QCoreApplication::processEvents();
    else if (runFlags().betweenSteps)
        runFlags().betweenSteps();
}

void setBetweenStepsWork(std::function<void()> work) { runFlags().betweenSteps = std::move(work); }

// Saving the earlier value lets scopes nest: the inner one restores false, the outermost whatever
// held before.
UnattendedScope::UnattendedScope() : m_wasInteractive(runFlags().interactive) { runFlags().interactive = false; }

UnattendedScope::~UnattendedScope() { runFlags().interactive = m_wasInteractive; }

void keepFreedMemoryForReuse()
{
    // Fixed thresholds also stop the allocator from moving them on its own. A refusal leaves the
    // allocator's defaults, which are slower but correct.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
}

}  // namespace tavro::platform
