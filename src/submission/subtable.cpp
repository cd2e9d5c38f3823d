#include "submission/subtable.h"

#include "datalayer/connections.h"
#include "datalayer/names.h"
#include "datalayer/numbertext.h"
#include "datalayer/texthelpers.h"
#include "platform/clock.h"
#include "store/errorlog.h"
#include "store/fieldmaps.h"
#include "store/generalsettings.h"
#include "store/logtable.h"
#include "store/statuslog.h"

#include <QDateTime>
#include <QSqlRecord>
#include <QStringList>

#include <cmath>
#include <limits>
#include <optional>

namespace tavro {

using platform::ColumnInfo;
using platform::ColumnType;
using platform::DbConnection;
using platform::DbErrorKind;
using platform::Query;

namespace {

const QString kKey = QStringLiteral("SUBID");
const QString kRoutine = QStringLiteral("SaveSubTable");

// The largest amount a currency column holds (a 64-bit count of ten-thousandths).
constexpr double kCurrencyLimit = 922337203685477.5807;

// The size a text is cut to before it is written: a text column's declared size. A number or a
// date is never cut to its width in bytes: "14/12/2026" cut to eight characters would store
// another date; such a value is either taken whole or refused.
int definedSize(const ColumnInfo& column)
{
    if (column.type != ColumnType::Text)
        return 0;
    return column.size > 0 ? column.size : 255;
}

QString dateText(const QDateTime& value)
{
    return value.time() == QTime(0, 0) ? value.toString(QStringLiteral("dd/MM/yyyy"))
                                       : value.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"));
}

// A stored value as text; nothing for a null. A date is read back as a date also where the
// driver hands it over as text (SQLite).
QString storedText(const QVariant& value, ColumnType type)
{
    if (value.isNull() || !value.isValid())
        return {};
    if (type == ColumnType::DateTime || value.typeId() == QMetaType::QDateTime) {
        const QDateTime date = value.typeId() == QMetaType::QString
                                   ? QDateTime::fromString(value.toString(), Qt::ISODateWithMs)
                                   : value.toDateTime();
        if (date.isValid())
            return dateText(date);
    }
    return value.toString();
}

std::optional<QDateTime> parseDate(const QString& text)
{
    static const char* const kForms[] = {"dd/MM/yyyy HH:mm:ss", "dd/MM/yyyy HH:mm", "dd/MM/yyyy",
                                         "d/M/yyyy H:mm:ss",    "d/M/yyyy H:mm",    "d/M/yyyy"};
    for (const char* form : kForms) {
        const QDateTime value = QDateTime::fromString(text, QString::fromLatin1(form));
        if (value.isValid())
            return value;
    }
    const QDateTime iso = QDateTime::fromString(text, Qt::ISODate);
    if (iso.isValid())
        return iso;
    return std::nullopt;
}

// The yes/no value of a submission value, or nothing when the column is to stay as it is.
std::optional<bool> yesNoValue(const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return false;  // never set
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    const QString text = value.toString().trimmed();
    if (text.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0)
        return true;
    if (text.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0)
        return false;
    bool isNumber = false;
    const double number = text.toDouble(&isNumber);
    if (!isNumber)
        return std::nullopt;
    return number == 1 || number == -1;
}

const ColumnInfo* findColumn(const QList<ColumnInfo>& columns, const QString& name)
{
    for (const ColumnInfo& column : columns) {
        if (column.name.compare(name.trimmed(), Qt::CaseInsensitive) == 0)
            return &column;
    }
    return nullptr;
}

// The row of one submission as it will be written: the stored values and those changed.
struct PendingRow {
    QVariantMap values;  // by column name as stored
    QStringList changed;  // in the order of their first change

    void set(const QString& column, const QVariant& value)
    {
        values.insert(column, value);
        if (!changed.contains(column))
            changed << column;
    }
};

void recordFieldNotSaved(const QString& appField, const QString& subId)
{
    subLogError(kRoutine, QStringLiteral("Error Saving field ") + appField, platform::Clock::now(), subId,
                QStringLiteral("Ignored - Info not saved"));
}

// One field-map row's value into the pending row.
void applyValue(PendingRow& row, const ColumnInfo& column, const SubFieldRecord& field, const QString& subId)
{
    switch (column.type) {
    case ColumnType::Integer:
    case ColumnType::Boolean: {
        if (const std::optional<bool> yes = yesNoValue(field.Value))
            row.set(column.name, DbConnection::toDbBool(*yes));
        return;
    }
    case ColumnType::Currency: {
        const double amount = fnVal(field.Value.toString());
        if (std::fabs(amount) > kCurrencyLimit) {
            recordFieldNotSaved(field.APPFIELD, subId);
            return;
        }
        row.set(column.name, amount);
        return;
    }
    default:
        break;
    }

    const int size = definedSize(column);
    QString text = fnTrimNoNull(field.Value);
    if (size > 0 && text.size() > size)
        text.truncate(size);
    const QString content = storedText(row.values.value(column.name), column.type);
    QString joined;
    if (content.isEmpty())
        joined = text;
    else if (text.compare(content, Qt::CaseInsensitive) != 0)
        joined = content + QLatin1Char(' ') + text;
    else
        return;
    // A joined text too long for the column gives way to the row's own text.
    if (size > 0 && joined.size() > size)
        joined = text;
    const std::optional<QVariant> value = fnSubTableTextValue(joined, column.type);
    if (!value) {
        recordFieldNotSaved(field.APPFIELD, subId);
        return;
    }
    row.set(column.name, *value);
}

[[nodiscard]] bool writeRow(const DbTableAccess& table, bool exists, const PendingRow& row, const QString& subId,
                            platform::DbError& failure)
{
    const DbConnection& db = table.connection();
    QStringList names;
    QVariantList values;
    for (const QString& column : row.changed) {
        if (column.compare(kKey, Qt::CaseInsensitive) == 0)
            continue;
        names << column;
        values << row.values.value(column);
    }
    // A stored row with nothing changed is left as it is; one that is gone since it was read is
    // added again.
    if (exists && names.isEmpty())
        return true;
    const bool ok = db.updateOrInsert(table.table(), db.textEquals(kKey), {subId}, names, values, {kKey}, {subId}).ok();
    if (!ok)
        failure = db.lastError();
    return ok;
}

}  // namespace

Outcome<void> SaveSubTable(const QString& subId)
{
    // Each failure is logged where it happens, as the routine always logged it, and handed up.
    const auto failed = [](const QString& text) -> Outcome<void> {
        logRoutineError(kRoutine, text);
        return Failure::of(Fault::Database, text);
    };
    const QString tableName = generalSettings().gstrTavroSubTable.trimmed();
    if (tableName.isEmpty())
        return failed(QStringLiteral("No submission table is set (TAVROSUBTABLE)"));
    DbTableAccess table(kServerDb, tableName);
    if (!table.ok())
        return failed(QStringLiteral("The table %1 could not be reached").arg(tableName));
    const DbConnection& db = table.connection();
    const QList<ColumnInfo> columns = db.columns(table.table());
    if (columns.isEmpty())
        return failed(db.lastError().isError() ? db.lastError().text
                                               : QStringLiteral("The table %1 does not exist").arg(table.table()));

    PendingRow row;
    bool exists = false;
    {
        Query q(db);
        if (!q.exec(QStringLiteral("SELECT * FROM %1 WHERE %2").arg(table.quotedTable(), db.textEquals(kKey)), {subId}))
            return failed(q.error().text);
        if (q.next()) {
            exists = true;
            const QSqlRecord stored = q.raw().record();
            for (const ColumnInfo& column : columns)
                row.values.insert(column.name, stored.value(column.name));
        }
    }

    for (const SubFieldRecord& field : fieldMaps().gudtSubFields) {
        if (field.APPFIELD.isEmpty())
            continue;
        const ColumnInfo* column = findColumn(columns, field.APPFIELD);
        if (!column)
            return failed(QStringLiteral("The table %1 has no column %2").arg(table.table(), field.APPFIELD));
        applyValue(row, *column, field, subId);
    }

    platform::DbError failure;
    {
        // A refused row is logged and passed over: the rest of the package's unit goes on.
        platform::Savepoint tolerated(table.connection());
        if (writeRow(table, exists, row, subId, failure)) {
            tolerated.keep();
            return {};
        }
    }
    if (failure.kind == DbErrorKind::ConstraintViolation) {
        subLogStatus(kRoutine + QLatin1Char(' ') + failure.text);
        subLogError(kRoutine, QStringLiteral("Error Updating Table") + table.table(), platform::Clock::now(), subId,
                    QStringLiteral("Ignored - Table not updated"));
        return Failure::of(Fault::Database, QStringLiteral("Error Updating Table") + table.table()
                                                + QStringLiteral(": ") + failure.text);
    }
    return failed(failure.text);
}

std::optional<QVariant> fnSubTableTextValue(const QString& text, ColumnType type)
{
    const QString t = text.trimmed();
    switch (type) {
    case ColumnType::Text:
    case ColumnType::Memo:
        return QVariant(text);
    case ColumnType::Byte:
    case ColumnType::Long:
    case ColumnType::Counter:
    case ColumnType::Integer:
    case ColumnType::Boolean: {
        if (t.isEmpty())
            return QVariant();
        bool ok = false;
        const double number = std::nearbyint(t.toDouble(&ok));
        const double low = type == ColumnType::Byte ? 0 : std::numeric_limits<qint32>::min();
        const double high = type == ColumnType::Byte ? 255 : std::numeric_limits<qint32>::max();
        if (!ok || number < low || number > high)
            return std::nullopt;
        return QVariant(static_cast<qint32>(number));
    }
    case ColumnType::Double:
    case ColumnType::Currency: {
        if (t.isEmpty())
            return QVariant();
        bool ok = false;
        const double number = t.toDouble(&ok);
        if (!ok || !std::isfinite(number))
            return std::nullopt;
        return QVariant(number);
    }
    case ColumnType::DateTime: {
        if (t.isEmpty())
            return QVariant();
        const std::optional<QDateTime> date = parseDate(t);
        if (!date)
            return std::nullopt;
        return QVariant(*date);
    }
    }
    return std::nullopt;
}

QString fnGetSubTableValue(const QString& subId, const QString& column)
{
    const QString tableName = generalSettings().gstrTavroSubTable.trimmed();
    if (tableName.isEmpty() || column.trimmed().isEmpty())
        return {};
    DbTableAccess table(kServerDb, tableName);
    if (!table.ok())
        return {};
    const DbConnection& db = table.connection();
    Query q(db);
    if (!q.exec(QStringLiteral("SELECT %1 FROM %2 WHERE %3")
                    .arg(db.quoteName(column), table.quotedTable(), db.textEquals(kKey)),
                {subId})
        || !q.next())
        return {};
    const std::optional<ColumnInfo> info = db.column(table.table(), column);
    return storedText(q.value(0), info ? info->type : ColumnType::Text);
}

}  // namespace tavro
