/*
 * Binds this test program's reset to tasks and the layers below.
 */
#include "support/reset/tasks.h"

#include "support/processstate.h"

namespace tavro::test {

void resetProcessState() { resetTasksLayer(); }

}  // namespace tavro::test
