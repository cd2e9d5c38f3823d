#pragma once
// The process-wide state of the mail library and of those below it, its own first.

#include "mail/mailsession.h"
#include "support/reset/register.h"

namespace tavro::test {

inline void resetMailLayer()
{
    resetMailRunState();
    resetRegisterLayer();
}

}  // namespace tavro::test
