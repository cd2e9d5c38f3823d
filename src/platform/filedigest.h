#pragma once
// The SHA-256 of a whole file, read once in large pieces. OpenSSL's digest uses the processor's
// SHA instructions where there are some: a package of several MiB is hashed in a few
// milliseconds, against tens with a portable implementation. The digest is the standard one, so
// hashes stored by any earlier version still match.

#include "platform/outcome.h"

#include <QByteArray>
#include <QString>

namespace tavro::platform {

// The 32 bytes of the file's SHA-256, or why the file could not be read.
Outcome<QByteArray> fileSha256(const QString& path);

}  // namespace tavro::platform
