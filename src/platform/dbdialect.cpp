// The choice of dialect by backend kind: the one place that turns a DbKind into a DbDialect.

#include "platform/dbdialect.h"

#include <QSqlError>

namespace tavro::platform {

const DbDialect& DbDialect::of(DbKind kind) { return kind == DbKind::Postgres ? postgresDialect() : sqliteDialect(); }

DbError DbDialect::classifyError(const QSqlError& error) const
{
    DbError result;
    if (error.type() == QSqlError::NoError)
        return result;
    result.nativeCode = error.nativeErrorCode();
    result.text = error.text();
    result.kind = errorKind(error, result);
    return result;
}

QString DbDialect::quoteBare(const QString& upperName) const
{
    const QChar quote = nameQuote();
    QString n = upperName;
    n.replace(quote, QString(2, quote));
    return quote + n + quote;
}

QList<ColumnInfo> DbDialect::readColumns(const DbConnection& db, const QString& table, DbError& error) const
{
    QList<ColumnInfo> result;
    Query q(db);
    const DialectQuery columns = columnsQuery(db, table);
    if (!q.exec(columns.sql, columns.values)) {
        error = q.error();
        return result;
    }
    const std::function<ColumnInfo(const Query&)> read = columnRowReader(db, table);
    while (q.next())
        result << read(q);
    error = {};
    return result;
}

DbError classifyError(DbKind kind, const QSqlError& error) { return DbDialect::of(kind).classifyError(error); }

}  // namespace tavro::platform
