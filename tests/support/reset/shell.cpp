#include "datalayer/configfiles.h"
#include "datalayer/connections.h"
#include "datalayer/localconfig.h"
#include "datalayer/serversettings.h"
#include "datalayer/users.h"
#include "datalayer/winhelpers.h"
#include "intake/inboundfolder.h"
#include "mailintake/mailboxcheck.h"
#include "mailintake/mailtypecheck.h"
#include "platform/db.h"
#include "register/doclistrows.h"
#include "register/projects.h"
#include "register/xndefaults.h"
#include "shell/checkservices.h"
#include "shell/configcheck.h"
#include "shell/runstate.h"
#include "store/fieldmaps.h"
#include "store/generalsettings.h"
#include "store/mailaccounts.h"
#include "store/mailclient.h"
#include "store/statuslog.h"
#include "store/templates.h"
#include "store/workflowrules.h"
#include "support/processstate.h"
#include "tasks/corvix.h"
#include "tasks/tasklist.h"

namespace tavro::test {

void resetProcessState()
{
    resetRunState();
    resetCheckServices();
    resetConfigSources();
    resetBrokerLink();
    resetTasksState();
    resetRefusedSenderLog();
    resetInboundFolderProcessor();
    resetMailTypeActions();
    resetInboundFolderState();
    resetDocListState();
    resetUserGroups();
    resetXnDefaults();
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
