#pragma once
// Fault points: a seam for crash tests. Every file write, rename and delete that holds
// application data, and every database statement, passes one fault point. A test arms the
// seam with N; the N-th point reached then ends the process at once (no clean-up, no destructors,
// no buffers flushed), as a power cut or a kill would. Unarmed, a point costs one increment.

#include <QtGlobal>

namespace tavro::platform {

enum class FaultKind { FileWrite, FileRename, FileDelete, DbStatement };

// The exit status of a process ended by a fault point.
inline constexpr int kFaultExitStatus = 86;

namespace faultdetail {
struct State {
    qint64 passed = 0;
    qint64 endAt = 0;  // 0: disarmed
};
extern State g_state;
[[noreturn]] void fire(FaultKind kind);
}  // namespace faultdetail

inline void faultPoint(FaultKind kind)
{
    if (++faultdetail::g_state.passed == faultdetail::g_state.endAt)
        faultdetail::fire(kind);
}

// Passing faults of the machine, staged by a test where it can't make them (run as root, a file's
// mode does not stop an open): while armed, each pass of the point fails with the error number
// given, as the call it stands for would. Unarmed, a point costs one read.
// MailRewrite: the rewrite of a claimed mail's header lines (Maildir::rewriteClaimed).
enum class PassingFault { ProcessStart, MailOpen, MailRewrite };
void armPassingFault(PassingFault point, int error);  // 0 disarms
// The error number the point is to fail with; 0 when it is not armed.
int passingFault(PassingFault point);

// Restarts the count; the n-th point from now ends the process (n <= 0 disarms).
void armFaultAt(qint64 n);
// Points passed since the last armFaultAt() (or the start of the process).
qint64 faultPointsPassed();

}  // namespace tavro::platform
