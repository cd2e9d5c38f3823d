#pragma once
// Reading and clearing the server's log tables by submission: what the log pages and the
// Submission Reports page show, and what the removal tool deletes. Every statement binds its
// values; the page that shows the rows decides how each value reads.

#include "platform/outcome.h"

#include <QDateTime>
#include <QList>
#include <QSqlRecord>
#include <QString>

namespace tavro {

// The rows of one read in the query's order, and the columns the statement gave (also when it
// gave no row), so that a reader can tell a column the table lacks from a Null value.
struct LogRows {
    QSqlRecord columns;
    QList<QSqlRecord> rows;
};

// Every row of the server table (logical name TAVRODB) whose subColumn equals subId, or every row
// when subId is empty; ascending by orderColumn when it is not empty.
Outcome<LogRows> fnReadLogRows(const QString& table, const QString& subColumn, const QString& subId,
                               const QString& orderColumn);

// The submission log rows of the report, oldest first. Days above 0: MAILDATE from today less
// the days at 00:00 up to tomorrow at 00:00, both included (today from the clock seam); the text
// is not used. Days of 0 or less: the SUBIDs holding the text anywhere (a typed % or _ keeps its
// meaning as a wildcard; a backslash matches itself).
Outcome<LogRows> fnReadSubmissionReport(int days, const QString& searchText);

// Deletes the rows of the table (logical database as given) whose column equals the Sub ID;
// the number of rows deleted.
Outcome<int> fnDeleteLogRows(const QString& logicalName, const QString& table, const QString& column,
                             const QString& subId);

}  // namespace tavro
