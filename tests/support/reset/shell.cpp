/*
 * Binds this test program's reset to shell and the layers below.
 */
#include "support/reset/shell.h"

#include "support/processstate.h"

namespace tavro::test {

void resetProcessState() { resetShellLayer(); }

}  // namespace tavro::test
