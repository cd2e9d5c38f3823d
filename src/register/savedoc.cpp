/*
 * Adds, updates and deletes documents in a register's NEWMAIN table. fnSaveDoc settles key and
 * register, fills in defaults, counts the rows of the key and lets applyMode choose between
 * removal, update and insert. Rows are written by Saver, which blanks a column the database
 * rejects and tries again. Notes and errors collect in one text that becomes either the result or
 * the failure. Archived files take a shorter path of their own, where the stored file name rather
 * than the document number must be new.
 */
#include "register/savedoc.h"

#include "datalayer/connections.h"
#include "datalayer/schemaupkeep.h"
#include "datalayer/texthelpers.h"
#include "platform/notifier.h"
#include "platform/program.h"
#include "register/readdoc.h"
#include "register/registernames.h"

#include <QSet>
#include <QSqlField>
#include <QSqlRecord>

#include <optional>

namespace tavro {

namespace {

using platform::DbConnection;
using platform::DbError;
using platform::DbErrorKind;
using platform::Query;

const QString kDwg = QStringLiteral("DWGNO");
const QString kSheet = QStringLiteral("SHEETNO");

void duplicateBox(const QString& dwgNo, const QString& sheetNo)
{
    platform::msgBox(QStringLiteral("A duplicate record for drawing ") + dwgNo + QStringLiteral(" Sht. ") + sheetNo
                         + QStringLiteral(" was found\r\nNotify you system administrator"),
                     platform::MsgButtons::Ok, platform::MsgIcon::Critical,
                     QStringLiteral("Nimbra - Duplicate Records"));
}

void setIfEmpty(QString& field, const char* value)
{
    // Trimmed for the test, so a field holding only blanks counts as empty too.
    if (fnTrimNoNull(field).isEmpty())
        field = QString::fromLatin1(value);
}

// The column that a rejection of the row names, when it names one of the row's columns.
std::optional<QString> rejectedColumn(const DbError& error, const QSqlRecord& row)
{
    // Two forms of error text are understood: one naming the column after "NEWMAIN.", and one from
    // a length check such as "length(NOTES)". The first takes precedence.
    std::optional<QString> named;
    if (error.text.contains(QLatin1String("NEWMAIN."), Qt::CaseInsensitive))
        named = fnExtractQuotedValue(error.text, QStringLiteral("NEWMAIN"));
    const qsizetype at = error.text.indexOf(QLatin1String("length("), 0, Qt::CaseInsensitive);
    if (!named && at >= 0) {
        // Skips the seven characters of "length(". In "length(NOTES) <= 50" the name runs from 7
        // up to 12, giving "NOTES". A missing bracket gives -1 and fails the test below, as an
        // empty name does.
        const qsizetype start = at + 7;
        const qsizetype end = error.text.indexOf(QLatin1Char(')'), start);
        if (end > start)
            named = error.text.mid(start, end - start);
    }
    if (!named)
        return std::nullopt;
    QString column = named->trimmed();
    for (const QChar quote : {QLatin1Char('`'), QLatin1Char('"'), QLatin1Char('['), QLatin1Char(']')})
        column.remove(quote);
    // A name that is no column of the row gives no answer, so the caller stops instead of blanking
    // something unrelated. The row's own spelling is returned, which keeps the caller's set of
    // blanked columns consistent.
    if (row.indexOf(column) < 0)
        return std::nullopt;
    return row.fieldName(row.indexOf(column));
}

struct DocKey {
    QString dwgNo;
    QString sheetNo;
};

// One row by the value of its counter column.
struct RowId {
    QString column;
    QVariant value;
};

// Has two placeholders, the number before the sheet. Each statement using it must bind the values
// in that order.
QString keyCondition(const DbConnection& db)
{
    return db.textEquals(kDwg) + QStringLiteral(" AND ") + db.textEquals(kSheet);
}

// An empty result means that the count failed, which callers must keep apart from zero rows; the
// error is filled only then.
std::optional<int> countDocRows(DbTableAccess& table, const DocKey& key, DbError& error)
{
    Query q(table.connection());
    if (!q.exec(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2")
                    .arg(table.quotedTable(), keyCondition(table.connection())),
                {key.dwgNo, key.sheetNo})
        || !q.next()) {
        error = q.error();
        return std::nullopt;
    }
    return q.value(0).toInt();
}

// The row to write: the record's columns of the table (an update leaves UI and MOD1, which the
// reader never fills, alone), filled from the record and fitted to their declared sizes.
QSqlRecord documentRow(const DbConnection& db, const QString& table, bool update)
{
    QSqlRecord all = fnRowForTable(db, table);
    QSqlRecord row;
    for (int i = 0; i < all.count(); ++i) {
        const QSqlField field = all.field(i);
        // The database assigns counter values itself, so they are left out. Columns the record
        // does not know are left out as well, which means an update does not disturb them.
        if (field.isAutoValue() || !fnIsDocumentColumn(field.name()))
            continue;
        if (update && (field.name() == QLatin1String("UI") || field.name() == QLatin1String("MOD1")))
            continue;
        row.append(field);
    }
    return row;
}

// Writes one document's row and keeps track of what went wrong. It holds references to the table,
// the record and the error text, so these must outlive it; the key is its own copy.
class Saver {
public:
    Saver(DbTableAccess& table, const DocKey& key, DocumentRec& doc, QString& errorText)
        : m_table(table), m_db(table.connection()), m_key(key), m_doc(doc), m_errorText(errorText)
    {
    }

    // The kind of the save's failure: Database once a statement failed, else Refused.
    Fault faultKind() const { return m_faultKind; }

    // Adds (update false) or updates the row; the update goes to the row with that counter value
    // when one is given, else to the rows of the key.
    [[nodiscard]] bool write(bool update, const std::optional<RowId>& counter = std::nullopt)
    {
        QSqlRecord row = documentRow(m_db, m_table.table(), update);
        // The values are fitted before a statement is sent. A failure here is therefore the
        // document's fault and is reported as Refused, not as a database error.
        if (!subFillRecordFromDoc(
                row, [this](const QString& column, int size) { return fnSetFieldValueByRec(column, size, m_doc); })) {
            fail(QStringLiteral("A value of the document does not fit its column"), Fault::Refused);
            return false;
        }
        // The columns already blanked, which is also what ends the loop: each further attempt
        // needs a column not yet in the set, so there can't be more retries than the row has
        // columns.
        QSet<QString> blanked;
        for (;;) {
            Query q(m_db);
            // A refused value is blanked and the row tried again: the refusal must not spoil the
            // transaction of a unit of work.
            platform::Savepoint attempt(m_db);
            if (q.exec(statement(row, update, counter), values(row, update, counter))) {
                attempt.keep();
                return true;
            }
            const DbError error = q.error();
            // Added even if a later attempt succeeds, so a successful save can still return text
            // telling of the values it lost.
            m_errorText += QLatin1Char(':') + error.text;
            const auto column = rejectedColumn(error, row);
            // Gives up when the error names no column of the row, or names one that was refused
            // even as a blank.
            if (!column || blanked.contains(*column)) {
                m_faultKind = Fault::Database;
                if (error.kind == DbErrorKind::ValueTooLong) {
                    // This assignment replaces the notes gathered so far instead of adding to
                    // them.
                    m_errorText = QStringLiteral("Value to long for field:") + error.text;
                    platform::writeStatus(QStringLiteral("ERR:fnSaveDoc:") + m_errorText);
                } else {
                    platform::writeStatus(QStringLiteral("ERR:fnSaveDoc:") + error.text);
                }
                return false;
            }
            platform::writeStatus(QStringLiteral("ERR:fnSaveDoc:") + error.text);
            blanked.insert(*column);
            // A single blank, not an empty text or NULL, is what the column gets on the next
            // attempt.
            row.setValue(*column, QStringLiteral(" "));
            platform::writeStatus(QStringLiteral("fnSaveDoc:Column %1 of %2 Sht. %3 saved blank: %4")
                                      .arg(*column, m_key.dwgNo, m_key.sheetNo, error.text),
                                  false, true);
        }
    }

    void fail(const QString& description, Fault kind = Fault::Database)
    {
        // The kind defaults to Database because most callers report a failed statement; pass
        // Refused where the document itself is the reason.
        m_faultKind = kind;
        m_errorText += QLatin1Char(':') + description;
        platform::writeStatus(QStringLiteral("ERR:fnSaveDoc:") + description);
    }

private:
    QString statement(const QSqlRecord& row, bool update, const std::optional<RowId>& counter) const
    {
        // Columns are listed in the row's order, and values() walks the row the same way. The two
        // functions must be changed together, or values would land in the wrong columns.
        QStringList columns;
        for (int i = 0; i < row.count(); ++i)
            columns << m_db.quoteName(row.fieldName(i));
        if (!update) {
            QStringList marks;
            for (int i = 0; i < row.count(); ++i)
                marks << QStringLiteral("?");
            return QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                .arg(m_table.quotedTable(), columns.join(QStringLiteral(", ")), marks.join(QStringLiteral(", ")));
        }
        for (QString& c : columns)
            c += QStringLiteral(" = ?");
        // With a counter exactly that row is addressed; without one the condition is the key and
        // covers all rows that share it.
        const QString where = counter ? m_db.quoteName(counter->column) + QStringLiteral(" = ?") : keyCondition(m_db);
        return QStringLiteral("UPDATE %1 SET %2 WHERE %3")
            .arg(m_table.quotedTable(), columns.join(QStringLiteral(", ")), where);
    }

    QVariantList values(const QSqlRecord& row, bool update, const std::optional<RowId>& counter) const
    {
        QVariantList out;
        for (int i = 0; i < row.count(); ++i)
            out << row.value(i);
        // The values of the WHERE clause come last, as its placeholders follow those of SET. An
        // INSERT has no condition and binds nothing more.
        if (update) {
            if (counter)
                out << counter->value;
            else
                out << m_key.dwgNo << m_key.sheetNo;
        }
        return out;
    }

    DbTableAccess& m_table;
    DbConnection& m_db;
    DocKey m_key;
    DocumentRec& m_doc;
    QString& m_errorText;
    // Stays Refused until a statement fails, so an existing or missing record is reported as a
    // refusal.
    Fault m_faultKind = Fault::Refused;
};

// The counter column of the table and its value in the first row of the key, when there is one.
std::optional<RowId> firstRowCounter(DbTableAccess& table, const DocKey& key)
{
    for (const platform::ColumnInfo& c : table.connection().columns(table.table())) {
        if (c.type != platform::ColumnType::Counter)
            continue;
        Query q(table.connection());
        // MIN over no rows still returns one row holding NULL, hence the null test besides next().
        // A failed query is passed over too, leaving the caller without a counter.
        if (q.exec(
                QStringLiteral("SELECT MIN(%1) FROM %2 WHERE %3")
                    .arg(table.connection().quoteName(c.name), table.quotedTable(), keyCondition(table.connection())),
                {key.dwgNo, key.sheetNo})
            && q.next() && !q.value(0).isNull()) {
            return RowId{c.name, q.value(0)};
        }
    }
    return std::nullopt;
}

}  // namespace

// Changes the caller's record in place, so the defaults remain visible there whatever becomes of
// the save.
void subDefaultDocFields(DocumentRec& doc)
{
    subDefaultDocDates(doc);
    setIfEmpty(doc.LOCATION, "ONLINE");
    setIfEmpty(doc.LOCATIONNOTE, "n/a");
    setIfEmpty(doc.DRAWINGREGISTER, "UNKNOWN");
    // A blank rather than a word: the reader trims it, finds it empty and shows "Not Approved".
    setIfEmpty(doc.APPROVED, " ");
    setIfEmpty(doc.DRAWNBY, "UNKNOWN");
    setIfEmpty(doc.CUSTOMER, "UNKNOWN");
    setIfEmpty(doc.APP, "INTERNAL");
    setIfEmpty(doc.DRGTYPE, "UNKNOWN");
    setIfEmpty(doc.NOTES, "UNKNOWN");
}

namespace {

// The document's key and register: an IMPORT register is the main one, and a save without a
// number takes the record's own. False (after the box) when there is no number.
[[nodiscard]] bool resolveKey(QString& dwgNo, QString& sheetNo, QString& registerName, DocumentRec& doc)
{
    const auto isImport = [](const QString& name) {
        return fnTrimNoNull(name).compare(QLatin1String("IMPORT"), Qt::CaseInsensitive) == 0;
    };
    registerName = fnTrimNoNull(registerName);
    if (isImport(registerName))
        registerName = QStringLiteral("MAIN");
    // The record's register is mapped as well, because it may become the register of this save a
    // few lines below.
    if (isImport(doc.DBSOURCE))
        doc.DBSOURCE = QStringLiteral("MAIN");
    // Number, sheet and register are taken from the record together, so a register name passed in
    // without a number is ignored. A number made only of blanks is not replaced and is refused by
    // the next test.
    if (dwgNo.isEmpty()) {
        dwgNo = fnTrimNoNull(doc.DWGNO);
        sheetNo = fnTrimNoNull(doc.SHEETNO);
        registerName = fnTrimNoNull(doc.DBSOURCE);
    }
    if (fnTrimNoNull(dwgNo).isEmpty()) {
        platform::msgBox(QStringLiteral("An update of the Database failed due to an invalid Document Number"),
                         platform::MsgButtons::Ok, platform::MsgIcon::Critical, platform::kProgramTitle);
        return false;
    }
    return true;
}

// One save in hand: the register's table, the key, and where the failure text goes.
struct SaveContext {
    DbTableAccess& table;
    // The trimmed key goes into statements, while dwgNo and sheetNo keep the caller's spelling for
    // messages. errorText is the same string the Saver writes to, so the notes stay in one
    // sequence.
    const DocKey& key;
    const QString& dwgNo;
    const QString& sheetNo;
    const QString& registerName;
    DocumentRec& doc;
    QString& errorText;
    Saver& saver;
};

// "DELETE" and "NULL": the one row of the key goes; two rows are a duplicate and stay.
[[nodiscard]] bool removeRow(SaveContext& c, int rows)
{
    // The flag is set in the caller's record to match the register, before the row count is looked
    // at and regardless of whether a row is deleted.
    if (isLogicalName(c.registerName, {"ARCH"}))
        c.doc.ARCHIVE = true;
    else if (c.registerName.isEmpty() || isLogicalName(c.registerName, {"MAIN", "SCAN"}))
        c.doc.ARCHIVE = false;
    // No row at all falls through both branches and succeeds, since there is nothing left to
    // remove.
    if (rows == 1) {
        Query q(c.table.connection());
        if (!q.exec(QStringLiteral("DELETE FROM %1 WHERE %2")
                        .arg(c.table.quotedTable(), keyCondition(c.table.connection())),
                    {c.key.dwgNo, c.key.sheetNo})) {
            c.saver.fail(q.error().text);
            return false;
        }
    } else if (rows > 1) {
        duplicateBox(c.dwgNo, c.sheetNo);
        return false;
    }
    return true;
}

// "OLD" over an existing row: it is updated (only the first of a duplicate pair).
[[nodiscard]] bool changeRow(SaveContext& c, int rows)
{
    bool result = true;
    std::optional<RowId> counter;
    if (rows > 1) {
        c.errorText += QStringLiteral("A duplicate record for Document ") + c.dwgNo + QStringLiteral(" Sht. ")
                       + c.sheetNo + QStringLiteral(" was found");
        // The save will be reported as failed, yet the first row is still updated. Its counter
        // value is looked up so that the update can address that row alone.
        result = false;
        counter = firstRowCounter(c.table, c.key);
    }
    // The write stands on the left of && so that it runs even when the result is already false.
    return c.saver.write(true, counter) && result;
}

// "NEW" without a row: the row is added, and checked for another program's row of the same key.
[[nodiscard]] bool addRow(SaveContext& c)
{
    // The count follows even a failed write. If the count itself fails, the outcome of the write
    // stands; if it finds more than one row, the save is reported as failed although the added row
    // stays.
    bool result = c.saver.write(false);
    DbError error;
    const std::optional<int> now = countDocRows(c.table, c.key, error);
    if (now && *now > 1) {
        duplicateBox(c.dwgNo, c.sheetNo);
        result = false;
    }
    return result;
}

// The mode applied to the rows the key has now.
[[nodiscard]] bool applyMode(SaveContext& c, const QString& how)
{
    // The mode arrives in upper case from fnSaveDoc, so plain comparisons are enough here and
    // below.
    const bool remove = how == QLatin1String("DELETE") || how == QLatin1String("NULL");
    DbError error;
    // The row count decides the path: with one row "OLD" updates and "NEW" is refused; with none
    // "NEW" adds and "OLD" is refused.
    const std::optional<int> rows = countDocRows(c.table, c.key, error);
    if (!rows) {
        c.saver.fail(error.text);
        return false;
    }
    if (remove)
        return removeRow(c, *rows);
    if (*rows > 0 && how == QLatin1String("OLD"))
        return changeRow(c, *rows);
    // Only "NEW" gets this far with rows present, as removal and "OLD" have returned above.
    if (*rows > 0) {
        c.errorText += QStringLiteral("An existing record for Document ") + c.dwgNo + QStringLiteral(" Sht. ")
                       + c.sheetNo + QStringLiteral(" was found");
        return false;
    }
    if (how == QLatin1String("NEW"))
        return addRow(c);
    c.errorText +=
        QStringLiteral("Unable to find Document to Update ") + c.dwgNo + QStringLiteral(" Sht. ") + c.sheetNo;
    return false;
}

}  // namespace

Outcome<QString> fnSaveDoc(QString& dwgNo, QString& sheetNo, const QString& mode, QString& registerName,
                           DocumentRec& doc)
{
    // The user has already seen the box, so the failure carries no text.
    if (!resolveKey(dwgNo, sheetNo, registerName, doc))
        return Failure::of(Fault::Refused, QString());
    subDefaultDocFields(doc);
    const QString how = mode.toUpper();
    // A mode other than these four is no error: it returns an empty success before a table is
    // opened, though the defaults have already been put into the record.
    if (how != QLatin1String("DELETE") && how != QLatin1String("NULL") && how != QLatin1String("NEW")
        && how != QLatin1String("OLD"))
        return QString();

    // An unknown name would reach another database's tables (or, on the server kind, the main
    // register's): refuse it.
    if (!isDocumentRegister(registerName)) {
        const QString why = QStringLiteral("No register named ") + registerName;
        platform::writeStatus(QStringLiteral("ERR:fnSaveDoc:") + why);
        return Failure::of(Fault::Refused, QLatin1Char(':') + why);
    }
    // Cleaned copies for the statements; the caller's variables are left as resolveKey set them.
    const DocKey key{fnTrimNoNull(dwgNo), fnTrimNoNull(sheetNo)};
    // What went wrong or was noted on the way, in the order it happened.
    QString notes;
    bool result = true;
    Fault kind = Fault::Refused;
    {
        DbTableAccess table(registerName, QStringLiteral("NEWMAIN"));
        if (!table.ok()) {
            const QString why = fnAccessFailure(table);
            platform::writeStatus(QStringLiteral("ERR:fnSaveDoc:") + why);
            return Failure::of(Fault::Database, QLatin1Char(':') + why);
        }
        Saver saver(table, key, doc, notes);
        SaveContext context{table, key, dwgNo, sheetNo, registerName, doc, notes, saver};
        result = applyMode(context, how);
        // Copied out because the Saver ends with this block. The block also ends the table access
        // before the second round of pending events is processed.
        kind = saver.faultKind();
        platform::processPendingEvents();
    }
    platform::processPendingEvents();
    if (!result)
        return Failure::of(kind, notes);
    // On success the text may still be filled, for instance with the error of a column that was
    // saved blank; callers should not take it for a failure.
    return notes;
}

namespace {

// How many archive records name the stored file, whatever their number.
std::optional<int> countArchived(DbTableAccess& table, const QString& fileDesc, DbError& error)
{
    // Counts by FILEDESC alone, since in the archive a number and sheet may stand more than once
    // while a stored file may not.
    DbConnection& db = table.connection();
    Query q(db);
    if (!q.exec(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2")
                    .arg(table.quotedTable(), db.textEquals(QStringLiteral("FILEDESC"))),
                {fileDesc})
        || !q.next()) {
        error = q.error();
        return std::nullopt;
    }
    return q.value(0).toInt();
}

}  // namespace

Outcome<QString> fnSaveArchivedDoc(DocumentRec& doc)
{
    // Logs and returns the reason without a box, leaving it to the caller to tell the user.
    const auto refused = [](const QString& why) {
        platform::writeStatus(QStringLiteral("ERR:fnSaveArchivedDoc:") + why);
        return Failure::of(Fault::Refused, why);
    };
    subDefaultDocFields(doc);
    // Unlike fnSaveDoc, the key and file name come from the record alone, and an empty sheet
    // number is accepted.
    const DocKey key{fnTrimNoNull(doc.DWGNO), fnTrimNoNull(doc.SHEETNO)};
    const QString fileDesc = fnTrimNoNull(doc.FILEDESC);
    if (key.dwgNo.isEmpty() || fileDesc.isEmpty())
        return refused(QStringLiteral("A document without a number or a stored file can't be archived"));
    DbTableAccess table(QStringLiteral("ARCH"), QStringLiteral("NEWMAIN"));
    if (!table.ok()) {
        const QString why = fnAccessFailure(table);
        platform::writeStatus(QStringLiteral("ERR:fnSaveArchivedDoc:") + why);
        return Failure::of(Fault::Database, why);
    }
    DbError error;
    const std::optional<int> holding = countArchived(table, fileDesc, error);
    if (!holding) {
        platform::writeStatus(QStringLiteral("ERR:fnSaveArchivedDoc:") + error.text);
        return Failure::of(Fault::Database, error.text);
    }
    // Has to come before the insert, which has no such test of its own. Rows with the same number
    // and sheet but another file do not stand in the way.
    if (*holding > 0)
        return refused(QStringLiteral("The archive holds the stored file ") + fileDesc + QStringLiteral(" already"));
    QString notes;
    Saver saver(table, key, doc, notes);
    // Goes straight to the insert instead of through applyMode, whose "NEW" would refuse a second
    // version of the same number and sheet.
    if (!saver.write(false))
        return Failure::of(saver.faultKind(), notes);
    return notes;
}

Outcome<void> fnDeleteArchivedDoc(const DocumentRec& doc)
{
    DbTableAccess table(QStringLiteral("ARCH"), QStringLiteral("NEWMAIN"));
    if (!table.ok())
        return Failure::of(Fault::Database, QStringLiteral("fnDeleteArchivedDoc:") + fnAccessFailure(table));
    DbConnection& db = table.connection();
    Query q(db);
    // The file name is part of the condition because number and sheet alone could match other
    // versions in the archive. The values are bound in the order number, sheet, file. When no row
    // matches, the statement still succeeds and so does the call.
    if (!q.exec(QStringLiteral("DELETE FROM %1 WHERE %2 AND %3")
                    .arg(table.quotedTable(), keyCondition(db), db.textEquals(QStringLiteral("FILEDESC"))),
                {fnTrimNoNull(doc.DWGNO), fnTrimNoNull(doc.SHEETNO), fnTrimNoNull(doc.FILEDESC)}))
        return Failure::of(Fault::Database, QStringLiteral("fnDeleteArchivedDoc:") + q.error().text);
    return {};
}

}  // namespace tavro
