/*
 * Binds this test program's reset to mailintake, which includes intake.
 */
#include "support/processstate.h"
#include "support/reset/mailintake.h"

namespace tavro::test {

void resetProcessState() { resetMailintakeLayer(); }

}  // namespace tavro::test
