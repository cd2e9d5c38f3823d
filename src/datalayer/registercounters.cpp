#include "datalayer/registercounters.h"

#include "datalayer/connections.h"
#include "datalayer/serversettings.h"
#include "datalayer/syshelpers.h"
#include "datalayer/texthelpers.h"

#include <QList>

#include <optional>

namespace tavro {

using platform::Db;
using platform::Query;

namespace {

struct CounterType {
    const char* name;
    const char* column;
    // The prefix: a fixed text, a field of the register settings, or none.
    const char* fixedPrefix;
    QString ServerSettingsRec::*prefix;
};

constexpr CounterType kTypes[] = {
    {"DNO", "DNOCOUNT", "D", nullptr},
    {"SCANDNO", "DnoScanCount", nullptr, &ServerSettingsRec::ScanPrefix},
    {"CHANGEREQ", "ChangeReqCount", nullptr, &ServerSettingsRec::ChangeReqPrefix},
    {"CHANGENOTE", "ChangeCount", nullptr, &ServerSettingsRec::ChangeNotePrefix},
    {"INTRANSID", "InTransId", nullptr, &ServerSettingsRec::InTransPrefix},
    {"TRANSID", "TransCount", nullptr, &ServerSettingsRec::TransPrefix},
    {"MAILREF", "MailCount", nullptr, &ServerSettingsRec::MailPrefix},
    {"ISSUENO", "IssueCount", nullptr, &ServerSettingsRec::IssuePrefix},
    {"INTRANS", "InTransCount", nullptr, nullptr},
    {"TREE", "TreeCount", nullptr, nullptr},
};

// Exact comparison: "mailref" is no counter type.
std::optional<CounterType> matchType(const QString& counterType)
{
    for (const CounterType& t : kTypes) {
        if (counterType == QLatin1String(t.name))
            return t;
    }
    return std::nullopt;
}

QString prefixOf(const CounterType& t)
{
    if (t.fixedPrefix)
        return QString::fromLatin1(t.fixedPrefix);
    if (t.prefix)
        return fnTrimNoNull(gudtServerSettings().*t.prefix);
    return {};
}

const QString kTable = QStringLiteral("COUNTERTBL");
const QString kLogical = QStringLiteral("HALDB");

}  // namespace

CounterResult fnNextCounter(const Db& connection, const QString& table, const QString& counterType)
{
    CounterResult result;
    const std::optional<CounterType> t = matchType(counterType);
    if (!t) {
        result.failure = QStringLiteral("%1 is no counter type").arg(counterType);
        return result;
    }
    const QString column = connection.quoteName(QString::fromLatin1(t->column));
    const QString quotedTable = connection.quoteName(table);

    // One statement raises the counter and hands back the new value, so no other program can
    // read the old value in between. A counter without a value is left alone and reported, and a
    // table with more than its one row is not touched at all.
    QList<QVariant> values;
    {
        Query q(connection);
        if (!q.exec(QStringLiteral("UPDATE %1 SET %2 = %2 + 1 WHERE %2 IS NOT NULL AND (SELECT COUNT(*) FROM %1) = 1 "
                                   "RETURNING %2")
                        .arg(quotedTable, column))) {
            result.failure = q.error().text;
            return result;
        }
        while (q.next())
            values.append(q.value(0));
        // SQLite keeps the write lock until the statement is done with.
        q.raw().finish();
    }

    if (values.size() != 1) {
        Query count(connection);
        if (!count.exec(QStringLiteral("SELECT COUNT(*) FROM %1").arg(quotedTable)) || !count.next()) {
            result.failure = count.error().text;
            return result;
        }
        const qint64 stored = count.value(0).toLongLong();
        if (stored > 1)
            result.failure =
                QStringLiteral("%1 holds %2 rows instead of one; no number was issued").arg(table).arg(stored);
        else if (stored == 1)
            result.failure = QStringLiteral("The counter %1 holds no value; no number was issued")
                                 .arg(QString::fromLatin1(t->column));
        else
            result.failure = QStringLiteral("%1 has no row; no number was issued").arg(table);
        return result;
    }
    bool ok = false;
    const double number = values.first().toDouble(&ok);
    if (!ok) {
        result.failure = QStringLiteral("The counter %1 holds no number").arg(QString::fromLatin1(t->column));
        return result;
    }
    result.number = prefixOf(*t) + QString::number(qRound64(number));
    return result;
}

void GetNumber(QString& number, const QString& counterType) { number = GetNumber(counterType); }

QString GetNumber(const QString& counterType)
{
    const auto record = [](const QString& description) {
        subWriteErrorLog(QStringLiteral("Xn2KModule.GetNumber"), ErrInfo{0, description},
                         QStringLiteral("Reading Counter Table"));
    };
    DbTableAccess counters(kLogical, kTable);
    if (!counters.ok()) {
        record(lastOpenFailure().isEmpty() ? QStringLiteral("The register could not be opened") : lastOpenFailure());
        return {};
    }
    const CounterResult result = fnNextCounter(counters.connection(), counters.table(), counterType);
    if (!result.failure.isEmpty())
        record(result.failure);
    return result.number;
}

}  // namespace tavro
