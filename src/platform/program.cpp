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
};

ProgramState& programState()
{
    static ProgramState s;
    return s;
}
}  // namespace

void endProgram(int status)
{
    if (programState().endHandler)
        programState().endHandler(status);
    std::exit(status);
}

void setEndHandler(EndHandler handler) { programState().endHandler = std::move(handler); }

bool isInteractiveRun() { return programState().interactive; }

void setInteractiveRun(bool interactive) { programState().interactive = interactive; }

bool isStartWordRun() { return programState().startWordRun; }

void setStartWordRun(bool startWordRun) { programState().startWordRun = startWordRun; }

void processPendingEvents()
{
    if (programState().interactive && QCoreApplication::instance())
        QCoreApplication::processEvents();
}

void keepFreedMemoryForReuse()
{
    // Fixed thresholds also stop the allocator from moving them on its own. A refusal leaves the
    // allocator's defaults, which are slower but correct.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
}

}  // namespace tavro::platform
