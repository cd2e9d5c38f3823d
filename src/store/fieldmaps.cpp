/*
 * Reads three mapping tables of the server database into lists in memory and writes single rows
 * back to two of them. The loaders share readMap, which runs the ordered query and passes each row
 * with its zero-based position to a callback that fills one record. Trouble goes through a report
 * callback chosen by the loader: the two field maps log it, the tracking columns show a message
 * box. A bad value costs only that value, while a failed open or query ends the load. The state
 * shared with callers is g_maps, reached through fieldMaps().
 */
#include "store/fieldmaps.h"

#include "platform/notifier.h"
#include "store/logtable.h"

#include <limits>

namespace tavro {

using platform::Query;

namespace {

FieldMapsValues g_maps;

// The largest index of a map: its index is a signed 16-bit number.
constexpr qsizetype kMaxElements = std::numeric_limits<qint16>::max() + 1;

QString fieldMapText(const QVariant& value) { return value.isNull() ? QString() : value.toString(); }

// A column's value as a whole number in the range, read through its text as the old loaders did.
std::optional<qint64> wholeNumber(const QVariant& value, qint64 low, qint64 high)
{
    // A column the row lacks arrives as an invalid variant, which also counts as null, so callers
    // report it as a type mismatch.
    if (value.isNull())
        return std::nullopt;
    bool ok = false;
    const QString text = value.toString().trimmed();
    qint64 number = text.toLongLong(&ok);
    if (!ok) {
        // Text that is no plain integer may still be a number: "12.5" fails above, parses here and
        // is rounded to 13.
        const double d = text.toDouble(&ok);
        // The range is tested before rounding because a value such as 1e30 has no 64-bit integer
        // form.
        if (!ok || d < double(low) || d > double(high))
            return std::nullopt;
        number = qRound64(d);
    }
    // Needed for the plain integer path, which has had no range test yet: "40000" parses but is
    // refused for a 16-bit column.
    if (number < low || number > high)
        return std::nullopt;
    return number;
}

// Reads the rows of a map table in order and hands each to fill; failures go to report. A table
// that can't be read ends the load.
template <typename Fill, typename Report>
void readMap(const QString& tableName, const QString& orderColumn, Fill fill, Report report)
{
    LogTable table(tableName);
    if (!table.ok()) {
        report(QStringLiteral("The server database could not be opened"));
        return;
    }
    const platform::DbConnection& cn = table.connection();
    // Declared after table, so the query is destroyed before the table object whose connection it
    // uses.
    Query q(cn);
    if (!q.exec(QStringLiteral("SELECT * FROM %1 ORDER BY %2")
                    .arg(cn.quoteName(table.table()), cn.quoteName(orderColumn)))) {
        report(describe(q.error()));
        return;
    }
    for (qsizetype i = 0; q.next(); ++i) {
        // Positions 0 to 32767 are filled; a 32769th row triggers the report, and the rows already
        // passed to fill stay loaded.
        if (i >= kMaxElements) {
            report(
                QStringLiteral("%1 holds more than %2 rows; the rest are not loaded").arg(tableName).arg(kMaxElements));
            return;
        }
        fill(q, i);
    }
}

// A text column of the row; a column the table lacks is reported and gives empty text.
template <typename Report> QString textColumn(const Query& q, const char* column, Report report)
{
    const QVariant value = q.value(QString::fromLatin1(column));
    // An invalid variant means the column is absent, whereas a stored Null is valid and gives
    // empty text without a report. An absent column is reported again for each row.
    if (!value.isValid())
        report(QStringLiteral("Item cannot be found in the collection corresponding to the requested name or "
                              "ordinal: ")
               + QString::fromLatin1(column));
    return fieldMapText(value);
}

// A field map (SUBMAP, ATTACHMAP) read in FIELDNO order into fields from index 0, which holds an
// empty record when the table has no rows. Each row's number and description are read here, the
// rest of its columns by fill; failures are logged under the routine's name.
template <typename Record, typename Fill>
void loadFieldMap(const QString& routine, const QString& tableName, QList<Record>& fields, Fill fill)
{
    // Drops what an earlier load left, so a field that can't be read keeps its default instead of
    // an old value.
    fields = {Record{}};
    const auto report = [&routine](const QString& d) { logRoutineError(routine, d); };
    readMap(
        tableName, QStringLiteral("FIELDNO"),
        [&](const Query& q, qsizetype i) {
            // Rows are placed by their order, not their number: FIELDNO 1, 2 and 5 land at indexes
            // 0, 1 and 2. The first row reuses the empty record set above.
            fields.resize(i + 1);
            Record& f = fields[i];
            if (const auto n = wholeNumber(q.value(QStringLiteral("FIELDNO")), std::numeric_limits<qint32>::min(),
                                           std::numeric_limits<qint32>::max()))
                f.FIELDNO = static_cast<qint32>(*n);
            else
                report(QStringLiteral("Type mismatch in FIELDNO"));
            f.FIELDDESC = textColumn(q, "FIELDDESC", report);
            fill(q, f, report);
        },
        report);
}

}  // namespace

FieldMapsValues& fieldMaps() { return g_maps; }

// Assigns into the same object, so references obtained from fieldMaps() stay valid, but references
// to list elements do not.
void resetFieldMaps() { g_maps = FieldMapsValues{}; }

void LoadSubFields(QList<SubFieldRecord>& fields)
{
    loadFieldMap(QStringLiteral("LoadSubFields"), QStringLiteral("SUBMAP"), fields,
                 [](const Query& q, SubFieldRecord& f, const auto& report) {
                     f.FIELDNAME = textColumn(q, "FIELDNAME", report);
                     f.XNFIELD = textColumn(q, "XNFIELD", report);
                     f.APPFIELD = textColumn(q, "APPFIELD", report);
                     f.SYSFIELD = textColumn(q, "SYSFIELD", report);
                 });
}

void LoadAttachFields(QList<AttachFieldRecord>& fields)
{
    loadFieldMap(QStringLiteral("LoadAttachFields"), QStringLiteral("ATTACHMAP"), fields,
                 [](const Query& q, AttachFieldRecord& f, const auto& report) {
                     f.XNFIELD = textColumn(q, "XNFIELD", report);
                     f.SYSFIELD = textColumn(q, "SYSFIELD", report);
                     // Goes to g_maps whichever list the caller passed in; each later match
                     // overwrites the one before.
                     if (f.SYSFIELD.compare(QLatin1String("DOCTYPE"), Qt::CaseInsensitive) == 0)
                         g_maps.gstrDocTypeField = f.XNFIELD;
                 });
}

void LoadTrackingColumns()
{
    QList<TrackingColumnRecord>& columns = g_maps.gudtTrackingColumns;
    const auto report = [](const QString& d) {
        platform::msgBox(QStringLiteral("Error reading Tracking Coumns\n") + d, platform::MsgButtons::Ok);
    };
    readMap(
        QStringLiteral("TRACKINGCOLUMNS"), QStringLiteral("COLUMNNO"),
        [&](const Query& q, qsizetype i) {
            // The list is not cleared beforehand. On a reload the first row shrinks it to one
            // element, which drops the old tail, and later rows grow it again.
            columns.resize(i + 1);
            TrackingColumnRecord& c = columns[i];
            c.Index = static_cast<qint16>(i);
            c.COLUMNHEADING = textColumn(q, "COLUMNHEADING", report);
            c.COLUMNFIELD = textColumn(q, "COLUMNFIELD", report);
            if (const auto n = wholeNumber(q.value(QStringLiteral("COLUMNWIDTH")), std::numeric_limits<qint16>::min(),
                                           std::numeric_limits<qint16>::max()))
                c.COLUMNWIDTH = static_cast<qint16>(*n);
            else {
                // Element 0 survives that shrinking with its old contents, so the width must be
                // reset here or a reload would keep the earlier one.
                c.COLUMNWIDTH = 0;
                report(QStringLiteral("Type mismatch in COLUMNWIDTH"));
            }
        },
        report);
}

// Built on the first call and kept until the program ends, so callers may hold the reference.
const NumberedTable& subMapTable()
{
    static const NumberedTable table{QStringLiteral("SUBMAP"),
                                     QStringLiteral("FIELDNO"),
                                     {QStringLiteral("FIELDDESC"), QStringLiteral("FIELDNAME"),
                                      QStringLiteral("XNFIELD"), QStringLiteral("APPFIELD"),
                                      QStringLiteral("SYSFIELD")}};
    return table;
}

const NumberedTable& attachMapTable()
{
    static const NumberedTable table{
        QStringLiteral("ATTACHMAP"),
        QStringLiteral("FIELDNO"),
        {QStringLiteral("FIELDDESC"), QStringLiteral("XNFIELD"), QStringLiteral("SYSFIELD")}};
    return table;
}

Outcome<void> subSaveSubFieldMap(const SubFieldRecord& record)
{
    // The values must stand in the column order of subMapTable(). The record's Value belongs to
    // the current submission and is not stored.
    return fnSaveNumberedRow(subMapTable(), record.FIELDNO,
                             {record.FIELDDESC, record.FIELDNAME, record.XNFIELD, record.APPFIELD, record.SYSFIELD});
}

Outcome<void> subSaveAttachFieldMap(const AttachFieldRecord& record)
{
    // Follows the column order of attachMapTable(), which has no FIELDNAME; a column added there
    // needs its value at the same place here.
    return fnSaveNumberedRow(attachMapTable(), record.FIELDNO, {record.FIELDDESC, record.XNFIELD, record.SYSFIELD});
}

}  // namespace tavro
