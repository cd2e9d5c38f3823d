#pragma once
// The process-wide state of the tasks library and of those below it, its own first.

#include "support/reset/mailintake.h"
#include "tasks/corvix.h"
#include "tasks/tasklist.h"

namespace tavro::test {

inline void resetTasksLayer()
{
    resetBrokerLink();
    resetTasksState();
    resetMailintakeLayer();
}

}  // namespace tavro::test
