/*
 * Carries the values of one answer into a submission's table row and into its register documents,
 * matching by field name; a field index of 0 means the answer lacks the field. The table side
 * makes sure the row exists, then updates it one column at a time, so a refused value costs that
 * column alone. The document side reads a document, changes the copy in memory from the field map,
 * saves it, and may then hand the same answer to the workbook fill. The document list yields the
 * number, sheet and register that the document write takes.
 */
#include "tasks/writeback.h"

#include "datalayer/connections.h"
#include "datalayer/names.h"
#include "datalayer/texthelpers.h"
#include "platform/clock.h"
#include "register/docfields.h"
#include "register/readdoc.h"
#include "register/savedoc.h"
#include "store/errorlog.h"
#include "store/fieldmaps.h"
#include "store/generalsettings.h"
#include "store/statuslog.h"
#include "submission/subtable.h"

namespace tavro {

using platform::ColumnInfo;
using platform::ColumnType;
using platform::DbConnection;
using platform::Query;

namespace {

const QString kKey = QStringLiteral("SUBID");
// Used both as a column name of the table and as an APPFIELD value of the field map, where the
// comparison is case-sensitive.
const QString kAppNo = QStringLiteral("APPNO");

// Returns nothing, so a refusal is logged and the caller simply goes on.
void recordColumnNotSaved(const QString& subId, const QString& column, const QString& why)
{
    subLogError(QStringLiteral("SAVECXXML"),
                QStringLiteral("Unable to Update all fields - ") + why + QStringLiteral(" - ") + column,
                platform::Clock::now(), subId, QStringLiteral("Ignored - field left blank -"));
}

// Writes one column of the submission's row; false with the reason when the column refused it.
[[nodiscard]] bool writeColumn(const DbTableAccess& table, const ColumnInfo& column, const QString& subId,
                               const QString& text, QString& why)
{
    // A text that is too long is refused before any statement runs. A size of 0 or less counts as
    // 255; with size 50, 50 characters pass and 51 are refused.
    if (column.type == ColumnType::Text) {
        const int size = column.size > 0 ? column.size : 255;
        if (text.size() > size) {
            why = QStringLiteral("The value is longer than %1 characters").arg(size);
            return false;
        }
    }
    // An empty optional is a refusal, while a null QVariant inside it is a value to store.
    const std::optional<QVariant> value = fnSubTableColumnValue(text, column.type);
    if (!value) {
        why = QStringLiteral("The value does not fit the column's type");
        return false;
    }
    const DbConnection& db = table.connection();
    Query q(db);
    // Names can't be bound, so they are quoted into the text; the value and the id are bound in
    // the order of the placeholders. The three names go in with one arg call, so a percent sign in
    // a name is not taken for a marker.
    if (!q.exec(QStringLiteral("UPDATE %1 SET %2 = ? WHERE %3")
                    .arg(table.quotedTable(), db.quoteName(column.name), db.textEquals(kKey)),
                {*value, subId})) {
        why = q.error().text;
        return false;
    }
    return true;
}

}  // namespace

std::optional<QVariant> fnSubTableColumnValue(const QString& text, ColumnType type)
{
    // Yes/no columns are 16-bit integers on the server kind: the words go into both.
    if (type == ColumnType::Boolean || type == ColumnType::Integer) {
        // The trimmed copy serves the comparison alone; the text goes on as it came.
        const QString t = text.trimmed();
        if (t.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0)
            return DbConnection::toDbBool(true);
        // An empty text is false for a yes/no column only; for an integer column it falls through
        // to the general conversion.
        if (t.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0 || (t.isEmpty() && type == ColumnType::Boolean))
            return DbConnection::toDbBool(false);
    }
    return fnSubTableTextValue(text, type);
}

// Failures are returned only before the first column is written. From then on the result is
// success and refusals are found in the error log alone; columns already written stay written.
Outcome<void> subUpdateSubTable(const QString& subId, const CxXml& xml, bool appNoOnly)
{
    subLogStatus(QStringLiteral("Updating Subtable"));
    const QString tableName = generalSettings().gstrTavroSubTable.trimmed();
    if (tableName.isEmpty())
        return Failure::of(Fault::NotFound, QStringLiteral("No submission table is set (TAVROSUBTABLE)"));
    DbTableAccess table(kServerDb, tableName);
    if (!table.ok())
        return Failure::of(Fault::Database, QStringLiteral("The table %1 could not be reached").arg(tableName));
    const DbConnection& db = table.connection();
    const QList<ColumnInfo> columns = db.columns(table.table());
    // An empty list has two causes, a failed query or a table that is not there, and the
    // connection's last error tells them apart.
    if (columns.isEmpty())
        return Failure::of(Fault::Database, db.lastError().isError()
                                                ? db.lastError().text
                                                : QStringLiteral("The table %1 does not exist").arg(table.table()));

    Query q(db);
    if (!q.exec(QStringLiteral("SELECT %1 FROM %2 WHERE %3")
                    .arg(db.quoteName(kKey), table.quotedTable(), db.textEquals(kKey)),
                {subId}))
        return Failure::of(Fault::Database, q.error().text);
    // An UPDATE that matches no row is no error in SQL, so without this insert the values would be
    // lost unnoticed.
    if (!q.next()) {
        Query add(db);
        if (!add.exec(QStringLiteral("INSERT INTO %1 (%2) VALUES (?)").arg(table.quotedTable(), db.quoteName(kKey)),
                      {subId}))
            return Failure::of(Fault::Database, add.error().text);
    }

    QString why;
    if (appNoOnly) {
        // Indexes count from 1, so 0 reads as false: an answer without APPNO writes and logs
        // nothing.
        if (const int index = xml.FieldIndexOf(kAppNo)) {
            const std::optional<ColumnInfo> column = db.column(table.table(), kAppNo);
            if (!column)
                recordColumnNotSaved(subId, kAppNo, QStringLiteral("The table has no such column"));
            else if (!writeColumn(table, *column, subId, xml.ValueAt(index), why))
                recordColumnNotSaved(subId, column->name, why);
        }
    } else {
        // The loop runs over the table's columns, so an answer field without a column is passed
        // over without a log row.
        for (const ColumnInfo& column : columns) {
            // Overwriting the key would make the later updates, which look for subId, miss the
            // row.
            if (column.name.compare(kKey, Qt::CaseInsensitive) == 0)
                continue;
            const int index = xml.FieldIndexOf(column.name);
            if (index == 0)
                continue;
            if (!writeColumn(table, column, subId, xml.ValueAt(index), why))
                recordColumnNotSaved(subId, column.name, why);
        }
    }
    subLogStatus(QStringLiteral("Completed Updating Subtable"));
    return {};
}

Outcome<SubDocList> subGetSubDocList(const QString& subId)
{
    DbTableAccess documents(QStringLiteral("MAIN"), QStringLiteral("NEWMAIN"));
    if (!documents.ok())
        return Failure::of(Fault::Database, QStringLiteral("The register could not be reached"));
    const DbConnection& db = documents.connection();
    // A blank setting is not looked up and ends in the same failure as an unknown column.
    const QString setting = generalSettings().gstrXnSubIDField.trimmed();
    const std::optional<ColumnInfo> subIdColumn =
        setting.isEmpty() ? std::nullopt : db.column(documents.table(), setting);
    if (!subIdColumn)
        return Failure::of(Fault::NotFound,
                           QStringLiteral("The register has no column %1 (XnSubIDField)").arg(setting));
    Query q(db);
    if (!q.exec(QStringLiteral("SELECT %1, %2 FROM %3 WHERE %4 ORDER BY %1")
                    .arg(db.quoteName(QStringLiteral("DWGNO")), db.quoteName(QStringLiteral("SHEETNO")),
                         documents.quotedTable(), db.textEquals(subIdColumn->name)),
                {subId}))
        return Failure::of(Fault::Database, q.error().text);
    // Each list starts with its empty element 0, so three rows give size 4 and upper bound 3. The
    // three lists grow together and share one index.
    SubDocList list;
    while (q.next()) {
        list.dwgNos << fnTrimNoNull(q.value(0));
        list.sheetNos << fnTrimNoNull(q.value(1));
        list.registers << QStringLiteral("MAIN");
    }
    return list;
}

Outcome<void> subUpdateSubDocValues(const QString& dwgNo, const QString& sheetNo, const QString& registerName,
                                    const QString& subId, const QString& backOfficeId, const CxXml& xml, bool appNoOnly)
{
    QString registerIn = registerName;
    // A register that can't be read fails the write: only a document that is not there is passed over.
    const Outcome<std::optional<DocumentRec>> read = ReadRdb(dwgNo, sheetNo, registerIn);
    if (!read)
        return read.failure().within(QStringLiteral("D=") + dwgNo + QStringLiteral(" Sht=") + sheetNo);
    if (!read->has_value())
        return {};
    DocumentRec doc = **read;

    const QList<SubFieldRecord>& fields = fieldMaps().gudtSubFields;
    // The first and last rows are left out: five rows give 1, 2 and 3, and fewer than three give
    // none.
    for (int i = 1; i <= int(fields.size()) - 2; ++i) {
        const SubFieldRecord& field = fields.at(i);
        if (field.XNFIELD.isEmpty())
            continue;
        if (appNoOnly && field.APPFIELD != kAppNo)
            continue;
        const int index = xml.FieldIndexOf(field.APPFIELD);
        if (index == 0)
            continue;
        SetDocValue(doc, field.XNFIELD, xml.ValueAt(index));
    }
    // Set after the mapped fields, so the ids win if a map row names the same field.
    SetDocValue(doc, generalSettings().gstrXnSubIDField, subId);
    SetDocValue(doc, generalSettings().gstrXnBcIDField, backOfficeId);

    if (auto saved = fnSaveOldDoc(dwgNo, sheetNo, registerIn, doc); !saved)
        return saved;
    // Tests the document as changed above, so an ISSUE value from the answer counts. The workbook
    // is reached only once the save has succeeded, and a failed fill does not undo that save.
    if (!appNoOnly && doc.ISSUE != QLatin1String("ISSUED") && doc.EXT == QLatin1String(".XLS"))
        return subUpdateXLSubmissionDoc(doc.FILEDESC + QStringLiteral(".XLS"), xml);
    return {};
}

Outcome<void> fnSaveOldDoc(const QString& dwgNo, const QString& sheetNo, const QString& registerName, DocumentRec& doc)
{
    // The save works on copies, so the failure text names the document as the caller gave it.
    QString key = dwgNo;
    QString sheet = sheetNo;
    QString registerIn = registerName;
    if (auto saved = fnSaveDoc(key, sheet, QStringLiteral("OLD"), registerIn, doc); !saved)
        return Failure::of(
            Fault::Database,
            QStringLiteral("Unable to save D=%1 Sht=%2 %3").arg(dwgNo, sheetNo, saved.error().trimmed()));
    return {};
}

}  // namespace tavro
