#pragma once
// The process-wide state of the intake library and of those below it, its own first.

#include "intake/inboundfolder.h"
#include "support/reset/submission.h"

namespace tavro::test {

inline void resetIntakeLayer()
{
    resetInboundFolderState();
    resetSubmissionLayer();
}

}  // namespace tavro::test
