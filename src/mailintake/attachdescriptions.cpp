/*
 * Reads the described documents of a submission into rows, matches the rows to the mail's
 * attachments by base name, stores the attachment-log rows and sets NUMDOCS. The attachment list
 * and the forms info file have a reader each, and both hand their rows to matchRows and the counts
 * to countCheck. The list is refused before an attachment is touched when a document number is
 * blank, and its matching stops at the first row that can't be stored. The forms info file goes
 * through to the end and returns its failure last.
 */
#include "mailintake/attachdescriptions.h"

#include "datalayer/texthelpers.h"
#include "mailintake/blanks.h"
#include "mailintake/descriptionfile.h"
#include "platform/clock.h"
#include "register/docfields.h"
#include "store/errorlog.h"
#include "store/fieldmaps.h"
#include "store/generalsettings.h"
#include "store/recordnumbers.h"
#include "store/statuslog.h"

namespace tavro {
namespace {

// One described document.
struct DescriptionRow {
    AttachLogRecord values;  // AttachName, DwgNo, SheetNo, Revd, Project, Title
    DocumentRec doc;
    bool blankNumber = false;  // its document number was blank: it can't be registered
};

[[nodiscard]] bool isNotApplicable(const QString& raw)
{
    return raw.trimmed().compare(QLatin1String("N/A"), Qt::CaseInsensitive) == 0;
}

// Falls back to "A" when nothing is left of the cleaned text or the raw text is N/A. The raw text
// is tested so that the answer doesn't depend on what cleaning does to the slash: " b" gives "B",
// "n/a" gives "A".
QString revisionOf(const QString& cleaned, const QString& raw)
{
    const QString revision = cleaned.toUpper().trimmed();
    return revision.isEmpty() || isNotApplicable(raw) ? QStringLiteral("A") : revision;
}

// The name up to its last ".", upper-cased; nothing when it has no ".".
std::optional<QString> baseName(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return std::nullopt;
    return name.left(dot).toUpper();
}

enum class Reader { Inv, Xml };

// Matches each row to the first attachment of its base name and hands that attachment the row's
// values. A row whose attachment-log row is not stored ends the matching of the list; for the
// forms info file it is written to the error log and the other rows go on.
struct Matching {
    int matched = 0;
    QStringList missing;  // the file names of the rows that matched no attachment
    std::optional<Failure> failure;
};

// For a row, the attachments are tried from the front and the first of the same base name wins.
// Values are written into attachments and documents as the rows go by, so after an early return
// the rows done so far have left their mark.
Matching matchRows(Reader reader, const QString& subId, const QList<DescriptionRow>& rows,
                   QList<AttachLogRecord>& attachments, QList<DocumentRec>& documents)
{
    const bool inv = reader == Reader::Inv;
    Matching result;
    for (const DescriptionRow& row : rows) {
        const std::optional<QString> base = baseName(row.values.AttachName);
        if (inv)
            subLogStatus(subId + QStringLiteral(":Looking for match - Att filename ") + base.value_or(QString()));
        bool found = false;
        // A row whose file name has no dot has no base name: the loop is not entered and the row
        // goes to missing.
        for (qsizetype j = 0; base && !found && j < attachments.size(); ++j) {
            const QString candidate = baseName(attachments.at(j).OriginalName).value_or(QString());
            if (inv)
                subLogStatus(subId + QStringLiteral(":Trying a match - ") + candidate);
            if (candidate.compare(*base, Qt::CaseInsensitive) != 0)
                continue;
            if (inv)
                subLogStatus(subId + QStringLiteral(":Match Found"));
            found = true;
            ++result.matched;
            AttachLogRecord& attachment = attachments[j];
            attachment.DwgNo = row.values.DwgNo.toUpper();
            attachment.SheetNo = row.values.SheetNo;
            attachment.Revd = row.values.Revd.toUpper();
            attachment.Project = row.values.Project;
            attachment.Title = row.values.Title;
            if (j < documents.size())
                subCopySetDocValues(row.doc, documents[j]);
            if (attachment.SubID.isEmpty())
                attachment.SubID = subId;
            // A second row on the same attachment rewrites its one row.
            if (attachment.AttachID.isEmpty())
                attachment.AttachID = GetRecID(QStringLiteral("ATTACH"));
            // An empty number after GetRecID counts as a failure just as a failed save does, and
            // the order of the test keeps a row without a number from being saved.
            if (attachment.AttachID.isEmpty() || !SaveAttachLog(attachment)) {
                const Failure failure =
                    Failure::of(Fault::Database, QStringLiteral("The attachment log row of ") + attachment.OriginalName
                                                     + QStringLiteral(" was not stored"));
                // With the forms info file a later failure replaces an earlier one, so the caller
                // gets the last. The row stays counted as matched, since its attachment did
                // arrive.
                result.failure = failure;
                if (inv)
                    return result;
                subLogError(QStringLiteral("AssignAttachMentsXML"),
                            QStringLiteral("There was a problem extracting information from the XML file.")
                                + failure.text,
                            platform::Clock::now(), subId, QStringLiteral("Submission Aborted"));
            }
        }
        if (!found)
            result.missing << row.values.AttachName;
    }
    return result;
}

// The number of documents the submission holds, and the error-log row when the counts differ.
void countCheck(Reader reader, int matched, int described, SubLogRecord& record)
{
    // NUMDOCS ends as the smaller of the two counts. With 3 matched of 5 described it is 3, and
    // the list's message ends in "(3/5)"; equal counts write no error row.
    QString message;
    if (matched == described) {
        record.NUMDOCS = static_cast<qint16>(described);
        return;
    }
    if (matched < described) {
        record.NUMDOCS = static_cast<qint16>(matched);
        message = QStringLiteral("The number of attachments is less then the attributed ones");
    } else {
        record.NUMDOCS = static_cast<qint16>(described);
        message = QStringLiteral("The number of attached files is greater than the attributed ones");
    }
    if (reader == Reader::Inv)
        message += QStringLiteral("(%1/%2)").arg(matched).arg(described);
    subLogError(QStringLiteral("ATTACHMENT"), message, platform::Clock::now(), record.SubID, QStringLiteral("n/a"));
}

// The list's items as rows; n counts the rows with a document number.
struct InvRows {
    QList<DescriptionRow> rows;
    int described = 0;
};

// The items are one flat run, cut into rows by the number of fields in the map. With 4 fields,
// item 9 is column 1 of row 2, all counted from 0. A run that stops inside a row keeps that row
// with the fields it got.
InvRows readInvRows(const QString& subId, const QStringList& items)
{
    InvRows result;
    const QList<AttachFieldRecord>& map = fieldMaps().gudtAttachFields;
    // At least 1, since k % width would divide by zero with an empty map.
    const qsizetype width = std::max<qsizetype>(map.size(), 1);
    for (qsizetype k = 0; k < items.size(); ++k) {
        const qsizetype column = k % width;
        if (column == 0)
            result.rows << DescriptionRow{};
        // True only with an empty map: the items then make rows but fill nothing.
        if (column >= map.size())
            continue;
        DescriptionRow& row = result.rows.last();
        const int rowNumber = int(result.rows.size() - 1);
        const AttachFieldRecord& field = map.at(column);
        const QString raw = items.at(k);
        const QString role = field.SYSFIELD.toUpper();
        // An item with a role not handled below keeps its raw text, which still goes to the
        // register field if the map names one.
        QString cleaned = raw;
        if (role == QLatin1String("FILENAME")) {
            cleaned = fnCleanDocText(raw, false, false);
            row.values.AttachName = cleaned.toUpper();
        } else if (role == QLatin1String("DWGNO")) {
            cleaned = fnCleanDocText(raw, true, true);
            if (raw.trimmed().isEmpty()) {
                subLogStatus(QStringLiteral("ERROR: Blank document number detected"));
                row.blankNumber = true;
            } else {
                // Raised before the number is put together, so counting starts at 1: for
                // submission S7 the second numbered row with "AB12" becomes "S7-2-AB12". cleaned
                // stays without the prefix, because the XNFIELD step below adds its own.
                ++result.described;
            }
            row.values.DwgNo = subId + QStringLiteral("-%1-").arg(result.described) + cleaned;
            subLogStatus(subId + QStringLiteral("Set Doc Number for Att -%1 as ").arg(rowNumber) + row.values.DwgNo);
        } else if (role == QLatin1String("SHEETNO") || role == QLatin1String("SHT")) {
            cleaned = fnCleanDocText(raw, true, true);
            row.values.SheetNo = cleaned.toUpper().trimmed();
            if (row.values.SheetNo.isEmpty())
                row.values.SheetNo = QStringLiteral("01");
        } else if (role == QLatin1String("REVD") || role == QLatin1String("REVDESC")
                   || role == QLatin1String("REVDESCRIPTION")) {
            cleaned = fnCleanDocText(raw, true, true);
            row.values.Revd = revisionOf(cleaned, raw);
        } else if (role == QLatin1String("PROJECT")) {
            cleaned = fnCleanDocText(raw, false, false);
            row.values.Project = cleaned;
        } else if (role == QLatin1String("TITLE")) {
            cleaned = fnCleanDocText(raw, false, true);
            row.values.Title = cleaned;
        }
        // If this same field also has the role DWGNO, the count was raised just above, so the
        // register value and the row's number agree.
        if (field.XNFIELD == QLatin1String("DWGNO"))
            cleaned = subId + QStringLiteral("-%1-").arg(result.described) + cleaned;
        if (!field.XNFIELD.isEmpty())
            SetDocValue(row.doc, field.XNFIELD, cleaned);
    }
    return result;
}

}  // namespace

Outcome<void> AssignAttachMents(const QString& subId, QList<AttachLogRecord>& attachments, const QString& invFile,
                                QList<DocumentRec>& documents, SubLogRecord& record, QStringList* missing)
{
    // The failing exits below all go through here, so each leaves one error-log row and a failure
    // carrying the routine's name.
    const auto aborted = [&](const Failure& failure) -> Failure {
        subLogError(QStringLiteral("AssignAttachMents"),
                    QStringLiteral("There was a problem extracting information from the .inv file.") + failure.text,
                    platform::Clock::now(), subId, QStringLiteral("Submission Aborted"));
        return failure.within(QStringLiteral("AssignAttachMents"));
    };
    if (invFile.isEmpty()) {
        countCheck(Reader::Inv, 0, 0, record);
        return {};
    }
    subLogStatus(subId + QStringLiteral(":Extracting Attachment Info."));
    ItemReading reading;
    reading.skipHeading = generalSettings().gblnAttachFileHasDesc;
    const Outcome<QStringList> items = fnReadDescriptionItems(fnSubmissionWorkFolder(subId), invFile, reading);
    if (!items)
        return aborted(items.failure());
    if (items->isEmpty())
        return aborted(Failure::of(Fault::Refused, invFile + QStringLiteral(" lists no documents")));

    const InvRows rows = readInvRows(subId, *items);
    QStringList blank;
    for (const DescriptionRow& row : rows.rows)
        if (row.blankNumber)
            blank << row.values.AttachName;
    // Must come before matchRows, which already stores attachment-log rows.
    if (!blank.isEmpty())
        return aborted(Failure::of(Fault::Refused, QStringLiteral("No document number is given for ")
                                                       + blank.join(QStringLiteral(", "))));
    const Matching matching = matchRows(Reader::Inv, subId, rows.rows, attachments, documents);
    // Leaves before the count check, so NUMDOCS and missing keep what the caller had.
    if (matching.failure)
        return aborted(*matching.failure);
    // Described against arrived by name: a row with no attachment of its name is missing.
    countCheck(Reader::Inv, matching.matched, int(rows.rows.size()), record);
    if (missing)
        *missing = matching.missing;
    return {};
}

Outcome<void> AssignAttachMentsXML(const QString& subId, QList<AttachLogRecord>& attachments,
                                   QList<DocumentRec>& documents, SubLogRecord& record, const QDomDocument& description,
                                   QStringList* missing)
{
    const QDomNodeList elements = description.elementsByTagName(QStringLiteral("Document"));
    if (elements.isEmpty()) {
        record.NUMDOCS = 0;
        return {};
    }
    QList<DescriptionRow> rows;
    for (int index = 0; index < elements.size(); ++index) {
        // The element's place counted from 1, blank numbers included, whereas the list counts the
        // rows that have a number. The third element with "AB12" in submission S7 gets
        // "S7-3-AB12".
        const int v = index + 1;
        DescriptionRow row;
        const QDomElement element = elements.at(index).toElement();
        // The defaults below ("A", "01", "Attachment 3") are for an element that is there but
        // holds nothing. If the element is absent, neither the row's value nor the register value
        // is set.
        for (QDomElement child = element.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
            const QString name = child.tagName().toUpper();
            const QString raw = child.text();
            const QString cleaned = fnCleanDocText(raw, true, true);
            if (name == QLatin1String("FILENAME")) {
                row.values.AttachName = raw;
            } else if (name == QLatin1String("DRAWINGNUMBER")) {
                row.values.DwgNo = (subId + QStringLiteral("-%1-").arg(v) + cleaned).toUpper();
                SetDocValue(row.doc, QStringLiteral("DWGNO"), row.values.DwgNo);
            } else if (name == QLatin1String("REVISIONNUMBER")) {
                row.values.Revd = revisionOf(cleaned, raw);
                SetDocValue(row.doc, QStringLiteral("REVDESCRIPTION"), row.values.Revd);
            } else if (name == QLatin1String("SHEETNUMBER")) {
                row.values.SheetNo = cleaned.isEmpty() ? QStringLiteral("01") : cleaned;
                SetDocValue(row.doc, QStringLiteral("SHEETNO"), row.values.SheetNo);
            } else if (name == QLatin1String("DESCRIPTION")) {
                row.values.Title = cleaned.isEmpty() ? QStringLiteral("Attachment %1").arg(v) : cleaned;
                SetDocValue(row.doc, QStringLiteral("TITLE"), row.values.Title);
            }
        }
        rows << row;
    }
    const Matching matching = matchRows(Reader::Xml, subId, rows, attachments, documents);
    // Runs even after a row could not be stored, so NUMDOCS and missing are set before the failure
    // is returned.
    countCheck(Reader::Xml, matching.matched, int(elements.size()), record);
    if (missing)
        *missing = matching.missing;
    if (matching.failure)
        return matching.failure->within(QStringLiteral("AssignAttachMentsXML"));
    return {};
}

void subCopySetDocValues(const DocumentRec& source, DocumentRec& target)
{
    // A text field not listed here is not carried to the attachment's record, so a new one must be
    // added.
    static const QList<DocumentTextField> texts = {
        &DocumentRec::CUSTOMER, &DocumentRec::DRAWNBY,  &DocumentRec::DRGTYPE,         &DocumentRec::DSIZE,
        &DocumentRec::XNUSER1,  &DocumentRec::XNUSER2,  &DocumentRec::XNUSER3,         &DocumentRec::XNUSER4,
        &DocumentRec::XNUSER5,  &DocumentRec::XNUSER6,  &DocumentRec::XNUSER7,         &DocumentRec::XNUSER8,
        &DocumentRec::XNUSER9,  &DocumentRec::XNUSER10, &DocumentRec::DWGNO,           &DocumentRec::ISSUE,
        &DocumentRec::ISSUEBY,  &DocumentRec::LOCATION, &DocumentRec::NOTES,           &DocumentRec::ONLINE,
        &DocumentRec::PARTNO,   &DocumentRec::PROJECT,  &DocumentRec::DRAWINGREGISTER, &DocumentRec::REVDESCRIPTION,
        &DocumentRec::SCALE,    &DocumentRec::SEEDFILE, &DocumentRec::SHEETNO,         &DocumentRec::TITLE,
    };
    // The trim is for the test alone; the text is copied as it stands. A blank source leaves what
    // the target has.
    for (const DocumentTextField field : texts)
        if (!fnTrimNoNull(source.*field).isEmpty())
            target.*field = source.*field;
    // No blank test here: an unset value in source replaces the target's.
    target.ISSDATE = source.ISSDATE;
    target.DATE = source.DATE;
    target.REV = source.REV;
}

}  // namespace tavro
