#pragma once
// The process-wide state of the datalayer library and of those below it, its own first.

#include "datalayer/configfiles.h"
#include "datalayer/connections.h"
#include "datalayer/datasetidentity.h"
#include "datalayer/localconfig.h"
#include "datalayer/serversettings.h"
#include "datalayer/users.h"
#include "datalayer/winhelpers.h"
#include "support/reset/platform.h"

namespace tavro::test {

inline void resetDatalayerLayer()
{
    resetConnections();
    resetDataSetIdentity();
    resetLocalConfig();
    resetConfigFilesState();
    resetServerSettings();
    resetCurrentUser();
    setAddressResolver({});  // the mail library's, when a test installed it
    resetWinHelpersState();
    resetPlatformLayer();
}

}  // namespace tavro::test
