#include "datalayer/configfiles.h"
#include "datalayer/connections.h"
#include "datalayer/localconfig.h"
#include "datalayer/serversettings.h"
#include "datalayer/users.h"
#include "datalayer/winhelpers.h"
#include "platform/db.h"
#include "support/processstate.h"

namespace tavro::test {

void resetProcessState()
{
    resetConnections();
    resetLocalConfig();
    resetConfigFilesState();
    resetServerSettings();
    resetCurrentUser();
    resetWinHelpersState();
    platform::resetDbCounts();
}

}  // namespace tavro::test
