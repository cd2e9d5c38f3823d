#pragma once
// Shared by the register's routines: the outcome of a routine that leaves its errors to its
// caller, and the values and key conditions of their statements.

#include "datalayer/connections.h"
#include "platform/db.h"
#include "platform/outcome.h"

#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <initializer_list>
#include <utility>

namespace tavro {

// A text as a statement value. An empty text is bound as the empty text: the driver would bind a
// null QString as NULL, which no comparison matches and no reader expects.
inline QVariant fnBoundText(const QString& text)
{
    return text.isNull() ? QVariant(QStringLiteral("")) : QVariant(text);
}

// SQL that is true when the column equals the next bound value as the register compares text
// (without regard to case, trailing blanks not counting), or, for a null value, when the column
// is null. Appends the value to bind (none for a null value).
QString fnKeyCondition(const platform::DbConnection& db, const QString& column, const QVariant& value,
                       QVariantList& values);

// The key conditions of several columns joined with AND, and the values they bind.
struct KeyWhere {
    QString sql;
    QVariantList values;
};
using ColumnValue = std::pair<const char*, QVariant>;
KeyWhere fnKeyWhere(const platform::DbConnection& db, std::initializer_list<ColumnValue> keys);

// Writes the columns to the table's rows matching the condition; when none matches, adds one row
// of the insert-only columns and the columns. A failure (kind Database) with the driver's text
// when a statement failed.
Outcome<void> fnUpdateOrInsert(DbTableAccess& table, const KeyWhere& where, const QList<ColumnValue>& columns,
                               const QList<ColumnValue>& insertOnly);

// The rows an executed SELECT returns, each as column name (upper case) -> value.
QList<QVariantMap> fnRowsAsMaps(platform::Query& q);

}  // namespace tavro
