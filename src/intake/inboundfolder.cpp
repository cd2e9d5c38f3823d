#include "intake/inboundfolder.h"

namespace tavro {

// Placeholder until the scan is written.
bool subProcessQVXFolder(MailSession*) { return false; }

}  // namespace tavro
