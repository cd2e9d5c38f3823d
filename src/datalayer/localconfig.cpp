#include "datalayer/localconfig.h"

namespace tavro {

namespace {
LocalConfig g_localConfig;
}

LocalConfig& localConfig() { return g_localConfig; }

void resetLocalConfig() { g_localConfig = LocalConfig{}; }

}  // namespace tavro
