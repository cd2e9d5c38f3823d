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

ProgramState& state()
{
    static ProgramState s;
    return s;
}
}  // namespace

void endProgram(int status)
{
    if (state().endHandler)
        state().endHandler(status);
    std::exit(status);
}

void setEndHandler(EndHandler handler) { state().endHandler = std::move(handler); }

bool isInteractiveRun() { return state().interactive; }

void setInteractiveRun(bool interactive) { state().interactive = interactive; }

bool isStartWordRun() { return state().startWordRun; }

void setStartWordRun(bool startWordRun) { state().startWordRun = startWordRun; }

void processPendingEvents()
{
    if (state().interactive && QCoreApplication::instance())
        QCoreApplication::processEvents();
}

}  // namespace tavro::platform
