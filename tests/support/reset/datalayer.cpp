/*
 * Binds this test program's reset to the datalayer layer and platform.
 */
#include "support/reset/datalayer.h"

#include "support/processstate.h"

namespace tavro::test {

void resetProcessState() { resetDatalayerLayer(); }

}  // namespace tavro::test
