/*
 * Reads, writes and deletes rows of TEMPLATES and keeps the five fixed templates in one file-level
 * object, which templates() hands out by reference. LoadAllTemplates fills that object through
 * LoadTemplate, which runs readTemplate once and, when a column is missing, adds DOCMAP and runs
 * it again. LoadTemplateAll, subSaveTemplate and fnDeleteTemplate work on the table alone, so a
 * saved or deleted template shows in templates() only after another load.
 */
#include "store/templates.h"

#include "datalayer/filehelpers.h"
#include "datalayer/schemaupkeep.h"
#include "datalayer/texthelpers.h"
#include "store/logtable.h"

#include <QFileInfo>

namespace tavro {

using platform::Query;

namespace {

FixedTemplates g_templates;

const QString kTemplatesTable = QStringLiteral("TEMPLATES");

QString templateText(const QVariant& value) { return value.isNull() ? QString() : value.toString(); }

// Done covers a filled record, a row that was not found and the failures passed over;
// MissingColumn alone makes LoadTemplate change the table.
enum class TemplateRead { Done, MissingColumn };

// One read of the template's row. Failures other than a missing column are passed over: the
// field keeps its value. missing receives the description of a missing column.
TemplateRead readTemplate(TemplateRecord& record, const QString& docMap, QString& missing)
{
    LogTable table(kTemplatesTable);
    if (!table.ok())
        return TemplateRead::Done;
    const platform::DbConnection& cn = table.connection();
    // A document map takes precedence over the record's own type; the type is then neither
    // compared nor filled in.
    const bool byMap = !docMap.isEmpty();
    Query q(cn);
    if (!q.exec(QStringLiteral("SELECT * FROM %1 WHERE %2")
                    .arg(cn.quoteName(table.table()),
                         cn.textEquals(byMap ? QStringLiteral("DOCMAP") : QStringLiteral("TEMPLATETYPE"))),
                {byMap ? docMap : record.TEMPLATETYPE})) {
        // Reached when the condition itself names a missing column, as a search by DOCMAP does in
        // a table without it. A search by type gets past this point, since SELECT * names no
        // column, and meets the gap in the loop below.
        if (isMissingColumn(q.error())) {
            missing = describe(q.error());
            return TemplateRead::MissingColumn;
        }
        return TemplateRead::Done;
    }
    if (!q.next())
        return TemplateRead::Done;

    // The three arrays run in step: entry i gives the column, the field it fills and whether the
    // text is trimmed. DOCMAP stands last, so a table that lacks only that column has filled the
    // other four fields before the loop stops at i = 4.
    const char* const columns[] = {"FILENAME", "Path", "DESCRIPTION", "TEMPLATEFORMAT", "DOCMAP"};
    QString* const fields[] = {&record.FILENAME, &record.PATH, &record.DESCRIPTION, &record.TEMPLATEFORMAT,
                               &record.DOCMAP};
    const bool trimmed[] = {true, true, false, false, true};
    for (int i = 0; i < 5; ++i) {
        const QVariant value = q.value(QString::fromLatin1(columns[i]));
        // An invalid value means the result has no such column. A Null in an existing column is
        // valid and becomes an empty text through templateText.
        if (!value.isValid()) {
            missing = QStringLiteral("Item cannot be found in the collection corresponding to the requested name or "
                                     "ordinal: ")
                      + QString::fromLatin1(columns[i]);
            return TemplateRead::MissingColumn;
        }
        *fields[i] = trimmed[i] ? fnTrimSpaces(templateText(value)) : templateText(value);
    }
    return TemplateRead::Done;
}

}  // namespace

FixedTemplates& templates() { return g_templates; }

QString fnTemplateFile(const TemplateRecord& record)
{
    const QString name = record.FILENAME.trimmed();
    if (name.isEmpty())
        return {};
    const QString exact = record.PATH.trimmed() + name;
    const QFileInfo file(exact);
    // A name that ends in a separator leaves no file name to search the folder for, so it is
    // returned as it stands.
    if (file.exists() || file.fileName().isEmpty())
        return exact;
    // The search result counts only if it exists on disk; otherwise the caller gets the name as
    // the row spells it.
    const QString found = fnFindFileNoCase(file.path(), file.fileName());
    return QFileInfo::exists(found) ? found : exact;
}

void resetTemplates() { g_templates = FixedTemplates{}; }

// Only DOCMAP is ever added. If another column is missing, the second read stops at the same place
// and its description goes back to the caller.
Outcome<void> LoadTemplate(TemplateRecord& record, const QString& docMap)
{
    QString missing;
    if (readTemplate(record, docMap, missing) == TemplateRead::Done)
        return {};
    // An older table without the document map: add it and read once more.
    const QString logical = QStringLiteral("TAVRO");
    // Column upkeep: a failed add is shown there; the second read decides.
    (void)fnDoesFieldExist(logical, kTemplatesTable, QStringLiteral("DOCMAP"), QStringLiteral("STRING"), 60, true, 3);
    // Lets the column hold an empty text, which subSaveTemplate writes for a record without a
    // document map.
    fnSetFieldProperty(logical, kTemplatesTable, QStringLiteral("DOCMAP"),
                       QStringLiteral("Jet OLEDB:Allow Zero Length"), true);
    // Clears the first read's description, so that a failure returned below describes the second
    // read.
    missing.clear();
    if (readTemplate(record, docMap, missing) == TemplateRead::Done)
        return {};
    return Failure::of(Fault::Database, missing);
}

void LoadAllTemplates()
{
    FixedTemplates& t = g_templates;
    // The pointers lead into g_templates, so loading through them changes what templates()
    // returns.
    const std::pair<const char*, TemplateRecord*> fixed[] = {
        {"SUBRECTEMPLATE", &t.gudtSubRecTemplate}, {"TRACKTEMPLATE", &t.gudtTrackTemplate},
        {"SUBTEMPLATE", &t.gudtSubTemplate},       {"APPROVETEMPLATE", &t.gudtApproveTemplate},
        {"REJECTTEMPLATE", &t.gudtRejectTemplate},
    };
    for (const auto& [type, record] : fixed) {
        // The type has to be set before the call: with an empty document map LoadTemplate searches
        // by it. The other fields are not cleared, so a template whose row has gone keeps its
        // earlier values unless resetTemplates ran first.
        record->TEMPLATETYPE = QString::fromLatin1(type);
        if (const Outcome<void> loaded = LoadTemplate(*record, QString()); !loaded)
            logRoutineError(QStringLiteral("LoadAllTemplates"), loaded.error());
    }
}

void LoadTemplateAll(QList<TemplateRecord>& rows)
{
    rows.clear();
    LogTable table(kTemplatesTable);
    if (!table.ok()) {
        logRoutineError(QStringLiteral("LoadTemplateAll"), QStringLiteral("The server database could not be opened"));
        return;
    }
    Query q(table.connection());
    if (!q.exec(QStringLiteral("SELECT * FROM %1").arg(table.connection().quoteName(table.table())))) {
        logRoutineError(QStringLiteral("LoadTemplateAll"), describe(q.error()));
        return;
    }
    while (q.next()) {
        TemplateRecord row;
        // A column the table lacks reads as an empty text here, because templateText treats an
        // invalid value like a Null; this loader adds no column.
        row.TEMPLATETYPE = templateText(q.value(QStringLiteral("TEMPLATETYPE")));
        row.DESCRIPTION = templateText(q.value(QStringLiteral("DESCRIPTION")));
        row.FILENAME = templateText(q.value(QStringLiteral("FILENAME")));
        row.PATH = templateText(q.value(QStringLiteral("Path")));
        row.TEMPLATEFORMAT = templateText(q.value(QStringLiteral("TEMPLATEFORMAT")));
        row.DOCMAP = templateText(q.value(QStringLiteral("DOCMAP")));
        rows << row;
    }
}

Outcome<void> subSaveTemplate(const TemplateRecord& record)
{
    LogTable table(kTemplatesTable);
    if (!table.ok())
        return Failure::of(Fault::Database, QStringLiteral("The server database could not be opened"));
    const platform::DbConnection& cn = table.connection();
    // Empty texts, not Null: the loaders read a Null as a failure of that field.
    const auto text = [](const QString& value) { return value.isNull() ? QStringLiteral("") : value; };
    // The order must match the column names passed below, where TEMPLATEFORMAT comes before
    // DESCRIPTION. All are texts, so a swap would go unnoticed by the compiler.
    const QVariantList values = {text(record.FILENAME), text(record.PATH), text(record.TEMPLATEFORMAT),
                                 text(record.DESCRIPTION), text(record.DOCMAP)};
    const QString key = QStringLiteral("TEMPLATETYPE");
    // The type is passed twice: first as the value of the condition that finds the row to update,
    // then as the key of a row to be added.
    if (!cn.updateOrInsert(table.table(), cn.textEquals(key), {record.TEMPLATETYPE},
                           {QStringLiteral("FILENAME"), QStringLiteral("Path"), QStringLiteral("TEMPLATEFORMAT"),
                            QStringLiteral("DESCRIPTION"), QStringLiteral("DOCMAP")},
                           values, {key}, {record.TEMPLATETYPE}))
        return Failure::of(Fault::Database, describe(cn.lastError()));
    return {};
}

Outcome<int> fnDeleteTemplate(const QString& templateType)
{
    LogTable table(kTemplatesTable);
    if (!table.ok())
        return Failure::of(Fault::Database, QStringLiteral("The server database could not be opened"));
    const platform::DbConnection& cn = table.connection();
    Query q(cn);
    if (!q.exec(QStringLiteral("DELETE FROM %1 WHERE %2")
                    .arg(cn.quoteName(table.table()), cn.textEquals(QStringLiteral("TEMPLATETYPE"))),
                {templateType}))
        return Failure::of(Fault::Database, describe(q.error()));
    // A type without a row is no failure: the result is then 0.
    return q.numRowsAffected();
}

}  // namespace tavro
