#pragma once
// The process-wide state of the shell library and of those below it, its own first.

#include "shell/checkservices.h"
#include "shell/configcheck.h"
#include "shell/runstate.h"
#include "support/reset/pages.h"

namespace tavro::test {

inline void resetShellLayer()
{
    resetRunState();
    resetCheckServices();
    resetConfigSources();
    resetPagesLayer();
}

}  // namespace tavro::test
