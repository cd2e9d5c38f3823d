#pragma once
// Planning Portal mails of the per-mail intake: a mail with the proposal PLANNING.XML and the
// application's documents in cabinets. The mail gets a submission number, its attachments are
// saved, the proposal is read (reference, description, documents, applicant and agent), the
// cabinets are expanded into the submission's working folder, and the submission values, the
// submission sheet, the documents and the logs are written; the applicant gets a receipt.
//
// As for submission mails: the submission row is stored before anything is registered and the
// mail is deleted last; a mail met again carries on under its submission unless it was registered
// whole; a mail not registered whole (no or unreadable proposal, a refused
// attachment, a document not registered) goes to "Kelvane Failure" with no receipt; a mail whose
// key is registered already goes there too, without a number; a filed mail is never deleted.
// A document the proposal describes that did not come (its cabinet not attached, not in its
// cabinet under its name in any case, or in a ".ZIP" entry) fails the mail before anything is
// registered, so the same application sent again is taken in. A mail registered whole that
// brought files left unregistered is answered and kept in "Kelvane Unregistered Files".

#include "mail/mailsession.h"

namespace tavro {

// Takes in one Planning Portal mail (see above). False when the mail was not registered whole or
// a step after it failed (the reason is in the log).
[[nodiscard]] bool subActionSubPlanning(MailSession& session, MailMessage& mail);

}  // namespace tavro
