#pragma once
// What the per-mail intake's submission and Planning Portal actions share: the mail-system error
// table, the sender and attachment-name reads with their fall-backs, saving an attachment into
// the mail's own folder, the receipt and web-site confirmation, and filing or deleting the mail
// at its end.

#include "intake/packageref.h"  // fnIntakeTempFolder
#include "mail/mailsession.h"
#include "platform/outcome.h"
#include "store/sublog.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace tavro {

// One mail's state under the error table: the mail flag (accepted), the bad-submission mark,
// and whether the operator cancelled (the action then ends at once).
struct MailActionState {
    QString routine;  // "subActionSubmissions" or "subActionSubPlanning": the error lines' prefix
    QString subId;  // the progress lines' prefix once issued
    bool accepted = true;
    bool bad = false;
    bool cancelled = false;
};

// A progress line: the submission number followed by the text.
void subLogMailStep(const MailActionState& state, const QString& text, bool isError = false);

// The error table for a failure of the mail system outside the reads with a fall-back: a
// cancel ends the action ("You cancelled"); a failed logon ("Your Profiles are not configured
// correctly") and any other failure (the routine's line) clear the mail flag; E_FAIL ("There is
// a problem with this system delivering mail") logs the session on again with the default
// profile; a property not found does nothing. The state says what follows: a cancel sets
// `cancelled` (the action ends), a cleared mail flag stops the mail being accepted.
void subMailErrorTable(MailSession& session, MailActionState& state, const MailError& error);

// A failure of the action's own steps: the routine's error line, the description and "(" the
// failure's number ")", and the mail flag cleared. The mail system has no number for these, so
// the number is ours, one a kind of failure (fnMailStepErrorNumber).
void subMailStepFailed(MailActionState& state, const QString& description, Fault kind = Fault::Failed);
void subMailStepFailed(MailActionState& state, const Failure& failure);

// The number an "any other error" line carries for a failure of the kind: 1000 and up.
int fnMailStepErrorNumber(Fault kind);

// The sender's address from the field of [SENDEREMAIL]; without one, the error line "Couldn't
// find sender email address. Trying sender name", the sender's name, and the mail flag cleared.
QString fnReadMailSenderAddress(MailSession& session, const MailMessage& mail, MailActionState& state);

// The attachment's file name from the field of [ATTACHLONGNAME], else its short name, upper-cased.
QString fnReadMailAttachmentName(MailSession& session, const MailMessage& mail, qint32 index, MailActionState& state);

// The folder a mail's attachments are saved in: ".mail/" in its submission's working folder.
QString fnMailAttachmentFolder(const QString& subId);

// Saves attachment `index` as `name` in the mail's attachment folder (the server's own, mode
// 0700, no level a link) and answers the path. A name that is not a file name alone, or that an
// earlier attachment of the mail had (any case), is refused; so is a link, FIFO, device or folder
// at the name (an error line names it). Any of these marks the mail bad and answers empty.
QString fnSaveMailAttachment(MailSession& session, const MailMessage& mail, qint32 index, const QString& name,
                             QStringList& namesSeen, MailActionState& state);

// What subSendMailReceipts did: whether all of it went without a failure, and whether the receipt
// went (SendReceipt); one that did not stays due for a later check.
struct [[nodiscard]] MailReceiptsSent {
    bool ok = true;
    bool receiptWent = true;
};

// The receipt, then (SendWebsiteReceipts on) the web-site confirmation with the status line
// "StatusID=3"; the submission row is saved again for its receipt number. With progressLines the
// ":Sending Client Receipt" and ":Sending Website Receipt" lines come first. A receipt that did not
// go saves nothing and sends no confirmation: both go with it at a later check.
MailReceiptsSent subSendMailReceipts(MailSession& session, SubLogRecord& submission, const MailActionState& state,
                                     bool progressLines);

// At the end of every mail that got a submission number, whatever became of it (registered,
// failed or kept, which still holds every attachment): its working folder goes with everything
// in it (saved attachments, unpacked archives and cabinets, blanks), never through a link.
// What was registered is in the register. A failure is an error line; the next mail of the
// number empties the folder again.
void subRemoveIntakeWorkFiles(const MailActionState& state);

// The end of a mail that got a submission number: registered whole, it is filed into "Kelvane
// Success" with [FILEMESSAGES], or else deleted with [DELETE]; otherwise it is filed into "Kelvane
// Failure" whatever [FILEMESSAGES] says. A filed mail is never deleted. False when the filing or
// the deletion failed.
[[nodiscard]] bool subFileIntakeMail(MailSession& session, MailMessage& mail, const MailActionState& state, bool whole);

// A mail registered whole that brought files left unregistered (an attachment nothing describes,
// the other files of an archive or a cabinet) is never deleted: each such file is logged by name
// with one error line after them, and the mail, which holds every attachment, is filed into
// "Kelvane Unregistered Files" whatever [FILEMESSAGES] says.
void subLogUnregisteredFiles(const MailActionState& state, const QStringList& files);

// The mail's mark that it is kept, stored before its row says whole: a mail met again after a
// crash is then filed, not deleted.
Outcome<void> subMarkMailKept(const MailMessage& mail, const QString& subId);

// Files the mail into "Kelvane Unregistered Files"; false when that failed (the mail stays).
[[nodiscard]] bool subKeepIntakeMail(MailSession& session, MailMessage& mail, const MailActionState& state);

// The mail's own row beside its submission row: a mail is known by its place in the store,
// whatever [UNIQUEGUID] says, so one met again after a check ended between its registration and
// its end is never registered twice. The row says whether the mail was registered whole and
// whether its receipt is still due. Stored with the submission row in one transaction.
Outcome<void> subStoreMailRow(const MailMessage& mail, const SubLogRecord& submission, bool whole, bool receiptDue);

// What becomes of a mail met again.
struct MailMetAgain {
    std::optional<bool> ended;  // the mail was only ended: whether that went well
    QString carryOnUnder;  // the submission whose registration the mail carries on
};

// A mail that has its row already. One its row says was registered whole is only ended: filed or
// deleted, or kept when it is marked so (subMarkMailKept); its receipt, if due, goes with the
// check's due receipts. One whose registration
// stopped part-way (a check ended in it, or it failed and was put back into the Inbox) carries on
// under its submission's number: what that registration did is found and kept, and the rest is
// done. Nothing when the mail has no row; ended false (the mail stays) when the look-up failed.
MailMetAgain subMailMetAgain(MailSession& session, MailMessage& mail, MailActionState& state);

// The receipt of the submission went (a refused one is in the log and the failed-mail rows, and
// is not tried again): its mail's row no longer says it is due.
void subMailReceiptDealtWith(const QString& subId);

// Sends the receipts of registered mails that an earlier check left due (it ended between
// registering or filing a mail and sending its receipt); a receipt already recorded is not sent
// again. A receipt whose submission has no row any more (removed since) is not sent: an error line
// says so and the mark goes. False when any failed.
[[nodiscard]] bool subSendDueMailReceipts(MailSession& session);

}  // namespace tavro
