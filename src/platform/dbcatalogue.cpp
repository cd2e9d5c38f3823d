// Names, text comparison and column types as the connection's dialect writes them; the
// catalogue (tables, columns and sole keys, remembered per connection) and the schema changes
// (CREATE, ALTER and DROP of tables, columns and key indexes).

#include "platform/db.h"
#include "platform/dbdialect.h"
#include "platform/dbstate.h"

namespace tavro::platform {

QString DbConnection::quoteName(const QString& name) const
{
    QString n = name.trimmed();
    // Names written for the old databases may carry brackets.
    if (n.startsWith(QLatin1Char('[')) && n.endsWith(QLatin1Char(']')))
        n = n.mid(1, n.size() - 2);
    return dialect().quoteBare(n.toUpper());
}

QString DbConnection::textEquals(const QString& column) const
{
    // What a key index of the column holds (ensureKeyIndex).
    return dialect().textEquals(quoteName(column));
}

QString DbConnection::rowLocator() const { return dialect().rowLocator(); }

QString DbConnection::rowLocatorEquals() const { return dialect().rowLocatorEquals(); }

QString DbConnection::textLike(const QString& column) const
{
    return QStringLiteral("UPPER(%1) LIKE UPPER(?) ESCAPE '\\'").arg(quoteName(column));
}

QString DbConnection::escapeLike(const QString& literal)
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

bool DbConnection::fromDbBool(const QVariant& value)
{
    if (value.isNull())
        return false;
    if (value.typeId() == QMetaType::QString) {
        const QString s = value.toString().trimmed().toUpper();
        return s == QLatin1String("TRUE") || s == QLatin1String("YES") || (s.toInt() != 0);
    }
    return value.toInt() != 0;
}

QString DbConnection::columnTypeSql(const ColumnDef& column) const
{
    QString sql = dialect().baseTypeSql(column);
    if (column.type == ColumnType::Text)
        sql += dialect().sizeCheck(quoteName(column.name), column.size > 0 ? column.size : dbstate::kDefaultTextSize);
    if (column.required)
        sql += QStringLiteral(" NOT NULL");
    return sql;
}

// --- catalogue -------------------------------------------------------------------------------

bool DbConnection::tableExists(const QString& table) const
{
    const QString upper = dbstate::bareName(table);
    if (isOpen() && dbstate::caches()[m_name].tables.contains(upper)) {
        m_error = {};
        return true;
    }
    Query q(*this);
    const DialectQuery probe = dialect().tableExistsQuery(dbstate::unbracketed(table));
    if (!q.exec(probe.sql, probe.values)) {
        m_error = q.error();
        return false;
    }
    m_error = {};
    if (!q.next())
        return false;
    dbstate::caches()[m_name].tables.insert(upper);
    return true;
}

QStringList DbConnection::tables() const
{
    Query q(*this);
    QStringList names;
    if (!q.exec(dialect().tablesSql())) {
        m_error = q.error();
        return names;
    }
    while (q.next())
        names << q.value(0).toString();
    return names;
}

Outcome<std::optional<QString>> DbConnection::serverIdentity() const
{
    const QString sql = dialect().serverIdentitySql();
    if (sql.isEmpty())
        return std::optional<QString>();
    Query q(*this);
    if (!q.exec(sql)) {
        m_error = q.error();
        return Failure::of(Fault::Database, QStringLiteral("The server can't say which it is: ") + m_error.text);
    }
    m_error = {};
    if (!q.next() || q.value(1).isNull() || q.value(2).isNull())
        return Failure::of(Fault::Database, QStringLiteral("The server can't say which it is: no database or schema "
                                                           "(the search path names no schema that exists)"));
    return std::optional<QString>(QStringLiteral("PostgreSQL server %1, database \"%2\", schema \"%3\"")
                                      .arg(q.value(0).toString(), q.value(1).toString(), q.value(2).toString()));
}

QList<ColumnInfo> DbConnection::columns(const QString& table) const
{
    if (isOpen()) {
        const dbstate::ConnectionCache& cache = dbstate::caches()[m_name];
        if (const auto it = cache.columns.constFind(dbstate::bareName(table)); it != cache.columns.constEnd()) {
            m_error = {};
            return *it;
        }
    }
    QList<ColumnInfo> result = readColumns(table);
    if (!result.isEmpty() && !m_error.isError())
        dbstate::caches()[m_name].columns.insert(dbstate::bareName(table), result);
    return result;
}

QList<ColumnInfo> DbConnection::readColumns(const QString& table) const
{
    return dialect().readColumns(*this, table, m_error);
}

std::optional<ColumnInfo> DbConnection::column(const QString& table, const QString& column) const
{
    const auto find = [&](const QList<ColumnInfo>& list) -> std::optional<ColumnInfo> {
        for (const ColumnInfo& info : list) {
            if (info.name.compare(column.trimmed(), Qt::CaseInsensitive) == 0)
                return info;
        }
        return std::nullopt;
    };
    const QString upper = dbstate::bareName(table);
    if (isOpen()) {
        const dbstate::ConnectionCache& cache = dbstate::caches()[m_name];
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
        dbstate::caches()[m_name].columns.insert(upper, fresh);
    else
        dbstate::caches()[m_name].columns.remove(upper);
    return find(fresh);
}

bool DbConnection::isSoleKey(const QString& table, const QString& column) const
{
    const QString key = dbstate::bareName(table) + QLatin1Char('\n') + column.trimmed().toUpper();
    if (isOpen()) {
        const auto known = dbstate::caches()[m_name].soleKeys.constFind(key);
        if (known != dbstate::caches()[m_name].soleKeys.cend()) {
            m_error = {};
            return *known;
        }
    }
    // A unique index (the primary key's included) on the column alone, whole and as it stands.
    Query q(*this);
    if (!q.exec(dialect().soleKeySql(), {dbstate::bareName(table), column.trimmed()})) {
        m_error = q.error();
        return false;
    }
    m_error = {};
    // A "no" is remembered too: the answer only steers which of two correct statements writes the
    // row, and a key added through this seam clears it with the rest of the catalogue.
    const bool sole = q.next();
    dbstate::caches()[m_name].soleKeys.insert(key, sole);
    return sole;
}

QString DbConnection::insertOrUpdateSql(const QString& table, const QString& keyColumn,
                                        const QStringList& columns) const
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
             QStringList(names.size(), QStringLiteral("?")).join(QStringLiteral(", ")), quoteName(keyColumn),
             onConflict);
}

Outcome<void> DbConnection::updateOrInsert(const QString& table, const QString& where, const QVariantList& whereValues,
                                           const QStringList& columns, const QVariantList& values,
                                           const QStringList& keyColumns, const QVariantList& keyValues) const
{
    QStringList names;
    if (!columns.isEmpty()) {
        QStringList sets;
        for (const QString& column : columns)
            sets << quoteName(column) + QStringLiteral(" = ?");
        Query update(*this);
        if (auto updated = update.exec(QStringLiteral("UPDATE %1 SET %2 WHERE %3")
                                           .arg(quoteName(table), sets.join(QStringLiteral(", ")), where),
                                       values + whereValues);
            !updated) {
            m_error = update.error();
            return updated;
        }
        if (update.numRowsAffected() > 0) {
            m_error = {};
            return {};
        }
    }
    for (const QString& column : keyColumns + columns)
        names << quoteName(column);
    Query insert(*this);
    Outcome<void> inserted =
        insert.exec(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                        .arg(quoteName(table), names.join(QStringLiteral(", ")),
                             QStringList(names.size(), QStringLiteral("?")).join(QStringLiteral(", "))),
                    keyValues + values);
    m_error = inserted ? DbError{} : insert.error();
    return inserted;
}

// --- schema changes --------------------------------------------------------------------------

Outcome<void> DbConnection::createTable(const TableDef& table)
{
    if (tableExists(table.name))
        return {};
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
            if (c.type == ColumnType::Counter)
                def += dialect().counterKeySuffix();
        }
        parts << def;
    }
    if (keys.size() > 1)
        parts << QStringLiteral("PRIMARY KEY (%1)").arg(keys.join(QStringLiteral(", ")));
    return exec(QStringLiteral("CREATE TABLE %1 (%2)").arg(quoteName(table.name), parts.join(QStringLiteral(", "))));
}

Outcome<void> DbConnection::addColumn(const QString& table, const ColumnDef& column)
{
    ColumnDef c = dialect().addable(column);
    c.primaryKey = false;
    QString sql =
        QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3").arg(quoteName(table), quoteName(c.name), columnTypeSql(c));
    return exec(sql);
}

Outcome<void> DbConnection::renameColumn(const QString& table, const QString& from, const QString& to)
{
    return exec(
        QStringLiteral("ALTER TABLE %1 RENAME COLUMN %2 TO %3").arg(quoteName(table), quoteName(from), quoteName(to)));
}

Outcome<void> DbConnection::ensureKeyIndex(const QString& table, const QStringList& columns)
{
    if (columns.isEmpty())
        return Failure::of(Fault::Refused, QStringLiteral("a key index of %1 needs a column").arg(table));
    QStringList parts;
    QStringList nameParts{dbstate::bareName(table)};
    for (const QString& column : columns) {
        if (!this->column(table, column))  // an older table without it: nothing to serve
            return Failure::of(Fault::NotFound, QStringLiteral("%1 has no column %2").arg(table, column));
        nameParts << dbstate::bareName(column);
        parts << dialect().keyIndexPart(quoteName(column));
    }
    // PostgreSQL keeps names up to 63 bytes; the columns' names tell the indexes of a table apart.
    const QString name = (nameParts.join(QLatin1Char('_')) + QStringLiteral("_KEY")).right(60);
    // Made by an earlier start: found in the catalogue, nothing is run. A CREATE … IF NOT EXISTS
    // would still lock the table against writers and make every connection read its catalogue
    // again, at every start of every run.
    const auto inCatalogue = [&] {
        Query q(*this);
        const DialectQuery probe = dialect().keyIndexQuery(*this, table, dbstate::bareName(name));
        return q.exec(probe.sql, probe.values) && q.next();
    };
    if (inCatalogue()) {
        m_error = {};
        return {};
    }
    if (Outcome<void> cleared = dialect().beforeKeyIndex(*this, table); !cleared)
        return cleared;
    Outcome<void> made = exec(QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2 (%3)")
                                  .arg(quoteName(name), quoteName(table), parts.join(QStringLiteral(", "))));
    if (made)
        return made;
    // Two programs starting at once both found it missing; PostgreSQL's IF NOT EXISTS does not
    // cover the one that loses the race. The index the other made serves as well.
    const DbError failed = m_error;
    if (inCatalogue()) {
        m_error = {};
        return {};
    }
    m_error = failed;
    return made;
}

Outcome<void> DbConnection::dropColumn(const QString& table, const QString& column)
{
    if (Outcome<void> cleared = dialect().beforeDropColumn(*this, table, column); !cleared)
        return cleared;
    return exec(QStringLiteral("ALTER TABLE %1 DROP COLUMN %2").arg(quoteName(table), quoteName(column)));
}

Outcome<void> DbConnection::dropTable(const QString& table)
{
    return exec(QStringLiteral("DROP TABLE IF EXISTS %1").arg(quoteName(table)));
}

Outcome<void> DbConnection::setColumnNullable(const QString& table, const QString& column)
{
    Outcome<void> done = dialect().setColumnNullable(*this, table, column);
    if (done)
        m_error = {};
    return done;
}

}  // namespace tavro::platform
