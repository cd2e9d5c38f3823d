#include "platform/db.h"
#include "support/processstate.h"

namespace tavro::test {

void resetProcessState() { platform::resetDbCounts(); }

}  // namespace tavro::test
