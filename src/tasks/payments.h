#pragma once
// Payment requests. Another program of the office writes a PAYREQUESTLOG row and a PAYMENT task;
// the task turns the row into the payment-request XML (<central>/RFP/<PAYMENTUNIQUEID>.XML, root
// "NimbraRFP", no declaration, UTF-8), mails it to the PaymentEmail address and marks the row
// processed (PROCESSSTATUS "Y", PROCESSEDDATE now). The server never adds or deletes a row.
//
// The routine stops at its first error and logs "errfnCreatePayRequest:(<n>)<description>", n the
// step that failed; what was done before stays (a file written stays). The row is marked only
// once the mail has gone out, so a request whose mail failed is tried again: a mail that did not
// reach the server is withdrawn from the Outbox, never left to go later beside the retry's own. A
// request whose submission can't be read from the submission log is not mailed.

#include "platform/outcome.h"
#include "submission/tags.h"

#include <QDateTime>
#include <QString>

namespace tavro {

// Succeeds when the request was written, mailed and marked processed; fails (Fault::NotFound, a
// plain status line) when it was not found, or with the step that failed.
// With a task id the mail is keyed by the task (CdoSendArgs::onceKey): a run of the same task after
// one that ended between the mail and the row marks the row without mailing again; a request issued
// again under the task's id with other values (another amount) is another mail, and goes.
Outcome<void> errfnCreatePayRequest(const QString& subId, const QString& uniqueId, const QString& taskId = {});

// A PAYMENTVALUE as the database hands it (a decimal text or a number) in fixed point; nothing
// when it is not a number.
std::optional<CurrencyAmount> fnCurrencyFromValue(const QVariant& value);
// The amount in hundredths, as the payment XML carries it: 1.25 gives "125", 1.2345 "123.45".
QString fnPaymentAmountText(CurrencyAmount amount);
// REQUESTDATE as the payment XML carries it: "yyyyMMdd mmMM" (the minute, then the month again).
QString fnPaymentDateText(const QDateTime& requested);

}  // namespace tavro
