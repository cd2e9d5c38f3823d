#pragma once
// The process-wide state of the mail library and of those below it (it keeps none of its own).

#include "support/reset/register.h"

namespace tavro::test {

inline void resetMailLayer() { resetRegisterLayer(); }

}  // namespace tavro::test
