#pragma once
// The submission log: one SUBMISSIONLOG row per submission in the server database (logical name
// TAVRODB), keyed by its submission number. In memory a submission is a SubLogRecord: the row's
// columns plus working fields that the intake fills and the mail texts use.
//
// The writer inserts the row or updates the one with the same SubID; the reader finds a row by
// SUBID or by BCREF. Older server databases keep the back-office reference in a column
// XNREFERENCE: both the writer and the reader rename it to BCREF when they miss a column.

#include "platform/outcome.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace tavro {

struct SubLogRecord {
    QString SubID;  // the submission number (kind SUB); the row's key
    QString MailFrom;  // name of the person the server writes to (the sender)
    QString MailAddress;  // that person's address ("SMTP:" prefix as the intake stores it)
    QString AgentEmail;  // working field: stored as MailAddress when MailAddress is empty
    QString AgentName;  // working field: stored as MailFrom when MailAddress is empty
    QString XnReference;  // working field: the reader's second copy of BCREF
    QString MailSubject;
    QDateTime MailDate;
    QString MailText;
    QString KVNRef;  // the submission portal's reference (the subject key in braces)
    QString ReceiptRef;  // the receipt's record number (kind RECEIPT)
    qint16 NUMDOCS = 0;
    bool SubApproved = false;
    bool SubComplete = false;
    QString BCREF;  // the back-office reference
    QString PPREF;  // the Planning Portal reference
    QString LOC_ADD1;  // working fields: the site address, never stored
    QString LOC_ADD2;
    QString LOC_ADD3;
    QString LOC_ADD4;
    QString LOC_POSTCODE;
};

// Inserts the submission's row, or updates the row with that SubID. Writes the status line
// "Logging Submission <SubID>". An empty SubID (a failed GetRecID) is refused: logged, nothing
// written. An empty MailAddress (blanks are not empty) stores AgentEmail as MailAddress and
// AgentName as MailFrom. Failures are logged as "subSaveSubLog:<description>" and the save goes on
// with the next column; a column the table lacks is skipped silently, unless the table still has
// the legacy XNREFERENCE column, which is then renamed to BCREF and the whole row written again.
// Returns false when the row was not stored.
[[nodiscard]] bool subSaveSubLog(const SubLogRecord& record);

// Start-up upkeep: makes sure SUBMISSIONLOG has PPREF (text, 30, empty text allowed). A failure
// is logged as "Failed to add PPREF to Table SUBMISSIONLOG".
void subAddPPRefField();

// The record of the row whose BCREF equals bcRef (when bcRef is not empty) or whose SUBID equals
// subId; its SubID and BCREF are the row's, so the other key comes with it. Writes the status line
// "SLL:" + the query with the key in place of its parameter. Null texts read as empty text; a Null
// date, number or flag is logged as "LoadSubLog:<description>" and the field keeps its default. On
// a legacy XNREFERENCE column the column is renamed to BCREF and the read is made once more, so the
// caller gets every field. Answers nothing when the key has no row, and fails (kind Database,
// "LoadSubLog:<description>", logged as above) when the server database could not be opened or
// the row could not be read: no caller takes that for a submission that is not there.
Outcome<std::optional<SubLogRecord>> LoadSubLog(const QString& subId, const QString& bcRef = {});

// The repair of an older SUBMISSIONLOG: when the table still has XNREFERENCE, renames it to BCREF
// and answers true; false (nothing changed) otherwise. Call it with no statement open on the table.
[[nodiscard]] bool subRepairLegacyBcRef();

}  // namespace tavro
