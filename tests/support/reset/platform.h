#pragma once
// The process-wide state of the platform library and of those below it, its own first.

#include "platform/db.h"
#include "platform/faultpoints.h"
#include "platform/mailreaderclient.h"
#include "platform/paths.h"

namespace tavro::test {

inline void resetPlatformLayer()
{
    platform::resetDbCounts();
    platform::setAccountBooks({});
    for (const platform::PassingFault point :
         {platform::PassingFault::ProcessStart, platform::PassingFault::MailOpen, platform::PassingFault::MailRewrite})
        platform::armPassingFault(point, 0);
    platform::setMailReaderCommand({});
}

}  // namespace tavro::test
