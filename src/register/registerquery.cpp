/*
 * Builds the key conditions of statements on register tables, writes rows and collects query
 * results. SQL text and bound values grow together: fnKeyCondition appends to the value list of
 * the KeyWhere being built, so placeholders and values keep the same order.
 */
#include "register/registerquery.h"

#include <QSqlRecord>

namespace tavro {

QString fnKeyCondition(const platform::DbConnection& db, const QString& column, const QVariant& value,
                       QVariantList& values)
{
    // In SQL a comparison with NULL is never true, hence IS NULL. It has no placeholder, so
    // nothing may be appended to the values.
    if (value.isNull())
        return db.quoteName(column) + QStringLiteral(" IS NULL");
    values << fnBoundText(value.toString());
    return db.textEquals(column);
}

KeyWhere fnKeyWhere(const platform::DbConnection& db, std::initializer_list<ColumnValue> keys)
{
    KeyWhere where;
    QStringList parts;
    for (const auto& [column, value] : keys)
        parts << fnKeyCondition(db, QString::fromLatin1(column), value, where.values);
    where.sql = parts.join(QStringLiteral(" AND "));
    return where;
}

Outcome<void> fnUpdateOrInsert(DbTableAccess& table, const KeyWhere& where, const QList<ColumnValue>& columns,
                               const QList<ColumnValue>& insertOnly)
{
    const auto split = [](const QList<ColumnValue>& list, QStringList& names, QVariantList& values) {
        for (const auto& [column, value] : list) {
            names << QString::fromLatin1(column);
            values << value;
        }
    };
    QStringList names, keyNames;
    QVariantList values, keyValues;
    split(columns, names, values);
    split(insertOnly, keyNames, keyValues);
    platform::DbConnection& db = table.connection();
    if (auto written = db.updateOrInsert(table.table(), where.sql, where.values, names, values, keyNames, keyValues);
        !written)
        return Failure::of(Fault::Database, db.lastError().text);
    return {};
}

QList<QVariantMap> fnRowsAsMaps(platform::Query& q)
{
    QList<QVariantMap> rows;
    // Taken once, as the column names are the same for each row. Names are upper-cased as keys, so
    // callers must look them up in upper case.
    const QSqlRecord record = q.raw().record();
    while (q.next()) {
        QVariantMap row;
        for (int i = 0; i < record.count(); ++i)
            row.insert(record.fieldName(i).toUpper(), q.value(i));
        rows << row;
    }
    return rows;
}

}  // namespace tavro
