#pragma once
// The process-wide state of the store library and of those below it, its own first.

#include "store/fieldmaps.h"
#include "store/generalsettings.h"
#include "store/mailaccounts.h"
#include "store/mailclient.h"
#include "store/statuslog.h"
#include "store/templates.h"
#include "store/workflowrules.h"
#include "support/reset/datalayer.h"

namespace tavro::test {

inline void resetStoreLayer()
{
    resetStatusLog();
    resetGeneralSettings();
    resetFieldMaps();
    resetTemplates();
    resetWorkflowRules();
    resetMailClientSettings();
    resetMailAccounts();
    resetDatalayerLayer();
}

}  // namespace tavro::test
