// The data-access files' shared state: per-connection catalogue and prepared-statement caches,
// transactions and units of work by connection, statement counts, and the reading of a
// statement's text (see dbstate.h).

#include "platform/dbstate.h"

namespace tavro::platform::dbstate {

QSet<QString>& transactions()
{
    static QSet<QString> names;
    return names;
}

QHash<QString, Work>& works()
{
    static QHash<QString, Work> byName;
    return byName;
}

[[nodiscard]] bool changesSchema(const QString& sql)
{
    const QString t = sql.trimmed();
    return t.startsWith(QLatin1String("ALTER"), Qt::CaseInsensitive)
           || t.startsWith(QLatin1String("CREATE"), Qt::CaseInsensitive)
           || t.startsWith(QLatin1String("DROP"), Qt::CaseInsensitive);
}

qint64 newGeneration()
{
    static qint64 last = 0;
    return ++last;
}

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
[[nodiscard]] bool keepsItsColumns(const QString& sql)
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

QString unbracketed(const QString& table)
{
    QString name = table.trimmed();
    if (name.startsWith(QLatin1Char('[')) && name.endsWith(QLatin1Char(']')))
        name = name.mid(1, name.size() - 2);
    return name;
}

QString bareName(const QString& table) { return unbracketed(table).toUpper(); }

DbCountTotals& counts()
{
    static DbCountTotals c;
    return c;
}

Failure failureOf(const DbError& error)
{
    return Failure::of(error.kind == DbErrorKind::TimedOut ? Fault::TimedOut : Fault::Database, error.text);
}

}  // namespace tavro::platform::dbstate

namespace tavro::platform {

DbCountTotals dbCounts() { return dbstate::counts(); }
void resetDbCounts() { dbstate::counts() = {}; }

}  // namespace tavro::platform
