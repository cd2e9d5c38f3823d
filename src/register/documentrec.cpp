/*
 * Maps database column names to the fields of a document record, so that a row can be filled by
 * name. One list pairs the text columns with member pointers; a lookup table built from it adds
 * the numbers, dates and the Boolean, each with a small reader function. The single-value read,
 * the column test and the row fill all rest on that table, so they agree on which names exist.
 * Both tables are built on first use and stay unchanged afterwards.
 */
#include "register/documentrec.h"

#include "datalayer/texthelpers.h"
#include "platform/notifier.h"

#include <QHash>

#include <functional>

namespace tavro {

namespace {

using Reader = std::function<QVariant(const DocumentRec&)>;

// Columns of the record by upper-case name. Text fields are cut to the column's size; the
// others are flagged so they come back whole.
struct ColumnReader {
    // Takes the record as an argument and keeps none, so one shared table serves every document.
    Reader read;
    bool isText = true;
};

// The keys must be upper case, because both lookups convert the asked name with toUpper before
// searching; a key in mixed case would never be found.
const QHash<QString, ColumnReader>& columnReaders()
{
    static const QHash<QString, ColumnReader> readers = [] {
        QHash<QString, ColumnReader> r;
        auto text = [&r](const QString& name, DocumentTextField field) {
            r.insert(name, {[field](const DocumentRec& d) { return QVariant(d.*field); }, true});
        };
        // For fields that must not go through truncation: cutting a number or date as text could
        // change its value or type.
        auto whole = [&r](const char* name, Reader read) {
            r.insert(QString::fromLatin1(name), {std::move(read), false});
        };

        // A text column added to fnDocumentTextColumns becomes readable here without further
        // change; a field of another type needs its own line below.
        for (const auto& [name, field] : fnDocumentTextColumns())
            text(name, field);
        // The 16-bit fields are widened so that the variant holds a plain int.
        whole("UI", [](const DocumentRec& d) { return QVariant(int(d.UI)); });
        whole("REV", [](const DocumentRec& d) { return QVariant(int(d.REV)); });
        whole("DATE", [](const DocumentRec& d) { return QVariant(d.DATE); });
        whole("ISSDATE", [](const DocumentRec& d) { return QVariant(d.ISSDATE); });
        whole("NOSHEET", [](const DocumentRec& d) { return QVariant(int(d.NOSHEET)); });
        whole("IREV", [](const DocumentRec& d) { return QVariant(int(d.IREV)); });
        whole("ARCHIVE", [](const DocumentRec& d) { return QVariant(d.ARCHIVE); });
        whole("TIMETAKEN", [](const DocumentRec& d) { return QVariant(d.TIMETAKEN); });
        return r;
    }();
    return readers;
}

}  // namespace

const QList<QPair<QString, DocumentTextField>>& fnDocumentTextColumns()
{
    // The compiler checks that each member exists and is a QString, but not that the name beside
    // it matches, so a wrong pairing would save one field under another's column.
    static const QList<QPair<QString, DocumentTextField>> columns = {
        {QStringLiteral("USE"), &DocumentRec::USE},
        {QStringLiteral("DWGNO"), &DocumentRec::DWGNO},
        {QStringLiteral("TITLE"), &DocumentRec::TITLE},
        {QStringLiteral("DRGNO"), &DocumentRec::DRGNO},
        {QStringLiteral("FILEDESC"), &DocumentRec::FILEDESC},
        {QStringLiteral("EXT"), &DocumentRec::EXT},
        {QStringLiteral("PARTNO"), &DocumentRec::PARTNO},
        {QStringLiteral("ISSUE"), &DocumentRec::ISSUE},
        {QStringLiteral("APP"), &DocumentRec::APP},
        {QStringLiteral("NOTES"), &DocumentRec::NOTES},
        {QStringLiteral("REVDESCRIPTION"), &DocumentRec::REVDESCRIPTION},
        {QStringLiteral("DRAWINGREGISTER"), &DocumentRec::DRAWINGREGISTER},
        {QStringLiteral("SHEETNO"), &DocumentRec::SHEETNO},
        {QStringLiteral("PROJECT"), &DocumentRec::PROJECT},
        {QStringLiteral("DRAWNBY"), &DocumentRec::DRAWNBY},
        {QStringLiteral("ISSUEBY"), &DocumentRec::ISSUEBY},
        {QStringLiteral("CUSTOMER"), &DocumentRec::CUSTOMER},
        {QStringLiteral("DRGTYPE"), &DocumentRec::DRGTYPE},
        {QStringLiteral("DSIZE"), &DocumentRec::DSIZE},
        {QStringLiteral("MOD1"), &DocumentRec::MOD1},
        {QStringLiteral("APPROVED"), &DocumentRec::APPROVED},
        {QStringLiteral("TMPOS"), &DocumentRec::TMPOS},
        {QStringLiteral("SCALE"), &DocumentRec::SCALE},
        {QStringLiteral("LOCATION"), &DocumentRec::LOCATION},
        {QStringLiteral("LOCATIONNOTE"), &DocumentRec::LOCATIONNOTE},
        {QStringLiteral("ONLINE"), &DocumentRec::ONLINE},
        {QStringLiteral("DBSOURCE"), &DocumentRec::DBSOURCE},
        {QStringLiteral("SEEDFILE"), &DocumentRec::SEEDFILE},
        {QStringLiteral("XNUSER1"), &DocumentRec::XNUSER1},
        {QStringLiteral("XNUSER2"), &DocumentRec::XNUSER2},
        {QStringLiteral("XNUSER3"), &DocumentRec::XNUSER3},
        {QStringLiteral("XNUSER4"), &DocumentRec::XNUSER4},
        {QStringLiteral("XNUSER5"), &DocumentRec::XNUSER5},
        {QStringLiteral("XNUSER6"), &DocumentRec::XNUSER6},
        {QStringLiteral("XNUSER7"), &DocumentRec::XNUSER7},
        {QStringLiteral("XNUSER8"), &DocumentRec::XNUSER8},
        {QStringLiteral("XNUSER9"), &DocumentRec::XNUSER9},
        {QStringLiteral("XNUSER10"), &DocumentRec::XNUSER10},
        {QStringLiteral("CHECKED"), &DocumentRec::CHECKED},
        {QStringLiteral("VOLUME"), &DocumentRec::VOLUME},
        {QStringLiteral("ACTIVEWFID"), &DocumentRec::ACTIVEWFID},
    };
    return columns;
}

// Shows no message for an unknown name, unlike fnSetFieldValueByRec, so it suits testing a name
// first.
[[nodiscard]] bool fnIsDocumentColumn(const QString& columnName)
{
    return columnReaders().contains(columnName.toUpper());
}

QVariant fnSetFieldValueByRec(const QString& columnName, int size, const DocumentRec& doc)
{
    const auto& readers = columnReaders();
    const auto it = readers.constFind(columnName.toUpper());
    // FILEPATH ends up here too, since neither table lists it.
    if (it == readers.constEnd()) {
        platform::msgBox(columnName + QStringLiteral(" is not recognised by fnSetFieldValueByRec"),
                         platform::MsgButtons::Ok, platform::MsgIcon::Exclamation);
        return {};
    }
    const QVariant value = it->read(doc);
    // With size 4 a TITLE of "ABCDEF" gives "ABCD", while a REV of 12345 stays 12345 whatever the
    // size.
    return it->isText ? fnTruncToFieldSize(value, size) : value;
}

[[nodiscard]] bool subFillRecordFromDoc(QSqlRecord& row, const DocumentRec& doc)
{
    // The lambda is no DocumentRec, so this calls the overload that takes a reader, not this
    // function again.
    return subFillRecordFromDoc(
        row, [&doc](const QString& column, int size) { return fnSetFieldValueByRec(column, size, doc); });
}

}  // namespace tavro
