#include "store/sublog.h"

#include "datalayer/schemaupkeep.h"
#include "datalayer/texthelpers.h"
#include "store/logtable.h"
#include "store/statuslog.h"

#include <limits>

namespace tavro {

using platform::DbError;
using platform::DbErrorKind;
using platform::Query;

namespace {

const QString kTable = QStringLiteral("SUBMISSIONLOG");
const QString kLogical = QStringLiteral("TAVRO");
const QString kLegacyColumn = QStringLiteral("XNREFERENCE");
const QString kNull = QStringLiteral("Invalid use of Null");

bool hasLegacyReference()
{
    return fnDoesFieldExist(kLogical, kTable, kLegacyColumn, QStringLiteral("STRING"), 30, false, 0);
}

void renameLegacyReference() { fnRenameField(kLogical, kTable, kLegacyColumn, QStringLiteral("BCREF")); }

// The row's columns in the order the writer sets them, the key aside.
QList<LogColumn> subLogColumns(const SubLogRecord& r)
{
    // Without an applicant's address the submission is answered to its agent.
    const bool toAgent = r.MailAddress.isEmpty();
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

enum class ReadOutcome { Done, Renamed };

// One read of the row into the record. A missing column with the legacy reference column still
// there renames it and asks for another read; any other missing column is logged and passed.
ReadOutcome readSubLog(SubLogRecord& record, const QString& subId, const QString& bcRef, bool mayRename)
{
    LogTable table(kTable);
    if (!table.ok()) {
        logLoad(QStringLiteral("The server database could not be opened"));
        return ReadOutcome::Done;
    }
    const platform::Db& cn = table.connection();
    const bool byBcRef = !bcRef.isEmpty();
    const QString keyColumn = byBcRef ? QStringLiteral("BCREF") : QStringLiteral("SUBID");
    const QString key = byBcRef ? bcRef : subId;
    subLogStatus(QStringLiteral("SLL:SELECT * FROM %1 WHERE %2 = '%3'").arg(table.table(), keyColumn, key));

    const auto missingColumn = [&](const QString& description) {
        if (mayRename && hasLegacyReference()) {
            table.close();
            renameLegacyReference();
            return true;
        }
        logLoad(description);
        return false;
    };

    std::optional<Query> q(std::in_place, cn);
    if (!q->exec(QStringLiteral("SELECT * FROM %1 WHERE %2").arg(cn.quoteName(table.table()), cn.textEquals(keyColumn)),
                 {key})) {
        const DbError error = q->error();
        q.reset();
        if (isMissingColumn(error) && missingColumn(describe(error)))
            return ReadOutcome::Renamed;
        if (!isMissingColumn(error))
            logLoad(describe(error));
        return ReadOutcome::Done;
    }
    if (!q->next())
        return ReadOutcome::Done;

    // The row is taken whole before any repair, so a rename never runs under an open statement.
    const QSqlRecord row = q->raw().record();
    q.reset();
    const auto value = [&](const char* column) -> std::optional<QVariant> {
        const int index = row.indexOf(QString::fromLatin1(column));
        if (index < 0)
            return std::nullopt;
        return row.value(index);
    };
    const auto missing = [](const char* column) {
        return QStringLiteral("Item cannot be found in the collection corresponding to the requested name or "
                              "ordinal: ")
               + QString::fromLatin1(column);
    };
    const auto text = [](const QVariant& v) { return v.isNull() ? QString() : v.toString(); };

    struct Field {
        const char* column;
        std::function<void(const QVariant&)> set;
    };
    const Field fields[] = {
        {"SUBID",
         [&](const QVariant& v) {
             if (v.isNull())
                 logLoad(kNull);
             else
                 record.SubID = v.toString();
         }},
        {"BCREF",
         [&](const QVariant& v) {
             record.BCREF = text(v);
             record.XnReference = record.BCREF;
         }},
        {"MAILFROM", [&](const QVariant& v) { record.MailFrom = text(v); }},
        {"MAILDATE",
         [&](const QVariant& v) {
             if (v.isNull() || !v.toDateTime().isValid())
                 logLoad(v.isNull() ? kNull : QStringLiteral("Type mismatch in MAILDATE"));
             else
                 record.MailDate = v.toDateTime();
         }},
        {"MAILSUBJECT", [&](const QVariant& v) { record.MailSubject = text(v); }},
        {"RECEIPTREF", [&](const QVariant& v) { record.ReceiptRef = text(v); }},
        {"MAILADDRESS", [&](const QVariant& v) { record.MailAddress = text(v); }},
        {"MAILTEXT", [&](const QVariant& v) { record.MailText = text(v); }},
        {"KVNREF", [&](const QVariant& v) { record.KVNRef = text(v); }},
        {"NUMDOCS",
         [&](const QVariant& v) {
             bool ok = false;
             const qlonglong n = v.toLongLong(&ok);
             if (v.isNull())
                 logLoad(kNull);
             else if (!ok || n < std::numeric_limits<qint16>::min() || n > std::numeric_limits<qint16>::max())
                 logLoad(QStringLiteral("Overflow in NUMDOCS"));
             else
                 record.NUMDOCS = static_cast<qint16>(n);
         }},
        {"SubApproved",
         [&](const QVariant& v) {
             if (v.isNull())
                 logLoad(kNull);
             else if (const auto flag = fnToBoolean(v))
                 record.SubApproved = *flag;
             else
                 logLoad(QStringLiteral("Type mismatch in SubApproved"));
         }},
        {"SubComplete",
         [&](const QVariant& v) {
             if (v.isNull())
                 logLoad(kNull);
             else if (const auto flag = fnToBoolean(v))
                 record.SubComplete = *flag;
             else
                 logLoad(QStringLiteral("Type mismatch in SubComplete"));
         }},
        {"PPREF", [&](const QVariant& v) { record.PPREF = text(v); }},
    };
    for (const Field& field : fields) {
        if (const auto v = value(field.column)) {
            field.set(*v);
        } else if (missingColumn(missing(field.column))) {
            return ReadOutcome::Renamed;
        }
    }
    return ReadOutcome::Done;
}

}  // namespace

bool subSaveSubLog(const SubLogRecord& record)
{
    if (refuseEmptyKey(QStringLiteral("subSaveSubLog"), record.SubID))
        return false;
    subLogStatus(QStringLiteral("Logging Submission ") + record.SubID);

    const QString keyColumn = QStringLiteral("SubID");
    const QList<LogColumn> columns = subLogColumns(record);
    {
        LogTable table(kTable);
        if (!table.ok()) {
            logSave(QStringLiteral("The server database could not be opened"));
            return false;
        }
        qsizetype firstMissing = -1;
        for (qsizetype i = 0; i < columns.size() && firstMissing < 0; ++i) {
            if (table.checkColumn(columns[i]).kind == DbErrorKind::MissingColumn)
                firstMissing = i;
        }
        const bool legacy = firstMissing >= 0 && hasLegacyReference();

        QString failure;
        const std::optional<bool> exists = table.hasRow(keyColumn, record.SubID, failure);
        if (!exists)
            logSave(failure);
        DbError error;
        // An older table is written up to the column it lacks, then renamed and written again whole.
        const QList<LogColumn> firstPass = legacy ? columns.first(firstMissing) : columns;
        const bool written = table.writeRow(
            keyColumn, record.SubID, exists.value_or(false), firstPass,
            [](const LogColumn&, const DbError& problem) {
                if (problem.kind != DbErrorKind::MissingColumn)
                    logSave(describe(problem));
            },
            error);
        if (!written)
            logSave(describe(error));
        if (!legacy)
            return written;
    }

    renameLegacyReference();
    LogTable table(kTable);
    for (const LogColumn& column : columns) {
        const DbError problem = table.checkColumn(column);
        if (problem.isError()) {
            logSave(describe(problem));
            return false;
        }
    }
    QString failure;
    const std::optional<bool> exists = table.hasRow(keyColumn, record.SubID, failure);
    DbError error;
    if (!exists || !table.writeRow(keyColumn, record.SubID, *exists, columns, {}, error)) {
        logSave(exists ? describe(error) : failure);
        return false;
    }
    return true;
}

void subAddPPRefField()
{
    const QString column = QStringLiteral("PPREF");
    fnDoesFieldExist(kLogical, kTable, column, QStringLiteral("STRING"), 30, true, 0);
    fnSetFieldProperty(kLogical, kTable, column, QStringLiteral("Jet OLEDB:Allow Zero Length"), true);
    LogTable table(kTable);
    const std::optional<platform::ColumnInfo> info =
        table.ok() ? table.connection().column(table.table(), column) : std::nullopt;
    if (!info || info->size < 30)
        subLogStatus(QStringLiteral("Failed to add ") + column + QStringLiteral(" to Table ") + kTable,
                     StatusWindow::None, true);
}

void LoadSubLog(QString& subId, SubLogRecord& record, QString& bcRef)
{
    if (readSubLog(record, subId, bcRef, true) == ReadOutcome::Renamed)
        readSubLog(record, subId, bcRef, false);
    if (!bcRef.isEmpty())
        subId = record.SubID;
    else
        bcRef = record.BCREF;
}

}  // namespace tavro
