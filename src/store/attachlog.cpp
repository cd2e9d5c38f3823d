/*
 * Writes, deletes and reads back the rows of ATTACHLOG. The writers turn a record or a list entry
 * into one set of columns, then store it either through the tolerant upsertLogRow, which repairs
 * and logs, or whole or not at all. The readers select by submission number and trim the text they
 * get. Each public function opens its own LogTable where it needs one, so calls share no state.
 * How a failure comes back differs by function: a result, a count, a log line or a message box.
 */
#include "store/attachlog.h"

#include "datalayer/schemaupkeep.h"
#include "datalayer/texthelpers.h"
#include "platform/notifier.h"
#include "store/logtable.h"

#include <algorithm>

namespace tavro {

using platform::DbConnection;
using platform::DbErrorKind;
using platform::Query;

namespace {

const QString kAttachLogTable = QStringLiteral("ATTACHLOG");
const QString kKey = QStringLiteral("AttachID");

// The columns of one attachment-log row besides its key.
QList<LogColumn> attachColumns(const AttachLogRecord& record)
{
    return {
        {QStringLiteral("SubId"), record.SubID},           {QStringLiteral("AttachName"), record.AttachName},
        {QStringLiteral("AttachPath"), record.AttachPath}, {QStringLiteral("DWGNO"), record.DwgNo},
        {QStringLiteral("SHEETNO"), record.SheetNo},       {QStringLiteral("REVD"), record.Revd},
        {QStringLiteral("PROJECT"), record.Project},       {QStringLiteral("DOCTYPE"), record.DocType},
    };
}

// The same for entry i of an attachment list.
QList<LogColumn> entryColumns(const QString& subId, const QString& project, const clsAttachment& list, qint16 i)
{
    // An empty file name makes the list's getters go by number. Looking up by name would give the
    // first match, and two attachments of one submission may share a file name.
    const QString none;
    // AttachID stays empty in this record: attachColumns does not read it, and the caller passes
    // the key to the table itself.
    AttachLogRecord record;
    record.SubID = subId;
    record.AttachName = list.FileName(none, i);
    record.AttachPath = list.Compressed(none, i) ? list.ExpandedFile(none, i) : list.ExtractedFile(none, i);
    record.DwgNo = list.DwgNo(none, i);
    record.SheetNo = list.ShtNo(none, i);
    record.Revd = list.Revd(none, i);
    record.Project = project;
    record.DocType = list.Drgtype(none, i);
    return attachColumns(record);
}

// Writes the row whole or not at all; the description of the first failure, if any.
std::optional<QString> writeWhole(const LogTable& table, const QString& key, const QList<LogColumn>& columns)
{
    // Each column is checked before anything is written, so a value that does not fit leaves no
    // partly filled row behind. The first misfit ends the check and is the one reported.
    for (const LogColumn& column : columns) {
        const platform::DbError problem = table.checkColumn(column);
        if (problem.isError())
            return describe(problem);
    }
    // Whether the key is already there is settled first, because writeRow is told so. A lookup
    // that fails must not pass for "no such row", so it ends the write.
    const Outcome<bool> exists = table.hasRow(kKey, key);
    if (!exists)
        return exists.error();
    if (auto written = table.writeRow(kKey, key, *exists, columns, {}); !written)
        return written.error();
    return std::nullopt;
}

QString trimmedText(const QVariant& value) { return fnTrimNoNull(value); }

// The routine's name goes in front of the text, as in "errReadAttachLog:The server database could
// not be opened".
void showFailure(const char* routine, const QString& description)
{
    platform::msgBox(QString::fromLatin1(routine) + QLatin1Char(':') + description, platform::MsgButtons::Ok);
}

}  // namespace

Outcome<void> deleteAttachLog(const QString& subId)
{
    // A number of nothing but blanks is refused before the table is opened. The trimming serves
    // this test alone; the DELETE gets the number as it was given.
    if (subId.trimmed().isEmpty())
        return Failure::of(Fault::Refused, QStringLiteral("No submission number was given"));
    LogTable table(kAttachLogTable);
    if (!table.ok())
        return Failure::of(Fault::Database, QStringLiteral("The attachment log could not be opened"));
    const DbConnection& db = table.connection();
    Query q(db);
    // Table and column names are quoted into the statement, the number is bound as a value. A
    // submission without rows is no error: the statement runs, deletes nothing and the answer is
    // success.
    if (!q.exec(QStringLiteral("DELETE FROM %1 WHERE %2 = ?")
                    .arg(db.quoteName(table.table()), db.quoteName(QStringLiteral("SubId"))),
                {subId}))
        return Failure::of(Fault::Database, describe(q.error()));
    return {};
}

[[nodiscard]] bool SaveAttachLog(const AttachLogRecord& record)
{
    const QString writer = QStringLiteral("SaveAttachLog");
    // The key is tested before the table is opened, so a refused record costs no database work.
    if (refuseEmptyKey(writer, record.AttachID))
        return false;
    LogTable table(kAttachLogTable);
    return upsertLogRow(table, writer, kKey, record.AttachID, attachColumns(record)).ok();
}

qsizetype saveAttachLogRows(const QList<AttachLogRecord>& records)
{
    const QString writer = QStringLiteral("SaveAttachLog");
    for (qsizetype r = 0; r < records.size(); ++r) {
        if (refuseEmptyKey(writer, records.at(r).AttachID))
            return r;
    }
    {
        // The enclosing block ends this table's life before the fallback below starts, where
        // SaveAttachLog opens a table of its own for each record.
        LogTable table(kAttachLogTable);
        QList<QString> keys;
        QList<QList<LogColumn>> rows;
        // Keys and rows are filled in step: the key at position n belongs to the column set at
        // position n.
        for (const AttachLogRecord& record : records) {
            keys << record.AttachID;
            rows << attachColumns(record);
        }
        // An empty list is answered with 0 before insertRows is asked. A true answer from
        // insertRows stands for the whole list.
        if (records.isEmpty() || table.insertRows(kKey, keys, rows))
            return records.size();
    }
    // A column the table lacks, a value too long, a key already there: row by row, with the
    // single writer's repairs and log lines.
    for (qsizetype r = 0; r < records.size(); ++r) {
        // The first record that fails ends the run. If the third of five is not stored, the answer
        // is 2 and the last two are not tried.
        if (!SaveAttachLog(records.at(r)))
            return r;
    }
    return records.size();
}

Outcome<void> SaveAttachLogbyClass(const QString& subId, const QString& project, const clsAttachment& attachments)
{
    const QString writer = QStringLiteral("SaveAttachLogbyClass");
    const qint16 count = attachments.Count();
    // An empty list is a success and does not open the table.
    if (count == 0)
        return {};
    LogTable table(kAttachLogTable);
    // Switches the loop between two ways of writing. While false, entries go through the tolerant
    // upsertLogRow; once true, they go through writeWhole and the first failure ends the run.
    bool repaired = false;
    // Holds the first failure alone; later ones are logged but do not replace it.
    std::optional<Failure> unwritten;
    for (qint16 i = 1; i <= count; ++i) {
        // The entry's attach name is the row's key. An entry refused for an empty one is skipped
        // and not noted in unwritten, so it does not turn the answer into a failure by itself.
        const QString key = attachments.AttachName(i);
        if (refuseEmptyKey(writer, key))
            continue;
        const QList<LogColumn> columns = entryColumns(subId, project, attachments, i);
        if (!repaired) {
            // Any missing column sets this, though the repair below adds just DOCTYPE. If another
            // one is lacking too, writeWhole reports it and the run ends.
            bool missing = false;
            for (const LogColumn& column : columns) {
                // The table is asked about columns only when it is open. One that did not open
                // therefore counts as "nothing missing" and goes on to upsertLogRow, instead of
                // starting a repair.
                if (table.ok() && table.checkColumn(column).kind == DbErrorKind::MissingColumn)
                    missing = true;
            }
            if (!missing) {
                // Logged there; the later entries are still written, and the caller hears of it.
                if (!upsertLogRow(table, writer, kKey, key, columns).ok() && !unwritten)
                    unwritten = Failure::of(Fault::Database, QStringLiteral("The row of %1 was not written").arg(key));
                continue;
            }
            const QString logical = QStringLiteral("TAVRO");
            // An older table without the document type: add the column (a failed add is shown
            // there), then this entry and every later one are written whole, which ends the writer
            // when the column is still missing.
            (void)fnDoesFieldExist(logical, kAttachLogTable, QStringLiteral("DOCTYPE"), QStringLiteral("STRING"), 50,
                                   true, 0);
            // Jet refuses empty text in a text column unless this property is set, and an entry
            // may well have an empty document type.
            fnSetFieldProperty(logical, kAttachLogTable, QStringLiteral("DOCTYPE"),
                               QStringLiteral("Jet OLEDB:Allow Zero Length"), true);
            // The entry that found the gap is not skipped: it falls through to writeWhole in this
            // same pass. With three entries, the first triggers the repair and is then written,
            // and the second and third go straight to writeWhole.
            repaired = true;
        }
        // Rows stored for earlier entries stay in the table; nothing is rolled back here.
        if (const auto failure = writeWhole(table, key, columns)) {
            logRoutineError(writer, *failure);
            return Failure::of(Fault::Database, *failure);
        }
    }
    if (unwritten)
        return *unwritten;
    return {};
}

void errReadAttachLog(const QString& subId, QString& dwgNo, QString& sheetNo, QString& docType,
                      const QString& attachName)
{
    LogTable table(kAttachLogTable);
    if (!table.ok()) {
        showFailure("errReadAttachLog", QStringLiteral("The server database could not be opened"));
        return;
    }
    const DbConnection& cn = table.connection();
    // Condition and values grow together. The values are bound by position, so each branch must
    // add its values in the order of its conditions, after the submission number.
    QString condition = cn.textEquals(QStringLiteral("SUBID"));
    QVariantList values{subId};
    if (!dwgNo.isEmpty()) {
        // The sheet number takes part even when it is empty, so a drawing number alone does not
        // search across all sheets.
        condition += QStringLiteral(" AND ") + cn.textEquals(QStringLiteral("DWGNO")) + QStringLiteral(" AND ")
                     + cn.textEquals(QStringLiteral("SHEETNO"));
        values << dwgNo << sheetNo;
    } else if (attachName.contains(QLatin1String("AF{"), Qt::CaseInsensitive)) {
        // Any application form of the submission, whatever the rest of the name says.
        condition += QStringLiteral(" AND ") + cn.textLike(QStringLiteral("ATTACHNAME"));
        values << QStringLiteral("%") + DbConnection::escapeLike(QStringLiteral("AF{")) + QStringLiteral("%");
    } else if (!attachName.isEmpty()) {
        condition += QStringLiteral(" AND ") + cn.textEquals(QStringLiteral("ATTACHNAME"));
        values << attachName;
    } else {
        condition += QStringLiteral(" AND ") + cn.textLike(QStringLiteral("DOCTYPE"));
        // Just the caller's text is escaped; the % added after it stays a wildcard. A docType of
        // "DWG" searches for "DWG%", and an empty one leaves the bare "%".
        values << DbConnection::escapeLike(docType) + QStringLiteral("%");
    }

    Query q(cn);
    if (!q.exec(QStringLiteral("SELECT * FROM %1 WHERE %2").arg(cn.quoteName(table.table()), condition), values)) {
        showFailure("errReadAttachLog", describe(q.error()));
        return;
    }
    // Only the first row is used. The query sets no order, so with several matches the database
    // decides which one that is.
    if (!q.next())
        return;
    QString revision;
    // The loop writes through these pointers straight into the caller's arguments. That is
    // possible because the query has already run and no longer needs them as search values. The
    // revision has no argument of its own and is kept for the drawing number below.
    const std::pair<const char*, QString*> fields[] = {
        {"DWGNO", &dwgNo}, {"SHEETNO", &sheetNo}, {"DOCTYPE", &docType}, {"REVD", &revision}};
    for (const auto& [column, field] : fields) {
        const QVariant value = q.value(QString::fromLatin1(column));
        // An invalid value means the column is not in the result. The argument then keeps what the
        // caller passed in, and the remaining columns are still read.
        if (!value.isValid()) {
            showFailure("errReadAttachLog",
                        QStringLiteral("Item cannot be found in the collection corresponding to the requested name "
                                       "or ordinal: ")
                            + QString::fromLatin1(column));
            continue;
        }
        *field = trimmedText(value);
    }
    // Drawing number "A-100" with revision "B" becomes "A-100/B", and "A-100/B" stays as it is.
    // The test looks at the ending alone, so "A-10B" with revision "B" gets nothing added either.
    if (!revision.isEmpty() && !dwgNo.endsWith(revision, Qt::CaseInsensitive))
        dwgNo += QLatin1Char('/') + revision;
}

Outcome<qint16> fnReadAllAttachLog(const QString& subId, QStringList& dwgNos, QStringList& sheetNos,
                                   QStringList& docTypes, QStringList& attachNames, QStringList& revisions)
{
    // Shows the box and builds the returned failure from the same description, so a caller that
    // shows the failure again would tell the user twice.
    const auto failed = [](const QString& description) {
        showFailure("fnReadAllAttachLog", description);
        return Failure::of(Fault::Database, QStringLiteral("fnReadAllAttachLog:") + description);
    };
    qint16 count = 0;
    LogTable table(kAttachLogTable);
    if (!table.ok())
        return failed(QStringLiteral("The server database could not be opened"));
    const DbConnection& cn = table.connection();
    Query q(cn);
    if (!q.exec(QStringLiteral("SELECT * FROM %1 WHERE %2")
                    .arg(cn.quoteName(table.table()), cn.textEquals(QStringLiteral("SUBID"))),
                {subId}))
        return failed(describe(q.error()));
    // The two arrays are matched by position: the column at k fills the list at k. A new column
    // needs its place in both, and the loop bound of 5 raised.
    QStringList* const lists[] = {&dwgNos, &sheetNos, &docTypes, &attachNames, &revisions};
    const char* const columns[] = {"DWGNO", "SHEETNO", "DOCTYPE", "ATTACHNAME", "REVD"};
    while (q.next()) {
        // Tested before counting on, because the count is a qint16. Row 32767 is still read; the
        // next one brings the box and ends the loop, and the rows read so far are returned as a
        // success.
        if (count == std::numeric_limits<qint16>::max()) {
            showFailure("fnReadAllAttachLog",
                        QStringLiteral("More than %1 attachments; the rest are not read").arg(count));
            break;
        }
        // Counted before storing, so the first row lands at index 1.
        ++count;
        for (int k = 0; k < 5; ++k) {
            // Resized before the column is checked, so the five lists stay equally long even when
            // a column is missing. The first row makes them 2 long: index 0 and the row itself.
            lists[k]->resize(count + 1);
            const QVariant value = q.value(QString::fromLatin1(columns[k]));
            if (!value.isValid()) {
                showFailure("fnReadAllAttachLog",
                            QStringLiteral("Item cannot be found in the collection corresponding to the requested "
                                           "name or ordinal: ")
                                + QString::fromLatin1(columns[k]));
                continue;
            }
            (*lists[k])[count] = trimmedText(value);
        }
    }
    return count;
}

Outcome<QList<AttachLogRecord>> fnReadAttachLogRows(const QString& subId)
{
    // Unlike fnReadAllAttachLog, this reader shows no box; the returned failure is the only notice
    // the caller gets.
    const auto fail = [](const QString& description) {
        return Failure::of(Fault::Database, QStringLiteral("fnReadAttachLogRows:") + description);
    };
    LogTable table(kAttachLogTable);
    if (!table.ok())
        return fail(QStringLiteral("The server database could not be opened"));
    const DbConnection& cn = table.connection();
    Query q(cn);
    if (!q.exec(QStringLiteral("SELECT * FROM %1 WHERE %2")
                    .arg(cn.quoteName(table.table()), cn.textEquals(QStringLiteral("SUBID"))),
                {subId}))
        return fail(describe(q.error()));
    QList<AttachLogRecord> rows;
    while (q.next()) {
        // The check runs on each row read, so a submission without rows gives an empty list even
        // if the table lacks one of these columns. A failure here discards the rows collected so
        // far.
        for (const char* column : {"ATTACHID", "ATTACHNAME", "DWGNO", "SHEETNO"})
            if (!q.value(QString::fromLatin1(column)).isValid())
                return fail(QStringLiteral("The attachment log has no column ") + QString::fromLatin1(column));
        AttachLogRecord row;
        // Taken from the argument, not from the row, so it reads exactly as the caller wrote it.
        row.SubID = subId;
        row.AttachID = trimmedText(q.value(QStringLiteral("ATTACHID")));
        row.AttachName = trimmedText(q.value(QStringLiteral("ATTACHNAME")));
        row.AttachPath = trimmedText(q.value(QStringLiteral("ATTACHPATH")));
        row.DwgNo = trimmedText(q.value(QStringLiteral("DWGNO")));
        row.SheetNo = trimmedText(q.value(QStringLiteral("SHEETNO")));
        row.Revd = trimmedText(q.value(QStringLiteral("REVD")));
        row.Project = trimmedText(q.value(QStringLiteral("PROJECT")));
        row.DocType = trimmedText(q.value(QStringLiteral("DOCTYPE")));
        rows << row;
    }
    // Plain text order would put "AT10" before "AT9". Comparing the length first puts "AT9" ahead,
    // and numbers of equal length then sort by their text. The sort is stable, so rows with equal
    // keys keep the order the database gave.
    std::stable_sort(rows.begin(), rows.end(), [](const AttachLogRecord& a, const AttachLogRecord& b) {
        return a.AttachID.size() != b.AttachID.size() ? a.AttachID.size() < b.AttachID.size() : a.AttachID < b.AttachID;
    });
    return rows;
}

}  // namespace tavro
