#pragma once
// The process-wide state of the register library and of those below it, its own first.

#include "register/doclistrows.h"
#include "register/projects.h"
#include "register/xndefaults.h"
#include "support/reset/store.h"

namespace tavro::test {

inline void resetRegisterLayer()
{
    resetDocListState();
    resetUserGroups();
    resetXnDefaults();
    resetStoreLayer();
}

}  // namespace tavro::test
