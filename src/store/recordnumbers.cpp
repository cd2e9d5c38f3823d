#include "store/recordnumbers.h"

#include "datalayer/connections.h"
#include "datalayer/texthelpers.h"
#include "store/statuslog.h"

#include <QList>
#include <QPair>

#include <limits>
#include <optional>

namespace tavro {

using platform::Db;
using platform::Query;

namespace {

const QString kTable = QStringLiteral("COUNTERS");
const QString kLogical = QStringLiteral("TAVRODB");

using Kind = CounterKind;

std::optional<Kind> matchKind(const QString& kind)
{
    for (const Kind& k : kCounterKinds) {
        if (kind.compare(QLatin1String(k.name), Qt::CaseInsensitive) == 0)
            return k;
    }
    return std::nullopt;
}

void logError(const char* routine, const QString& description)
{
    subLogStatus(QString::fromLatin1(routine) + QLatin1Char(':') + description, StatusWindow::None, true);
}

const QString kNotOpened = QStringLiteral("The server database could not be opened");

}  // namespace

RecIdResult fnNextRecID(const Db& connection, const QString& table, const QString& kind)
{
    RecIdsResult many = fnNextRecIDs(connection, table, kind, 1);
    return RecIdResult{many.ids.isEmpty() ? QString() : many.ids.first(), many.failure};
}

RecIdsResult fnNextRecIDs(const Db& connection, const QString& table, const QString& kind, int count)
{
    RecIdsResult result;
    if (count < 1)
        return result;
    const std::optional<Kind> k = matchKind(kind);
    if (!k)
        return result;
    const QString counter = connection.quoteName(QString::fromLatin1(k->counter));
    const QString prefix = k->prefix ? connection.quoteName(QString::fromLatin1(k->prefix)) : QString();
    const QString quotedTable = connection.quoteName(table);

    // One statement raises the counter and hands back the new value: no other caller can read
    // the old value in between. A counter without a value is left alone and reported, and a
    // table with more than its one row is not touched at all.
    QString sql = QStringLiteral("UPDATE %1 SET %2 = %2 + %3 WHERE %2 IS NOT NULL AND (SELECT COUNT(*) FROM %1) = 1 "
                                 "RETURNING %2")
                      .arg(quotedTable, counter, QString::number(count));
    if (!prefix.isEmpty())
        sql += QStringLiteral(", ") + prefix;

    QList<QPair<QVariant, QVariant>> rows;
    {
        Query q(connection);
        if (!q.exec(sql)) {
            result.failure = q.error().text;
            return result;
        }
        while (q.next())
            rows.append({q.value(0), prefix.isEmpty() ? QVariant(QString()) : q.value(1)});
        // SQLite keeps the write lock until the statement is done with.
        q.raw().finish();
    }

    if (rows.size() != 1) {
        Query count(connection);
        if (!count.exec(QStringLiteral("SELECT COUNT(*) FROM %1").arg(quotedTable)) || !count.next()) {
            result.failure = count.error().text;
            return result;
        }
        const qint64 stored = count.value(0).toLongLong();
        if (stored > 1) {
            result.failure = QStringLiteral("%1 holds %2 rows instead of one; no number was issued")
                                 .arg(table, QString::number(stored));
        } else if (stored == 1) {
            result.failure = QStringLiteral("The counter %1 of %2 holds no value; no number was issued")
                                 .arg(QString::fromLatin1(k->counter), table);
        }
        return result;
    }

    bool ok = false;
    const qint64 number = rows.first().first.toLongLong(&ok);
    if (!ok) {
        result.failure =
            QStringLiteral("The counter %1 of %2 holds no number").arg(QString::fromLatin1(k->counter), table);
        return result;
    }
    const QVariant& storedPrefix = rows.first().second;
    QString usedPrefix;
    if (storedPrefix.isNull()) {
        result.failure =
            QStringLiteral("The prefix %1 of %2 holds no value").arg(QString::fromLatin1(k->prefix), table);
    } else {
        usedPrefix = fnTrimNoNull(storedPrefix);
    }
    // The last number of the raise comes back; the ones before it are this caller's too.
    for (qint64 n = number - count + 1; n <= number; ++n)
        result.ids << usedPrefix + QString::number(n);
    return result;
}

QString GetRecID(const QString& kind)
{
    if (!matchKind(kind))
        return {};
    DbTableAccess counters(kLogical, kTable);
    if (!counters.ok()) {
        logError("GetRecID", kNotOpened);
        return {};
    }
    const RecIdResult result = fnNextRecID(counters.connection(), counters.table(), kind);
    if (!result.failure.isEmpty())
        logError("GetRecID", result.failure);
    return result.id;
}

QStringList GetRecIDs(const QString& kind, int count)
{
    if (!matchKind(kind) || count < 1)
        return {};
    DbTableAccess counters(kLogical, kTable);
    if (!counters.ok()) {
        logError("GetRecID", kNotOpened);
        return {};
    }
    const RecIdsResult result = fnNextRecIDs(counters.connection(), counters.table(), kind, count);
    if (!result.failure.isEmpty())
        logError("GetRecID", result.failure);
    return result.ids;
}

void GetTavroPrefix(const QString& kind, QString& prefix, qint32& counter)
{
    const std::optional<Kind> k = matchKind(kind);
    if (!k)
        return;
    DbTableAccess counters(kLogical, kTable);
    if (!counters.ok()) {
        logError("GetTavroPrefix", kNotOpened);
        return;
    }
    const Db& cn = counters.connection();
    QString sql = QStringLiteral("SELECT %1").arg(cn.quoteName(QString::fromLatin1(k->counter)));
    if (k->prefix)
        sql += QStringLiteral(", ") + cn.quoteName(QString::fromLatin1(k->prefix));
    sql += QStringLiteral(" FROM ") + cn.quoteName(counters.table());

    Query q(cn);
    if (!q.exec(sql)) {
        logError("GetTavroPrefix", q.error().text);
        return;
    }
    if (!q.next())
        return;
    if (!k->prefix) {
        prefix.clear();
    } else if (q.value(1).isNull()) {
        logError("GetTavroPrefix", QStringLiteral("The prefix %1 holds no value").arg(QString::fromLatin1(k->prefix)));
    } else {
        prefix = fnTrimNoNull(q.value(1));
    }
    bool ok = false;
    const qint64 value = q.value(0).toLongLong(&ok);
    if (q.value(0).isNull() || !ok || value < std::numeric_limits<qint32>::min()
        || value > std::numeric_limits<qint32>::max()) {
        logError("GetTavroPrefix",
                 QStringLiteral("The counter %1 holds no value that fits").arg(QString::fromLatin1(k->counter)));
        return;
    }
    counter = static_cast<qint32>(value);
}

void SetTavroPrefix(const QString& kind, const QString& prefix)
{
    if (prefix.isEmpty())
        return;
    const std::optional<Kind> k = matchKind(kind);
    if (!k || !k->prefix)
        return;
    DbTableAccess counters(kLogical, kTable);
    if (!counters.ok()) {
        logError("SetTavroPrefix", kNotOpened);
        return;
    }
    const Db& cn = counters.connection();
    Query q(cn);
    if (!q.exec(QStringLiteral("UPDATE %1 SET %2 = ?")
                    .arg(cn.quoteName(counters.table()), cn.quoteName(QString::fromLatin1(k->prefix))),
                {prefix})) {
        logError("SetTavroPrefix", q.error().text);
    }
}

}  // namespace tavro
