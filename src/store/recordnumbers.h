#pragma once
// Record numbers of the server's own log tables. The one row of COUNTERS (server database,
// logical name TAVRODB) holds, for each kind of record, the last number issued and a text
// prefix; an identifier is the trimmed prefix followed by the number in plain decimal digits
// ("BC42"; "42" with an empty prefix).
//
// Kinds, matched on the whole text without regard to case, with their columns:
//   SUB SUBID/SUBPREFIX, TRACK TRACKID/TRACKPREFIX, ATTACH ATTACHID/ATTACHPREFIX,
//   RECEIPT RECEIPTID/RECEIPTPREFIX, TRACKOUT TRACKOUTID/TRACKOUTPREFIX, ERROR ERRORID/ERRORPREFIX,
//   TASK TASKID (no prefix), CHASE CHASEID/CHASEPREFIX, WEBREC WEBRECID/WEBRECPREFIX,
//   RESULT RESULTID/RESULTPREFIX.
//
// A number is raised and read back in one statement, so two callers (two programs on one
// server database) never receive the same number. An identifier that can't be issued is the
// empty text, never a number that may already be in use: writers of log rows must refuse an
// empty key.

#include "platform/db.h"
#include "platform/outcome.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace tavro {

// The one table of record kinds: the kind's name, its counter column and its prefix column
// (nullptr: none), in the order the kinds are matched. COUNTERS has these columns.
struct CounterKind {
    const char* name;
    const char* counter;
    const char* prefix;
};
inline constexpr CounterKind kCounterKinds[] = {
    {"SUB", "SUBID", "SUBPREFIX"},
    {"TRACK", "TRACKID", "TRACKPREFIX"},
    {"ATTACH", "ATTACHID", "ATTACHPREFIX"},
    {"RECEIPT", "RECEIPTID", "RECEIPTPREFIX"},
    {"TRACKOUT", "TRACKOUTID", "TRACKOUTPREFIX"},
    {"ERROR", "ERRORID", "ERRORPREFIX"},
    {"TASK", "TASKID", nullptr},
    {"CHASE", "CHASEID", "CHASEPREFIX"},
    {"WEBREC", "WEBRECID", "WEBRECPREFIX"},
    {"RESULT", "RESULTID", "RESULTPREFIX"},
};

// The next identifier of the kind, or empty text when none can be issued: no COUNTERS row, a
// kind that is none of the ten (both silent), a counter without a value, or a database failure
// (logged as "GetRecID:<description>").
QString GetRecID(const QString& kind);
// What a line saying no number was issued adds when the cause is COUNTERS holding no row (GetRecID
// issues nothing for it, silently): ": the table COUNTERS holds no row"; empty otherwise.
QString fnNoRecIDReason();
// `count` identifiers of the kind from one raise of its counter by `count`, in rising order;
// empty as GetRecID is.
QStringList getRecIds(const QString& kind, int count);

// The kind's trimmed prefix (empty for TASK; a prefix holding NUL counts as empty) and current
// counter, unchanged. Outputs keep the caller's values when there is no row, the kind is
// unknown or the column holds no value (the last logged as "GetTavroPrefix:<description>").
void GetTavroPrefix(const QString& kind, QString& prefix, qint32& counter);

// Stores the prefix exactly as passed. An empty prefix, TASK or an unknown kind change nothing.
// Failures are logged as "SetTavroPrefix:<description>".
void SetTavroPrefix(const QString& kind, const QString& prefix);

// --- on a given connection ------------------------------------------------------------------

// Raises the kind's counter in the table on the connection and forms the identifier: the empty
// text when none was issued without a failure (no row, an unknown kind). A failure when the raise
// failed. Writes no log line, but for a prefix without a value: that is logged as
// "GetRecID:<description>" while the number alone is still issued. table is the stored name of
// COUNTERS on that connection.
Outcome<QString> fnNextRecID(const platform::DbConnection& connection, const QString& table, const QString& kind);

// Raises the counter by `count` in one statement and forms the `count` identifiers it covers
// (none issued: an empty list), as fnNextRecID does for one.
Outcome<QStringList> fnNextRecIDs(const platform::DbConnection& connection, const QString& table, const QString& kind,
                                  int count);

}  // namespace tavro
