#pragma once
// The process-wide state of the mailintake library and of those below it, its own first.

#include "mailintake/mailboxcheck.h"
#include "mailintake/mailtypecheck.h"
#include "support/reset/intake.h"

namespace tavro::test {

inline void resetMailintakeLayer()
{
    resetRefusedSenderLog();
    resetInboundFolderProcessor();
    resetMailTypeActions();
    resetIntakeLayer();
}

}  // namespace tavro::test
