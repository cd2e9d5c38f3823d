// The SQLite dialect (the file databases): back-quoted names, the Unicode upper() and the key
// functions installed on every connection, key indexes any SQLite reader knows (NOCASE), declared
// types that keep the old types apart with a CHECK for text sizes, errors told apart by their
// text, sqlite_master and PRAGMA catalogue queries, and the counting of the database files' syncs
// for measurements.

#include "platform/dbdialect.h"
#include "platform/dbstate.h"
#include "platform/notifier.h"

#include <QFileInfo>
#include <QHash>
#include <QSqlDriver>
#include <QSqlError>

#include <algorithm>
#include <sqlite3.h>

namespace tavro::platform {

namespace {

// UPPER() of SQLite folds only ASCII letters; the program compares names and text without
// regard to case in every script, as PostgreSQL does. Each SQLite connection gets an upper()
// that folds all of Unicode.
void unicodeUpper(sqlite3_context* context, int argc, sqlite3_value** argv)
{
    if (argc != 1 || sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(context);
        return;
    }
    const auto* text = static_cast<const char16_t*>(sqlite3_value_text16(argv[0]));
    const int bytes = sqlite3_value_bytes16(argv[0]);
    const QString upper = QString::fromUtf16(text, bytes / 2).toUpper();
    sqlite3_result_text16(context, upper.utf16(), static_cast<int>(upper.size() * 2), SQLITE_TRANSIENT);
}

// Text without trailing blanks, folded as unicodeUpper folds it: the key textEquals compares.
QString foldedKey(const void* text, int bytes)
{
    QString s = QString::fromUtf16(static_cast<const char16_t*>(text), bytes / 2);
    qsizetype end = s.size();
    while (end > 0 && s.at(end - 1) == QLatin1Char(' '))
        --end;
    s.truncate(end);
    return s.toUpper();
}

// The collation the key indexes of earlier versions were made with: still installed, so that a
// file whose upkeep has not yet replaced them can be written until it has (beforeKeyIndex).
int compareTextKeys(void*, int leftBytes, const void* left, int rightBytes, const void* right)
{
    return foldedKey(left, leftBytes).compare(foldedKey(right, rightBytes));
}

// tavrokey(x): the key textEquals compares, the text without trailing blanks and every letter
// folded.
void textKey(sqlite3_context* context, int argc, sqlite3_value** argv)
{
    if (argc != 1 || sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(context);
        return;
    }
    const QString key = foldedKey(sqlite3_value_text16(argv[0]), sqlite3_value_bytes16(argv[0]));
    sqlite3_result_text16(context, key.utf16(), static_cast<int>(key.size() * 2), SQLITE_TRANSIENT);
}

// The part of a value, without its trailing blanks, that the built-in NOCASE order compares as
// textEquals does: up to its first letter that is not ASCII (NOCASE folds only ASCII letters).
QByteArray asciiPrefix(sqlite3_value* value, bool& whole)
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
    QByteArray bytes(text ? text : "", sqlite3_value_bytes(value));
    while (bytes.endsWith(' '))
        bytes.chop(1);
    const auto beyond = std::find_if(bytes.cbegin(), bytes.cend(), [](char c) { return (c & 0x80) != 0; });
    whole = beyond == bytes.cend();
    bytes.truncate(beyond - bytes.cbegin());
    return bytes;
}

// tavrokeyfloor(x) and tavrokeyceiling(x): in the NOCASE order of a key index, every text whose
// key is x's lies from the floor up to below the ceiling. An ASCII key reaches from itself to
// itself with blanks after it (below "<key> !"); one with other letters from its ASCII part to
// anything that begins with it (0xF5 begins no UTF-8 character), or, with no ASCII part, to the
// end of the texts (any blob sorts after every text).
void keyFloor(sqlite3_context* context, int argc, sqlite3_value** argv)
{
    if (argc != 1 || sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(context);
        return;
    }
    bool whole = false;
    const QByteArray floor = asciiPrefix(argv[0], whole);
    sqlite3_result_text(context, floor.constData(), static_cast<int>(floor.size()), SQLITE_TRANSIENT);
}

void keyCeiling(sqlite3_context* context, int argc, sqlite3_value** argv)
{
    if (argc != 1 || sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(context);
        return;
    }
    bool whole = false;
    QByteArray ceiling = asciiPrefix(argv[0], whole);
    if (!whole && ceiling.isEmpty()) {
        sqlite3_result_zeroblob(context, 0);
        return;
    }
    ceiling += whole ? QByteArray(" !") : QByteArray("\xF5");
    sqlite3_result_text(context, ceiling.constData(), static_cast<int>(ceiling.size()), SQLITE_TRANSIENT);
}

sqlite3* sqliteHandle(const QSqlDatabase& db)
{
    const QVariant handle = db.driver()->handle();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3* const*>(handle.data());
}

[[nodiscard]] bool installUnicodeUpper(const QSqlDatabase& db)
{
    sqlite3* connection = sqliteHandle(db);
    if (!connection)
        return false;
    const auto function = [connection](const char* name, int encoding, auto* body) {
        return sqlite3_create_function_v2(connection, name, 1, encoding | SQLITE_DETERMINISTIC, nullptr, body, nullptr,
                                          nullptr, nullptr)
               == SQLITE_OK;
    };
    return function("upper", SQLITE_UTF16, unicodeUpper) && function("tavrokey", SQLITE_UTF16, textKey)
           && function("tavrokeyfloor", SQLITE_UTF8, keyFloor) && function("tavrokeyceiling", SQLITE_UTF8, keyCeiling)
           && sqlite3_create_collation_v2(connection, "TAVROKEY", SQLITE_UTF16_ALIGNED, nullptr, compareTextKeys,
                                          nullptr)
                  == SQLITE_OK;
}

// A statement that says "?&" (the value before it again) as SQLite reads it, with a plain '?'
// for each, and which of the given values each '?' binds, in order.
struct RepeatedValues {
    QString text;
    QList<int> taken;
};

RepeatedValues repeatedValues(const QString& sql)
{
    RepeatedValues r;
    r.text.reserve(sql.size());
    int next = 0;
    QChar quote;
    for (qsizetype i = 0; i < sql.size(); ++i) {
        const QChar c = sql.at(i);
        r.text += c;
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
        } else if (c == QLatin1Char('\'') || c == QLatin1Char('"') || c == QLatin1Char('`')) {
            quote = c;
        } else if (c == QLatin1Char('?')) {
            const bool again = i + 1 < sql.size() && sql.at(i + 1) == QLatin1Char('&') && next > 0;
            r.taken << (again ? next - 1 : next++);
            i += again ? 1 : 0;
        }
    }
    return r;
}

// SQLite's syncs of database and journal files, counted for measurements: a file system under
// the default one whose files keep the default's methods but for xSync, which counts first.
struct SyncCounting {
    sqlite3_vfs vfs{};
    sqlite3_vfs* base = nullptr;
    QHash<const sqlite3_io_methods*, const sqlite3_io_methods*> originalOf;  // counting → default
    QHash<const sqlite3_io_methods*, sqlite3_io_methods*> countingOf;  // default → counting
};

SyncCounting& syncCounter()
{
    static SyncCounting s;
    return s;
}

int countingSync(sqlite3_file* file, int flags)
{
    ++dbstate::counts().syncs;
    return syncCounter().originalOf.value(file->pMethods)->xSync(file, flags);
}

int countingOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags)
{
    SyncCounting& s = syncCounter();
    const int rc = s.base->xOpen(s.base, name, file, flags, outFlags);
    if (rc != SQLITE_OK || !file->pMethods)
        return rc;
    const sqlite3_io_methods* original = file->pMethods;
    sqlite3_io_methods*& counting = s.countingOf[original];
    if (!counting) {
        counting = new sqlite3_io_methods(*original);  // lives as long as the process
        counting->xSync = countingSync;
        s.originalOf.insert(counting, original);
    }
    file->pMethods = counting;
    return rc;
}

class SqliteFileDialect final : public DbDialect {
public:
    // SQLite gives one code for every statement error and reports failed steps as connection
    // errors; its text names the cause. A file that can't be opened is caught by DbConnection::open().
    DbErrorKind errorKind(const QSqlError& error, const DbError&) const override
    {
        const QString text = error.databaseText();
        if (text.contains(QLatin1String("no such column")) || text.contains(QLatin1String("has no column named")))
            return DbErrorKind::MissingColumn;
        if (text.contains(QLatin1String("no such table")))
            return DbErrorKind::MissingTable;
        if (text.contains(QLatin1String("CHECK constraint failed")) && text.contains(QLatin1String("length(")))
            return DbErrorKind::ValueTooLong;
        if (text.contains(QLatin1String("database is locked")))
            return DbErrorKind::TimedOut;
        if (text.contains(QLatin1String("constraint failed")))
            return DbErrorKind::ConstraintViolation;
        return DbErrorKind::Other;
    }

    // SQLite's words for a statement it can't run as written (its prepare fails with them).
    bool refusesAsWritten(const DbError& error) const override
    {
        static const char* const words[] = {"syntax error",          "no such function",    "no such column",
                                            "has no column named",   "no such table",       "wrong number of arguments",
                                            "ambiguous column name", "misuse of aggregate", "unrecognized token",
                                            "no such collation",     "incomplete input",    "duplicate column name",
                                            "already exists"};
        for (const char* word : words) {
            if (error.text.contains(QLatin1String(word)))
                return true;
        }
        return false;
    }
    DbKind kind() const override { return DbKind::Sqlite; }

    bool keepsOneFile() const override { return true; }
    QString location(const QSqlDatabase& db, const PgParams&) const override { return db.databaseName(); }

    std::optional<DbError> refuseOpen(const QSqlDatabase& db, bool mayCreate) const override
    {
        if (mayCreate || QFileInfo::exists(db.databaseName()))
            return std::nullopt;
        return DbError{
            DbErrorKind::ConnectionFailed, {}, QStringLiteral("database file not found: %1").arg(db.databaseName())};
    }

    void afterOpen(const QSqlDatabase& db, const QString& connectionName) const override
    {
        if (!installUnicodeUpper(db))
            logLine(QStringLiteral("Db: %1 compares text without regard to case only for ASCII letters")
                        .arg(connectionName),
                    true);
    }

    // SQLite keeps a transaction usable after a failed statement.
    bool failureSpoilsTransaction() const override { return false; }
    bool reconnects() const override { return false; }
    bool preparesAgain(const DbError&) const override { return false; }
    // A PRAGMA that sets nothing (table_info, index_list) only reads the catalogue.
    bool readsCatalogueOnly(const QString& statement) const override
    {
        return statement.startsWith(QLatin1String("PRAGMA"), Qt::CaseInsensitive)
               && !statement.contains(QLatin1Char('='));
    }

    // SQLite reads an unknown "double-quoted" name as a string literal, which would hide a
    // missing column; back-quoted names are always names.
    QChar nameQuote() const override { return QLatin1Char('`'); }

    // A key index orders the column by the built-in NOCASE, which every SQLite reader knows: the
    // look-up takes the index's range of the value's key, and the key function compares exactly
    // within it. The one value serves all three ("?&": the value before it again).
    QString textEquals(const QString& quotedColumn) const override
    {
        return QStringLiteral("(%1 COLLATE NOCASE >= tavrokeyfloor(?) AND %1 COLLATE NOCASE < tavrokeyceiling(?&) "
                              "AND tavrokey(%1) = tavrokey(?&))")
            .arg(quotedColumn);
    }
    QString statementText(const QString& sql) const override
    {
        if (!sql.contains(QLatin1String("?&")))
            return sql;
        return repeatedValues(sql).text;
    }
    QVariantList statementValues(const QString& sql, const QVariantList& values) const override
    {
        if (!sql.contains(QLatin1String("?&")))
            return values;
        QVariantList bound;
        for (const int index : repeatedValues(sql).taken)
            bound << values.value(index);
        return bound;
    }
    QString keyIndexPart(const QString& quotedColumn) const override
    {
        return QStringLiteral("%1 COLLATE NOCASE").arg(quotedColumn);
    }
    QString rowLocator() const override { return QStringLiteral("rowid"); }
    QString rowLocatorEquals() const override { return QStringLiteral("rowid = ?"); }

    // Declared type text keeps the old types apart, so the catalogue can tell them apart again.
    QString baseTypeSql(const ColumnDef& column) const override
    {
        switch (column.type) {
        case ColumnType::Byte:
            return QStringLiteral("TINYINT");
        case ColumnType::Boolean:
            return QStringLiteral("BOOLEAN");
        case ColumnType::DateTime:
            return QStringLiteral("DATETIME");
        case ColumnType::Counter:
            return QStringLiteral("INTEGER");
        default:
            return postgresDialect().baseTypeSql(column);  // the types both declare alike
        }
    }
    // SQLite keeps any length; the old databases refused text longer than the column.
    QString sizeCheck(const QString& quotedColumn, int size) const override
    {
        return QStringLiteral(" CHECK (length(%1) <= %2)").arg(quotedColumn).arg(size);
    }
    QString counterKeySuffix() const override { return QStringLiteral(" AUTOINCREMENT"); }
    ColumnDef addable(const ColumnDef& column) const override
    {
        ColumnDef c = column;
        if (c.type == ColumnType::Counter)
            c.type = ColumnType::Long;  // SQLite adds no generated keys to existing tables
        return c;
    }

    DialectQuery tableExistsQuery(const QString& bareName) const override
    {
        return {QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND UPPER(name) = UPPER(?)"),
                {bareName}};
    }
    QString tablesSql() const override
    {
        return QStringLiteral(
            "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name");
    }

    QString serverIdentitySql() const override { return {}; }

    DialectQuery columnsQuery(const DbConnection& db, const QString& table) const override
    {
        return {QStringLiteral("PRAGMA table_info(%1)").arg(db.quoteName(table)), {}};
    }
    std::function<ColumnInfo(const Query&)> columnRowReader(const DbConnection& db, const QString& table) const override
    {
        bool autoIncrement = false;
        {
            Query t(db);
            if (t.exec(QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'table' AND UPPER(name) = UPPER(?)"),
                       {db.quoteName(table).mid(1).chopped(1)})
                && t.next())
                autoIncrement = t.value(0).toString().contains(QLatin1String("AUTOINCREMENT"), Qt::CaseInsensitive);
        }
        return [this, autoIncrement](const Query& row) {
            // An INTEGER PRIMARY KEY that the database fills is the old counter column.
            const bool counter = autoIncrement && row.value(5).toInt() > 0;
            return columnOfType(row.value(1).toString(), row.value(2).toString(), 0, counter);
        };
    }

    QString soleKeySql() const override
    {
        return QStringLiteral("SELECT 1 FROM pragma_index_list(?) l WHERE l.\"unique\" AND NOT l.partial "
                              "AND (SELECT COUNT(*) FROM pragma_index_info(l.name)) = 1 "
                              "AND (SELECT UPPER(i.name) FROM pragma_index_info(l.name) i) = UPPER(?)");
    }

    DialectQuery keyIndexQuery(const DbConnection&, const QString& table, const QString& bareIndex) const override
    {
        return {QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'index' AND UPPER(name) = ? "
                               "AND UPPER(tbl_name) = ? AND instr(sql, 'TAVROKEY') = 0"),
                {bareIndex, dbstate::bareName(table)}};
    }

    // The key indexes of earlier versions used a collation only this program knows, so other
    // SQLite readers could not read or check the table: they go, and the upkeep makes them anew.
    Outcome<void> beforeKeyIndex(DbConnection& db, const QString& table) const override
    {
        QStringList older;
        Query q(db);
        if (Outcome<void> read = q.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'index' "
                                                       "AND UPPER(tbl_name) = ? AND instr(sql, 'TAVROKEY') > 0"),
                                        {dbstate::bareName(table)});
            !read)
            return read;
        while (q.next())
            older << q.value(0).toString();
        for (const QString& index : older) {
            if (auto dropped = db.exec(QStringLiteral("DROP INDEX IF EXISTS %1").arg(db.quoteName(index))); !dropped)
                return dropped;
        }
        return {};
    }

    // SQLite refuses to drop an indexed column; its key indexes go with it (the upkeep at the
    // next start makes them again for the column that took its place).
    Outcome<void> beforeDropColumn(DbConnection& db, const QString& table, const QString& column) const override
    {
        QStringList indexes;
        Query q(db);
        if (q.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL "
                                  "AND UPPER(tbl_name) = ?"),
                   {dbstate::bareName(table)})) {
            while (q.next()) {
                const QString index = q.value(0).toString();
                Query info(db);
                if (!info.exec(QStringLiteral("PRAGMA index_info(%1)").arg(db.quoteName(index))))
                    continue;
                while (info.next()) {
                    if (info.value(2).toString().compare(column.trimmed(), Qt::CaseInsensitive) == 0)
                        indexes << index;
                }
            }
        }
        for (const QString& index : indexes) {
            if (auto dropped = db.exec(QStringLiteral("DROP INDEX IF EXISTS %1").arg(db.quoteName(index))); !dropped)
                return dropped;
        }
        return {};
    }

    // SQLite can't change a column in place; its added columns are always nullable.
    Outcome<void> setColumnNullable(DbConnection&, const QString&, const QString&) const override { return {}; }

    // SQLite has no advisory lock; every caller may go on.
    std::optional<bool> tryAdvisoryLock(const QSqlDatabase&, qint64, QSqlError&) const override { return true; }
    void unlockAdvisory(const QSqlDatabase&, qint64) const override {}
};

}  // namespace

const DbDialect& sqliteDialect()
{
    static const SqliteFileDialect dialect;
    return dialect;
}

void countDatabaseSyncs()
{
    SyncCounting& s = syncCounter();
    if (s.base)
        return;
    s.base = sqlite3_vfs_find(nullptr);
    if (!s.base)
        return;
    s.vfs = *s.base;
    s.vfs.zName = "tavro-counting";
    s.vfs.pNext = nullptr;
    s.vfs.xOpen = countingOpen;
    // The default's other routines are called with its own structure.
    s.vfs.pAppData = s.base->pAppData;
    if (sqlite3_vfs_register(&s.vfs, 1) != SQLITE_OK)
        s.base = nullptr;
}

}  // namespace tavro::platform
