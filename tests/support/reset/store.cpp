#include "datalayer/configfiles.h"
#include "datalayer/connections.h"
#include "datalayer/localconfig.h"
#include "datalayer/serversettings.h"
#include "datalayer/users.h"
#include "datalayer/winhelpers.h"
#include "platform/db.h"
#include "store/fieldmaps.h"
#include "store/generalsettings.h"
#include "store/mailaccounts.h"
#include "store/mailclient.h"
#include "store/statuslog.h"
#include "store/templates.h"
#include "store/workflowrules.h"
#include "support/processstate.h"

namespace tavro::test {

void resetProcessState()
{
    resetStatusLog();
    resetGeneralSettings();
    resetFieldMaps();
    resetTemplates();
    resetWorkflowRules();
    resetMailClientSettings();
    resetMailAccounts();
    resetConnections();
    resetLocalConfig();
    resetConfigFilesState();
    resetServerSettings();
    resetCurrentUser();
    resetWinHelpersState();
    platform::resetDbCounts();
}

}  // namespace tavro::test
