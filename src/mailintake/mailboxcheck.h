#pragma once
// The submissions mailbox check: logs on to the submissions mailbox, runs Send/Receive, walks the
// Inbox from the last mail, saves the package attachments of keyed mails and the loopback requests
// into the inbound folder, deletes the mails it handled, logs off and has the inbound folder
// processed. A second check while one runs is refused.
//
// A mail is deleted only once what it became is durable in the inbound folder: each package is
// written under a temporary name, its size compared with the attachment, synced to disk and
// linked to its own name, which never replaces a package already waiting there (the mail then
// stays and is tried again by a later check).

#include "datalayer/runlock.h"
#include "mail/mailcheckstate.h"
#include "mail/mailsession.h"
#include "submission/senders.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace tavro {

// The check for a check type ("SUBMISSION", "TRACKING" or empty; the type changes only the opening
// line and the error row of a refused check). True when the check ran, every mail it judged for
// the server was saved, and the inbound folder was processed; false otherwise (the reason is in the
// log).
[[nodiscard]] bool subCheckMailBox(const QString& checkType);

// What judging one mail found: the three things the check acts on.
struct [[nodiscard]] SavedAttachments {
    qint16 count = 0;  // packages saved and found on disk afterwards
    bool notForServer = true;  // until the mail proves to be for the server
    bool saveFailed = false;  // a package or request could not be made durable: the mail stays
};

// Judges one mail: saves the package attachments of a keyed mail, or writes the loopback request
// of a loopback mail.
SavedAttachments fnSaveEmailAttachments(MailMessage& mail);

// --- the inbound folder processing after the walk ---------------------------------------------

// The check ends by processing the inbound folder (subProcessQVXFolder) with its logged-off
// session. Tests may put another routine in its place; reset puts the scan back.
using InboundFolderProcessor = std::function<bool(MailSession& session)>;
void setInboundFolderProcessor(InboundFolderProcessor processor);
void resetInboundFolderProcessor();

// --- what the mailbox checks share (this one and the mail-type check) ----------------------------

// Where a check's step failures go (the check logs them and remembers that it failed). An empty
// description is a failure said where it happened: the check remembers it without a line.
using MailboxErrorSink = std::function<void(const QString& description)>;

// The sender rule over a mail's sender address; a refused mail is logged the first time it is met.
[[nodiscard]] bool fnMailSenderAccepted(const MailMessage& mail);
// The warning of each mailbox check: a line in the day's log and on the run's output when no
// accepted senders are set (every sender is accepted). Answers true when the warning was given.
[[nodiscard]] bool subWarnAcceptedSenders();
// The property tag of an attachment's file name ([ATTACHLONGNAME], PR_ATTACH_LONG_FILENAME when
// not set).
quint32 fnAttachNameTag();
// What a mailbox check holds while it runs: this program's busy flag of the mailbox check and the
// intake's run lock across processes and computers (the run lock is let go first).
struct IntakeLock {
    std::unique_ptr<MailCheckBusy> busy;
    RunLock run;
};
// Takes both without waiting. A check already running here or elsewhere, or a run lock that can't
// be taken, is written to the error table under the check type ("InBox Check Aborted") and comes
// back as the failure.
Outcome<IntakeLock> takeIntakeLock(const QString& checkType);
// "Checking MailBox with version ...", the accepted senders' warning and the check type's opening
// line.
void subLogCheckStart(const QString& checkType);
// The mailbox's start command ([SUBINIT]) and three seconds for it to fetch.
void subRunMailboxStartCommand(const MailboxErrorSink& error);
// Send/Receive on the logged-on session (a mail it leaves queued fails the check, named by the
// session alone) and the ids of the Inbox's mails (at most 32767, oldest
// first), with the lines "Opened Inbox :", "Running Delivery :", "Just run Send/Receive " and the
// count. With [RUNDELIVERY] off no line claims a Send/Receive: with [CHECKSPOOLER] off too the
// Outbox is sent all the same, as the mail spooler sent it in the background, with a line saying
// so; with it on a line says the spooler wait sends it. No mail is read here: the walk reads each
// in its turn (subReadInboxMail).
QStringList subOpenInbox(MailSession& session, const MailboxErrorSink& error);
// One mail of the Inbox, read now in a reader apart (mailintake/unreadablemail.h); nothing when it
// has gone since the Inbox was listed, or when it can't be read: then a mail whose own bytes are
// at fault is set aside (or, when even that failed, left where it is), and one a fault of the
// machine kept from being read is left in the Inbox, each with an error line through `error`.
std::optional<MailMessage> subReadInboxMail(MailSession& session, const QString& id, const MailboxErrorSink& error);
// What one mail writes to the log is bounded whatever it holds: the checks name at most
// kAttachmentsNamed of its attachments (one line counts the others: subLogAttachmentsNotNamed) and
// show a subject or name from it cut after kMailTextShown characters (fnMailText).
inline constexpr qint32 kAttachmentsNamed = 20;
inline constexpr qsizetype kMailTextShown = 200;
QString fnMailText(const QString& text);
void subLogAttachmentsNotNamed(qsizetype attachments);
// Send/Receive again (what the walk queued goes out; the spooler's send with [RUNDELIVERY] and
// [CHECKSPOOLER] off), the spooler wait, and the log-off.
void subCloseInbox(MailSession& session, const MailboxErrorSink& error);

// Forgets which refused mails were already logged (tests).
void resetRefusedSenderLog();

}  // namespace tavro
