/*
 * Builds SQL text and bound values side by side, through a RegisterTable that names the table and
 * a KeyWhere that holds the condition. Reads copy the whole result into maps, so the archive
 * routines can delete from a table while they walk its rows. An archive move writes the copy first
 * and deletes the source row by its ID afterwards. The part routines pass a PartRec between
 * reading and saving, and the field table and fieldOf must agree on its order. Database errors
 * come back as an Outcome, which the moves that report for themselves turn into a message box and
 * false.
 */
#include "register/partslists.h"

#include "datalayer/names.h"
#include "datalayer/schemaupkeep.h"
#include "datalayer/serversettings.h"
#include "datalayer/texthelpers.h"
#include "platform/notifier.h"
#include "platform/program.h"
#include "register/registerquery.h"

#include <QVariantMap>

#include <initializer_list>
#include <utility>

namespace tavro {

using platform::DbConnection;
using platform::MsgButtons;
using platform::MsgIcon;
using platform::Query;

namespace {

const QString kPartsDb = QStringLiteral("PARTSDB");
const QString kArchDb = QStringLiteral("ARCHDB");

struct FieldWidth {
    const char* column;
    int width;
};
// The order is a contract with fieldOf: entries 0 to 7 are the named members and 8 to 17 the User
// array. The loops over a part run to 18, and fnSavePart also relies on PartNo being at 0 and on 1
// to 5 being the trimmed fields, so a new or moved entry means changing all of these together.
constexpr FieldWidth kPartFields[] = {
    {"PartNo", 25}, {"DESC", 50},  {"SupplierID", 10}, {"Material", 25}, {"Colour", 15}, {"Unitcode", 50},
    {"Notes", 100}, {"Group", 20}, {"User1", 50},      {"User2", 50},    {"User3", 50},  {"User4", 50},
    {"User5", 50},  {"User6", 50}, {"User7", 50},      {"User8", 50},    {"User9", 50},  {"User10", 50}};

// Returns a pointer into the caller's record, so writing through it changes that record. Index 8
// gives User[0] and 17 gives User[9]; the index isn't checked, so callers must stay within 0 to
// 17.
QString* fieldOf(PartRec& part, int index)
{
    QString* fields[] = {&part.PartNo, &part.DESC,     &part.SupplierID, &part.Material,
                         &part.Colour, &part.Unitcode, &part.Notes,      &part.Group};
    return index < 8 ? fields[index] : &part.User[index - 8];
}

// Joins one condition per key with AND. The conditions and where.values are filled in the same
// pass, in the order of the keys, so the values must be bound in that order and after those of any
// placeholder that stands earlier in the statement.
KeyWhere whereKeys(const DbConnection& db, std::initializer_list<std::pair<const char*, QString>> keys)
{
    KeyWhere where;
    QStringList parts;
    for (const auto& [column, value] : keys)
        parts << fnKeyCondition(db, QString::fromLatin1(column), fnBoundText(value), where.values);
    where.sql = parts.join(QStringLiteral(" AND "));
    return where;
}

// The rows of the condition, as column (upper case) -> value, in the order given.
Outcome<QList<QVariantMap>> selectRows(RegisterTable& t, const KeyWhere& where, const QString& orderBy = {})
{
    Query q(t.db());
    QString sql = QStringLiteral("SELECT * FROM %1 WHERE %2").arg(t.quoted(), where.sql);
    if (!orderBy.isEmpty())
        sql += QStringLiteral(" ORDER BY ") + orderBy;
    if (!q.exec(sql, where.values))
        return Failure::of(Fault::Database, q.error().text);
    // The rows are copied out before the query goes out of scope, so callers may run other
    // statements on the same table while they loop over the list.
    return fnRowsAsMaps(q);
}

// Column names are quoted because some, such as DESC and Group, are SQL keywords. Names, marks and
// values grow together in one loop: two pairs give two names, "?, ?" and two bound values.
Outcome<void> insertPartsRow(RegisterTable& t, const QList<std::pair<const char*, QVariant>>& values)
{
    QStringList columns, marks;
    QVariantList bound;
    for (const auto& [column, value] : values) {
        columns << t.db().quoteName(QString::fromLatin1(column));
        marks << QStringLiteral("?");
        bound << value;
    }
    if (t.db().exec(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                        .arg(t.quoted(), columns.join(QStringLiteral(", ")), marks.join(QStringLiteral(", "))),
                    bound))
        return {};
    return Outcome<void>::failed(t.db().lastError().text);
}

Outcome<void> deleteById(RegisterTable& t, const QVariant& id, int* deleted = nullptr)
{
    Query q(t.db());
    if (!q.exec(QStringLiteral("DELETE FROM %1 WHERE %2 = ?").arg(t.quoted(), t.column("ID")), {id}))
        return Outcome<void>::failed(q.error().text);
    // The count is written only after a successful DELETE. An ID that matches no row is still a
    // success, so a caller that cares has to pass the pointer and look at the count.
    if (deleted)
        *deleted = q.numRowsAffected();
    return {};
}

// The ID of the first row of the condition (by ID), when there is one.
Outcome<void> firstRowId(RegisterTable& t, const KeyWhere& where, QVariant& id)
{
    Query q(t.db());
    if (!q.exec(QStringLiteral("SELECT %1 FROM %2 WHERE %3 ORDER BY %1").arg(t.column("ID"), t.quoted(), where.sql),
                where.values))
        return Outcome<void>::failed(q.error().text);
    // No matching row is not an error: the ID becomes a null QVariant, and the caller has to test
    // isNull() as well as the Outcome.
    id = q.next() ? q.value(0) : QVariant();
    return {};
}

void errorBox(const QString& text)
{
    platform::msgBox(text, MsgButtons::Ok, MsgIcon::Critical, QStringLiteral("Nimbra Error"));
}

// The row maps are keyed by upper-case column names, so "Unitcode" has to be looked up as
// "UNITCODE".
QString partsText(const QVariantMap& row, const char* column)
{
    return fnTrimNoNull(row.value(QString::fromLatin1(column).toUpper()));
}

void fillPart(const QVariantMap& row, PartRec& part)
{
    for (int i = 0; i < 18; ++i)
        *fieldOf(part, i) = fnFitField(partsText(row, kPartFields[i].column), kPartFields[i].width);
}

// Only ever sets found to true, and leaves both part and found alone when there is no row. The
// caller must therefore set found to false beforehand.
Outcome<void> readPartFrom(const QString& logical, const QString& partNo, PartRec& part, bool& found)
{
    RegisterTable t(QStringLiteral("PARTS"), logical);
    if (!t.ok())
        return Outcome<void>::failed(t.failure());
    const Outcome<QList<QVariantMap>> rows = selectRows(t, whereKeys(t.db(), {{"PARTNO", partNo}}));
    if (!rows)
        return rows.failure();
    if (!rows->isEmpty()) {
        fillPart(rows->first(), part);
        found = true;
    }
    return {};
}

// A NUL anywhere counts as blank because PartRec::empty fills fields with NULs, and trimmed()
// removes white space but not NULs.
[[nodiscard]] bool isBlankField(const QString& text)
{
    const QString trimmed = text.trimmed();
    return trimmed.isEmpty() || trimmed.contains(QChar(0));
}

}  // namespace

PartRec PartRec::empty()
{
    PartRec part;
    for (int i = 0; i < 18; ++i)
        *fieldOf(part, i) = QString(kPartFields[i].width, QChar(0));
    return part;
}

// left() does the cutting, since leftJustified() by default only pads. With width 5, "AB" becomes
// "AB" and three blanks, and "ABCDEFG" becomes "ABCDE".
QString fnFitField(const QString& text, int width) { return text.left(width).leftJustified(width, QLatin1Char(' ')); }

void subSetPartField(PartRec& part, const QString& column, const QString& text)
{
    // A name that matches no entry leaves the record unchanged and gives no sign of it.
    for (int i = 0; i < 18; ++i) {
        if (column.compare(QLatin1String(kPartFields[i].column), Qt::CaseInsensitive) == 0)
            *fieldOf(part, i) = fnFitField(text, kPartFields[i].width);
    }
}

// --- tree groups ---

Outcome<void> subAddArchiveTreeGroup(const QString& dwgNo, const QString& sheetNo, const QString& container)
{
    RegisterTable t(QStringLiteral("TREEGROUP"), kArchDb);
    if (!t.ok())
        return Outcome<void>::failed(t.failure());
    const Outcome<QList<QVariantMap>> rows =
        selectRows(t, whereKeys(t.db(), {{"DWGNO", dwgNo}, {"SHEETNO", sheetNo}, {"CONTAINER", container}}));
    if (!rows)
        return rows.failure();
    // A row that is already there counts as success, not failure, so subArchiveTreeGroups goes on
    // to delete the source row. Were it an error, a move that had copied a row but failed to
    // delete it could not be finished by running it again.
    if (!rows->isEmpty()) {
        platform::msgBox(QStringLiteral("Drawing") + dwgNo + QStringLiteral(" sht. ") + sheetNo
                             + QStringLiteral(" already in node"),
                         MsgButtons::Ok, MsgIcon::Exclamation);
        return {};
    }
    return insertPartsRow(
        t, {{"Dwgno", fnBoundText(dwgNo)}, {"Sheetno", fnBoundText(sheetNo)}, {"Container", fnBoundText(container)}});
}

[[nodiscard]] bool subArchiveTreeGroups(const QString& dwgNo, const QString& sheetNo)
{
    RegisterTable t(QStringLiteral("TREEGROUP"), kHalDb);
    // The work sits in a lambda so that every failure, from opening the table to the last delete,
    // leaves by one path to the single message box below.
    const Outcome<void> moved = [&]() -> Outcome<void> {
        if (!t.ok())
            return Outcome<void>::failed(t.failure());
        const Outcome<QList<QVariantMap>> rows =
            selectRows(t, whereKeys(t.db(), {{"DWGNO", dwgNo}, {"SHEETNO", sheetNo}}), t.column("ID"));
        if (!rows)
            return rows.failure();
        // The first failure ends the loop. Rows before it have already moved and stay moved, and
        // the later ones are untouched, so a second call carries on with what is left.
        for (const QVariantMap& row : *rows) {
            if (Outcome<void> added =
                    subAddArchiveTreeGroup(dwgNo, sheetNo, row.value(QStringLiteral("CONTAINER")).toString());
                !added)
                return added;
            if (Outcome<void> deleted = deleteById(t, row.value(QStringLiteral("ID"))); !deleted)
                return deleted;
        }
        return {};
    }();
    if (moved)
        return true;
    platform::msgBox(QStringLiteral("subArchiveTreeGroups:") + moved.error(), MsgButtons::Ok, MsgIcon::Exclamation,
                     platform::kProgramTitle);
    return false;
}

// --- parts lists ---

Outcome<void> subUpdatePartsList(const QString& partNo, qint32 quantity, const QString& dwgNo, const QString& sheetNo,
                                 const QString& label, const QString& mode)
{
    const bool adding = mode == QLatin1String("NEW") || mode == QLatin1String("ARCH");
    const bool known = adding || mode == QLatin1String("REPLACE") || mode == QLatin1String("INC")
                       || mode == QLatin1String("DEL") || mode == QLatin1String("*DELETE*");
    // An unknown mode returns success before any table is opened, so a misspelt mode gives the
    // caller no error.
    if (!known)
        return {};
    RegisterTable t(QStringLiteral("PARTSLISTBL"), mode == QLatin1String("ARCH") ? kArchDb : kPartsDb);
    if (!t.ok())
        return Outcome<void>::failed(t.failure());
    // Adding makes no search first, so calling it twice with the same values asks for two rows.
    if (adding)
        return insertPartsRow(t, {{"DwgNo", fnBoundText(dwgNo)},
                                  {"Sheetno", fnBoundText(sheetNo)},
                                  {"PartNo", fnBoundText(partNo)},
                                  {"Quantity", quantity},
                                  {"Dwlabel", fnBoundText(label)}});
    if (mode == QLatin1String("*DELETE*")) {
        const KeyWhere where = whereKeys(t.db(), {{"DWGNO", dwgNo}, {"SHEETNO", sheetNo}});
        if (!t.db().exec(QStringLiteral("DELETE FROM %1 WHERE %2").arg(t.quoted(), where.sql), where.values))
            return Outcome<void>::failed(t.db().lastError().text);
        return {};
    }
    // Each mode searches by what it doesn't change. REPLACE leaves the part number out of the
    // condition because that is the value it is about to overwrite.
    KeyWhere where;
    if (mode == QLatin1String("REPLACE"))
        where = whereKeys(t.db(), {{"DWLABEL", label}, {"DWGNO", dwgNo}, {"SHEETNO", sheetNo}});
    else if (mode == QLatin1String("INC"))
        where = whereKeys(t.db(), {{"DWLABEL", label}, {"PARTNO", partNo}, {"DWGNO", dwgNo}, {"SHEETNO", sheetNo}});
    else
        where = whereKeys(t.db(), {{"PARTNO", partNo}, {"DWGNO", dwgNo}, {"SHEETNO", sheetNo}});
    QVariant id;
    // Returns the Outcome in both cases: a failed search as the error, and a search without a
    // match as success with nothing changed. In DEL mode no match therefore also means no
    // confirmation box.
    if (Outcome<void> found = firstRowId(t, where, id); !found.ok() || id.isNull())
        return found;
    if (mode == QLatin1String("DEL")) {
        if (Outcome<void> gone = deleteById(t, id); !gone.ok())
            return gone;
        platform::msgBox(QStringLiteral("Part number ") + partNo + QStringLiteral("\r\nRemoved from Partslist"),
                         MsgButtons::Ok, MsgIcon::Information, QStringLiteral("Confirmation"));
        return {};
    }
    // The statement names the row by ID and not by the search keys, so when several rows match,
    // only the one with the lowest ID changes. With matches 7 and 9, row 7 is updated and 9 stays.
    QString sql;
    QVariantList values;
    if (mode == QLatin1String("REPLACE")) {
        sql = QStringLiteral("UPDATE %1 SET %2 = ?, %3 = ? WHERE %4 = ?")
                  .arg(t.quoted(), t.column("PartNo"), t.column("Quantity"), t.column("ID"));
        values = {fnBoundText(partNo), quantity, id};
    } else {
        sql = QStringLiteral("UPDATE %1 SET %2 = ? WHERE %3 = ?").arg(t.quoted(), t.column("Quantity"), t.column("ID"));
        values = {quantity, id};
    }
    if (!t.db().exec(sql, values))
        return Outcome<void>::failed(t.db().lastError().text);
    return {};
}

QString fnArchiveSheetNo(const QString& sheetNo)
{
    // Read as a number from the start: blanks skipped, a sign and digits, one decimal point.
    const QString text = sheetNo.trimmed();
    // Marks the end of the longest numeric start of the text. A second point or any other
    // character stops it: "12A" is cut to "12" and "1.2.3" to "1.2".
    int end = 0;
    if (end < text.size() && (text[end] == QLatin1Char('-') || text[end] == QLatin1Char('+')))
        ++end;
    bool point = false;
    while (end < text.size() && (text[end].isDigit() || (!point && text[end] == QLatin1Char('.')))) {
        point = point || text[end] == QLatin1Char('.');
        ++end;
    }
    bool ok = false;
    const double value = text.left(end).toDouble(&ok);
    // Going through a double drops leading zeros and trailing decimals, so "007" gives "7" and
    // "1.50" gives "1.5". A start that holds no number, such as an empty text or a lone "-", fails
    // the conversion and gives "0".
    return ok ? QString::number(value, 'g', 15) : QStringLiteral("0");
}

[[nodiscard]] bool subArchivePartsList(const QString& dwgNo, const QString& sheetNo)
{
    bool exists = false;
    // Checked before the parts list is read, so a missing archive table ends the move with one box
    // and not one for each row.
    DoesTableExist(kArchDb, QStringLiteral("PARTSLISTBL"), exists, false);
    if (!exists) {
        platform::msgBox(QStringLiteral("The table PARTSLISTBL is missing from the Archive Database"), MsgButtons::Ok,
                         MsgIcon::Exclamation, platform::kProgramTitle);
        platform::processPendingEvents();
        return false;
    }
    bool allMoved = true;
    RegisterTable t(QStringLiteral("PARTSLISTBL"), kPartsDb);
    // The rows are looked up by the sheet number as given, while the copies are written under
    // archiveSheet. For sheet "01" the search uses "01" and the archive rows get "1".
    const Outcome<QList<QVariantMap>> rows =
        t.ok() ? selectRows(t, whereKeys(t.db(), {{"DWGNO", dwgNo}, {"SHEETNO", sheetNo}}),
                            t.column("Dwlabel") + QStringLiteral(", ") + t.column("ID"))
               : Outcome<QList<QVariantMap>>::failed(t.failure());
    if (!rows) {
        errorBox(QStringLiteral("An error occured\r\n") + rows.error());
        allMoved = false;
    }
    const QString archiveSheet = fnArchiveSheetNo(sheetNo);
    // After a failed read valueOr gives an empty list, so the loop does nothing and the function
    // ends with false. A row that fails doesn't stop the others: each is tried, and a single
    // failure is enough to make the result false.
    for (const QVariantMap& row : rows.valueOr({})) {
        // A row leaves the parts database only once its copy is in the archive.
        Outcome<void> step = subUpdatePartsList(
            row.value(QStringLiteral("PARTNO")).toString(), row.value(QStringLiteral("QUANTITY")).toInt(), dwgNo,
            archiveSheet, row.value(QStringLiteral("DWLABEL")).toString(), QStringLiteral("ARCH"));
        if (step.ok())
            step = deleteById(t, row.value(QStringLiteral("ID")));
        if (!step.ok()) {
            errorBox(QStringLiteral("An error occured\r\n") + step.error());
            allMoved = false;
        }
    }
    platform::processPendingEvents();
    return allMoved;
}

[[nodiscard]] bool subDeletePartsList(const QString& dwgNo)
{
    RegisterTable t(QStringLiteral("PARTSLISTBL"), kPartsDb);
    // Starts with the reason the table could not be opened and is replaced when the DELETE itself
    // fails, so the box shows the error that applies. A drawing without any rows still returns
    // true.
    QString failure = t.failure();
    if (t.ok()) {
        const KeyWhere where = whereKeys(t.db(), {{"DWGNO", dwgNo}});
        if (t.db().exec(QStringLiteral("DELETE FROM %1 WHERE %2").arg(t.quoted(), where.sql), where.values))
            return true;
        failure = t.db().lastError().text;
    }
    errorBox(QStringLiteral("An error occured\r\n") + failure);
    return false;
}

// --- parts ---

Outcome<void> fnReadPart(const QString& partNo, PartRec& part, bool& found)
{
    const QString number = fnTrimNoNull(partNo);
    if (number.isEmpty()) {
        part = PartRec::empty();
        return {};
    }
    // A separate flag keeps the caller's found unchanged when the read of the parts database
    // fails.
    bool inParts = false;
    if (Outcome<void> read = readPartFrom(kPartsDb, number, part, inParts); !read.ok())
        return read;
    if (inParts) {
        found = true;
        return {};
    }
    found = false;
    if (!gudtServerSettings().MapDwgToPartno)
        return {};
    // A missing archive table means the part is not found, not that the read failed, so found
    // stays false and the Outcome is a success.
    bool exists = false;
    DoesTableExist(kArchDb, QStringLiteral("Parts"), exists, false);
    if (!exists)
        return {};
    return readPartFrom(kArchDb, number, part, found);
}

Outcome<void> subEnsurePartGroup(const QString& name, const QString& description, const QString& prefix, bool update)
{
    // An empty prefix is replaced here, before the insert and the update, so that both store the
    // same two blanks.
    const QString fix = prefix.isEmpty() ? QStringLiteral("  ") : prefix;
    RegisterTable t(QStringLiteral("GROUPTBL"), kPartsDb);
    if (!t.ok())
        return Outcome<void>::failed(t.failure());
    const KeyWhere where = whereKeys(t.db(), {{"GROUPNAME", name}});
    const Outcome<QList<QVariantMap>> rows = selectRows(t, where);
    if (!rows)
        return rows.failure();
    if (rows->isEmpty())
        return insertPartsRow(
            t, {{"GroupName", fnBoundText(name)}, {"GroupDesc", fnBoundText(description)}, {"Gpfix", fix}});
    if (!update)
        return {};
    // The SET values come before where.values because their placeholders come first in the
    // statement.
    if (!t.db().exec(QStringLiteral("UPDATE %1 SET %2 = ?, %3 = ? WHERE %4")
                         .arg(t.quoted(), t.column("GroupDesc"), t.column("Gpfix"), where.sql),
                     QVariantList{fnBoundText(description), fix} + where.values))
        return Outcome<void>::failed(t.db().lastError().text);
    return {};
}

Outcome<void> fnSavePart(PartRec& part, const QString& source)
{
    // Runs before the check below, so the caller's record is changed even when the part is then
    // refused. The new values are trimmed and no longer padded to the field width.
    for (QString* field : {&part.SupplierID, &part.Material, &part.Colour})
        *field = isBlankField(*field) ? QStringLiteral("N/S") : field->trimmed();
    const QString number = fnTrimNoNull(part.PartNo);
    if (number.isEmpty() || fnTrimNoNull(part.DESC).isEmpty() || fnTrimNoNull(part.Group).isEmpty())
        return Failure::of(Fault::Refused,
                           QStringLiteral("fnSavePart:A part needs a number, a description and a group"));
    const QString logical = source == QLatin1String("ARCH") ? kArchDb
                            : (source.isEmpty() || source == QLatin1String("MAIN") || source == QLatin1String("SCAN"))
                                ? kPartsDb
                                : QString();
    // The group is settled before the part is touched, so a failure here leaves the parts table as
    // it was. Passing false for update keeps the description and prefix of a group that already
    // exists.
    if (Outcome<void> group =
            subEnsurePartGroup(fnTrimNoNull(part.Group), QStringLiteral("Auto created group"), {}, false);
        !group.ok())
        return group;

    RegisterTable t(QStringLiteral("PARTS"), logical);
    if (!t.ok())
        return Outcome<void>::failed(t.failure());
    const KeyWhere where = whereKeys(t.db(), {{"PARTNO", number}});
    const Outcome<QList<QVariantMap>> rows = selectRows(t, where);
    if (!rows)
        return rows.failure();
    // A new part is first inserted with its number only, and the UPDATE below fills in the rest.
    // New and existing parts thus share one statement for the other columns.
    if (rows->isEmpty()) {
        if (Outcome<void> added = insertPartsRow(t, {{"PartNo", fnFitField(part.PartNo, 25)}}); !added.ok())
            return added;
    }
    QStringList sets;
    QVariantList values;
    // Starts at 1 because entry 0 is PartNo, the key of the WHERE condition, which an update must
    // not change. Names and values are added in step, 17 of each, and the key values follow them.
    for (int i = 1; i < 18; ++i) {
        sets << t.db().quoteName(QString::fromLatin1(kPartFields[i].column)) + QStringLiteral(" = ?");
        const QString& value = *fieldOf(part, i);
        // DESC to Unitcode trimmed, the rest whole; the NUL characters of a never-filled field
        // are written as the blanks of an empty one (a database text holds no NUL).
        const QString stored = QString(value).replace(QChar(0), QLatin1Char(' '));
        values << fnBoundText(i <= 5 ? stored.trimmed() : stored);
    }
    if (!t.db().exec(
            QStringLiteral("UPDATE %1 SET %2 WHERE %3").arg(t.quoted(), sets.join(QStringLiteral(", ")), where.sql),
            values + where.values))
        return Outcome<void>::failed(t.db().lastError().text);
    return {};
}

[[nodiscard]] bool fnArchivePart(const QString& partNo)
{
    PartRec part = PartRec::empty();
    bool found = false;
    // found starts as false and fnReadPart leaves it so for a blank number, which ends the move
    // here before an empty record could be saved.
    if (!fnReadPart(partNo, part, found).ok() || !found)
        return false;
    if (!fnSavePart(part, QStringLiteral("ARCH")).ok())
        return false;
    RegisterTable t(QStringLiteral("PARTS"), kPartsDb);
    if (!t.ok())
        return false;
    const KeyWhere where = whereKeys(t.db(), {{"PARTNO", partNo}});
    Query q(t.db());
    if (!q.exec(QStringLiteral("DELETE FROM %1 WHERE %2").arg(t.quoted(), where.sql), where.values))
        return false;
    // fnReadPart may have taken the part from the archive when the parts database lacks it. Then
    // the DELETE matches nothing and the result is false, although the save succeeded.
    return q.numRowsAffected() > 0;
}

}  // namespace tavro
