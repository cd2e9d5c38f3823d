/*
 * Binds this test program's reset to mailintake and the layers below.
 */
#include "support/reset/mailintake.h"

#include "support/processstate.h"

namespace tavro::test {

void resetProcessState() { resetMailintakeLayer(); }

}  // namespace tavro::test
