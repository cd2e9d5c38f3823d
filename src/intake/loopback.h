#pragma once
// The loopback test: a request file (LOOPBACK.TXT) in the inbound folder asks the server to answer
// its sender with a small XML file, so the sender can see the whole road is alive.

#include "intake/mailjob.h"

#include <QString>

namespace tavro {

// Reads the request (UNIQUEID=… and EMAILRETURN=… lines), writes the loopback XML under the
// submissions root and fills the queued reply. False when the request could not be read, the XML
// not written, or the reply address is not one the submissions mailbox accepts; the job is then
// left without a recipient and must not be sent.
[[nodiscard]] bool subReadLoopbackFile(const QString& requestPath, MailJobRecord& mail);

// Writes the loopback XML for the unique id. False when the file was not written.
[[nodiscard]] bool CreateLoopBackXML(const QString& path, const QString& uniqueId, const QString& replyAddress);

}  // namespace tavro
