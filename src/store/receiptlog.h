#pragma once
// The receipt logs of the server database (logical name TAVRODB): RECLOG, one row per receipt
// sent (key SubRecID, kind RECEIPT), and WEBRECEIPT, one row per status mail sent to the web
// site (key WebRecID, kind WEBREC). Both writers add the row or update the one with the key.

#include "platform/outcome.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace tavro {

struct ReceiptRecord {
    QString SubRecID;  // the key; written only when the row is added
    QString SubRecComment;  // the receipt's text
    QDateTime SubRecDate;  // Subrecdate: the submission's mail date
    QString KVNRef;  // KVNref
    QString RecTo;
    QString RecEmail;
    QString RecSubject;  // stored as its last 50 characters, trimmed
    QString SubID;  // SUBID
    // Not stored: they feed the tags of the receipt template.
    QString SubPPRef;
    QString BcID;
    QString LOC_ADD1;
    QString LOC_ADD2;
    QString LOC_ADD3;
    QString LOC_ADD4;
    QString LOC_POSTCODE;
};

struct WebReceiptRecord {
    QString WebRecID;  // the key
    QDateTime WebRecDate;  // webrecdate
    QString WebRecTo;
    QString WebRecEmail;
    QString WebRecSubject;  // stored unchanged
    QString SubID;  // SUBID
};

// Keeps the last 50 characters of RecSubject, stores them trimmed. When a value does not fit its
// column the row is dropped and written once more with the subject's last 49 characters; a
// failure of that second attempt is returned and the row is not written. Other failures are
// logged as "SaveReceiptLog:<description>" and the save goes on; a row that was not written at
// all is returned as a failure. An empty SubRecID is refused (logged, nothing written; returned
// as a failure).
Outcome<void> SaveReceiptLog(const ReceiptRecord& record);

// Stores the record unchanged. Failures are logged as "SaveWebReceiptLog:<description>" and the
// save goes on (a value that does not fit is left out of the row). An empty WebRecID is refused.
// False when the row was not stored.
[[nodiscard]] bool SaveWebReceiptLog(const WebReceiptRecord& record);

}  // namespace tavro
