#pragma once
// Receipts for new applications, and the confirmations and workflow updates sent to the web site.

#include "mail/mailsession.h"
#include "store/sublog.h"

#include <QString>
#include <QStringList>

namespace tavro {

// Draws the receipt number into submission.ReceiptRef, writes the receipt file, mails it and
// adds the RECLOG row. False when the receipt was not sent (the reason is logged).
[[nodiscard]] bool SendReceipt(MailSession& session, SubLogRecord& submission);

// Sends the status mail to the web site and adds the WEBRECEIPT row. The session may be null.
[[nodiscard]] bool SendWebsiteConfirmation(const SubLogRecord& submission, const QStringList& lines,
                                           MailSession* session, const QString& attachmentPath);

// Writes the web-site workflow XML of the submission's application form and hands it to the
// sender. False when the form is not in the register, has no workflow, or the file was not sent.
[[nodiscard]] bool fnCreateWebsiteWFUpdate(const QString& subId);

}  // namespace tavro
