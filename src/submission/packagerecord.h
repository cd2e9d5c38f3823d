#pragma once
// The durable record of the packages registered into submissions (PACKAGELOG of the server
// database): the package's content hash, reference and kind under its submission number.
//
// A package of documents (_ADD, _REP, _REV) gets its row once its work is done, so a second copy
// of the package, a re-run after a crash at its delete, or a mail read again after a crash before
// its delete finds the row and is removed as done. An additional-documents package gets its row
// earlier, in the same transaction that raises the submission's NUMDOCS by its count, before any
// of its documents is registered: not complete, with the first of the running numbers it was
// given (FirstDocNo). Its numbers, the count and the package are one fact: every later run of it
// (a re-run, a put-back) carries on under the same numbers, and the row says complete once every
// document is registered.
//
// A new application's row (kind _APP) is written with the submission's first save and says two
// more things: whether every document was registered (Complete) and whether its receipt is still
// to be sent (ReceiptDue). A scan that meets a registered reference whose row is not complete
// carries the registration on under the same number; the sending step serves every submission
// whose receipt is due, so a receipt survives a process that dies before the end of its pass.

#include "platform/outcome.h"
#include "store/sublog.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace tavro {

struct PackageRecord {
    QString subId;
    QString hash;  // packageHash of the package file
    QString reference;  // the package's reference, braces included
    QString kind;  // "_APP", "_ADD", "_REP" or "_REV"
    bool complete = true;  // a new application: every document registered; additional documents: all of them
    bool receiptDue = false;  // a new application: its receipt not sent yet
    int firstDocNo = 0;  // additional documents: the running number of the first one (0: none given out)
};

// The SHA-256 of the file's content, in hexadecimal, read in pieces.
Outcome<QString> packageHash(const QString& path);

// The row of the package (subId, hash), if there is one.
Outcome<std::optional<PackageRecord>> findPackageRecord(const QString& subId, const QString& hash);

// The new-application row of the submission, if there is one.
Outcome<std::optional<PackageRecord>> findApplicationRecord(const QString& subId);
// The new-application row of the reference, if there is one.
Outcome<std::optional<PackageRecord>> findApplicationRecordByReference(const QString& reference);

// Stores the submission row (when given) and the package's row in one transaction of the server
// database; inside a transaction the caller opened, in that one. Nothing is stored on a failure.
Outcome<void> saveWithPackageRecord(const SubLogRecord* submission, const PackageRecord& record);

// The row of the kind holding the hash, under whichever submission, if there is one.
Outcome<std::optional<PackageRecord>> findRecordByHash(const QString& hash, const QString& kind);

// The submissions whose receipt is due, oldest first: those whose row is of the kind.
Outcome<QStringList> receiptsDue(const QString& kind = QStringLiteral("_APP"));

// The receipt of the submission was dealt with: its row no longer says due. False when it said so
// no more already (another run dealt with it).
Outcome<bool> clearReceiptDue(const QString& subId);

// Whether the receipt log holds a receipt of the submission (a run that ended after recording
// its receipt but before saving the submission's receipt number sent it already).
Outcome<bool> receiptLogged(const QString& subId);

// A receipt an earlier run sent: its number is stored, or the receipt log holds it (the run ended
// before the submission row was saved with the number). A log that can't be read is a failure,
// never "not sent": the receipt then stays due.
Outcome<bool> receiptSentBefore(const SubLogRecord& entry);

// What a road does with a due receipt no earlier run sent: sends and saves it and answers whether
// its flag is cleared (false: it stays due), or nothing when it can't go now (then nothing of it
// is committed and it stays due for the next run).
using SendDueReceipt = std::function<std::optional<bool>(SubLogRecord& entry)>;

struct DueReceiptServed {
    bool sentNow = false;  // sent by this call and committed
    bool failed = false;  // the flag or the commit failed (each is logged)
};

// One due receipt as one unit of work, committed after its mail, so a run ended between the two
// leaves it due and the next run finds its mail (SendReceipt): a receipt an earlier run sent only
// has its flag cleared, never a second receipt; any other goes through `send` first. A receipt
// another run cleared meanwhile is rolled back, so it is recorded once. Failures are logged after
// `routine` ("subProcessQVXFolder:").
DueReceiptServed serveDueReceipt(SubLogRecord& entry, const QString& routine, const SendDueReceipt& send);

// Forgets where the package log was made or found, so its next use looks for it again (tests).
void resetPackageRecordState();

}  // namespace tavro
