// The choice of dialect by backend kind (the one place that turns a DbKind into a DbDialect) and
// what both dialects share: error classification, name quoting, reading statements and columns.

#include "platform/dbdialect.h"

#include "platform/statementfaults.h"

#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>

namespace tavro::platform {

// Holds what both backends do alike and leaves the rest to virtual calls on the dialect that of()
// picks; a kind other than Postgres gets SQLite's. A driver error goes through classifyError,
// which copies code and text before errorKind reads them, and noteFailure keeps it if the backend
// refused the statement as written. Columns are read the same way: the dialect supplies the query
// and a row reader, which can hand the declared type to columnOfType.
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

void DbDialect::noteFailure(const QString& connection, const QString& sql, const DbError& error) const
{
    // For PostgreSQL an unknown column (42703) is kept, while a missing privilege (42501) or a
    // duplicate key (23505) is not.
    if (refusesAsWritten(error))
        keepStatementFault(StatementFault{connection, kind(), sql, error});
}

[[nodiscard]] bool DbDialect::runOwnStatement(const QSqlDatabase& db, const QString& connection,
                                              const QString& sql) const
{
    QSqlQuery q(db);
    if (q.exec(sql))
        return true;
    noteFailure(connection, sql, classifyError(q.lastError()));
    return false;
}

QString DbDialect::quoteBare(const QString& upperName) const
{
    const QChar quote = nameQuote();
    QString n = upperName;
    // Doubling keeps a quote inside the name from ending it early: in PostgreSQL A"B becomes
    // "A""B".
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
    // The list may be empty here too; the cleared error tells a query that found no rows from one
    // that failed.
    error = {};
    return result;
}

bool DbDialect::onlyReads(const QString& sql) const
{
    const QString t = sql.trimmed();
    return t.startsWith(QLatin1String("SELECT"), Qt::CaseInsensitive) || readsCatalogueOnly(t);
}

// The first matching branch wins. The dialect rebuilds declaredType when the name holds a blank or
// the counter mark came separately: in PostgreSQL an INTEGER counter becomes SERIAL, while plain
// NUMERIC stays as read.
ColumnInfo DbDialect::columnOfType(const QString& name, const QString& declared, int catalogueSize, bool counter) const
{
    ColumnInfo info;
    info.name = name;
    const QString t = declared.trimmed().toUpper();
    static const QRegularExpression sized(
        QStringLiteral(R"(^(?:VARCHAR|CHARACTER VARYING|CHAR|CHARACTER|NVARCHAR)\s*\(\s*(\d+)\s*\)$)"));
    if (const auto m = sized.match(t); m.hasMatch()) {
        info.type = ColumnType::Text;
        info.size = m.captured(1).toInt();
    } else if (t == QLatin1String("CHARACTER VARYING") || t == QLatin1String("VARCHAR")) {
        // The name carries no length here, so the catalogue's decides: CHARACTER VARYING with 50
        // is Text declared as VARCHAR(50), with 0 it is a Memo.
        info.type = catalogueSize > 0 ? ColumnType::Text : ColumnType::Memo;
        info.size = catalogueSize > 0 ? catalogueSize : 0;
    } else if (t == QLatin1String("TEXT") || t == QLatin1String("MEMO") || t.isEmpty()) {
        info.type = ColumnType::Memo;
    } else if (t == QLatin1String("TINYINT")) {
        info.type = ColumnType::Byte;
    } else if (t == QLatin1String("SMALLINT")) {
        // PostgreSQL stores Byte and Boolean as SMALLINT too, so those columns come back as
        // Integer.
        info.type = ColumnType::Integer;
    } else if (t == QLatin1String("INTEGER") || t == QLatin1String("INT") || t == QLatin1String("BIGINT")) {
        info.type = counter ? ColumnType::Counter : ColumnType::Long;
    } else if (t.startsWith(QLatin1String("DOUBLE")) || t == QLatin1String("REAL") || t == QLatin1String("FLOAT")) {
        info.type = ColumnType::Double;
    } else if (t.startsWith(QLatin1String("NUMERIC")) || t.startsWith(QLatin1String("DECIMAL"))) {
        info.type = ColumnType::Currency;
    } else if (t == QLatin1String("BOOLEAN")) {
        info.type = ColumnType::Boolean;
    } else if (t.startsWith(QLatin1String("TIMESTAMP")) || t == QLatin1String("DATETIME")
               || t == QLatin1String("DATE")) {
        info.type = ColumnType::DateTime;
    } else {
        // An unlisted type such as UUID is handled as Memo, while declaredType still says UUID.
        info.type = ColumnType::Memo;
    }
    // The type as this dialect declares it where the name alone does not say it.
    if (info.type == ColumnType::Text)
        info.declaredType = QStringLiteral("VARCHAR(%1)").arg(info.size);
    else if (catalogueSize > 0 || counter || t.contains(QLatin1Char(' ')))
        info.declaredType = baseTypeSql(ColumnDef{name, info.type, 0, false, false});
    else
        info.declaredType = t;
    return info;
}

DbError classifyError(DbKind kind, const QSqlError& error) { return DbDialect::of(kind).classifyError(error); }

}  // namespace tavro::platform
