#pragma once
// The loopback test: a request file (LOOPBACK.TXT) in the inbound folder asks the server to answer
// its sender with a small XML file, so the sender can see the whole road is alive.
//
// The request holds "UNIQUEID=<id>" and "EMAILRETURN=" + one filler character + the reply address,
// lines in any order (the later of two equal keys wins), other lines ignored, Latin-1 text. The
// mailbox check writes it (subWriteLoopbackFile, mailintake/loopbackmail.h) with "=" as the filler.
//
// Nothing of the request reaches a path or a header unchecked: the XML file is named from the
// clock, line breaks are removed from both values, a request larger than a few kilobytes, an id
// longer than 255 characters or a reply that is not one plain address is refused, and the reply
// goes only to an address the submissions mailbox accepts as a sender (fnSenderAccepted).

#include "intake/mailjob.h"
#include "platform/outcome.h"

#include <QString>

namespace tavro {

// The reply to a loopback request, and why it goes without its XML when it does.
struct LoopbackReply {
    MailJobRecord mail;
    QString xmlMissing;  // empty when the XML is attached
};

// Reads the request (UNIQUEID=… and EMAILRETURN=… lines), writes the loopback XML under the
// submissions root (SUBSROOTDIR) and makes the reply to queue. Fails when the request could not be
// read or the reply address is not one the submissions mailbox accepts; the reason is also
// logged, and no reply may be sent then. When the XML can't be written (SUBSROOTDIR is not an
// absolute folder, or the file can't be made) the reply goes without it: an error line says why
// and xmlMissing holds it.
Outcome<LoopbackReply> readLoopbackRequest(const QString& requestPath);
// The same with the job left empty (without a recipient) when there is no reply; true when there
// is one, with or without its XML.
[[nodiscard]] bool subReadLoopbackFile(const QString& requestPath, MailJobRecord& mail);

// Writes the loopback XML for the unique id (an existing file is replaced). The reply address is
// not part of the file. A failure is also logged.
Outcome<void> CreateLoopBackXML(const QString& path, const QString& uniqueId);

// The XML file for a request read now: SUBSROOTDIR, "LOOPBACK", the time as ddMMyyHHmmss and
// ".xml". Empty when SUBSROOTDIR is empty or not an absolute folder.
QString fnLoopbackXmlPath();

}  // namespace tavro
