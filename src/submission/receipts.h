#pragma once
// Receipts for new applications, and the confirmations and workflow updates sent to the web site.
//
// A receipt is the receipt template (SUBRECTEMPLATE) with its template tags filled, kept as
// <central>/RECEIPTS/<SubID><template format> (a separator or other character a file name can't
// hold in the SubID made '-'; a later receipt for the same submission replaces it), mailed to the
// applicant (or the agent) with copies to ForwardReceiptsTo and NOTIFY, and recorded as a RECLOG
// row once it went (also when no mail goes out); one that did not go stays due. The applicant's
// address comes from the package, so the receipt goes to it only when it is one plain, valid address
// (fnPlainMailAddress); the accepted senders are for loopback replies, not receipts.
//
// A web-site confirmation is a short status mail to ConfirmWebsiteEmail, recorded as a WEBRECEIPT
// row; nothing at all happens while SendWebsiteReceipts is off.

#include "mail/mailsession.h"
#include "platform/outcome.h"
#include "store/sublog.h"

#include <QString>
#include <QStringList>

#include <utility>

namespace tavro {

// What became of a receipt: the failure, if any, and beside it whether the receipt went. It went
// once its file is written and its mail, when one is due, is in the Outbox, which owns the sending
// from then on (sent, left queued, or set aside refused); also when no mail is due (SendReceipts
// off, no address) or none can ever go (the package's address is no plain address). Otherwise
// (no template, the file not written, a mail that could not be built or queued) it is still due.
class [[nodiscard]] ReceiptOutcome : public Outcome<void> {
public:
    ReceiptOutcome(Outcome<void> outcome, bool went) : Outcome<void>(std::move(outcome)), m_went(went) {}
    [[nodiscard]] bool went() const { return m_went; }

private:
    bool m_went = false;
};

// Draws the receipt number into submission.ReceiptRef, writes the receipt file, mails it when
// SendReceipts is on and, once the receipt went, adds the RECLOG row; the caller saves the
// submission with its number then. A receipt still due writes no row: its caller saves nothing of
// it, so a later run sends it. Each failure is logged, a refused or failed mail also as an
// ERRORLOG row.
//
// The intake commits the number, the row and the submission after the mail. With Reuse, a first
// receipt (no ReceiptRef yet) whose file is there already is one a run wrote before it ended
// short of that commit: the mail that run left in the Outbox or Sent Items, if any, is that
// receipt's mail (one still queued is transmitted now), so a receipt cut off by a crash goes once.
// With Ignore no earlier mail is looked for.
enum class EarlierReceiptMail { Ignore, Reuse };
ReceiptOutcome SendReceipt(MailSession& session, SubLogRecord& submission,
                           EarlierReceiptMail earlierMail = EarlierReceiptMail::Ignore);

// Sends the status mail to the web site through the session, or, without one, over a session of
// the information mailbox; the text is the organisation's name followed by the lines, one per
// line; the attachment is sent when the path is not empty. Adds the WEBRECEIPT row also when the
// mail failed. Succeeds when confirmations are off or the mail went out and the row was written.
// A mail that did not reach the server stays queued, or is withdrawn (onNotSent) for a caller
// that sends it again itself. A caller that may be run again after a crash names the mail by a key
// (onceKey): the mail of an earlier run with that key is not sent again.
Outcome<void> SendWebsiteConfirmation(const SubLogRecord& submission, const QStringList& lines, MailSession* session,
                                      const QString& attachmentPath, OnNotSent onNotSent = OnNotSent::StayQueued,
                                      const QString& onceKey = {});

}  // namespace tavro
