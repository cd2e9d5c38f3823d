/*
 * Stores a submission as one row of the submission log and reads it back by either of two keys,
 * coping with older tables that keep the back-office reference under its legacy column name.
 * Writing turns the record into an ordered column list; reading copies the whole row first, then
 * passes it through a table of field setters. Both paths react to a missing column by looking for
 * the legacy one, renaming it and running a second time. The table must be closed before that
 * rename, which shapes the scopes and return values here. The remaining routines are column
 * upkeep.
 */
#include "store/sublog.h"

#include "datalayer/names.h"
#include "datalayer/schemaupkeep.h"
#include "datalayer/texthelpers.h"
#include "store/logtable.h"
#include "store/statuslog.h"

#include <QSqlRecord>

#include <functional>
#include <limits>
#include <vector>

namespace tavro {

using platform::DbError;
using platform::DbErrorKind;
using platform::Query;

namespace {

const QString kSubLogTable = QStringLiteral("SUBMISSIONLOG");
const QString kSubLogDb = QStringLiteral("TAVRO");
const QString kLegacyColumn = QStringLiteral("XNREFERENCE");

[[nodiscard]] bool hasLegacyReference()
{
    return fnDoesFieldExist(kSubLogDb, kSubLogTable, kLegacyColumn, QStringLiteral("STRING"), 30, false, 0);
}

void renameLegacyReference() { fnRenameField(kSubLogDb, kSubLogTable, kLegacyColumn, QStringLiteral("BCREF")); }

// The row's columns in the order the writer sets them, the key aside.
QList<LogColumn> subLogColumns(const SubLogRecord& r)
{
    // Without an applicant's address the submission is answered to its agent.
    const bool toAgent = r.MailAddress.isEmpty();
    // Name and address switch together on the one test, so a row never pairs the applicant's name
    // with the agent's address. With an empty MailAddress, MailFrom is left out of the row even
    // when it is filled. The order matters too: subSaveSubLog cuts this list at the first column
    // the table lacks.
    return {
        {QStringLiteral("MailFrom"), toAgent ? r.AgentName : r.MailFrom},
        {QStringLiteral("MailDate"), r.MailDate},
        {QStringLiteral("MailSubject"), r.MailSubject},
        {QStringLiteral("ReceiptRef"), r.ReceiptRef},
        {QStringLiteral("MailAddress"), toAgent ? r.AgentEmail : r.MailAddress},
        {QStringLiteral("MailText"), r.MailText},
        {QStringLiteral("KVNRef"), r.KVNRef},
        {QStringLiteral("NUMDOCS"), r.NUMDOCS},
        {QStringLiteral("SubApproved"), r.SubApproved},
        {QStringLiteral("SubComplete"), r.SubComplete},
        {QStringLiteral("BCREF"), r.BCREF},
        {QStringLiteral("PPREF"), r.PPREF},
    };
}

void logSave(const QString& description) { logRoutineError(QStringLiteral("subSaveSubLog"), description); }
void logLoad(const QString& description) { logRoutineError(QStringLiteral("LoadSubLog"), description); }

// Done covers a key without a row as well, which readSubLog reports through found. Renamed means
// that the record may be half filled and must be read afresh.
enum class ReadOutcome { Done, Renamed, Failed };

QString textOf(const QVariant& v) { return v.isNull() ? QString() : v.toString(); }

// A Null or a value that can't be converted is logged and leaves the flag as it was, which is
// false in a new record. The second test asks whether the conversion gave a value, not whether
// that value is true, so a stored false is taken over as well.
void readSubLogFlag(bool& flag, const QVariant& v, const QString& column)
{
    if (v.isNull())
        logLoad(kInvalidUseOfNullText);
    else if (const auto value = fnToBoolean(v))
        flag = *value;
    else
        logLoad(QStringLiteral("Type mismatch in ") + column);
}

struct Field {
    const char* column;
    // A plain function pointer, so a setter can't capture anything and gets the record as an
    // argument. It returns nothing: a bad value is logged by the setter and the read goes on with
    // the next field.
    void (*set)(SubLogRecord& record, const QVariant& v);
};

// The row's columns in reading order and how each goes into the record.
const std::vector<Field>& subLogFields()
{
    static const std::vector<Field> fields{
        {"SUBID",
         [](SubLogRecord& r, const QVariant& v) {
             if (v.isNull())
                 logLoad(kInvalidUseOfNullText);
             else
                 r.SubID = v.toString();
         }},
        {"BCREF",
         [](SubLogRecord& r, const QVariant& v) {
             r.BCREF = textOf(v);
             // The working copy follows the column here, so the two are equal after a load.
             r.XnReference = r.BCREF;
         }},
        {"MAILFROM", [](SubLogRecord& r, const QVariant& v) { r.MailFrom = textOf(v); }},
        {"MAILDATE",
         [](SubLogRecord& r, const QVariant& v) {
             // Null is told apart from an unreadable date only in the logged text; either way
             // MailDate stays an invalid QDateTime.
             if (v.isNull() || !v.toDateTime().isValid())
                 logLoad(v.isNull() ? kInvalidUseOfNullText : QStringLiteral("Type mismatch in MAILDATE"));
             else
                 r.MailDate = v.toDateTime();
         }},
        {"MAILSUBJECT", [](SubLogRecord& r, const QVariant& v) { r.MailSubject = textOf(v); }},
        {"RECEIPTREF", [](SubLogRecord& r, const QVariant& v) { r.ReceiptRef = textOf(v); }},
        {"MAILADDRESS", [](SubLogRecord& r, const QVariant& v) { r.MailAddress = textOf(v); }},
        {"MAILTEXT", [](SubLogRecord& r, const QVariant& v) { r.MailText = textOf(v); }},
        {"KVNREF", [](SubLogRecord& r, const QVariant& v) { r.KVNRef = textOf(v); }},
        {"NUMDOCS",
         [](SubLogRecord& r, const QVariant& v) {
             bool ok = false;
             const qlonglong n = v.toLongLong(&ok);
             if (v.isNull())
                 logLoad(kInvalidUseOfNullText);
             else if (!ok || n < std::numeric_limits<qint16>::min() || n > std::numeric_limits<qint16>::max())
                 logLoad(QStringLiteral("Overflow in NUMDOCS"));
             else
                 r.NUMDOCS = static_cast<qint16>(n);
         }},
        {"SubApproved",
         [](SubLogRecord& r, const QVariant& v) { readSubLogFlag(r.SubApproved, v, QStringLiteral("SubApproved")); }},
        {"SubComplete",
         [](SubLogRecord& r, const QVariant& v) { readSubLogFlag(r.SubComplete, v, QStringLiteral("SubComplete")); }},
        {"PPREF", [](SubLogRecord& r, const QVariant& v) { r.PPREF = textOf(v); }},
    };
    return fields;
}

// A missing column: true when the legacy reference column was renamed and the read starts again.
using MissingColumn = std::function<bool(const QString& description)>;

// The row of the key, taken whole before any repair, so a rename never runs under an open
// statement. No row when there is none; Failed (logged, its description in failure) when the read
// failed; Renamed when it must be read again.
ReadOutcome fetchRow(LogTable& table, const QString& keyColumn, const QString& key, const MissingColumn& missingColumn,
                     std::optional<QSqlRecord>& row, QString& failure)
{
    const platform::DbConnection& cn = table.connection();
    std::optional<Query> q(std::in_place, cn);
    // All columns are selected without being named, so one that the table lacks doesn't fail the
    // statement; takeRow finds it later. Only the key column is named, which is how a search by
    // BCREF fails here on a table that still has the legacy name.
    if (!q->exec(QStringLiteral("SELECT * FROM %1 WHERE %2").arg(cn.quoteName(table.table()), cn.textEquals(keyColumn)),
                 {key})) {
        const DbError error = q->error();
        // The error is copied out first, then the statement is ended, because missingColumn may
        // close the table and rename the column.
        q.reset();
        if (isMissingColumn(error) && missingColumn(describe(error)))
            return ReadOutcome::Renamed;
        // When missingColumn answers false it has already logged the description, so only other
        // errors are logged here.
        if (!isMissingColumn(error))
            logLoad(describe(error));
        failure = describe(error);
        return ReadOutcome::Failed;
    }
    // When several rows share a BCREF, just the first one is taken.
    if (q->next())
        row = q->raw().record();
    return ReadOutcome::Done;
}

// Every column of the row into the record, in the table's order.
ReadOutcome takeRow(SubLogRecord& record, const QSqlRecord& row, const MissingColumn& missingColumn)
{
    for (const Field& field : subLogFields()) {
        const int index = row.indexOf(QString::fromLatin1(field.column));
        if (index >= 0) {
            field.set(record, row.value(index));
        } else if (missingColumn(QStringLiteral("Item cannot be found in the collection corresponding to the requested "
                                                "name or ordinal: ")
                                 + QString::fromLatin1(field.column))) {
            // Setters of earlier columns have run by now: SUBID is already in the record when
            // BCREF turns out to be missing. The caller must therefore discard the record.
            return ReadOutcome::Renamed;
        }
    }
    return ReadOutcome::Done;
}

// One read of the row into the record. A missing column with the legacy reference column still
// there renames it and asks for another read; any other missing column is logged and passed.
// Failed (with its description in failure) when the table could not be opened or read; found
// says whether the key has a row.
ReadOutcome readSubLog(SubLogRecord& record, const QString& subId, const QString& bcRef, bool mayRename,
                       QString& failure, bool& found)
{
    LogTable table(kSubLogTable);
    if (!table.ok()) {
        failure = QStringLiteral("The server database could not be opened");
        logLoad(failure);
        return ReadOutcome::Failed;
    }
    const bool byBcRef = !bcRef.isEmpty();
    const QString keyColumn = byBcRef ? QStringLiteral("BCREF") : QStringLiteral("SUBID");
    const QString key = byBcRef ? bcRef : subId;
    // This text is for the log. The statement that fetchRow runs gets the key as a bound
    // parameter, so a quote in the key can't change it.
    subLogStatus(QStringLiteral("SLL:SELECT * FROM %1 WHERE %2 = '%3'").arg(table.table(), keyColumn, key));

    const MissingColumn missingColumn = [&](const QString& description) {
        // With mayRename false this can't answer true, so the second read never asks for a third,
        // even if the legacy column is still reported.
        if (mayRename && hasLegacyReference()) {
            table.close();
            renameLegacyReference();
            return true;
        }
        logLoad(description);
        return false;
    };
    std::optional<QSqlRecord> row;
    if (const ReadOutcome fetched = fetchRow(table, keyColumn, key, missingColumn, row, failure);
        fetched != ReadOutcome::Done)
        return fetched;
    found = row.has_value();
    if (!row)
        return ReadOutcome::Done;
    return takeRow(record, *row, missingColumn);
}

}  // namespace

[[nodiscard]] bool subSaveSubLog(const SubLogRecord& record)
{
    if (refuseEmptyKey(QStringLiteral("subSaveSubLog"), record.SubID))
        return false;
    subLogStatus(QStringLiteral("Logging Submission ") + record.SubID);

    const QString keyColumn = QStringLiteral("SubID");
    const QList<LogColumn> columns = subLogColumns(record);
    {
        // The braces around this pass end the table object's life before the rename further down.
        LogTable table(kSubLogTable);
        if (!table.ok()) {
            logSave(QStringLiteral("The server database could not be opened"));
            return false;
        }
        // -1 stands for no missing column. Problems of another kind don't count here; they come up
        // in the write itself.
        qsizetype firstMissing = -1;
        for (qsizetype i = 0; i < columns.size() && firstMissing < 0; ++i) {
            if (table.checkColumn(columns[i]).kind == DbErrorKind::MissingColumn)
                firstMissing = i;
        }
        // The legacy column is looked for only when something is missing, so a save to a current
        // table skips that look. If BCREF is the first one missing, at index 10, the first pass
        // writes the ten columns from MailFrom to SubComplete.
        const bool legacy = firstMissing >= 0 && hasLegacyReference();

        const Outcome<bool> exists = table.hasRow(keyColumn, record.SubID);
        if (!exists)
            logSave(exists.error());
        // An older table is written up to the column it lacks, then renamed and written again whole.
        const QList<LogColumn> firstPass = legacy ? columns.first(firstMissing) : columns;
        const Outcome<void> written = table.writeRow(keyColumn, record.SubID, exists.valueOr(false), firstPass,
                                                     [](const LogColumn&, const DbError& problem) {
                                                         if (problem.kind != DbErrorKind::MissingColumn)
                                                             logSave(describe(problem));
                                                     });
        if (!written)
            logSave(written.error());
        // Without a rename the first pass decides the result. With one, its result is passed over
        // and the second pass decides.
        if (!legacy)
            return written.ok();
    }

    renameLegacyReference();
    LogTable table(kSubLogTable);
    // This pass is stricter than the first: any column problem, a missing column included, ends
    // the save with false before this pass writes anything.
    for (const LogColumn& column : columns) {
        const DbError problem = table.checkColumn(column);
        if (problem.isError()) {
            logSave(describe(problem));
            return false;
        }
    }
    // The row is looked up again because the first pass may have inserted it; the second write
    // must then update it, not add another.
    const Outcome<bool> exists = table.hasRow(keyColumn, record.SubID);
    if (!exists) {
        logSave(exists.error());
        return false;
    }
    if (auto written = table.writeRow(keyColumn, record.SubID, *exists, columns, {}); !written) {
        logSave(written.error());
        return false;
    }
    return true;
}

void subAddPPRefField()
{
    const QString column = QStringLiteral("PPREF");
    // Column upkeep: the look at the column below decides, and says when it failed.
    (void)fnDoesFieldExist(kSubLogDb, kSubLogTable, column, QStringLiteral("STRING"), 30, true, 0);
    fnSetFieldProperty(kSubLogDb, kSubLogTable, column, QStringLiteral("Jet OLEDB:Allow Zero Length"), true);
    LogTable table(kSubLogTable);
    const std::optional<platform::ColumnInfo> info =
        table.ok() ? table.connection().column(table.table(), column) : std::nullopt;
    // A column that exists but is too short counts as a failure as well: size 29 is reported, 30
    // passes. An unopened table leaves info empty and is reported the same way.
    if (!info || info->size < 30)
        subLogStatus(QStringLiteral("Failed to add ") + column + QStringLiteral(" to Table ") + kSubLogTable,
                     StatusWindow::None, true);
}

[[nodiscard]] bool subRepairLegacyBcRef()
{
    if (!hasLegacyReference())
        return false;
    renameLegacyReference();
    return true;
}

Outcome<std::optional<SubLogRecord>> LoadSubLog(const QString& subId, const QString& bcRef)
{
    SubLogRecord record;
    QString failure;
    bool found = false;
    ReadOutcome read = readSubLog(record, subId, bcRef, true, failure, found);
    if (read == ReadOutcome::Renamed) {
        // The first read may have filled some fields before it met the missing column, so the
        // second starts from a blank record.
        record = SubLogRecord{};
        read = readSubLog(record, subId, bcRef, false, failure, found);
    }
    // Failure is tested before found, since a failed read says nothing about whether the key has a
    // row.
    if (read == ReadOutcome::Failed)
        return Failure::of(Fault::Database, QStringLiteral("LoadSubLog:") + failure);
    if (!found)
        return std::optional<SubLogRecord>();
    return std::optional<SubLogRecord>(std::move(record));
}

}  // namespace tavro
