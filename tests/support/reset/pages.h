#pragma once
// The process-wide state of the pages library and of those below it (it keeps none of its own).

#include "support/reset/tasks.h"

namespace tavro::test {

inline void resetPagesLayer() { resetTasksLayer(); }

}  // namespace tavro::test
