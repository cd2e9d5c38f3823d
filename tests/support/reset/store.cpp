/*
 * Binds this test program's reset to store and the layers below.
 */
#include "support/reset/store.h"

#include "support/processstate.h"

namespace tavro::test {

void resetProcessState() { resetStoreLayer(); }

}  // namespace tavro::test
