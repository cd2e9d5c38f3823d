/*
 * Binds this test program's reset to mail and the layers below.
 */
#include "support/reset/mail.h"

#include "support/processstate.h"

namespace tavro::test {

void resetProcessState() { resetMailLayer(); }

}  // namespace tavro::test
