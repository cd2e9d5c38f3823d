// The PostgreSQL dialect (the server kind): double-quoted names, UPPER(RTRIM()) key comparison
// and expression indexes, PostgreSQL's own nearest column types, errors told apart by SQLSTATE,
// pg_catalog queries, time limits set on every new connection, spoilt transactions and
// savepoints, reconnects after a lost connection, and advisory locks.

#include "platform/dbdialect.h"
#include "platform/dbstate.h"
#include "platform/settingsfile.h"

#include <QSqlError>
#include <QSqlQuery>

// A table or view of the connection's own schema, as information_schema.tables lists them.
#define PG_OWN_RELATION "c.relnamespace = to_regnamespace(current_schema())::oid AND c.relkind IN ('r', 'p', 'v', 'f')"

namespace tavro::platform {

namespace {

class PostgresServerDialect final : public DbDialect {
public:
    DbErrorKind errorKind(const QSqlError& error, const DbError& described) const override
    {
        const QString& code = described.nativeCode;
        const QString& text = described.text;
        // Class 08 and the shutdown states mean the connection is gone; libpq gives no state at
        // all when the server went away under a statement.
        const bool lost = code.startsWith(QLatin1String("08")) || code == QLatin1String("57P01")
                          || code == QLatin1String("57P02") || code == QLatin1String("57P03")
                          || (code.isEmpty()
                              && (text.contains(QLatin1String("server closed the connection"))
                                  || text.contains(QLatin1String("no connection to the server"))
                                  || text.contains(QLatin1String("terminating connection"))
                                  || text.contains(QLatin1String("could not send data to server"))));
        if (error.type() == QSqlError::ConnectionError || lost)
            return DbErrorKind::ConnectionFailed;
        if (code == QLatin1String("57014") || code == QLatin1String("55P03"))
            return DbErrorKind::TimedOut;
        if (code == QLatin1String("42703"))
            return DbErrorKind::MissingColumn;
        if (code == QLatin1String("42P01"))
            return DbErrorKind::MissingTable;
        if (code == QLatin1String("22001"))
            return DbErrorKind::ValueTooLong;
        if (code.startsWith(QLatin1String("23")))
            return DbErrorKind::ConstraintViolation;
        return DbErrorKind::Other;
    }

    // Class 42, syntax error or access rule violation (an undefined function 42883, column 42703,
    // table 42P01, a datatype mismatch 42804, …), but for a privilege the login lacks (42501).
    bool refusesAsWritten(const DbError& error) const override
    {
        return error.nativeCode.startsWith(QLatin1String("42")) && error.nativeCode != QLatin1String("42501");
    }
    DbKind kind() const override { return DbKind::Postgres; }

    bool keepsOneFile() const override { return false; }
    QString location(const QSqlDatabase&, const PgParams& params) const override { return params.toConnectionText(); }
    std::optional<DbError> refuseOpen(const QSqlDatabase&, bool) const override { return std::nullopt; }

    // No statement and no lock wait of an unattended run may last for ever.
    void afterOpen(const QSqlDatabase& db, const QString& connectionName) const override
    {
        const QString settings[] = {
            QStringLiteral("SET client_min_messages TO WARNING"),
            QStringLiteral("SET statement_timeout = %1")
                .arg(SettingsFile::limitSeconds(QLatin1String(kDbStatementLimit), 300) * 1000),
            QStringLiteral("SET lock_timeout = %1")
                .arg(SettingsFile::limitSeconds(QLatin1String(kDbLockLimit), 30) * 1000),
        };
        for (const QString& setting : settings) {
            // A setting the server refuses leaves its default; a refusal as written is kept as a fault.
            (void)runOwnStatement(db, connectionName, setting);
        }
    }

    // PostgreSQL refuses every further statement of the transaction; only a savepoint mends it.
    bool failureSpoilsTransaction() const override { return true; }
    bool reconnects() const override { return true; }
    // "cached plan must not change result type"
    bool preparesAgain(const DbError& error) const override { return error.nativeCode == QLatin1String("0A000"); }
    // SHOW reads a setting.
    bool readsCatalogueOnly(const QString& statement) const override
    {
        return statement.startsWith(QLatin1String("SHOW"), Qt::CaseInsensitive);
    }

    QChar nameQuote() const override { return QLatin1Char('"'); }

    QString textEquals(const QString& quotedColumn) const override
    {
        return QStringLiteral("UPPER(RTRIM(%1)) = UPPER(RTRIM(?))").arg(quotedColumn);
    }
    QString keyIndexPart(const QString& quotedColumn) const override
    {
        return QStringLiteral("UPPER(RTRIM(%1))").arg(quotedColumn);
    }
    QString rowLocator() const override { return QStringLiteral("CAST(ctid AS TEXT)"); }
    QString rowLocatorEquals() const override { return QStringLiteral("ctid = CAST(? AS tid)"); }

    QString baseTypeSql(const ColumnDef& column) const override
    {
        switch (column.type) {
        case ColumnType::Text:
            return QStringLiteral("VARCHAR(%1)").arg(column.size > 0 ? column.size : dbstate::kDefaultTextSize);
        case ColumnType::Memo:
            return QStringLiteral("TEXT");
        case ColumnType::Byte:
            return QStringLiteral("SMALLINT");
        case ColumnType::Integer:
            return QStringLiteral("SMALLINT");
        case ColumnType::Long:
            return QStringLiteral("INTEGER");
        case ColumnType::Double:
            return QStringLiteral("DOUBLE PRECISION");
        case ColumnType::Currency:
            return QStringLiteral("NUMERIC(19,4)");
        case ColumnType::Boolean:
            return QStringLiteral("SMALLINT");
        case ColumnType::DateTime:
            return QStringLiteral("TIMESTAMP");
        case ColumnType::Counter:
            return QStringLiteral("SERIAL");
        }
        return QStringLiteral("TEXT");
    }
    // VARCHAR(n) refuses longer text itself.
    QString sizeCheck(const QString&, int) const override { return {}; }
    QString counterKeySuffix() const override { return {}; }
    ColumnDef addable(const ColumnDef& column) const override { return column; }

    // The name as written or in capitals is found through the catalogue's index; only when
    // neither is there are all the schema's names compared without regard to case.
    DialectQuery tableExistsQuery(const QString& bareName) const override
    {
        return {
            QStringLiteral(
                "(SELECT 1 FROM pg_catalog.pg_class c WHERE " PG_OWN_RELATION
                " AND c.relname IN (?, UPPER(?))) UNION ALL (SELECT 1 FROM pg_catalog.pg_class c WHERE " PG_OWN_RELATION
                " AND UPPER(c.relname) = UPPER(?)) LIMIT 1"),
            {bareName, bareName, bareName}};
    }
    QString tablesSql() const override
    {
        return QStringLiteral("SELECT c.relname FROM pg_catalog.pg_class c WHERE " PG_OWN_RELATION
                              " ORDER BY c.relname");
    }

    QString serverIdentitySql() const override
    {
        // The system identifier initdb gave the cluster: the same whichever host name, address,
        // port or socket reached it.
        return QStringLiteral(
            "SELECT system_identifier, current_database(), current_schema() FROM pg_catalog.pg_control_system()");
    }

    DialectQuery columnsQuery(const DbConnection&, const QString& table) const override
    {
        // What information_schema.columns answers (name, type, declared length, default), read from
        // the catalogue itself: the view checks rights on every column of every schema, a cost that
        // grows with the database rather than with the table asked about.
        // A column of a domain has the domain's base type and length.
        return {QStringLiteral(
                    "SELECT a.attname, format_type(b.type, NULL), "
                    "CASE WHEN b.typmod > 4 AND format_type(b.type, NULL) IN "
                    "('character varying', 'character') THEN b.typmod - 4 ELSE 0 END, "
                    "COALESCE(pg_get_expr(d.adbin, d.adrelid), '') "
                    "FROM pg_catalog.pg_class c JOIN pg_catalog.pg_attribute a ON a.attrelid = c.oid "
                    "JOIN pg_catalog.pg_type t ON t.oid = a.atttypid "
                    "CROSS JOIN LATERAL (SELECT CASE WHEN t.typtype = 'd' THEN t.typbasetype ELSE a.atttypid END "
                    "AS type, CASE WHEN t.typtype = 'd' THEN t.typtypmod ELSE a.atttypmod END AS typmod) b "
                    "LEFT JOIN pg_catalog.pg_attrdef d ON d.adrelid = c.oid AND d.adnum = a.attnum "
                    "WHERE " PG_OWN_RELATION " AND c.relname = ? AND a.attnum > 0 AND NOT a.attisdropped "
                    "ORDER BY a.attnum"),
                {dbstate::bareName(table)}};
    }
    std::function<ColumnInfo(const Query&)> columnRowReader(const DbConnection&, const QString&) const override
    {
        return [this](const Query& row) {
            const bool serial = row.value(3).toString().startsWith(QLatin1String("nextval("));
            return columnOfType(row.value(0).toString(), row.value(1).toString(), row.value(2).toInt(), serial);
        };
    }

    QString soleKeySql() const override
    {
        return QStringLiteral("SELECT 1 FROM pg_index x JOIN pg_class c ON c.oid = x.indrelid "
                              "JOIN pg_namespace n ON n.oid = c.relnamespace "
                              "JOIN pg_attribute a ON a.attrelid = c.oid AND a.attnum = x.indkey[0] "
                              "WHERE x.indisunique AND x.indnatts = 1 AND x.indexprs IS NULL AND x.indpred IS NULL "
                              "AND n.nspname = current_schema() AND c.relname = ? AND UPPER(a.attname) = UPPER(?)");
    }

    DialectQuery keyIndexQuery(const DbConnection& db, const QString& table, const QString& bareIndex) const override
    {
        return {QStringLiteral("SELECT 1 FROM pg_catalog.pg_index i JOIN pg_catalog.pg_class c "
                               "ON c.oid = i.indexrelid WHERE i.indrelid = to_regclass(?) AND c.relname = ?"),
                {db.quoteName(table), bareIndex}};
    }

    Outcome<void> beforeDropColumn(DbConnection&, const QString&, const QString&) const override { return {}; }

    Outcome<void> setColumnNullable(DbConnection& db, const QString& table, const QString& column) const override
    {
        // Already nullable (made so by an earlier start): an ALTER TABLE would take the table's
        // exclusive lock and make every connection read its catalogue again.
        {
            Query q(db);
            if (q.exec(QStringLiteral("SELECT a.attnotnull FROM pg_catalog.pg_attribute a WHERE a.attrelid = "
                                      "to_regclass(?) AND a.attname = ? AND a.attnum > 0 AND NOT a.attisdropped"),
                       {db.quoteName(table), dbstate::bareName(column)})
                && q.next() && !q.value(0).toBool())
                return {};
        }
        return db.exec(QStringLiteral("ALTER TABLE %1 ALTER COLUMN %2 DROP NOT NULL")
                           .arg(db.quoteName(table), db.quoteName(column)));
    }

    std::optional<bool> tryAdvisoryLock(const QSqlDatabase& db, qint64 key, QSqlError& error) const override
    {
        const QString sql = QStringLiteral("SELECT pg_try_advisory_lock(?)");
        QSqlQuery query(db);
        query.prepare(sql);
        query.addBindValue(key);
        if (!query.exec() || !query.next()) {
            error = query.lastError();
            noteFailure(db.connectionName(), sql, classifyError(error));
            return std::nullopt;
        }
        return query.value(0).toBool();
    }

    // A lock not let go lasts until the connection closes.
    void unlockAdvisory(const QSqlDatabase& db, qint64 key) const override
    {
        const QString sql = QStringLiteral("SELECT pg_advisory_unlock(?)");
        QSqlQuery query(db);
        query.prepare(sql);
        query.addBindValue(key);
        if (!query.exec())
            noteFailure(db.connectionName(), sql, classifyError(query.lastError()));
    }
};

}  // namespace

const DbDialect& postgresDialect()
{
    static const PostgresServerDialect dialect;
    return dialect;
}

}  // namespace tavro::platform

#undef PG_OWN_RELATION
