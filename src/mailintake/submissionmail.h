#pragma once
// Submission mails of the per-mail intake: a mail whose subject carries the application's key in
// braces and which brings its description files, <KEY>.CSV with the attachment list <KEY>.INV, or
// the forms info file <KEY>.XML. The mail gets a submission number, its attachments are saved and
// brought into the submission's working folder, the description files are read, the submission
// sheet and the described documents are registered, the submission row is written, and the
// applicant gets a receipt (the web site a confirmation when SendWebsiteReceipts is on).
//
// Never twice: the submission row (number and key) is stored with the mail's own row (its place
// in the store) before anything is registered and the mail is deleted last, so a mail met again
// after a crash, whatever [UNIQUEGUID] says, gets no second number: when its row says it was
// registered whole it is only ended (filed or deleted), else it carries on under its submission
// (the sheet and documents registered before are kept, a file a crash left staged beside its
// record is put in place). Its receipt stays due in that row until it was dealt with, so a check
// that ends before sending it leaves it to the next. A mail is deleted (or filed into "Kelvane Success") only when it was
// registered whole; any other mail that got a number goes to "Kelvane Failure", whatever
// [FILEMESSAGES] says, with no receipt. A filed mail is never deleted. A mail registered whole that
// brought files left unregistered is answered and kept in "Kelvane Unregistered Files", which
// holds every attachment (see subLogUnregisteredFiles). Whatever becomes of a mail that got a
// number, its working folder goes at its end (subRemoveIntakeWorkFiles); the archives and
// cabinets of one mail unpack within one total (platform::UnpackBudget). A document the description files name that did not
// come, or an INV row without a document number, fails the mail before anything is registered.
//
// The working values of one mail (accepted, bad, description files, receipt list) live for that
// mail alone.

#include "mail/mailsession.h"
#include "mailintake/mailfolders.h"
#include "store/attachlog.h"

#include <QList>
#include <QString>

namespace tavro {

// Positions (from 1) of <KEY>.INV, <KEY>.CSV and <KEY>.XML among the records, by AttachName
// without regard to case; a later match overwrites an earlier one, an absent file leaves its
// argument as it came.
void subReturnAttachmentIndexes(const QList<AttachLogRecord>& attachments, const QString& key, qint16& csvIndex,
                                qint16& invIndex, qint16& xmlIndex);

// Takes in one submission mail through the check's session (see above). With delayReceipts the
// receipt and the web-site confirmation go out after the mail was filed. False when the mail was
// not registered whole or a step after it failed (the reason is in the log).
[[nodiscard]] bool subActionSubmissions(MailSession& session, MailMessage& mail, bool delayReceipts);

}  // namespace tavro
