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
    Reader read;
    bool isText = true;
};

const QHash<QString, ColumnReader>& columnReaders()
{
    static const QHash<QString, ColumnReader> readers = [] {
        QHash<QString, ColumnReader> r;
        auto text = [&r](const char* name, QString DocumentRec::*field) {
            r.insert(QString::fromLatin1(name), {[field](const DocumentRec& d) { return QVariant(d.*field); }, true});
        };
        auto whole = [&r](const char* name, Reader read) {
            r.insert(QString::fromLatin1(name), {std::move(read), false});
        };

        whole("UI", [](const DocumentRec& d) { return QVariant(int(d.UI)); });
        text("USE", &DocumentRec::USE);
        text("DWGNO", &DocumentRec::DWGNO);
        text("TITLE", &DocumentRec::TITLE);
        text("DRGNO", &DocumentRec::DRGNO);
        text("FILEDESC", &DocumentRec::FILEDESC);
        text("EXT", &DocumentRec::EXT);
        text("PARTNO", &DocumentRec::PARTNO);
        text("ISSUE", &DocumentRec::ISSUE);
        text("APP", &DocumentRec::APP);
        text("NOTES", &DocumentRec::NOTES);
        whole("REV", [](const DocumentRec& d) { return QVariant(int(d.REV)); });
        text("REVDESCRIPTION", &DocumentRec::REVDESCRIPTION);
        text("DRAWINGREGISTER", &DocumentRec::DRAWINGREGISTER);
        text("SHEETNO", &DocumentRec::SHEETNO);
        whole("DATE", [](const DocumentRec& d) { return QVariant(d.DATE); });
        whole("ISSDATE", [](const DocumentRec& d) { return QVariant(d.ISSDATE); });
        text("PROJECT", &DocumentRec::PROJECT);
        text("DRAWNBY", &DocumentRec::DRAWNBY);
        text("ISSUEBY", &DocumentRec::ISSUEBY);
        text("CUSTOMER", &DocumentRec::CUSTOMER);
        text("DRGTYPE", &DocumentRec::DRGTYPE);
        text("DSIZE", &DocumentRec::DSIZE);
        text("MOD1", &DocumentRec::MOD1);
        whole("NOSHEET", [](const DocumentRec& d) { return QVariant(int(d.NOSHEET)); });
        text("APPROVED", &DocumentRec::APPROVED);
        whole("IREV", [](const DocumentRec& d) { return QVariant(int(d.IREV)); });
        text("TMPOS", &DocumentRec::TMPOS);
        whole("ARCHIVE", [](const DocumentRec& d) { return QVariant(d.ARCHIVE); });
        text("SCALE", &DocumentRec::SCALE);
        text("LOCATION", &DocumentRec::LOCATION);
        text("LOCATIONNOTE", &DocumentRec::LOCATIONNOTE);
        text("ONLINE", &DocumentRec::ONLINE);
        text("DBSOURCE", &DocumentRec::DBSOURCE);
        whole("TIMETAKEN", [](const DocumentRec& d) { return QVariant(d.TIMETAKEN); });
        text("SEEDFILE", &DocumentRec::SEEDFILE);
        text("XNUSER1", &DocumentRec::XNUSER1);
        text("XNUSER2", &DocumentRec::XNUSER2);
        text("XNUSER3", &DocumentRec::XNUSER3);
        text("XNUSER4", &DocumentRec::XNUSER4);
        text("XNUSER5", &DocumentRec::XNUSER5);
        text("XNUSER6", &DocumentRec::XNUSER6);
        text("XNUSER7", &DocumentRec::XNUSER7);
        text("XNUSER8", &DocumentRec::XNUSER8);
        text("XNUSER9", &DocumentRec::XNUSER9);
        text("XNUSER10", &DocumentRec::XNUSER10);
        text("CHECKED", &DocumentRec::CHECKED);
        text("VOLUME", &DocumentRec::VOLUME);
        text("ACTIVEWFID", &DocumentRec::ACTIVEWFID);
        return r;
    }();
    return readers;
}

}  // namespace

bool fnIsDocumentColumn(const QString& columnName) { return columnReaders().contains(columnName.toUpper()); }

QVariant fnSetFieldValueByRec(const QString& columnName, int size, const DocumentRec& doc)
{
    const auto& readers = columnReaders();
    const auto it = readers.constFind(columnName.toUpper());
    if (it == readers.constEnd()) {
        platform::msgBox(columnName + QStringLiteral(" is not recognised by fnSetFieldValueByRec"),
                         platform::MsgButtons::Ok, platform::MsgIcon::Exclamation);
        return {};
    }
    const QVariant value = it->read(doc);
    return it->isText ? fnTruncToFieldSize(value, size) : value;
}

bool subFillRecordFromDoc(QSqlRecord& row, const DocumentRec& doc)
{
    return subFillRecordFromDoc(
        row, [&doc](const QString& column, int size) { return fnSetFieldValueByRec(column, size, doc); });
}

}  // namespace tavro
