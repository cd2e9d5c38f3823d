/*
 * Fills one shared DocumentRec with default values from the first row of XNMAINDEFAULTS.
 * ReadXnDefaults walks a fixed table of columns, finds each by name in the row and lets readColumn
 * convert it and store it through a member pointer. Problems go to the status log and are not
 * returned, and a field whose value can't be used keeps what it held. Since reading does not clear
 * the record first, call resetXnDefaults before it when old values must not remain.
 */
#include "register/xndefaults.h"

#include "datalayer/connections.h"
#include "datalayer/texthelpers.h"
#include "platform/db.h"
#include "platform/notifier.h"

#include <QSqlRecord>

#include <limits>
#include <optional>

namespace tavro {

using platform::Query;

namespace {

// There is one record for the whole process, with no lock here. gudtXnDefaults hands out a
// reference to it, so a change made by one caller is seen by the others.
DocumentRec g_defaults;

// How a column becomes its field.
enum class Conv {
    Text,  // the value as text, a Null giving empty text
    Flag,  // the value as a Boolean; a Null fails
    Int16,  // the value as a 16-bit number; a Null fails
    DateFromText,  // the value's text as a date; a Null or empty value fails
    Int16FromText,  // the value's text as a 16-bit number; a Null or empty value fails
};

// Only the member pointer that fits conv is set; the others stay null. readColumn picks the
// pointer by conv alone, so an entry with the wrong pairing would write through a null member
// pointer.
struct DefaultColumn {
    const char* name;
    Conv conv;
    QString DocumentRec::*text = nullptr;
    bool DocumentRec::*flag = nullptr;
    qint16 DocumentRec::*int16 = nullptr;
    QDateTime DocumentRec::*date = nullptr;
};

DefaultColumn text(const char* name, QString DocumentRec::*field) { return {name, Conv::Text, field}; }

// The columns in the order they are read.
const QList<DefaultColumn>& columns()
{
    // The entries are filled by position, in the order text, flag, int16, date. The nullptrs skip
    // the kinds that don't apply: ISSDATE needs three of them to reach date.
    static const QList<DefaultColumn> list = {
        text("APP", &DocumentRec::APP),
        text("APPROVED", &DocumentRec::APPROVED),
        {"ARCHIVE", Conv::Flag, nullptr, &DocumentRec::ARCHIVE},
        text("CHECKED", &DocumentRec::CHECKED),
        text("CUSTOMER", &DocumentRec::CUSTOMER),
        text("DBSOURCE", &DocumentRec::DBSOURCE),
        text("DRAWNBY", &DocumentRec::DRAWNBY),
        text("DRGTYPE", &DocumentRec::DRGTYPE),
        text("DSIZE", &DocumentRec::DSIZE),
        text("XNUSER1", &DocumentRec::XNUSER1),
        text("XNUSER2", &DocumentRec::XNUSER2),
        text("XNUSER3", &DocumentRec::XNUSER3),
        text("XNUSER4", &DocumentRec::XNUSER4),
        text("XNUSER5", &DocumentRec::XNUSER5),
        text("XNUSER6", &DocumentRec::XNUSER6),
        text("XNUSER7", &DocumentRec::XNUSER7),
        text("XNUSER8", &DocumentRec::XNUSER8),
        text("XNUSER9", &DocumentRec::XNUSER9),
        text("XNUSER10", &DocumentRec::XNUSER10),
        {"IREV", Conv::Int16, nullptr, nullptr, &DocumentRec::IREV},
        {"ISSDATE", Conv::DateFromText, nullptr, nullptr, nullptr, &DocumentRec::ISSDATE},
        text("ISSUE", &DocumentRec::ISSUE),
        text("ISSUEBY", &DocumentRec::ISSUEBY),
        text("LOCATION", &DocumentRec::LOCATION),
        text("LOCATIONNOTE", &DocumentRec::LOCATIONNOTE),
        text("NOTES", &DocumentRec::NOTES),
        text("ONLINE", &DocumentRec::ONLINE),
        text("PARTNO", &DocumentRec::PARTNO),
        text("PROJECT", &DocumentRec::PROJECT),
        text("DRAWINGREGISTER", &DocumentRec::DRAWINGREGISTER),
        {"REV", Conv::Int16FromText, nullptr, nullptr, &DocumentRec::REV},
        text("REVDESCRIPTION", &DocumentRec::REVDESCRIPTION),
        text("SCALE", &DocumentRec::SCALE),
        text("SEEDFILE", &DocumentRec::SEEDFILE),
        text("SHEETNO", &DocumentRec::SHEETNO),
        text("TITLE", &DocumentRec::TITLE),
        text("USE", &DocumentRec::USE),
    };
    return list;
}

// The number is read as a double and then rounded, so "2.6" gives 3. The range is tested before
// the cast, so "40000" gives nothing and does not wrap.
std::optional<qint16> defaultInt16(const QVariant& value)
{
    bool ok = false;
    const double d =
        value.typeId() == QMetaType::QString ? value.toString().trimmed().toDouble(&ok) : value.toDouble(&ok);
    if (!ok || d < std::numeric_limits<qint16>::min() || d > std::numeric_limits<qint16>::max())
        return std::nullopt;
    return static_cast<qint16>(qRound(d));
}

// A date held as a date, or written as text the way the old databases wrote dates.
std::optional<QDateTime> toDate(const QVariant& value)
{
    // A real date value needs no parsing. A plain date without a time becomes midnight of that
    // day.
    if (value.typeId() == QMetaType::QDateTime || value.typeId() == QMetaType::QDate) {
        const QDateTime dt = value.toDateTime();
        return dt.isValid() ? std::optional(dt) : std::nullopt;
    }
    const QString s = value.toString().trimmed();
    // The formats are tried in turn and the first that fits the entire text wins. Slashed dates
    // put the day first: "03/04/2021" is 3 April.
    for (const char* format : {"yyyy-MM-ddTHH:mm:ss.zzz", "yyyy-MM-ddTHH:mm:ss", "yyyy-MM-dd HH:mm:ss", "yyyy-MM-dd",
                               "dd/MM/yyyy HH:mm:ss", "dd/MM/yyyy", "dd/MM/yy"}) {
        const QDateTime dt = QDateTime::fromString(s, QLatin1String(format));
        if (dt.isValid())
            return dt;
    }
    return std::nullopt;
}

// Reads one column into its field; a value that can't be converted is logged and the field kept.
void readColumn(const DefaultColumn& c, const QVariant& v, DocumentRec& rec)
{
    const QString name = QString::fromLatin1(c.name);
    const auto nullValue = [&name] {
        platform::writeStatus(QStringLiteral("ReadXnDefaults:") + QStringLiteral("Invalid use of Null in ") + name,
                              true);
    };
    const auto mismatch = [&name] {
        platform::writeStatus(QStringLiteral("ReadXnDefaults:") + QStringLiteral("Type mismatch in ") + name, true);
    };
    switch (c.conv) {
    case Conv::Text:
        // Text is the one kind where a Null overwrites the field, with an empty text. For the
        // other kinds a Null is logged and the old value stays.
        rec.*c.text = v.isNull() ? QString() : v.toString();
        return;
    case Conv::Flag:
        if (v.isNull())
            return nullValue();
        if (const auto b = fnToBoolean(v))
            rec.*c.flag = *b;
        else
            mismatch();
        return;
    case Conv::Int16:
        if (v.isNull())
            return nullValue();
        if (const auto n = defaultInt16(v))
            rec.*c.int16 = *n;
        else
            mismatch();
        return;
    case Conv::Int16FromText:
        // Here a Null is logged as a type mismatch and not as a Null, because the value is taken
        // by way of its text, where Null and empty look the same.
        if (v.isNull() || v.toString().isEmpty())
            return mismatch();
        if (const auto n = defaultInt16(v.toString()))
            rec.*c.int16 = *n;
        else
            mismatch();
        return;
    case Conv::DateFromText:
        if (v.isNull() || v.toString().isEmpty())
            return mismatch();
        if (const auto d = toDate(v))
            rec.*c.date = *d;
        else
            mismatch();
        return;
    }
}

}  // namespace

DocumentRec& gudtXnDefaults() { return g_defaults; }
// Assigns into the same object, so references already obtained from gudtXnDefaults stay valid and
// see the cleared fields.
void resetXnDefaults() { g_defaults = DocumentRec{}; }

void ReadXnDefaults()
{
    DbTableAccess defaults(QStringLiteral("TAVRODB"), QStringLiteral("XNMAINDEFAULTS"));
    if (!defaults.ok()) {
        platform::writeStatus(
            QStringLiteral("ReadXnDefaults:") + QStringLiteral("The server database could not be opened"), true);
        return;
    }
    Query q(defaults.connection());
    if (!q.exec(QStringLiteral("SELECT * FROM %1").arg(defaults.quotedTable()))) {
        platform::writeStatus(QStringLiteral("ReadXnDefaults:") + q.error().text, true);
        return;
    }
    // An empty table is not an error: nothing is logged and the record stays as it was. When there
    // are several rows only the first counts, and the query sets no order.
    if (!q.next())
        return;
    const QSqlRecord record = q.raw().record();
    for (const DefaultColumn& c : columns()) {
        // Columns are found by name, so their order in the table does not matter. One that is
        // missing is logged and skipped, and the rest are still read.
        const int index = record.indexOf(QLatin1String(c.name));
        if (index < 0) {
            platform::writeStatus(
                QStringLiteral("ReadXnDefaults:")
                    + QStringLiteral("The column %1 is missing from %2").arg(QLatin1String(c.name), defaults.table()),
                true);
            continue;
        }
        readColumn(c, q.value(index), g_defaults);
    }
    // Further rows are never fetched, so the result is released explicitly once the first has been
    // read.
    q.raw().finish();
}

}  // namespace tavro
