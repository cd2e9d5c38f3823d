#pragma once
// Claiming a file that several processes watch (a shared exchange folder): the claimer gives it a
// name of its own in one rename, so of two processes claiming one file at once exactly one gets
// it. Like every routine of durablefile.h it passes its fault point and fsyncs the folders.

#include "platform/outcome.h"

#include <QString>

namespace tavro::platform::durable {

// Renames `from` to `to` within one file system, never replacing `to` (Refused) and never
// removing `from` on a failure. NotFound: another process took `from` first.
Outcome<void> claim(const QString& from, const QString& to);

}  // namespace tavro::platform::durable
