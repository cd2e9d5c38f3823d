#pragma once
// Filing and forwarding received mails of the per-mail intake.

#include "mail/mailsession.h"

#include <QString>

namespace tavro {

// Files the message into the folder of that name under the root of "Personal Folders" (found
// without regard to case, created when missing). The original is deleted only after its copy is
// in place; each failing step is logged as
// "MOVETOCDOFOLDER:There was a problem moving a message to a folder <description>".
// Answers whether the message was filed.
[[nodiscard]] bool MoveToCDOFolder(MailSession& session, MailMessage& message, const QString& folderName);

// Forwards the message ("FW: " before its subject, its text and attachments) to each address of
// the list `address` (fnAddressList: BADEMAILSTO).
// Deletes nothing of the original; a forward that was not sent is withdrawn from the Outbox, so
// the next try is the only one. Each failing step is logged as "subForwardMail:<description>".
// Answers whether the forwarding mail was sent.
[[nodiscard]] bool subForwardMail(MailSession& session, const MailMessage& message, const QString& name,
                                  const QString& address);

}  // namespace tavro
