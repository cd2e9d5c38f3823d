#pragma once
// What differs between the two backends, behind one interface: name quoting, case-blind text
// comparison and the key indexes that serve it, declared column types and sizes, the kinds of
// driver errors, row locators, catalogue queries, what happens around opening a connection,
// dropping a column and making one nullable, savepoints, reconnects and advisory locks.
// SqliteFileDialect (dbsqlite.cpp) and PostgresServerDialect (dbpostgres.cpp), with what they share
// (dbdialect.cpp), are the only places that write SQL of one backend or branch on DbKind;
// DbConnection and Query ask DbDialect::of(kind).

#include "platform/db.h"

#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

namespace tavro::platform {

// A catalogue query and the values it binds.
struct DialectQuery {
    QString sql;
    QVariantList values;
};

class DbDialect {
public:
    virtual ~DbDialect() = default;
    static const DbDialect& of(DbKind kind);

    // The driver's classification of a failed statement or connection: its code and text, and
    // the kind the dialect reads from them (errorKind).
    DbError classifyError(const QSqlError& error) const;
    // The kind of a failed statement or connection whose code and text are in described.
    virtual DbErrorKind errorKind(const QSqlError& error, const DbError& described) const = 0;
    // Whether the backend refused the statement as written: a syntax, a function, a column or a
    // table it does not know. Such a failure is kept (statementfaults.h) whatever the caller makes of it.
    [[nodiscard]] virtual bool refusesAsWritten(const DbError& error) const = 0;
    // Keeps the failure of the statement as a statement fault when the backend refused it as written.
    void noteFailure(const QString& connection, const QString& sql, const DbError& error) const;
    // Runs one of the layer's own statements (a SET, a SAVEPOINT) straight on the driver, noting a
    // failure as noteFailure does. Whether it ran.
    [[nodiscard]] bool runOwnStatement(const QSqlDatabase& db, const QString& connection, const QString& sql) const;
    virtual DbKind kind() const = 0;

    // --- connections -------------------------------------------------------
    // A file database (its location is a file path) rather than a server.
    [[nodiscard]] virtual bool keepsOneFile() const = 0;
    // The file path or the connection text (without the password) that DbConnection::location() answers.
    virtual QString location(const QSqlDatabase& db, const PgParams& params) const = 0;
    // Why the connection must not be opened at all (a missing file that may not be made), or nothing.
    virtual std::optional<DbError> refuseOpen(const QSqlDatabase& db, bool mayCreate) const = 0;
    // Sets up a connection that has just opened.
    virtual void afterOpen(const QSqlDatabase& db, const QString& connectionName) const = 0;
    // Whether a failed statement spoils the open transaction until a rollback (or a savepoint's).
    [[nodiscard]] virtual bool failureSpoilsTransaction() const = 0;
    // Whether a lost connection is opened again by the statement that found it lost.
    [[nodiscard]] virtual bool reconnects() const = 0;
    // Whether a statement refused this way outside a transaction is prepared afresh and run once
    // more (a plan prepared before another connection changed the table).
    [[nodiscard]] virtual bool preparesAgain(const DbError& error) const = 0;
    // Whether the statement only reads (a SELECT, or one of the backend's own catalogue reads):
    // running it again after a lost connection changes nothing.
    [[nodiscard]] bool onlyReads(const QString& sql) const;

    // --- names, text and types ---------------------------------------------
    // The folded bare name in the backend's name quotes, a quote within it doubled.
    QString quoteBare(const QString& upperName) const;
    // The backend's name quote.
    virtual QChar nameQuote() const = 0;
    // SQL true when the quoted column equals the next '?' value (see DbConnection::textEquals).
    virtual QString textEquals(const QString& quotedColumn) const = 0;
    // The statement as the backend is given it, and the values it binds: the text may say in its
    // own way that a value is used more than once (textEquals), which these turn into what the
    // backend reads.
    virtual QString statementText(const QString& sql) const { return sql; }
    virtual QVariantList statementValues(const QString& /*sql*/, const QVariantList& values) const { return values; }
    // The item of a key index that serves textEquals on the quoted column.
    virtual QString keyIndexPart(const QString& quotedColumn) const = 0;
    virtual QString rowLocator() const = 0;
    virtual QString rowLocatorEquals() const = 0;
    // The declared type of a column, without NOT NULL.
    virtual QString baseTypeSql(const ColumnDef& column) const = 0;
    // What follows the base type to keep a text column within its size ("" where the type does).
    virtual QString sizeCheck(const QString& quotedColumn, int size) const = 0;
    // What follows PRIMARY KEY for a counter column that is the table's one key.
    virtual QString counterKeySuffix() const = 0;
    // The column as an ALTER TABLE … ADD COLUMN can add it to an existing table.
    virtual ColumnDef addable(const ColumnDef& column) const = 0;

    // --- catalogue ----------------------------------------------------------
    // One row when the table (bare name as written, without brackets) exists.
    virtual DialectQuery tableExistsQuery(const QString& bareName) const = 0;
    // The names of the tables, ordered.
    virtual QString tablesSql() const = 0;
    // One row: the server's system identifier, the database's name and the schema the
    // connection's tables are made in (DbConnection::serverIdentity); empty for a file database.
    virtual QString serverIdentitySql() const = 0;
    // The table's columns as they are stored; an error leaves its reason in error.
    QList<ColumnInfo> readColumns(const DbConnection& db, const QString& table, DbError& error) const;
    // The catalogue query with one row per column of the table, in the table's order.
    virtual DialectQuery columnsQuery(const DbConnection& db, const QString& table) const = 0;
    // Reads one row of columnsQuery; asked for once the query has run.
    virtual std::function<ColumnInfo(const Query& row)> columnRowReader(const DbConnection& db,
                                                                        const QString& table) const = 0;
    // One row when a unique index holds the column alone; binds the bare table, then the column.
    virtual QString soleKeySql() const = 0;
    // One row when the index (bare name) of the table is there.
    virtual DialectQuery keyIndexQuery(const DbConnection& db, const QString& table,
                                       const QString& bareIndex) const = 0;

    // --- schema changes -----------------------------------------------------
    // What must go before a key index of the table is made: an index of an older form that this
    // one replaces.
    virtual Outcome<void> beforeKeyIndex(DbConnection&, const QString& /*table*/) const { return {}; }
    // What must go before the column can be dropped; a failure stops the drop.
    virtual Outcome<void> beforeDropColumn(DbConnection& db, const QString& table, const QString& column) const = 0;
    // Lets the column hold NULL.
    virtual Outcome<void> setColumnNullable(DbConnection& db, const QString& table, const QString& column) const = 0;

    // --- locks --------------------------------------------------------------
    // The session's advisory lock without waiting (see DbConnection::tryAdvisoryLock).
    virtual std::optional<bool> tryAdvisoryLock(const QSqlDatabase& db, qint64 key, QSqlError& error) const = 0;
    virtual void unlockAdvisory(const QSqlDatabase& db, qint64 key) const = 0;

protected:
    // Whether a statement that is not a SELECT (its text trimmed) reads the catalogue only.
    [[nodiscard]] virtual bool readsCatalogueOnly(const QString& statement) const = 0;
    // A column read back from its declared type ("VARCHAR(50)", "CHARACTER VARYING", "INTEGER", …),
    // named as both backends name them. catalogueSize is a text size the catalogue gives apart from
    // the type's name (0: none); counter says the database fills the column itself.
    ColumnInfo columnOfType(const QString& name, const QString& declared, int catalogueSize, bool counter) const;
};

const DbDialect& sqliteDialect();
const DbDialect& postgresDialect();

}  // namespace tavro::platform
