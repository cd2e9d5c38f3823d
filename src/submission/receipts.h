#pragma once
// Receipts for new applications, and the confirmations and workflow updates sent to the web site.
//
// A receipt is the receipt template (SUBRECTEMPLATE) with its template tags filled, kept as
// <central>/RECEIPTS/<SubID><template format> (a later receipt for the same submission replaces
// it), mailed to the applicant (or the agent) with copies to ForwardReceiptsTo and NOTIFY, and
// recorded as a RECLOG row, also when no mail goes out. The applicant's address comes from the
// package, so the receipt goes to it only when it is one plain, valid address
// (fnPlainMailAddress); the accepted senders are for loopback replies, not receipts.
//
// A web-site confirmation is a short status mail to ConfirmWebsiteEmail, recorded as a WEBRECEIPT
// row; nothing at all happens while SendWebsiteReceipts is off.

#include "mail/mailsession.h"
#include "platform/outcome.h"
#include "store/sublog.h"

#include <QString>
#include <QStringList>

namespace tavro {

// Draws the receipt number into submission.ReceiptRef (the caller saves the submission), writes
// the receipt file, mails it when SendReceipts is on and adds the RECLOG row. A failure when the
// template is missing (nothing else is made), the file or the row could not be written, or the
// mail was refused or failed: each is logged, a refused or failed mail also as an ERRORLOG row.
//
// The intake commits the number, the row and the submission after the mail. With Reuse, a first
// receipt (no ReceiptRef yet) whose file is there already is one a run wrote before it ended
// short of that commit: the mail that run left in the Outbox or Sent Items, if any, is that
// receipt's mail (one still queued is transmitted now), so a receipt cut off by a crash goes once.
// With Ignore no earlier mail is looked for.
enum class EarlierReceiptMail { Ignore, Reuse };
Outcome<void> SendReceipt(MailSession& session, SubLogRecord& submission,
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
