/*
 * Hands out the version text compiled in.
 */
#include "platform/version.h"

namespace tavro::platform {

// The macro must expand to a string literal.
QString versionText() { return QStringLiteral(TAVRO_VERSION_TEXT); }

}  // namespace tavro::platform
