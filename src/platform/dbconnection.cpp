// Connections: the connection text taken apart and put together (parseConnectionText,
// PgParams), and a DbConnection's making, opening, closing and removing.

#include "platform/db.h"
#include "platform/dbdialect.h"
#include "platform/dbstate.h"
#include "platform/settingsfile.h"

#include <QSqlError>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>

namespace tavro::platform {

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
    // Query items come last, so one that repeats a part, such as ?user=bob, replaces it in
    // fromConnectionText, where the later word wins.
    for (const auto& [key, value] : QUrlQuery(url).queryItems(QUrl::FullyDecoded))
        words.append({key, value});
    return words;
}

[[nodiscard]] bool needsQuotes(const QString& value)
{
    // Without quotes an empty value would swallow the next word: in "user= port=5432" the parser
    // skips the blank after '=' and reads port=5432 as the user.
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

// One pass over the text: "host = 'a b';port=5432" gives host with the value "a b" and port with
// 5432. Keys keep their case and duplicates stay in order; the caller decides what they mean.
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
        // A second index looks past blanks for '=', so that i stays at the word's end when there
        // is none. In "a b = 1" the word a is dropped and b gets 1.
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
            // Without a closing quote the value runs to the end of the text and i becomes n + 1,
            // which the later bounds tests allow for.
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

// Matches on part of the name, whatever its case: SSLPassword counts, while pwd must be the whole
// key and passfile does not match.
[[nodiscard]] bool isPasswordKey(const QString& key)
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
        // Backslashes are doubled first; in the other order the backslash put before a quote would
        // be doubled too, and the quote would end the value. The value it's is written as 'it\'s'.
        quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('\''), QStringLiteral("\\'"));
        parts << key + QStringLiteral("='") + quoted + QLatin1Char('\'');
    }
    return parts.join(separator);
}

// The first bad word refuses the whole text, so no half-filled PgParams comes back. A repeated
// field keeps its last value, while repeated options are all kept in order.
Outcome<PgParams> PgParams::fromConnectionText(const QString& text)
{
    const auto refuse = [](const QString& why) { return Failure::of(Fault::Refused, why); };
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
            // toInt clears ok for text that is no whole number, so "54x2" fails there and "0"
            // fails the test for a positive port.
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

// The password is left out, so fromConnectionText reads back the other fields without it. Options
// follow in the order they were given.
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

DbConnection DbConnection::sqlite(const QString& connectionName, const QString& filePath, bool mayCreate)
{
    // A connection made again under the same name starts afresh: its dbstate entry and its old Qt
    // registration go before addDatabase takes the name.
    dbstate::forgetConnection(connectionName);
    if (QSqlDatabase::contains(connectionName))
        QSqlDatabase::removeDatabase(connectionName);
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
    db.setDatabaseName(filePath);
    // A lock held by another program is waited for up to the lock limit, then the statement fails.
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1")
                             .arg(SettingsFile::limitSeconds(QLatin1String(kDbLockLimit), 30) * 1000));
    DbConnection result(DbKind::Sqlite, connectionName);
    result.m_mayCreate = mayCreate;
    return result;
}

DbConnection DbConnection::postgres(const QString& connectionName, const PgParams& params)
{
    dbstate::forgetConnection(connectionName);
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
    // A connect_timeout given in the options wins over the program's own limit, which is added
    // when none is there.
    const auto has = [&](const char* key) {
        return std::any_of(options.begin(), options.end(), [key](const auto& w) {
            return w.first.compare(QLatin1String(key), Qt::CaseInsensitive) == 0;
        });
    };
    if (!has("connect_timeout")) {
        options.append({QStringLiteral("connect_timeout"),
                        QString::number(SettingsFile::limitSeconds(QLatin1String(kDbConnectLimit), 15))});
    }
    // libpq's options keyword sets the search path as the session starts. For the schema sales the
    // word becomes options='-csearch_path=sales', quoted because the value holds '='.
    if (!params.schema.isEmpty())
        options.append({QStringLiteral("options"), QStringLiteral("-csearch_path=") + params.schema});
    QStringList parts;
    for (const auto& word : options)
        parts << joinConnectionWords({word});
    db.setConnectOptions(parts.join(QLatin1Char(';')));
    DbConnection result(DbKind::Postgres, connectionName);
    result.m_pg = params;
    // The driver's connection already has the password; the copy kept for location() holds none.
    result.m_pg.password.clear();
    return result;
}

// The false keeps Qt from opening the connection as a side effect, which would bypass the checks
// and set-up in open().
QSqlDatabase DbConnection::handle() const { return QSqlDatabase::database(m_name, false); }

const DbDialect& DbConnection::dialect() const { return DbDialect::of(m_kind); }

QString DbConnection::location() const { return dialect().location(handle(), m_pg); }

bool DbConnection::isFile() const { return dialect().keepsOneFile(); }

Outcome<void> DbConnection::open()
{
    if (!isValid()) {
        m_error = DbError{DbErrorKind::ConnectionFailed, {}, QStringLiteral("connection not prepared")};
        return dbstate::failureOf(m_error);
    }
    QSqlDatabase db = handle();
    if (db.isOpen())
        return {};
    // Asked before the driver opens anything, because SQLite by default makes a missing file on
    // opening.
    if (const std::optional<DbError> refused = dialect().refuseOpen(db, m_mayCreate)) {
        m_error = *refused;
        return dbstate::failureOf(m_error);
    }
    dbstate::forgetConnection(m_name);
    if (!db.open()) {
        m_error = dialect().classifyError(db.lastError());
        m_error.kind = DbErrorKind::ConnectionFailed;
        return dbstate::failureOf(m_error);
    }
    dialect().afterOpen(db, m_name);
    // A new session has no open transaction, so an entry left under this name must go.
    dbstate::transactions().remove(m_name);
    m_error = {};
    return {};
}

void DbConnection::close()
{
    if (!isValid())
        return;
    // Asked before the transaction entry is removed below, so that a unit of work under this name
    // learns its changes are lost.
    if (const auto work = dbstate::works().find(m_name); work != dbstate::works().end() && inTransaction())
        work->spoilt = true;  // closing rolls the unit's transaction back
    dbstate::transactions().remove(m_name);
    dbstate::forgetConnection(m_name);
    handle().close();
}

bool DbConnection::isOpen() const { return isValid() && handle().isOpen(); }

void DbConnection::remove()
{
    if (!isValid())
        return;
    close();
    // Qt wants no handle in use when a connection is removed; the temporary one in close() is gone
    // by now. The name is cleared last because removeDatabase needs it.
    QSqlDatabase::removeDatabase(m_name);
    m_name.clear();
}

// A call can fail without the driver reporting an error; that case becomes Other with its own
// text, so the caller still gets a described failure.
Failure DbConnection::setError(const QSqlError& error)
{
    m_error = dialect().classifyError(error);
    if (!m_error.isError())
        m_error = DbError{DbErrorKind::Other, {}, QStringLiteral("unknown database failure")};
    return dbstate::failureOf(m_error);
}

}  // namespace tavro::platform
