#pragma once
// The register's running numbers: the one row of COUNTERTBL in the main register database
// (logical name HALDB) holds the last number issued of each counter type. A number is the type's
// prefix, trimmed, followed by the new counter value in plain decimal digits ("M42").
//
// Counter types, matched exactly (case matters), with their columns and prefixes:
//   DNO DNOCOUNT "D", SCANDNO DnoScanCount ScanPrefix, CHANGEREQ ChangeReqCount ChangeReqPrefix,
//   CHANGENOTE ChangeCount ChangeNotePrefix, INTRANSID InTransId InTransPrefix (always empty),
//   TRANSID TransCount TransPrefix, MAILREF MailCount MailPrefix, ISSUENO IssueCount IssuePrefix,
//   INTRANS InTransCount (none), TREE TreeCount (none).
// The named prefixes come from the register settings (gudtServerSettings).
//
// The counter is raised and read back in one statement, so two programs issuing numbers from
// one register at the same time never receive the same number. A number that can't be issued
// is the empty text, never one that was not stored: callers must not create an item under an
// empty number.

#include "platform/db.h"
#include "platform/outcome.h"

#include <QString>

namespace tavro {

// Raises the type's counter in the table on the connection and forms the number (prefix and new
// value); a failure (for the error file) when none was issued. Writes no log line. table is the
// stored name of COUNTERTBL on that connection.
Outcome<QString> fnNextCounter(const platform::DbConnection& connection, const QString& table,
                               const QString& counterType);

// The next number of the counter type, or empty text when none can be issued: an unknown type,
// no COUNTERTBL row, a counter without a value or a database failure. Each failure is one
// error-file line with the source "Xn2KModule.GetNumber" and the message "Reading Counter Table".
void GetNumber(QString& number, const QString& counterType);
QString GetNumber(const QString& counterType);

}  // namespace tavro
