#pragma once
// The request of a loopback mail (intake/loopback.h), as the mailbox check writes it into the
// inbound folder for the folder scan to answer.

#include "platform/outcome.h"

#include <QString>

namespace tavro {

// Writes the request file (UNIQUEID=… and EMAILRETURN=… lines, CR LF) of a loopback mail whose
// subject carries a unique id after "]]=" and whose text an "[EMAILRETURN=…]" marker; refused
// when either is missing, and nothing is written then. Line breaks inside either value are
// dropped, so the sender can't add lines of its own to the request. The file is made exclusively:
// a request still waiting at `path` is never replaced (Busy), nor anything else there.
Outcome<void> subWriteLoopbackFile(const QString& path, const QString& subject, const QString& mailText);

}  // namespace tavro
