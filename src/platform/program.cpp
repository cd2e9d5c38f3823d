#include "platform/program.h"

#include <QCoreApplication>

#include <cstdlib>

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

}  // namespace tavro::platform
