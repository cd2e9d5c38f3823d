#pragma once
// A counter kept in a table of one row (the register's COUNTERTBL, the server's COUNTERS): the
// column is raised and read back in one statement, so two programs raising it at the same time
// never see the same value. A table with more or fewer than its one row is not touched, and a
// counter without a value is left alone rather than restarted.

#include "platform/db.h"
#include "platform/outcome.h"

#include <QString>
#include <QStringList>
#include <QVariantList>

namespace tavro::platform {

struct RaisedCounter {
    qint64 value = 0;  // the counter after the raise: the last of the `by` values now taken
    QVariantList with;  // the columns read alongside, in the order asked for
};

// Raises `column` of the one row of `table` (its stored name) by `by` and reads back the new
// value and the `with` columns. Failures, each with a text for the log:
//   Fault::Database  the statement failed;
//   Fault::NotFound  the table has no row;
//   Fault::Refused   it has more than one, or the counter holds no value or no number.
Outcome<RaisedCounter> raiseSingleRowCounter(const DbConnection& connection, const QString& table,
                                             const QString& column, qint64 by = 1, const QStringList& with = {});

}  // namespace tavro::platform
