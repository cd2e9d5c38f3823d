#pragma once
// A mail the mailbox checks can't read never stops them. Every mail is read in a reader apart
// (platform::readMailInReader): a program of its own in a sandbox, with a time limit
// (Limits/MailReadSeconds), a memory limit (Limits/MailReadMegabytes) and a small stack, so the
// parser never crashes, stalls, fills or takes over a check's own process. A mail whose own bytes
// are at fault (platform::mailItselfAtFault: larger than a mail may be (Limits/MailSizeMegabytes),
// its reader crashed, tried a call its sandbox forbids, did not end, ran out of its limits or gave
// an answer that does not fit the mail, or found it over the bounds or not a regular file) is set
// aside into the mailbox's folder "Kelvane Unreadable" (kMailUnreadableFolder) with an error line
// naming it, and the check goes on with the other mails. A fault of the machine (the file can't be
// opened or copied now, the reader can't be started or can't set its sandbox up) leaves the mail
// in the Inbox with an error line: the next check reads it again.

#include "mail/mailsession.h"
#include "mailintake/mailboxcheck.h"

#include <QString>

namespace tavro {

// Moves the mail of the Inbox into kMailUnreadableFolder and writes an error line through `error`
// naming it (its Subject as the copy that was read holds it, LoadedMail::unreadSubject, and its id)
// with the reason; false when it could not be moved (it stays in the Inbox, and the line says so).
// Nothing of the store's file is read here.
[[nodiscard]] bool fnSetMailAside(MailSession& session, const QString& id, const QString& subject,
                                  const QString& reason, const MailboxErrorSink& error);

}  // namespace tavro
