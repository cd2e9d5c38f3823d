#pragma once
// The process-wide state of the platform library and of those below it, its own first.

#include "platform/db.h"

namespace tavro::test {

inline void resetPlatformLayer() { platform::resetDbCounts(); }

}  // namespace tavro::test
