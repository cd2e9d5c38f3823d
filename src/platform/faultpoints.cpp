/*
 * Keeps the count that the header's inline faultPoint() advances until it calls fire(), and the
 * error numbers callers query through passingFault().
 */
#include "platform/faultpoints.h"

#include <atomic>
#include <cstdio>
#include <unistd.h>

namespace tavro::platform {

faultdetail::State faultdetail::g_state;

void faultdetail::fire(FaultKind kind)
{
    // Indexed by FaultKind, so the order must match the enum.
    static const char* const names[] = {"file write", "rename", "delete", "database statement"};
    std::fprintf(stderr, "fault point %lld (%s): ending the process\n", static_cast<long long>(g_state.passed),
                 names[static_cast<int>(kind)]);
    std::fflush(stderr);
    ::_exit(kFaultExitStatus);
}

void armFaultAt(qint64 n)
{
    faultdetail::g_state.passed = 0;
    // 0 never matches, as faultPoint() increments before comparing; n = 3 fires on the third pass.
    faultdetail::g_state.endAt = n > 0 ? n : 0;
}

qint64 faultPointsPassed() { return faultdetail::g_state.passed; }

namespace {

// One slot per PassingFault value, initially 0 (disarmed); another enumerator needs a larger
// array.
std::atomic<int> g_passingFaults[3];

}  // namespace

void armPassingFault(PassingFault point, int error) { g_passingFaults[int(point)] = error; }

int passingFault(PassingFault point) { return g_passingFaults[int(point)]; }

}  // namespace tavro::platform
