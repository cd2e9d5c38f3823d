#pragma once
// Data access over QtSql: connections (DbConnection), statements (Query), units of work (Savepoint), the
// catalogue and schema changes. What differs between SQLite (the file databases) and PostgreSQL
// (the server kind) - name quoting, case-blind text comparison, declared column types and sizes,
// the kinds of driver errors, catalogue queries - is asked of the backend's dialect
// (dbdialect.h: dbsqlite.cpp, dbpostgres.cpp, what they share in dbdialect.cpp). Nothing outside
// the dialect files writes dialect-specific SQL. The layer's sources: dbconnection.cpp
// (connection text, opening), dbcatalogue.cpp (names, types, catalogue, DDL), dbwork.cpp
// (transactions, units of work, savepoints, locks), dbquery.cpp (Query), dbstate.cpp (what they
// share).
//
// A routine that can fail answers Outcome: Fault::TimedOut for a statement or lock wait cut off
// at its limit, Fault::Database for the rest, with the driver's text. lastError() (and
// Query::error()) keep the driver's finer kind of the last failure (a missing column, a value
// too long, …) for the callers that tell them apart.
//
// Names: every table and column name passes quoteName(), which folds it to upper case and
// quotes it (back quotes on SQLite, double quotes on PostgreSQL), so that names compare without regard to case on both backends as they did in the
// old file databases ("NEWMAIN-ARCH", "Submissionlog" and "SUBMISSIONLOG" are one name).
// Values are always bound as parameters ('?' placeholders), never pasted into statements.

#include "platform/outcome.h"

#include <QList>
#include <QPair>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

namespace tavro::platform {

enum class DbKind { Sqlite, Postgres };

enum class DbErrorKind {
    None,
    MissingColumn,  // the old provider's error 3265
    MissingTable,
    ValueTooLong,
    ConstraintViolation,  // the row as a whole refused: a duplicate key, a required column left empty
    ConnectionFailed,  // no connection, or the connection was lost (server restart, network)
    TimedOut,  // a statement or lock wait ran into its limit and was cancelled
    Other,
};

struct DbError {
    DbErrorKind kind = DbErrorKind::None;
    QString nativeCode;
    QString text;  // the driver's own text, kept for the log
    [[nodiscard]] bool isError() const { return kind != DbErrorKind::None; }
};

DbError classifyError(DbKind kind, const QSqlError& error);

// Column types of the schema; sizes apply to Text only.
enum class ColumnType {
    Text,  // VARCHAR(size), size 1..255
    Memo,  // unbounded text
    Byte,  // 0..255
    Integer,  // 16-bit
    Long,  // 32-bit
    Double,
    Currency,
    Boolean,  // stored as -1 / 0
    DateTime,
    Counter,  // 32-bit, filled by the database (AUTOINCREMENT / SERIAL)
};

struct ColumnDef {
    QString name;
    ColumnType type = ColumnType::Text;
    int size = 0;  // Text: declared size; 0 means 255
    bool required = false;  // NOT NULL
    bool primaryKey = false;
};

struct TableDef {
    QString name;
    QList<ColumnDef> columns;
};

struct ColumnInfo {
    QString name;  // as stored (upper case)
    QString declaredType;  // e.g. "VARCHAR(50)", "INTEGER"
    ColumnType type = ColumnType::Text;
    int size = 0;  // declared size of a text column, 0 otherwise
};

// A connection text taken apart as the driver reads it: "key=value" words separated by blanks
// or ';' (a value holding either is quoted with '…', with \' and \\ inside), or a
// "postgresql://user:password@host:port/db?k=v" address. Words without '=' are dropped. Keys
// keep their spelling; compare them without regard to case.
using ConnectionWords = QList<QPair<QString, QString>>;
ConnectionWords parseConnectionText(const QString& text);
// True for a key that carries a password in any of the forms in use (password, pwd, "… Password").
[[nodiscard]] bool isPasswordKey(const QString& key);
// The words as one text, values quoted where they need it; separator ' ' or ';'.
QString joinConnectionWords(const ConnectionWords& words, QChar separator = QLatin1Char(' '));

// Connection parameters of the server kind. The password is handed to the driver only.
struct PgParams {
    QString host = QStringLiteral("127.0.0.1");
    int port = 5432;
    QString database;
    QString user;
    QString password;
    QString schema;  // empty: the login's default search path
    // Further libpq keywords handed to the driver as they are (sslmode, sslrootcert, …).
    ConnectionWords options;
    // Parses "host=… port=… dbname=… user=…" and libpq's other connection keywords (see
    // kPassedPgKeywords). A keyword libpq does not know, or a value the driver can't carry, is
    // refused: nothing, with the reason in error.
    static Outcome<PgParams> fromConnectionText(const QString& text);
    QString toConnectionText() const;  // without the password
};

// The libpq keywords that pass through to the driver besides host, port, dbname and user.
extern const QStringList kPassedPgKeywords;

class DbDialect;

// One named database connection. Copies share the underlying QtSql connection.
class DbConnection {
    friend class Query;

public:
    DbConnection() = default;
    // open() creates a missing file only when mayCreate is set; the program's own databases are
    // opened with it unset, so a missing database file is a failed open, never a new empty file.
    static DbConnection sqlite(const QString& connectionName, const QString& filePath, bool mayCreate = true);
    static DbConnection postgres(const QString& connectionName, const PgParams& params);

    [[nodiscard]] bool isValid() const { return !m_name.isEmpty(); }
    DbKind kind() const { return m_kind; }
    QString connectionName() const { return m_name; }
    QString location() const;  // SQLite file path or PostgreSQL connection text

    Outcome<void> open();  // a failure's lastError() is of kind ConnectionFailed
    void close();
    [[nodiscard]] bool isOpen() const;
    void remove();  // closes and forgets the QtSql connection
    const DbError& lastError() const { return m_error; }

    Outcome<void> transaction();
    Outcome<void> commit();
    Outcome<void> rollback();

    QSqlDatabase handle() const;
    // A file database (SQLite), whose location() is its file path.
    [[nodiscard]] bool isFile() const;

    // --- dialect -----------------------------------------------------------
    QString quoteName(const QString& name) const;
    // SQL that is true when the column equals the next '?' value, without regard to case and
    // with trailing blanks not counting, as the old file databases compared text. A key index
    // of the column serves it (on SQLite an index in the built-in NOCASE order, whose range the look-up takes).
    QString textEquals(const QString& column) const;
    // SQL "<column> LIKE ? ESCAPE '\'" compared without regard to case; bind a pattern whose
    // literal parts went through escapeLike().
    QString textLike(const QString& column) const;
    static QString escapeLike(const QString& literal);
    // A select-list item naming one stored row of a table that has no key of its own (SQLite's
    // rowid, PostgreSQL's ctid), and SQL true for the row whose locator equals the next '?'
    // value. A locator read by one statement identifies the row for the next statement only
    // while nobody else changes that row in between.
    QString rowLocator() const;
    QString rowLocatorEquals() const;
    // Yes/no columns of the register's own tables, as this layer stores them (-1 / 0) or a
    // driver hands them back (a number, or "True"/"Yes" text): Null and anything else are false,
    // never an error. Flags whose text people or other programs write (settings rows, option
    // files) go through fnToBoolean (datalayer/texthelpers.h) instead, which tells a value that
    // is no Boolean from false.
    static QVariant toDbBool(bool value) { return value ? -1 : 0; }
    [[nodiscard]] static bool fromDbBool(const QVariant& value);
    QString columnTypeSql(const ColumnDef& column) const;

    // --- catalogue (a failed look-up leaves its reason in lastError()) -----
    [[nodiscard]] bool tableExists(const QString& table) const;
    QList<ColumnInfo> columns(const QString& table) const;  // empty when no such table
    std::optional<ColumnInfo> column(const QString& table, const QString& column) const;
    QStringList tables() const;
    // Which server and database the connection reached, whatever its settings call them: on
    // PostgreSQL the server's system identifier (pg_control_system()), the database's name and the
    // schema its tables are made in, as one text; nothing for a file database, which is known by
    // its file. A failure, its reason kept in lastError(), when the server does not say.
    Outcome<std::optional<QString>> serverIdentity() const;
    // Whether a unique index (the primary key's included) holds the column alone; remembered with
    // the columns (the answer, yes or no, until the catalogue is cleared).
    [[nodiscard]] bool isSoleKey(const QString& table, const QString& column) const;
    // One statement that adds the row, or, when a row with the key is there (the column must be a
    // sole key), sets the columns in it: values bound key first, then the columns in order.
    QString insertOrUpdateSql(const QString& table, const QString& keyColumn, const QStringList& columns) const;
    // Sets the columns to the values in the rows `where` picks (its values bound after them), or,
    // when it picks none, adds one row of the key columns and the columns; with no columns to set
    // the row is added outright. Keeps the failed statement's error in lastError().
    Outcome<void> updateOrInsert(const QString& table, const QString& where, const QVariantList& whereValues,
                                 const QStringList& columns, const QVariantList& values, const QStringList& keyColumns,
                                 const QVariantList& keyValues) const;

    // --- schema changes ----------------------------------------------------
    Outcome<void> createTable(const TableDef& table);  // nothing when it exists already
    Outcome<void> addColumn(const QString& table, const ColumnDef& column);
    Outcome<void> renameColumn(const QString& table, const QString& from, const QString& to);
    Outcome<void> dropColumn(const QString& table, const QString& column);
    // An index that serves textEquals on the columns (in this order); nothing when it is there
    // already. Fails (Fault::NotFound) when a column is missing, or when the index could not be made.
    Outcome<void> ensureKeyIndex(const QString& table, const QStringList& columns);
    Outcome<void> dropTable(const QString& table);
    // Lets the column hold NULL. SQLite can't change a column in place; its added columns are
    // always nullable, so there it does nothing.
    Outcome<void> setColumnNullable(const QString& table, const QString& column);

    // True between transaction() and commit()/rollback() on this connection.
    [[nodiscard]] bool inTransaction() const;

    // A unit of work (one package of the intake): from beginWork() on, the connection begins a
    // transaction at its first statement that writes and keeps it open to endWork(), so that
    // everything the unit wrote (record numbers included) is committed at once or not at all.
    // Nothing begins while the unit only reads. On PostgreSQL a failed statement spoils the whole
    // transaction; a failure the caller tolerates runs under a Savepoint, any other one makes
    // endWork(true) roll back and answer a failure.
    void beginWork();
    // Commits (commit = true) or rolls back what the unit wrote and ends the unit. Fails when the
    // commit failed or the unit's transaction was spoilt or lost; what it wrote is then undone.
    Outcome<void> endWork(bool commit);
    [[nodiscard]] bool inWork() const;

    // Runs a statement with positional values. Keeps the error in lastError().
    Outcome<void> exec(const QString& sql, const QVariantList& values = {});

    // PostgreSQL: takes the session's advisory lock `key` without waiting (false when another
    // session holds it); it lasts until unlockAdvisory or the connection closes. SQLite has no
    // such lock and always says true. A failure when the statement failed.
    Outcome<bool> tryAdvisoryLock(qint64 key);
    void unlockAdvisory(qint64 key);

private:
    DbConnection(DbKind kind, QString name) : m_kind(kind), m_name(std::move(name)) {}
    const DbDialect& dialect() const;
    QList<ColumnInfo> readColumns(const QString& table) const;
    // Keeps the driver's error in lastError() and answers it as a failure.
    Failure setError(const QSqlError& error);

    DbKind m_kind = DbKind::Sqlite;
    QString m_name;
    bool m_mayCreate = false;
    PgParams m_pg;  // without the password
    mutable DbError m_error;
};

// A statement whose failure the caller tolerates inside a unit of work: on PostgreSQL, with a
// transaction open, a SAVEPOINT before it, released by keep() or rolled back to at the end of
// the scope, so the failure leaves the rest of the transaction usable. Nothing elsewhere (SQLite
// keeps a transaction usable after a failed statement).
class Savepoint {
public:
    explicit Savepoint(const DbConnection& db);
    ~Savepoint();
    Savepoint(const Savepoint&) = delete;
    Savepoint& operator=(const Savepoint&) = delete;
    // The statements since the savepoint stay part of the transaction.
    void keep();

private:
    DbConnection m_db;
    QString m_name;  // empty: no savepoint was taken
};

// Statements and commits that went through this layer since the start of the process (or the
// last reset), for measurements. A statement that changes data outside a transaction commits on
// its own and counts as a commit too; so does each commit() of a transaction.
struct DbCountTotals {
    qint64 statements = 0;
    qint64 commits = 0;
    qint64 syncs = 0;  // SQLite's syncs of its database and journal files
};
DbCountTotals dbCounts();
// From now on SQLite files opened afterwards count their syncs (measurements only; call before
// the first connection opens).
void countDatabaseSyncs();
void resetDbCounts();

// A statement on a connection; errors are classified as the connection's.
// A statement that fails because the server connection was lost closes the connection and opens
// it once more; the statement then runs again when that is safe (it never reached the server, or
// it only reads, outside a transaction). Otherwise the error (ConnectionFailed) goes to the
// caller, and the next statement finds the connection open again.
class Query {
public:
    explicit Query(const DbConnection& db);
    ~Query();
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;
    Query(Query&& other) noexcept;
    Query& operator=(Query&& other) noexcept;
    // Runs a statement; one with values takes a prepared statement of the same text from the
    // connection when one is idle there, and hands it back at the next exec() or at the end.
    Outcome<void> exec(const QString& sql, const QVariantList& values = {});
    [[nodiscard]] bool next() { return m_query.next(); }
    QVariant value(int index) const { return m_query.value(index); }
    QVariant value(const QString& column) const;  // column names compare without regard to case
    int numRowsAffected() const { return m_query.numRowsAffected(); }
    QVariant lastInsertId() const { return m_query.lastInsertId(); }
    const DbError& error() const { return m_error; }
    QSqlQuery& raw() { return m_query; }

private:
    Outcome<void> run(const QString& sql, const QVariantList& values, bool& reachedServer);
    // Takes an idle prepared statement of the text or prepares one; the failure (also kept in
    // error()) when it can't be prepared.
    Outcome<void> prepared(const QString& sql);
    void handBack();
    // Opens the lost connection again (logged when it can't be).
    Outcome<void> reopen();

    DbConnection m_db;
    QSqlQuery m_query;
    DbError m_error;
    bool m_checkedOut = false;  // m_query is a prepared statement of the connection's
    QString m_sql;
    qint64 m_generation = 0;
};

}  // namespace tavro::platform
