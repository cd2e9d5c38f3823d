/*
 * Issues register numbers by finding the counter type in a fixed table, raising that type's column
 * in the database and putting the type's prefix before the new value. fnNextCounter does this on a
 * connection the caller supplies and hands failures back. GetNumber opens the counter table
 * itself, calls fnNextCounter and turns a failure into a log line and empty text.
 */
#include "datalayer/registercounters.h"

#include "datalayer/connections.h"
#include "datalayer/serversettings.h"
#include "datalayer/syshelpers.h"
#include "datalayer/texthelpers.h"
#include "platform/rowcounter.h"

#include <optional>

namespace tavro {

using platform::DbConnection;

namespace {

struct CounterType {
    const char* name;
    const char* column;
    // The prefix: a fixed text, a field of the register settings, or none.
    const char* fixedPrefix;
    // A pointer to a member, so the table can stay constant while the text itself is read from the
    // settings each time a number is formed.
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
    // Types with neither kind of prefix, such as INTRANS, fall through to an empty one: a raised
    // value of 7 gives "7".
    if (t.prefix)
        return fnTrimNoNull(gudtServerSettings().*t.prefix);
    return {};
}

const QString kCounterTable = QStringLiteral("COUNTERTBL");
const QString kLogical = QStringLiteral("HALDB");

}  // namespace

Outcome<QString> fnNextCounter(const DbConnection& connection, const QString& table, const QString& counterType)
{
    const std::optional<CounterType> t = matchType(counterType);
    if (!t)
        return Failure::of(Fault::Refused, QStringLiteral("%1 is no counter type").arg(counterType));
    // The column name comes from kTypes and not from the caller's text, so an unknown type is
    // refused before the database is touched.
    const Outcome<platform::RaisedCounter> raised =
        platform::raiseSingleRowCounter(connection, table, QString::fromLatin1(t->column));
    if (!raised)
        return raised.failure();
    // The digits are not padded, so the results don't sort as text: "D10" comes before "D9".
    return prefixOf(*t) + QString::number(raised->value);
}

void GetNumber(QString& number, const QString& counterType) { number = GetNumber(counterType); }

QString GetNumber(const QString& counterType)
{
    const auto record = [](const QString& description) {
        subWriteErrorLog(QStringLiteral("Xn2KModule.GetNumber"), ErrInfo{0, description},
                         QStringLiteral("Reading Counter Table"));
    };
    // Must outlive the fnNextCounter call, which works on the connection and stored table name
    // taken from it.
    DbTableAccess counters(kLogical, kCounterTable);
    if (!counters.ok()) {
        record(lastOpenFailure().isEmpty() ? QStringLiteral("The register could not be opened") : lastOpenFailure());
        return {};
    }
    const Outcome<QString> number = fnNextCounter(counters.connection(), counters.table(), counterType);
    if (!number) {
        record(number.error());
        return {};
    }
    return *number;
}

}  // namespace tavro
