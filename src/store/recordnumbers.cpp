/*
 * Issues record identifiers by raising a counter in the one-row COUNTERS table, and reads or sets
 * the prefixes that precede the numbers. The functions that take no connection open the table
 * themselves, log failures and return empty results. For issuing they hand the connection and
 * stored table name to fnNextRecID or fnNextRecIDs, which return failures to the caller. A single
 * identifier is a batch of one, so numbering and prefix rules live in fnNextRecIDs alone.
 */
#include "store/recordnumbers.h"

#include "datalayer/connections.h"
#include "datalayer/names.h"
#include "datalayer/texthelpers.h"
#include "platform/rowcounter.h"
#include "store/statuslog.h"

#include <limits>
#include <optional>

namespace tavro {

using platform::DbConnection;
using platform::Query;

namespace {

// The logical name. SQL uses counters.table() instead, the name under which the table is stored.
const QString kCountersTable = QStringLiteral("COUNTERS");

using Kind = CounterKind;

// The text is not trimmed: "receipt" finds RECEIPT, but "RECEIPT " with a trailing space finds
// nothing.
std::optional<Kind> matchKind(const QString& kind)
{
    for (const Kind& k : kCounterKinds) {
        if (kind.compare(QLatin1String(k.name), Qt::CaseInsensitive) == 0)
            return k;
    }
    return std::nullopt;
}

const QString kNotOpened = QStringLiteral("The server database could not be opened");

}  // namespace

Outcome<QString> fnNextRecID(const DbConnection& connection, const QString& table, const QString& kind)
{
    Outcome<QStringList> many = fnNextRecIDs(connection, table, kind, 1);
    if (!many)
        return many.failure();
    // An empty list means nothing was issued although nothing failed, so it has to be tested
    // before first() is called.
    return many->isEmpty() ? QString() : many->first();
}

Outcome<QStringList> fnNextRecIDs(const DbConnection& connection, const QString& table, const QString& kind, int count)
{
    // Returns before the counter is touched, so a zero or negative count can never move it.
    if (count < 1)
        return QStringList();
    const std::optional<Kind> k = matchKind(kind);
    if (!k)
        return QStringList();
    // The prefix column is requested along with the raise, which saves a second query. For TASK
    // the list stays empty, so raised->with may be read only after k->prefix has been tested.
    QStringList with;
    if (k->prefix)
        with << QString::fromLatin1(k->prefix);
    const Outcome<platform::RaisedCounter> raised =
        platform::raiseSingleRowCounter(connection, table, QString::fromLatin1(k->counter), count, with);
    // Other failures go back unlogged; GetRecID and getRecIds log them.
    if (!raised) {
        // A table without its row issues nothing, silently.
        if (raised.kind() != Fault::NotFound)
            return raised.failure();
        return QStringList();
    }
    QString usedPrefix;
    // A Null prefix differs from an empty one: the empty text seeded in a new installation passes
    // this test and adds no log line.
    if (k->prefix && raised->with.first().isNull()) {
        // The number alone is still issued; the missing prefix is only reported.
        subLogStatus(
            QString::fromLatin1("GetRecID") + QLatin1Char(':')
                + QStringLiteral("The prefix %1 of %2 holds no value").arg(QString::fromLatin1(k->prefix), table),
            StatusWindow::None, true);
    } else if (k->prefix) {
        usedPrefix = fnTrimNoNull(raised->with.first());
    }
    // The last number of the raise comes back; the ones before it are this caller's too.
    QStringList ids;
    // With the counter at 41 and a count of 3, the raise returns 44 and the loop runs from 42 to
    // 44; prefix "BC" gives BC42, BC43 and BC44.
    for (qint64 n = raised->value - count + 1; n <= raised->value; ++n)
        ids << usedPrefix + QString::number(n);
    return ids;
}

QString GetRecID(const QString& kind)
{
    // An unknown kind ends here without opening the database or logging.
    if (!matchKind(kind))
        return {};
    DbTableAccess counters(kServerDb, kCountersTable);
    if (!counters.ok()) {
        subLogStatus(QStringLiteral("GetRecID:") + kNotOpened, StatusWindow::None, true);
        return {};
    }
    const Outcome<QString> id = fnNextRecID(counters.connection(), counters.table(), kind);
    if (!id) {
        subLogStatus(QString::fromLatin1("GetRecID") + QLatin1Char(':') + id.error(), StatusWindow::None, true);
        return {};
    }
    // This can still be empty, with no log line, when COUNTERS has no row.
    return *id;
}

QString fnNoRecIDReason()
{
    DbTableAccess counters(kServerDb, kCountersTable);
    if (!counters.ok())
        return {};
    const DbConnection& cn = counters.connection();
    Query q(cn);
    // A failed query also gives the empty text, so the reason is stated only when a count of zero
    // was really read.
    if (!q.exec(QStringLiteral("SELECT COUNT(*) FROM %1").arg(cn.quoteName(counters.table()))) || !q.next()
        || q.value(0).toLongLong() != 0)
        return {};
    return QStringLiteral(": the table %1 holds no row").arg(kCountersTable);
}

// The result holds either exactly count identifiers or none. Failures are logged under the
// GetRecID name, as for a single number.
QStringList getRecIds(const QString& kind, int count)
{
    if (!matchKind(kind) || count < 1)
        return {};
    DbTableAccess counters(kServerDb, kCountersTable);
    if (!counters.ok()) {
        subLogStatus(QStringLiteral("GetRecID:") + kNotOpened, StatusWindow::None, true);
        return {};
    }
    const Outcome<QStringList> ids = fnNextRecIDs(counters.connection(), counters.table(), kind, count);
    if (!ids) {
        subLogStatus(QString::fromLatin1("GetRecID") + QLatin1Char(':') + ids.error(), StatusWindow::None, true);
        return {};
    }
    return *ids;
}

// The two outputs are set independently: a Null prefix does not stop the counter from being read,
// and a bad counter leaves a prefix that was already assigned.
void GetTavroPrefix(const QString& kind, QString& prefix, qint32& counter)
{
    const std::optional<Kind> k = matchKind(kind);
    if (!k)
        return;
    DbTableAccess counters(kServerDb, kCountersTable);
    if (!counters.ok()) {
        subLogStatus(QStringLiteral("GetTavroPrefix:") + kNotOpened, StatusWindow::None, true);
        return;
    }
    const DbConnection& cn = counters.connection();
    QString sql = QStringLiteral("SELECT %1").arg(cn.quoteName(QString::fromLatin1(k->counter)));
    if (k->prefix)
        sql += QStringLiteral(", ") + cn.quoteName(QString::fromLatin1(k->prefix));
    // The counter is result column 0 and the prefix column 1. For TASK there is no column 1, so
    // the code below tests k->prefix before reading it.
    sql += QStringLiteral(" FROM ") + cn.quoteName(counters.table());

    Query q(cn);
    if (!q.exec(sql)) {
        subLogStatus(QStringLiteral("GetTavroPrefix:") + q.error().text, StatusWindow::None, true);
        return;
    }
    if (!q.next())
        return;
    if (!k->prefix) {
        prefix.clear();
    } else if (q.value(1).isNull()) {
        subLogStatus(QStringLiteral("GetTavroPrefix:")
                         + QStringLiteral("The prefix %1 holds no value").arg(QString::fromLatin1(k->prefix)),
                     StatusWindow::None, true);
    } else {
        prefix = fnTrimNoNull(q.value(1));
    }
    bool ok = false;
    const qint64 value = q.value(0).toLongLong(&ok);
    // Null is tested separately because it can convert to 0 and look like a real counter. The
    // value is read as 64 bits so that 2147483648, one above the qint32 maximum, is rejected and
    // not wrapped to a negative number.
    if (q.value(0).isNull() || !ok || value < std::numeric_limits<qint32>::min()
        || value > std::numeric_limits<qint32>::max()) {
        subLogStatus(
            QStringLiteral("GetTavroPrefix:")
                + QStringLiteral("The counter %1 holds no value that fits").arg(QString::fromLatin1(k->counter)),
            StatusWindow::None, true);
        return;
    }
    counter = static_cast<qint32>(value);
}

void SetTavroPrefix(const QString& kind, const QString& prefix)
{
    // An empty prefix is ignored, so this function cannot clear one that is stored.
    if (prefix.isEmpty())
        return;
    const std::optional<Kind> k = matchKind(kind);
    if (!k || !k->prefix)
        return;
    DbTableAccess counters(kServerDb, kCountersTable);
    if (!counters.ok()) {
        subLogStatus(QStringLiteral("SetTavroPrefix:") + kNotOpened, StatusWindow::None, true);
        return;
    }
    const DbConnection& cn = counters.connection();
    Query q(cn);
    // No WHERE clause is needed because COUNTERS holds one row. The prefix is bound as a value,
    // while table and column names cannot be bound and are quoted into the text.
    if (!q.exec(QStringLiteral("UPDATE %1 SET %2 = ?")
                    .arg(cn.quoteName(counters.table()), cn.quoteName(QString::fromLatin1(k->prefix))),
                {prefix})) {
        subLogStatus(QStringLiteral("SetTavroPrefix:") + q.error().text, StatusWindow::None, true);
    }
}

}  // namespace tavro
