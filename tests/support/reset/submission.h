#pragma once
// The process-wide state of the submission library and of those below it, its own first.

#include "submission/packagerecord.h"
#include "support/reset/mail.h"

namespace tavro::test {

inline void resetSubmissionLayer()
{
    resetPackageRecordState();
    resetMailLayer();
}

}  // namespace tavro::test
