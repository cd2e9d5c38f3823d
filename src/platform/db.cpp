#include "platform/db.h"

#include "platform/faultpoints.h"
#include "platform/notifier.h"
#include "platform/settingsfile.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>
#include <QSqlRecord>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <utility>
#include <sqlite3.h>

namespace tavro::platform {

namespace {

constexpr int kDefaultTextSize = 255;

int textSize(const ColumnDef& column) { return column.size > 0 ? column.size : kDefaultTextSize; }

// Declared type text on SQLite keeps the old types apart, so the catalogue can tell them apart
// again; PostgreSQL uses its own nearest types.
QString baseTypeSql(DbKind kind, const ColumnDef& column)
{
    const bool pg = kind == DbKind::Postgres;
    switch (column.type) {
    case ColumnType::Text:
        return QStringLiteral("VARCHAR(%1)").arg(textSize(column));
    case ColumnType::Memo:
        return QStringLiteral("TEXT");
    case ColumnType::Byte:
        return pg ? QStringLiteral("SMALLINT") : QStringLiteral("TINYINT");
    case ColumnType::Integer:
        return QStringLiteral("SMALLINT");
    case ColumnType::Long:
        return QStringLiteral("INTEGER");
    case ColumnType::Double:
        return QStringLiteral("DOUBLE PRECISION");
    case ColumnType::Currency:
        return QStringLiteral("NUMERIC(19,4)");
    case ColumnType::Boolean:
        return pg ? QStringLiteral("SMALLINT") : QStringLiteral("BOOLEAN");
    case ColumnType::DateTime:
        return pg ? QStringLiteral("TIMESTAMP") : QStringLiteral("DATETIME");
    case ColumnType::Counter:
        return pg ? QStringLiteral("SERIAL") : QStringLiteral("INTEGER");
    }
    return QStringLiteral("TEXT");
}

// Reads a declared type back ("VARCHAR(50)", "character varying" + length, …).
ColumnInfo parseDeclaredType(const QString& name, const QString& declared, int pgLength, bool pgSerial)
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
        info.type = pgLength > 0 ? ColumnType::Text : ColumnType::Memo;
        info.size = pgLength > 0 ? pgLength : 0;
    } else if (t == QLatin1String("TEXT") || t == QLatin1String("MEMO") || t.isEmpty()) {
        info.type = ColumnType::Memo;
    } else if (t == QLatin1String("TINYINT")) {
        info.type = ColumnType::Byte;
    } else if (t == QLatin1String("SMALLINT")) {
        info.type = ColumnType::Integer;
    } else if (t == QLatin1String("INTEGER") || t == QLatin1String("INT") || t == QLatin1String("BIGINT")) {
        info.type = pgSerial ? ColumnType::Counter : ColumnType::Long;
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
        info.type = ColumnType::Memo;
    }
    if (info.type == ColumnType::Text)
        info.declaredType = QStringLiteral("VARCHAR(%1)").arg(info.size);
    else if (pgLength > 0 || pgSerial || t.contains(QLatin1Char(' ')))
        info.declaredType = baseTypeSql(DbKind::Postgres, ColumnDef{name, info.type, 0, false, false});
    else
        info.declaredType = t;
    return info;
}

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

// The collation of key look-ups: the order of the folded keys, so that an index with it answers
// textEquals. A program without it can't write an indexed table at all (SQLite refuses a
// statement that needs an unknown collation), so it can't leave such an index inconsistent.
int compareTextKeys(void*, int leftBytes, const void* left, int rightBytes, const void* right)
{
    return foldedKey(left, leftBytes).compare(foldedKey(right, rightBytes));
}

sqlite3* sqliteHandle(const QSqlDatabase& db)
{
    const QVariant handle = db.driver()->handle();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3* const*>(handle.data());
}

bool installUnicodeUpper(const QSqlDatabase& db)
{
    sqlite3* connection = sqliteHandle(db);
    return connection
           && sqlite3_create_function_v2(connection, "upper", 1, SQLITE_UTF16 | SQLITE_DETERMINISTIC, nullptr,
                                         unicodeUpper, nullptr, nullptr, nullptr)
                  == SQLITE_OK
           && sqlite3_create_collation_v2(connection, "TAVROKEY", SQLITE_UTF16_ALIGNED, nullptr, compareTextKeys,
                                          nullptr)
                  == SQLITE_OK;
}

// The connections between transaction() and commit()/rollback(), by name.
QSet<QString>& transactions()
{
    static QSet<QString> names;
    return names;
}

// The connections inside a unit of work, by name: whether a statement failed there outside a
// savepoint (PostgreSQL then refuses everything up to the rollback) or the transaction was lost
// with the connection, and the savepoints taken.
struct Work {
    bool spoilt = false;
    int savepoints = 0;
};

QHash<QString, Work>& works()
{
    static QHash<QString, Work> byName;
    return byName;
}

// Statements that only read: running one again after a lost connection changes nothing. A
// PRAGMA that sets nothing (table_info, index_list) only reads the catalogue.
bool onlyReads(const QString& sql)
{
    const QString t = sql.trimmed();
    return t.startsWith(QLatin1String("SELECT"), Qt::CaseInsensitive)
           || t.startsWith(QLatin1String("SHOW"), Qt::CaseInsensitive)
           || (t.startsWith(QLatin1String("PRAGMA"), Qt::CaseInsensitive) && !t.contains(QLatin1Char('=')));
}

// Statements that change the schema: what the catalogue cache knows is stale after them.
bool changesSchema(const QString& sql)
{
    const QString t = sql.trimmed();
    return t.startsWith(QLatin1String("ALTER"), Qt::CaseInsensitive)
           || t.startsWith(QLatin1String("CREATE"), Qt::CaseInsensitive)
           || t.startsWith(QLatin1String("DROP"), Qt::CaseInsensitive);
}

// What one connection remembers between statements: the catalogue answers it found (a table
// that exists, the columns of a table; a missing table or column is always looked up again, so
// repair code sees what another connection added) and its prepared statements by SQL text, each
// either idle here or checked out by one Query. All of it goes when the connection is opened
// again, closed or removed, and the catalogue part with every schema change made through it.
qint64 newGeneration()
{
    static qint64 last = 0;
    return ++last;
}

struct ConnectionCache {
    qint64 generation = newGeneration();  // statements checked out before a change don't come back
    QSet<QString> tables;  // upper-case names
    QHash<QString, QList<ColumnInfo>> columns;
    QHash<QString, bool> soleKeys;  // "TABLE\nCOLUMN" -> whether the column alone is a unique key
    QHash<QString, QList<QSqlQuery>> idle;
};

QHash<QString, ConnectionCache>& caches()
{
    static QHash<QString, ConnectionCache> byName;
    return byName;
}

void forgetCatalogue(const QString& connection)
{
    const auto it = caches().find(connection);
    if (it == caches().end())
        return;
    it->tables.clear();
    it->columns.clear();
    it->soleKeys.clear();
    // A prepared SELECT * is bound to the columns the table had (PostgreSQL refuses to run it).
    it->idle.clear();
    it->generation = newGeneration();
}

void forgetConnection(const QString& connection) { caches().remove(connection); }

// A statement whose result has a column per column of a table (SELECT *, t.*) is never kept:
// after another connection adds a column, SQLite prepares it again behind the driver's back and
// the driver reads past the columns it knows, and PostgreSQL refuses to run it.
bool keepsItsColumns(const QString& sql)
{
    for (qsizetype i = sql.indexOf(QLatin1Char('*')); i >= 0; i = sql.indexOf(QLatin1Char('*'), i + 1)) {
        qsizetype before = i - 1;
        while (before >= 0 && sql.at(before).isSpace())
            --before;
        if (before < 0 || sql.at(before) != QLatin1Char('('))
            return false;  // not COUNT(*)
    }
    return true;
}

// Prepared statements kept per SQL text; a nested use beyond these prepares and drops its own.
constexpr int kIdleStatementsPerText = 2;

QString bareName(const QString& table)
{
    QString name = table.trimmed();
    if (name.startsWith(QLatin1Char('[')) && name.endsWith(QLatin1Char(']')))
        name = name.mid(1, name.size() - 2);
    return name.toUpper();
}

DbCounts& counts()
{
    static DbCounts c;
    return c;
}

// SQLite's syncs of database and journal files, counted for measurements: a file system under
// the default one whose files keep the default's methods but for xSync, which counts first.
struct SyncCounting {
    sqlite3_vfs vfs{};
    sqlite3_vfs* base = nullptr;
    QHash<const sqlite3_io_methods*, const sqlite3_io_methods*> originalOf;  // counting → default
    QHash<const sqlite3_io_methods*, sqlite3_io_methods*> countingOf;  // default → counting
};

SyncCounting& syncCounting()
{
    static SyncCounting s;
    return s;
}

int countingSync(sqlite3_file* file, int flags)
{
    ++counts().syncs;
    return syncCounting().originalOf.value(file->pMethods)->xSync(file, flags);
}

int countingOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags)
{
    SyncCounting& s = syncCounting();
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

}  // namespace

void countDatabaseSyncs()
{
    SyncCounting& s = syncCounting();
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

DbCounts dbCounts() { return counts(); }
void resetDbCounts() { counts() = {}; }

DbError classifyError(DbKind kind, const QSqlError& error)
{
    DbError result;
    if (error.type() == QSqlError::NoError)
        return result;
    result.nativeCode = error.nativeErrorCode();
    result.text = error.text();
    if (kind == DbKind::Postgres) {
        const QString code = result.nativeCode;
        // Class 08 and the shutdown states mean the connection is gone; libpq gives no state at
        // all when the server went away under a statement.
        const bool lost = code.startsWith(QLatin1String("08")) || code == QLatin1String("57P01")
                          || code == QLatin1String("57P02") || code == QLatin1String("57P03")
                          || (code.isEmpty()
                              && (result.text.contains(QLatin1String("server closed the connection"))
                                  || result.text.contains(QLatin1String("no connection to the server"))
                                  || result.text.contains(QLatin1String("terminating connection"))
                                  || result.text.contains(QLatin1String("could not send data to server"))));
        if (error.type() == QSqlError::ConnectionError || lost) {
            result.kind = DbErrorKind::ConnectionFailed;
            return result;
        }
        if (code == QLatin1String("57014") || code == QLatin1String("55P03"))
            result.kind = DbErrorKind::TimedOut;
        else if (code == QLatin1String("42703"))
            result.kind = DbErrorKind::MissingColumn;
        else if (code == QLatin1String("42P01"))
            result.kind = DbErrorKind::MissingTable;
        else if (code == QLatin1String("22001"))
            result.kind = DbErrorKind::ValueTooLong;
        else if (code.startsWith(QLatin1String("23")))
            result.kind = DbErrorKind::ConstraintViolation;
        else
            result.kind = DbErrorKind::Other;
        return result;
    }
    // SQLite gives one code for every statement error and reports failed steps as connection
    // errors; its text names the cause. A file that can't be opened is caught by Db::open().
    const QString text = error.databaseText();
    if (text.contains(QLatin1String("no such column")) || text.contains(QLatin1String("has no column named")))
        result.kind = DbErrorKind::MissingColumn;
    else if (text.contains(QLatin1String("no such table")))
        result.kind = DbErrorKind::MissingTable;
    else if (text.contains(QLatin1String("CHECK constraint failed")) && text.contains(QLatin1String("length(")))
        result.kind = DbErrorKind::ValueTooLong;
    else if (text.contains(QLatin1String("database is locked")))
        result.kind = DbErrorKind::TimedOut;
    else if (text.contains(QLatin1String("constraint failed")))
        result.kind = DbErrorKind::ConstraintViolation;
    else
        result.kind = DbErrorKind::Other;
    return result;
}

// ---------------------------------------------------------------------------------------------

const QStringList kPassedPgKeywords = {
    QStringLiteral("sslmode"),
    QStringLiteral("sslrootcert"),
    QStringLiteral("sslcert"),
    QStringLiteral("sslkey"),
    QStringLiteral("sslcrl"),
    QStringLiteral("sslcompression"),
    QStringLiteral("sslsni"),
    QStringLiteral("ssl_min_protocol_version"),
    QStringLiteral("ssl_max_protocol_version"),
    QStringLiteral("requiressl"),
    QStringLiteral("gssencmode"),
    QStringLiteral("krbsrvname"),
    QStringLiteral("requirepeer"),
    QStringLiteral("connect_timeout"),
    QStringLiteral("application_name"),
    QStringLiteral("keepalives"),
    QStringLiteral("keepalives_idle"),
    QStringLiteral("keepalives_interval"),
    QStringLiteral("keepalives_count"),
    QStringLiteral("tcp_user_timeout"),
    QStringLiteral("target_session_attrs"),
    QStringLiteral("channel_binding"),
    QStringLiteral("client_encoding"),
    QStringLiteral("passfile"),
};

namespace {

ConnectionWords parseAddress(const QString& text)
{
    ConnectionWords words;
    const QUrl url(text);
    if (!url.isValid())
        return words;
    if (!url.host().isEmpty())
        words.append({QStringLiteral("host"), url.host()});
    if (url.port() > 0)
        words.append({QStringLiteral("port"), QString::number(url.port())});
    const QString db = url.path().mid(1);
    if (!db.isEmpty())
        words.append({QStringLiteral("dbname"), db});
    if (!url.userName().isEmpty())
        words.append({QStringLiteral("user"), url.userName()});
    if (!url.password().isEmpty())
        words.append({QStringLiteral("password"), url.password()});
    for (const auto& [key, value] : QUrlQuery(url).queryItems(QUrl::FullyDecoded))
        words.append({key, value});
    return words;
}

bool needsQuotes(const QString& value)
{
    if (value.isEmpty())
        return true;
    for (const QChar c : value) {
        if (c.isSpace() || c == QLatin1Char(';') || c == QLatin1Char('\'') || c == QLatin1Char('\\')
            || c == QLatin1Char('='))
            return true;
    }
    return false;
}

}  // namespace

ConnectionWords parseConnectionText(const QString& text)
{
    const QString t = text.trimmed();
    if (t.startsWith(QLatin1String("postgresql://"), Qt::CaseInsensitive)
        || t.startsWith(QLatin1String("postgres://"), Qt::CaseInsensitive))
        return parseAddress(t);

    // Blanks and ';' both separate words, as they do for the driver; a blank may stand on
    // either side of '='. Only a quoted value holds blanks or ';'.
    ConnectionWords words;
    qsizetype i = 0;
    const qsizetype n = t.size();
    const auto isSeparator = [&](QChar c) { return c == QLatin1Char(';') || c.isSpace(); };
    while (i < n) {
        while (i < n && isSeparator(t[i]))
            ++i;
        if (i >= n)
            break;
        const qsizetype keyStart = i;
        while (i < n && t[i] != QLatin1Char('=') && !isSeparator(t[i]))
            ++i;
        const QString key = t.mid(keyStart, i - keyStart);
        qsizetype j = i;
        while (j < n && t[j].isSpace())
            ++j;
        if (j >= n || t[j] != QLatin1Char('='))
            continue;  // a word without '=' is dropped
        i = j + 1;
        while (i < n && t[i].isSpace())
            ++i;
        QString value;
        if (i < n && t[i] == QLatin1Char('\'')) {
            ++i;
            while (i < n && t[i] != QLatin1Char('\'')) {
                if (t[i] == QLatin1Char('\\') && i + 1 < n)
                    ++i;
                value += t[i++];
            }
            ++i;  // the closing quote
        } else {
            while (i < n && !isSeparator(t[i]))
                value += t[i++];
        }
        if (!key.isEmpty())
            words.append({key, value});
    }
    return words;
}

bool isPasswordKey(const QString& key)
{
    const QString k = key.trimmed().toLower();
    return k == QLatin1String("pwd") || k.contains(QLatin1String("password"));
}

QString joinConnectionWords(const ConnectionWords& words, QChar separator)
{
    QStringList parts;
    for (const auto& [key, value] : words) {
        if (!needsQuotes(value)) {
            parts << key + QLatin1Char('=') + value;
            continue;
        }
        QString quoted = value;
        quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('\''), QStringLiteral("\\'"));
        parts << key + QStringLiteral("='") + quoted + QLatin1Char('\'');
    }
    return parts.join(separator);
}

std::optional<PgParams> PgParams::fromConnectionText(const QString& text, QString* error)
{
    const auto refuse = [&](const QString& why) -> std::optional<PgParams> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    PgParams params;
    bool any = false;
    for (const auto& [rawKey, value] : parseConnectionText(text)) {
        const QString key = rawKey.toLower();
        if (key == QLatin1String("host")) {
            params.host = value;
        } else if (key == QLatin1String("hostaddr")) {
            // The address to reach; the host name stays the one the server's certificate is
            // checked against (sslmode=verify-full), so it must not be replaced.
            params.options.append({key, value});
        } else if (key == QLatin1String("port")) {
            bool ok = false;
            params.port = value.toInt(&ok);
            if (!ok || params.port <= 0)
                return refuse(QStringLiteral("The port '%1' is no port number").arg(value));
        } else if (key == QLatin1String("dbname") || key == QLatin1String("database")) {
            params.database = value;
        } else if (key == QLatin1String("user")) {
            params.user = value;
        } else if (key == QLatin1String("password")) {
            params.password = value;
        } else if (key == QLatin1String("schema")) {
            params.schema = value;
        } else if (kPassedPgKeywords.contains(key)) {
            // The driver takes its options as one text with ';' between them.
            if (value.contains(QLatin1Char(';')))
                return refuse(QStringLiteral("The value of %1 may not hold ';'").arg(key));
            params.options.append({key, value});
        } else {
            return refuse(QStringLiteral("'%1' is no PostgreSQL connection keyword this program knows").arg(rawKey));
        }
        any = true;
    }
    if (!any)
        return refuse(QStringLiteral("The text holds no PostgreSQL connection keywords"));
    return params;
}

QString PgParams::toConnectionText() const
{
    ConnectionWords words{{QStringLiteral("host"), host},
                          {QStringLiteral("port"), QString::number(port)},
                          {QStringLiteral("dbname"), database},
                          {QStringLiteral("user"), user}};
    if (!schema.isEmpty())
        words.append({QStringLiteral("schema"), schema});
    words.append(options);
    return joinConnectionWords(words);
}

// ---------------------------------------------------------------------------------------------

Db Db::sqlite(const QString& connectionName, const QString& filePath, bool mayCreate)
{
    forgetConnection(connectionName);
    if (QSqlDatabase::contains(connectionName))
        QSqlDatabase::removeDatabase(connectionName);
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
    db.setDatabaseName(filePath);
    // A lock held by another program is waited for up to the lock limit, then the statement fails.
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1")
                             .arg(SettingsFile::limitSeconds(QLatin1String(kDbLockLimit), 30) * 1000));
    Db result(DbKind::Sqlite, connectionName);
    result.m_mayCreate = mayCreate;
    return result;
}

Db Db::postgres(const QString& connectionName, const PgParams& params)
{
    forgetConnection(connectionName);
    if (QSqlDatabase::contains(connectionName))
        QSqlDatabase::removeDatabase(connectionName);
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connectionName);
    db.setHostName(params.host);
    db.setPort(params.port);
    db.setDatabaseName(params.database);
    db.setUserName(params.user);
    db.setPassword(params.password);
    // The driver puts its options after the other parameters, reading ';' as a blank, so
    // each value is quoted as libpq reads it.
    ConnectionWords options = params.options;
    const auto has = [&](const char* key) {
        return std::any_of(options.begin(), options.end(), [key](const auto& w) {
            return w.first.compare(QLatin1String(key), Qt::CaseInsensitive) == 0;
        });
    };
    if (!has("connect_timeout")) {
        options.append({QStringLiteral("connect_timeout"),
                        QString::number(SettingsFile::limitSeconds(QLatin1String(kDbConnectLimit), 15))});
    }
    if (!params.schema.isEmpty())
        options.append({QStringLiteral("options"), QStringLiteral("-csearch_path=") + params.schema});
    QStringList parts;
    for (const auto& word : options)
        parts << joinConnectionWords({word});
    db.setConnectOptions(parts.join(QLatin1Char(';')));
    Db result(DbKind::Postgres, connectionName);
    result.m_pg = params;
    result.m_pg.password.clear();
    return result;
}

QSqlDatabase Db::handle() const { return QSqlDatabase::database(m_name, false); }

QString Db::location() const
{
    if (m_kind == DbKind::Sqlite)
        return handle().databaseName();
    return m_pg.toConnectionText();
}

bool Db::open()
{
    if (!isValid()) {
        m_error = DbError{DbErrorKind::ConnectionFailed, {}, QStringLiteral("connection not prepared")};
        return false;
    }
    QSqlDatabase db = handle();
    if (db.isOpen())
        return true;
    if (m_kind == DbKind::Sqlite && !m_mayCreate && !QFileInfo::exists(db.databaseName())) {
        m_error = DbError{
            DbErrorKind::ConnectionFailed, {}, QStringLiteral("database file not found: %1").arg(db.databaseName())};
        return false;
    }
    forgetConnection(m_name);
    if (!db.open()) {
        m_error = classifyError(m_kind, db.lastError());
        m_error.kind = DbErrorKind::ConnectionFailed;
        return false;
    }
    if (m_kind == DbKind::Postgres) {
        // No statement and no lock wait of an unattended run may last for ever.
        QSqlQuery q(db);
        q.exec(QStringLiteral("SET client_min_messages TO WARNING"));
        q.exec(QStringLiteral("SET statement_timeout = %1")
                   .arg(SettingsFile::limitSeconds(QLatin1String(kDbStatementLimit), 300) * 1000));
        q.exec(QStringLiteral("SET lock_timeout = %1")
                   .arg(SettingsFile::limitSeconds(QLatin1String(kDbLockLimit), 30) * 1000));
    }
    if (m_kind == DbKind::Sqlite && !installUnicodeUpper(db))
        logLine(QStringLiteral("Db: %1 compares text without regard to case only for ASCII letters").arg(m_name), true);
    transactions().remove(m_name);
    m_error = {};
    return true;
}

void Db::close()
{
    if (!isValid())
        return;
    if (const auto work = works().find(m_name); work != works().end() && inTransaction())
        work->spoilt = true;  // closing rolls the unit's transaction back
    transactions().remove(m_name);
    forgetConnection(m_name);
    handle().close();
}

bool Db::isOpen() const { return isValid() && handle().isOpen(); }

void Db::remove()
{
    if (!isValid())
        return;
    close();
    QSqlDatabase::removeDatabase(m_name);
    m_name.clear();
}

bool Db::transaction()
{
    QSqlDatabase db = handle();
    if (!db.transaction())
        return setError(db.lastError());
    transactions().insert(m_name);
    return true;
}

bool Db::commit()
{
    faultPoint(FaultKind::DbStatement);
    ++counts().commits;
    QSqlDatabase db = handle();
    transactions().remove(m_name);
    return db.commit() || setError(db.lastError());
}

bool Db::rollback()
{
    QSqlDatabase db = handle();
    transactions().remove(m_name);
    forgetCatalogue(m_name);  // a schema change inside it is undone
    return db.rollback() || setError(db.lastError());
}

bool Db::inTransaction() const { return transactions().contains(m_name); }

void Db::beginWork()
{
    if (isValid())
        works().insert(m_name, Work{});
}

bool Db::inWork() const { return works().contains(m_name); }

bool Db::endWork(bool commitIt)
{
    const auto it = works().constFind(m_name);
    if (it == works().cend())
        return true;
    const bool spoilt = it->spoilt;
    works().erase(it);
    if (!inTransaction()) {
        if (spoilt)
            m_error = DbError{DbErrorKind::ConnectionFailed, {},
                              QStringLiteral("the unit's transaction was lost with the connection")};
        return !spoilt || !commitIt;
    }
    if (commitIt && !spoilt)
        return commit() || (rollback(), false);
    // PostgreSQL answers COMMIT of a spoilt transaction with a rollback, not an error.
    const DbError why = m_error;
    rollback();
    if (!commitIt)
        return true;
    m_error = why.isError() ? why : DbError{DbErrorKind::Other, {}, QStringLiteral("a statement of the unit failed")};
    return false;
}

Savepoint::Savepoint(const Db& db) : m_db(db)
{
    if (m_db.kind() != DbKind::Postgres || !m_db.inTransaction())
        return;
    const auto work = works().find(m_db.connectionName());
    if (work != works().end() && work->spoilt)
        return;  // nothing runs until the rollback
    static qint64 last = 0;
    const QString name = QStringLiteral("tavro_sp%1").arg(++last);
    QSqlQuery q(m_db.handle());
    if (q.exec(QStringLiteral("SAVEPOINT ") + name))
        m_name = name;
}

void Savepoint::keep()
{
    if (m_name.isEmpty())
        return;
    if (works().value(m_db.connectionName()).spoilt)
        return;  // a failure since the savepoint: undone at the end of the scope
    QSqlQuery q(m_db.handle());
    if (q.exec(QStringLiteral("RELEASE SAVEPOINT ") + m_name))
        m_name.clear();
}

Savepoint::~Savepoint()
{
    if (m_name.isEmpty())
        return;
    QSqlQuery q(m_db.handle());
    // The statements since the savepoint are undone and the transaction is usable again.
    const bool undone = q.exec(QStringLiteral("ROLLBACK TO SAVEPOINT ") + m_name);
    if (const auto work = works().find(m_db.connectionName()); undone && work != works().end())
        work->spoilt = false;
    forgetCatalogue(m_db.connectionName());  // a schema change since the savepoint is undone
}

bool Db::setError(const QSqlError& error)
{
    m_error = classifyError(m_kind, error);
    if (!m_error.isError())
        m_error = DbError{DbErrorKind::Other, {}, QStringLiteral("unknown database failure")};
    return false;
}

QString Db::quoteName(const QString& name) const
{
    QString n = name.trimmed();
    // Names written for the old databases may carry brackets.
    if (n.startsWith(QLatin1Char('[')) && n.endsWith(QLatin1Char(']')))
        n = n.mid(1, n.size() - 2);
    n = n.toUpper();
    if (m_kind == DbKind::Sqlite) {
        // SQLite reads an unknown "double-quoted" name as a string literal, which would hide a
        // missing column; back-quoted names are always names.
        n.replace(QLatin1Char('`'), QStringLiteral("``"));
        return QLatin1Char('`') + n + QLatin1Char('`');
    }
    n.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + n + QLatin1Char('"');
}

QString Db::textEquals(const QString& column) const
{
    // Both forms are what a key index of the column holds (ensureKeyIndex).
    if (m_kind == DbKind::Sqlite)
        return QStringLiteral("%1 = ? COLLATE TAVROKEY").arg(quoteName(column));
    return QStringLiteral("UPPER(RTRIM(%1)) = UPPER(RTRIM(?))").arg(quoteName(column));
}

QString Db::rowLocator() const
{
    return m_kind == DbKind::Postgres ? QStringLiteral("CAST(ctid AS TEXT)") : QStringLiteral("rowid");
}

QString Db::rowLocatorEquals() const
{
    return m_kind == DbKind::Postgres ? QStringLiteral("ctid = CAST(? AS tid)") : QStringLiteral("rowid = ?");
}

QString Db::textLike(const QString& column) const
{
    return QStringLiteral("UPPER(%1) LIKE UPPER(?) ESCAPE '\\'").arg(quoteName(column));
}

QString Db::escapeLike(const QString& literal)
{
    QString out;
    out.reserve(literal.size() + 4);
    for (const QChar c : literal) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('%') || c == QLatin1Char('_'))
            out += QLatin1Char('\\');
        out += c;
    }
    return out;
}

bool Db::fromDbBool(const QVariant& value)
{
    if (value.isNull())
        return false;
    if (value.typeId() == QMetaType::QString) {
        const QString s = value.toString().trimmed().toUpper();
        return s == QLatin1String("TRUE") || s == QLatin1String("YES") || (s.toInt() != 0);
    }
    return value.toInt() != 0;
}

QString Db::columnTypeSql(const ColumnDef& column) const
{
    QString sql = baseTypeSql(m_kind, column);
    if (m_kind == DbKind::Sqlite && column.type == ColumnType::Text) {
        // SQLite keeps any length; the old databases refused text longer than the column.
        sql += QStringLiteral(" CHECK (length(%1) <= %2)").arg(quoteName(column.name)).arg(textSize(column));
    }
    if (column.required)
        sql += QStringLiteral(" NOT NULL");
    return sql;
}

bool Db::exec(const QString& sql, const QVariantList& values)
{
    Query q(*this);
    if (q.exec(sql, values)) {
        m_error = {};
        return true;
    }
    m_error = q.error();
    return false;
}

// --- catalogue -------------------------------------------------------------------------------

// A table or view of the connection's own schema, as information_schema.tables lists them.
#define PG_OWN_RELATION "c.relnamespace = to_regnamespace(current_schema())::oid AND c.relkind IN ('r', 'p', 'v', 'f')"

bool Db::tableExists(const QString& table) const
{
    const QString upper = bareName(table);
    if (isOpen() && caches()[m_name].tables.contains(upper)) {
        m_error = {};
        return true;
    }
    Query q(*this);
    const QString sql =
        m_kind == DbKind::Sqlite
            ? QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND UPPER(name) = UPPER(?)")
            // The name as written or in capitals is found through the catalogue's index; only
            // when neither is there are all the schema's names compared without regard to case.
            : QStringLiteral("(SELECT 1 FROM pg_catalog.pg_class c WHERE " PG_OWN_RELATION
                             " AND c.relname IN (?, UPPER(?))) UNION ALL (SELECT 1 FROM pg_catalog.pg_class c WHERE "
                             PG_OWN_RELATION " AND UPPER(c.relname) = UPPER(?)) LIMIT 1");
    QString name = table.trimmed();
    if (name.startsWith(QLatin1Char('[')) && name.endsWith(QLatin1Char(']')))
        name = name.mid(1, name.size() - 2);
    const QVariantList values = m_kind == DbKind::Sqlite ? QVariantList{name} : QVariantList{name, name, name};
    if (!q.exec(sql, values)) {
        m_error = q.error();
        return false;
    }
    m_error = {};
    if (!q.next())
        return false;
    caches()[m_name].tables.insert(upper);
    return true;
}

QStringList Db::tables() const
{
    Query q(*this);
    const QString sql =
        m_kind == DbKind::Sqlite
            ? QStringLiteral(
                "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name")
            : QStringLiteral("SELECT c.relname FROM pg_catalog.pg_class c WHERE " PG_OWN_RELATION
                             " ORDER BY c.relname");
    QStringList names;
    if (!q.exec(sql)) {
        m_error = q.error();
        return names;
    }
    while (q.next())
        names << q.value(0).toString();
    return names;
}

QList<ColumnInfo> Db::columns(const QString& table) const
{
    if (isOpen()) {
        const ConnectionCache& cache = caches()[m_name];
        if (const auto it = cache.columns.constFind(bareName(table)); it != cache.columns.constEnd()) {
            m_error = {};
            return *it;
        }
    }
    QList<ColumnInfo> result = readColumns(table);
    if (!result.isEmpty() && !m_error.isError())
        caches()[m_name].columns.insert(bareName(table), result);
    return result;
}

QList<ColumnInfo> Db::readColumns(const QString& table) const
{
    QList<ColumnInfo> result;
    Query q(*this);
    if (m_kind == DbKind::Sqlite) {
        if (!q.exec(QStringLiteral("PRAGMA table_info(%1)").arg(quoteName(table)))) {
            m_error = q.error();
            return result;
        }
        bool autoIncrement = false;
        {
            Query t(*this);
            if (t.exec(QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'table' AND UPPER(name) = UPPER(?)"),
                       {quoteName(table).mid(1).chopped(1)})
                && t.next())
                autoIncrement = t.value(0).toString().contains(QLatin1String("AUTOINCREMENT"), Qt::CaseInsensitive);
        }
        while (q.next()) {
            // An INTEGER PRIMARY KEY that the database fills is the old counter column.
            const bool counter = autoIncrement && q.value(5).toInt() > 0;
            ColumnInfo info = parseDeclaredType(q.value(1).toString(), q.value(2).toString(), 0, counter);
            if (counter)
                info.declaredType = QStringLiteral("INTEGER");
            result << info;
        }
        m_error = {};
        return result;
    }
    QString name = table.trimmed();
    if (name.startsWith(QLatin1Char('[')) && name.endsWith(QLatin1Char(']')))
        name = name.mid(1, name.size() - 2);
    name = name.toUpper();
    // What information_schema.columns answers (name, type, declared length, default), read from
    // the catalogue itself: the view checks rights on every column of every schema, a cost that
    // grows with the database rather than with the table asked about.
    // A column of a domain has the domain's base type and length.
    if (!q.exec(QStringLiteral("SELECT a.attname, format_type(b.type, NULL), "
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
                {name})) {
        m_error = q.error();
        return result;
    }
    while (q.next()) {
        const bool serial = q.value(3).toString().startsWith(QLatin1String("nextval("));
        result << parseDeclaredType(q.value(0).toString(), q.value(1).toString(), q.value(2).toInt(), serial);
    }
    m_error = {};
    return result;
}

#undef PG_OWN_RELATION

std::optional<ColumnInfo> Db::column(const QString& table, const QString& column) const
{
    const auto find = [&](const QList<ColumnInfo>& list) -> std::optional<ColumnInfo> {
        for (const ColumnInfo& info : list) {
            if (info.name.compare(column.trimmed(), Qt::CaseInsensitive) == 0)
                return info;
        }
        return std::nullopt;
    };
    const QString upper = bareName(table);
    if (isOpen()) {
        const ConnectionCache& cache = caches()[m_name];
        if (const auto it = cache.columns.constFind(upper); it != cache.columns.constEnd()) {
            if (auto found = find(*it)) {
                m_error = {};
                return found;
            }
        }
    }
    // Not known here: the catalogue itself answers, since another connection may have added it.
    const QList<ColumnInfo> fresh = readColumns(table);
    if (!fresh.isEmpty() && !m_error.isError())
        caches()[m_name].columns.insert(upper, fresh);
    else
        caches()[m_name].columns.remove(upper);
    return find(fresh);
}

bool Db::isSoleKey(const QString& table, const QString& column) const
{
    const QString key = bareName(table) + QLatin1Char('\n') + column.trimmed().toUpper();
    if (isOpen()) {
        const auto known = caches()[m_name].soleKeys.constFind(key);
        if (known != caches()[m_name].soleKeys.cend()) {
            m_error = {};
            return *known;
        }
    }
    // A unique index (the primary key's included) on the column alone, whole and as it stands.
    const QString sql =
        m_kind == DbKind::Sqlite
            ? QStringLiteral("SELECT 1 FROM pragma_index_list(?) l WHERE l.\"unique\" AND NOT l.partial "
                             "AND (SELECT COUNT(*) FROM pragma_index_info(l.name)) = 1 "
                             "AND (SELECT UPPER(i.name) FROM pragma_index_info(l.name) i) = UPPER(?)")
            : QStringLiteral("SELECT 1 FROM pg_index x JOIN pg_class c ON c.oid = x.indrelid "
                             "JOIN pg_namespace n ON n.oid = c.relnamespace "
                             "JOIN pg_attribute a ON a.attrelid = c.oid AND a.attnum = x.indkey[0] "
                             "WHERE x.indisunique AND x.indnatts = 1 AND x.indexprs IS NULL AND x.indpred IS NULL "
                             "AND n.nspname = current_schema() AND c.relname = ? AND UPPER(a.attname) = UPPER(?)");
    Query q(*this);
    if (!q.exec(sql, {bareName(table), column.trimmed()})) {
        m_error = q.error();
        return false;
    }
    m_error = {};
    // A "no" is remembered too: the answer only steers which of two correct statements writes the
    // row, and a key added through this seam clears it with the rest of the catalogue.
    const bool sole = q.next();
    caches()[m_name].soleKeys.insert(key, sole);
    return sole;
}

QString Db::insertOrUpdateSql(const QString& table, const QString& keyColumn, const QStringList& columns) const
{
    // The same form on both: SQLite took PostgreSQL's ON CONFLICT, "excluded" included.
    QStringList names{quoteName(keyColumn)};
    QStringList sets;
    for (const QString& column : columns) {
        names << quoteName(column);
        sets << quoteName(column) + QStringLiteral(" = excluded.") + quoteName(column);
    }
    const QString onConflict = sets.isEmpty() ? QStringLiteral("DO NOTHING")
                                              : QStringLiteral("DO UPDATE SET ") + sets.join(QStringLiteral(", "));
    return QStringLiteral("INSERT INTO %1 (%2) VALUES (%3) ON CONFLICT (%4) %5")
        .arg(quoteName(table), names.join(QStringLiteral(", ")),
             QStringList(names.size(), QStringLiteral("?")).join(QStringLiteral(", ")), quoteName(keyColumn), onConflict);
}

// --- schema changes --------------------------------------------------------------------------

bool Db::createTable(const TableDef& table)
{
    if (tableExists(table.name))
        return true;
    QStringList parts;
    QStringList keys;
    for (const ColumnDef& c : table.columns) {
        if (c.primaryKey)
            keys << quoteName(c.name);
    }
    const bool inlineKey = keys.size() == 1;
    for (const ColumnDef& c : table.columns) {
        QString def = quoteName(c.name) + QLatin1Char(' ') + columnTypeSql(c);
        if (c.primaryKey && inlineKey) {
            def += QStringLiteral(" PRIMARY KEY");
            if (c.type == ColumnType::Counter && m_kind == DbKind::Sqlite)
                def += QStringLiteral(" AUTOINCREMENT");
        }
        parts << def;
    }
    if (keys.size() > 1)
        parts << QStringLiteral("PRIMARY KEY (%1)").arg(keys.join(QStringLiteral(", ")));
    return exec(QStringLiteral("CREATE TABLE %1 (%2)").arg(quoteName(table.name), parts.join(QStringLiteral(", "))));
}

bool Db::addColumn(const QString& table, const ColumnDef& column)
{
    ColumnDef c = column;
    c.primaryKey = false;
    if (c.type == ColumnType::Counter && m_kind == DbKind::Sqlite)
        c.type = ColumnType::Long;  // SQLite adds no generated keys to existing tables
    QString sql =
        QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3").arg(quoteName(table), quoteName(c.name), columnTypeSql(c));
    return exec(sql);
}

bool Db::renameColumn(const QString& table, const QString& from, const QString& to)
{
    return exec(
        QStringLiteral("ALTER TABLE %1 RENAME COLUMN %2 TO %3").arg(quoteName(table), quoteName(from), quoteName(to)));
}

bool Db::ensureKeyIndex(const QString& table, const QStringList& columns)
{
    if (columns.isEmpty())
        return false;
    QStringList parts;
    QStringList nameParts{bareName(table)};
    for (const QString& column : columns) {
        if (!this->column(table, column))
            return false;  // an older table without it: nothing to serve
        nameParts << bareName(column);
        parts << (m_kind == DbKind::Sqlite ? QStringLiteral("%1 COLLATE TAVROKEY").arg(quoteName(column))
                                           : QStringLiteral("UPPER(RTRIM(%1))").arg(quoteName(column)));
    }
    // PostgreSQL keeps names up to 63 bytes; the columns' names tell the indexes of a table apart.
    const QString name = (nameParts.join(QLatin1Char('_')) + QStringLiteral("_KEY")).right(60);
    // Made by an earlier start: found in the catalogue, nothing is run. A CREATE … IF NOT EXISTS
    // would still lock the table against writers and make every connection read its catalogue
    // again, at every start of every run.
    const auto inCatalogue = [&] {
        Query q(*this);
        const bool probed =
            m_kind == DbKind::Sqlite
                ? q.exec(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'index' AND UPPER(name) = ? "
                                        "AND UPPER(tbl_name) = ?"),
                         {bareName(name), bareName(table)})
                : q.exec(QStringLiteral("SELECT 1 FROM pg_catalog.pg_index i JOIN pg_catalog.pg_class c "
                                        "ON c.oid = i.indexrelid WHERE i.indrelid = to_regclass(?) AND c.relname = ?"),
                         {quoteName(table), bareName(name)});
        return probed && q.next();
    };
    if (inCatalogue()) {
        m_error = {};
        return true;
    }
    if (exec(QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2 (%3)")
                 .arg(quoteName(name), quoteName(table), parts.join(QStringLiteral(", ")))))
        return true;
    // Two programs starting at once both found it missing; PostgreSQL's IF NOT EXISTS does not
    // cover the one that loses the race. The index the other made serves as well.
    const DbError failed = m_error;
    if (inCatalogue()) {
        m_error = {};
        return true;
    }
    m_error = failed;
    return false;
}

bool Db::dropColumn(const QString& table, const QString& column)
{
    if (m_kind == DbKind::Sqlite) {
        // SQLite refuses to drop an indexed column; its key indexes go with it (the upkeep at
        // the next start makes them again for the column that took its place).
        QStringList indexes;
        Query q(*this);
        if (q.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL "
                                  "AND UPPER(tbl_name) = ?"),
                   {bareName(table)})) {
            while (q.next()) {
                const QString index = q.value(0).toString();
                Query info(*this);
                if (!info.exec(QStringLiteral("PRAGMA index_info(%1)").arg(quoteName(index))))
                    continue;
                while (info.next()) {
                    if (info.value(2).toString().compare(column.trimmed(), Qt::CaseInsensitive) == 0)
                        indexes << index;
                }
            }
        }
        for (const QString& index : indexes) {
            if (!exec(QStringLiteral("DROP INDEX IF EXISTS %1").arg(quoteName(index))))
                return false;
        }
    }
    return exec(QStringLiteral("ALTER TABLE %1 DROP COLUMN %2").arg(quoteName(table), quoteName(column)));
}

bool Db::dropTable(const QString& table)
{
    return exec(QStringLiteral("DROP TABLE IF EXISTS %1").arg(quoteName(table)));
}

bool Db::setColumnNullable(const QString& table, const QString& column)
{
    if (m_kind == DbKind::Sqlite)
        return true;
    // Already nullable (made so by an earlier start): an ALTER TABLE would take the table's
    // exclusive lock and make every connection read its catalogue again.
    {
        Query q(*this);
        if (q.exec(QStringLiteral("SELECT a.attnotnull FROM pg_catalog.pg_attribute a WHERE a.attrelid = to_regclass(?) "
                                  "AND a.attname = ? AND a.attnum > 0 AND NOT a.attisdropped"),
                   {quoteName(table), bareName(column)})
            && q.next() && !q.value(0).toBool()) {
            m_error = {};
            return true;
        }
    }
    return exec(
        QStringLiteral("ALTER TABLE %1 ALTER COLUMN %2 DROP NOT NULL").arg(quoteName(table), quoteName(column)));
}

// --- Query -----------------------------------------------------------------------------------

Query::Query(const Db& db) : m_db(db), m_kind(db.kind()), m_query(db.handle()) {}

Query::~Query() { handBack(); }

Query::Query(Query&& other) noexcept
    : m_db(other.m_db), m_kind(other.m_kind), m_query(std::move(other.m_query)), m_error(other.m_error),
      m_checkedOut(std::exchange(other.m_checkedOut, false)), m_sql(std::move(other.m_sql)),
      m_generation(other.m_generation)
{
}

Query& Query::operator=(Query&& other) noexcept
{
    if (this == &other)
        return *this;
    handBack();
    m_db = other.m_db;
    m_kind = other.m_kind;
    m_query = std::move(other.m_query);
    m_error = other.m_error;
    m_checkedOut = std::exchange(other.m_checkedOut, false);
    m_sql = std::move(other.m_sql);
    m_generation = other.m_generation;
    return *this;
}

void Query::handBack()
{
    if (!m_checkedOut)
        return;
    m_checkedOut = false;
    m_query.finish();
    const auto it = caches().find(m_db.connectionName());
    if (it != caches().end() && it->generation == m_generation) {
        QList<QSqlQuery>& idle = it->idle[m_sql];
        if (idle.size() < kIdleStatementsPerText)
            idle.append(m_query);
    }
    m_query = QSqlQuery(m_db.handle());
}

bool Query::prepared(const QString& sql)
{
    ConnectionCache& cache = caches()[m_db.connectionName()];
    m_generation = cache.generation;
    if (auto it = cache.idle.find(sql); keepsItsColumns(sql) && it != cache.idle.end() && !it->isEmpty()) {
        m_query = it->takeLast();
        return true;
    }
    m_query = QSqlQuery(m_db.handle());
    if (m_query.prepare(sql))
        return true;
    m_error = classifyError(m_kind, m_query.lastError());
    if (!m_error.isError())
        m_error = DbError{DbErrorKind::Other, {}, QStringLiteral("statement could not be prepared")};
    return false;
}

bool Query::run(const QString& sql, const QVariantList& values, bool& reachedServer)
{
    faultPoint(FaultKind::DbStatement);
    ++counts().statements;
    m_error = {};
    reachedServer = false;
    handBack();
    if (!onlyReads(sql) && !m_db.inTransaction()) {
        // A unit of work begins its transaction at its first write.
        if (m_db.inWork()) {
            Db db = m_db;
            if (!db.transaction()) {
                m_error = db.lastError();
                return false;
            }
        } else {
            ++counts().commits;
        }
    }
    if (changesSchema(sql))
        forgetCatalogue(m_db.connectionName());
    // PostgreSQL prepares only queries and data changes; statements without values (schema
    // changes among them) run directly.
    if (values.isEmpty()) {
        reachedServer = true;
        if (m_query.exec(sql))
            return true;
        m_error = classifyError(m_kind, m_query.lastError());
        if (!m_error.isError())
            m_error = DbError{DbErrorKind::Other, {}, QStringLiteral("statement failed")};
        return false;
    }
    // A statement prepared before another program changed the table may still be refused by
    // PostgreSQL ("cached plan must not change result type"); it is prepared afresh once.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!prepared(sql))
            return false;
        for (int i = 0; i < values.size(); ++i)
            m_query.bindValue(i, values.at(i));
        reachedServer = true;
        if (m_query.exec()) {
            m_checkedOut = keepsItsColumns(sql);
            m_sql = sql;
            return true;
        }
        m_error = classifyError(m_kind, m_query.lastError());
        if (!m_error.isError())
            m_error = DbError{DbErrorKind::Other, {}, QStringLiteral("statement failed")};
        m_query = QSqlQuery(m_db.handle());
        if (m_kind != DbKind::Postgres || m_error.nativeCode != QLatin1String("0A000") || m_db.inTransaction())
            return false;
        forgetCatalogue(m_db.connectionName());
    }
    return false;
}

bool Query::reopen()
{
    QSqlDatabase handle = m_db.handle();
    m_query = QSqlQuery();
    m_checkedOut = false;
    forgetConnection(m_db.connectionName());
    handle.close();
    // What the unit of work wrote went with the connection: it can't be committed any more.
    if (const auto work = works().find(m_db.connectionName()); work != works().end() && m_db.inTransaction())
        work->spoilt = true;
    transactions().remove(m_db.connectionName());
    if (!m_db.open()) {
        logLine(QStringLiteral("Db: the connection %1 was lost and could not be opened again: %2")
                    .arg(m_db.connectionName(), m_db.lastError().text),
                true);
        return false;
    }
    m_query = QSqlQuery(m_db.handle());
    return true;
}

bool Query::exec(const QString& sql, const QVariantList& values)
{
    bool reachedServer = false;
    if (run(sql, values, reachedServer))
        return true;
    const bool inTransaction = m_db.inTransaction();
    // PostgreSQL refuses every further statement of the transaction; only a savepoint of the
    // caller's mends it.
    if (m_kind == DbKind::Postgres && inTransaction)
        if (const auto work = works().find(m_db.connectionName()); work != works().end())
            work->spoilt = true;
    if (m_error.kind == DbErrorKind::TimedOut) {
        logLine(QStringLiteral("Db: a statement on %1 was cancelled at its time limit: %2")
                    .arg(m_db.connectionName(), m_error.text),
                true);
        return false;
    }
    if (m_kind != DbKind::Postgres || m_error.kind != DbErrorKind::ConnectionFailed || !m_db.isValid())
        return false;
    const DbError lost = m_error;
    logLine(QStringLiteral("Db: the connection %1 was lost: %2").arg(m_db.connectionName(), lost.text), true);
    if (!reopen()) {
        m_error = lost;
        return false;
    }
    // A statement that may have done its work before the connection went is not repeated.
    if (inTransaction || (reachedServer && !onlyReads(sql))) {
        m_error = lost;
        return false;
    }
    return run(sql, values, reachedServer);
}

QVariant Query::value(const QString& column) const
{
    const int index = m_query.record().indexOf(column);
    return index < 0 ? QVariant() : m_query.value(index);
}

// The advisory lock of the server kind: the one piece of dialect this layer keeps for locks.
std::optional<bool> Db::tryAdvisoryLock(qint64 key)
{
    if (m_kind != DbKind::Postgres)
        return true;
    QSqlQuery query(handle());
    query.prepare(QStringLiteral("SELECT pg_try_advisory_lock(?)"));
    query.addBindValue(key);
    if (!query.exec() || !query.next()) {
        setError(query.lastError());
        return std::nullopt;
    }
    return query.value(0).toBool();
}

void Db::unlockAdvisory(qint64 key)
{
    if (m_kind != DbKind::Postgres)
        return;
    QSqlQuery query(handle());
    query.prepare(QStringLiteral("SELECT pg_advisory_unlock(?)"));
    query.addBindValue(key);
    query.exec();
}

}  // namespace tavro::platform
