/*
 * Binds this test program's reset to pages, which passes to tasks.
 */
#include "support/reset/pages.h"

#include "support/processstate.h"

namespace tavro::test {

void resetProcessState() { resetPagesLayer(); }

}  // namespace tavro::test
