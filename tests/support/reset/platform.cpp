/*
 * Binds this test program's reset to the platform layer alone.
 */
#include "support/reset/platform.h"

#include "support/processstate.h"

namespace tavro::test {

void resetProcessState() { resetPlatformLayer(); }

}  // namespace tavro::test
