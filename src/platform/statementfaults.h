#pragma once
// Statements a backend refused as written: a syntax, a function, a column or a table it does not
// know (DbDialect::refusesAsWritten). The data layer keeps each such failure, whatever the code
// above it made of the failure, so that a statement one backend can't run fails a test there even
// where its caller tolerates the failure: the test programs fail a case in which one happened
// that the case did not expect (tests/support/statementfaults.h).

#include "platform/db.h"

#include <QList>
#include <QString>

namespace tavro::platform {

struct StatementFault {
    QString connection;
    DbKind kind = DbKind::Sqlite;
    QString sql;
    DbError error;
};

// The faults kept since the last take, oldest first, and how many more there were beyond
// kKeptStatementFaults.
struct StatementFaults {
    QList<StatementFault> kept;
    qsizetype more = 0;
};
constexpr qsizetype kKeptStatementFaults = 16;

// Keeps one (the data-access files call it for each failure their dialect refused as written).
void keepStatementFault(StatementFault fault);
// The faults kept since the last take; forgets them.
StatementFaults takeStatementFaults();

}  // namespace tavro::platform
