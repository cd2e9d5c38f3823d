#include "intake/receipts.h"

namespace tavro {

// Placeholders until receipts are written; each reports that nothing was sent.
bool SendReceipt(MailSession&, SubLogRecord&) { return false; }
bool SendWebsiteConfirmation(const SubLogRecord&, const QStringList&, MailSession*, const QString&) { return false; }
bool fnCreateWebsiteWFUpdate(const QString&) { return false; }

}  // namespace tavro
