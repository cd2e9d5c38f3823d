/*
 * Turns receipt and web status records into rows of their log tables, each row found by its key.
 * Both writers refuse an empty key before opening the table, then pass column and value pairs to
 * upsertLogRow. The receipt writer first checks the values against their columns; if one is too
 * long it leaves that shared path and does its own check, lookup and write, so the second attempt
 * stores the whole row or nothing.
 */
#include "store/receiptlog.h"

#include "datalayer/texthelpers.h"
#include "store/logtable.h"

namespace tavro {

namespace {

// Equals the width of RecSubject in the RECLOG table definition, so the two have to change
// together.
constexpr int kSubjectLength = 50;

// The key SubRecID is not in the list; it goes to the row writer separately. Trimming comes after
// the caller's cut, so the stored subject can be shorter than the cut length.
QList<LogColumn> receiptColumns(const ReceiptRecord& record, const QString& subject)
{
    return {
        {QStringLiteral("SubRecComment"), record.SubRecComment},
        {QStringLiteral("Subrecdate"), record.SubRecDate},
        {QStringLiteral("KVNref"), record.KVNRef},
        {QStringLiteral("RecTo"), record.RecTo},
        {QStringLiteral("RecEmail"), record.RecEmail},
        {QStringLiteral("RecSubject"), fnTrimSpaces(subject)},
        {QStringLiteral("SUBID"), record.SubID},
    };
}

}  // namespace

Outcome<void> SaveReceiptLog(const ReceiptRecord& record)
{
    const QString writer = QStringLiteral("SaveReceiptLog");
    if (refuseEmptyKey(writer, record.SubRecID))
        return Failure::of(Fault::Refused, QStringLiteral("No record number was given; nothing was written"));

    // The end of a subject tells receipts apart (the submission's key comes last), so its end is kept.
    QString subject = record.RecSubject;
    // A subject of 60 characters keeps characters 11 to 60; one of 50 or fewer is left whole.
    if (subject.size() > kSubjectLength)
        subject = subject.right(kSubjectLength);

    LogTable table(QStringLiteral("RECLOG"));
    QList<LogColumn> columns = receiptColumns(record, subject);
    bool tooLong = false;
    // If the table is not ok nothing is checked, tooLong stays false and the result of
    // upsertLogRow decides.
    for (const LogColumn& column : columns) {
        if (table.ok() && table.checkColumn(column).kind == platform::DbErrorKind::ValueTooLong)
            tooLong = true;
    }
    if (!tooLong) {
        // A column's failure is logged and the row saved without it; a row not saved at all fails.
        if (!upsertLogRow(table, writer, QStringLiteral("SubRecID"), record.SubRecID, columns).ok())
            return Failure::of(Fault::Database, writer + QStringLiteral(":The receipt log row was not written"));
        return {};
    }

    // A value did not fit: the row is written once more, whole, with a shorter subject, or not at all.
    columns = receiptColumns(record, subject.right(kSubjectLength - 1));
    // Any column error ends the save here, not just a length error. A too long RecTo, for
    // instance, still fails, because only the subject was shortened.
    for (const LogColumn& column : columns) {
        const platform::DbError problem = table.checkColumn(column);
        if (problem.isError())
            return Failure::of(Fault::Database, writer + QLatin1Char(':') + describe(problem));
    }
    // The answer tells writeRow whether the key already has a row, so a failed lookup must end the
    // save and not pass for "no row".
    const Outcome<bool> exists = table.hasRow(QStringLiteral("SubRecID"), record.SubRecID);
    if (!exists)
        return exists.failure().within(writer);
    if (auto written = table.writeRow(QStringLiteral("SubRecID"), record.SubRecID, *exists, columns, {}); !written)
        return written.failure().within(writer);
    return {};
}

[[nodiscard]] bool SaveWebReceiptLog(const WebReceiptRecord& record)
{
    const QString writer = QStringLiteral("SaveWebReceiptLog");
    if (refuseEmptyKey(writer, record.WebRecID))
        return false;
    LogTable table(QStringLiteral("WEBRECEIPT"));
    // There is no length check or second attempt here, and .ok() reduces the outcome to a bool, so
    // the caller learns that the save failed but not why.
    return upsertLogRow(table, writer, QStringLiteral("WebRecID"), record.WebRecID,
                        {
                            {QStringLiteral("webrecdate"), record.WebRecDate},
                            {QStringLiteral("WebRecTo"), record.WebRecTo},
                            {QStringLiteral("WebRecEmail"), record.WebRecEmail},
                            {QStringLiteral("WebRecSubject"), record.WebRecSubject},
                            {QStringLiteral("SUBID"), record.SubID},
                        })
        .ok();
}

}  // namespace tavro
