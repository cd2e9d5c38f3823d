/*
 * Binds this test program's reset to register and the layers below.
 */
#include "support/reset/register.h"

#include "support/processstate.h"

namespace tavro::test {

void resetProcessState() { resetRegisterLayer(); }

}  // namespace tavro::test
