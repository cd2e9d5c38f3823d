/*
 * Keeps one process-wide set of start-up values, handed out by reference.
 */
#include "datalayer/localconfig.h"

namespace tavro {

namespace {
LocalConfigValues g_localConfig;
}

LocalConfigValues& localConfig() { return g_localConfig; }

void resetLocalConfig() { g_localConfig = LocalConfigValues{}; }

}  // namespace tavro
