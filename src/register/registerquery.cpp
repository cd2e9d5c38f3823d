#include "register/registerquery.h"

#include <QSqlRecord>

namespace tavro {

QString fnKeyCondition(const platform::DbConnection& db, const QString& column, const QVariant& value,
                       QVariantList& values)
{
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
    platform::DbConnection& db = table.connection();
    QStringList sets;
    QVariantList values;
    for (const auto& [column, value] : columns) {
        sets << db.quoteName(QString::fromLatin1(column)) + QStringLiteral(" = ?");
        values << value;
    }
    platform::Query q(db);
    if (!q.exec(QStringLiteral("UPDATE %1 SET %2 WHERE %3")
                    .arg(table.quotedTable(), sets.join(QStringLiteral(", ")), where.sql),
                values + where.values))
        return Failure::of(Fault::Database, q.error().text);
    if (q.numRowsAffected() > 0)
        return {};
    QStringList names, marks;
    QVariantList inserted;
    for (const auto& list : {insertOnly, columns}) {
        for (const auto& [column, value] : list) {
            names << db.quoteName(QString::fromLatin1(column));
            marks << QStringLiteral("?");
            inserted << value;
        }
    }
    if (db.exec(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                    .arg(table.quotedTable(), names.join(QStringLiteral(", ")), marks.join(QStringLiteral(", "))),
                inserted))
        return {};
    return Failure::of(Fault::Database, db.lastError().text);
}

QList<QVariantMap> fnRowsAsMaps(platform::Query& q)
{
    QList<QVariantMap> rows;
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
