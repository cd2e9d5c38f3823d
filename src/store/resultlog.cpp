/*
 * Stores a decision notice as a RESULTSLOG row by handing its key and columns to upsertLogRow,
 * after refusing an empty key.
 */
#include "store/resultlog.h"

#include "store/logtable.h"

namespace tavro {

[[nodiscard]] bool SaveResultLog(const ResultRecord& record)
{
    const QString writer = QStringLiteral("SaveResultLog");
    if (refuseEmptyKey(writer, record.ResultID))
        return false;
    LogTable table(QStringLiteral("RESULTSLOG"));
    // ResultID is passed separately as the key. These names must match the RESULTSLOG columns in
    // the server schema.
    const QList<LogColumn> columns = {
        {QStringLiteral("ResultTo"), record.ResultTo},
        {QStringLiteral("ResultEmail"), record.ResultEmail},
        {QStringLiteral("ResultSubject"), record.ResultSubject},
        {QStringLiteral("ResultDate"), record.ResultDate},
        {QStringLiteral("ResultComment"), record.ResultComment},
        {QStringLiteral("SUBID"), record.SubID},
        {QStringLiteral("TYPE"), record.Type},
    };
    return upsertLogRow(table, writer, QStringLiteral("ResultID"), record.ResultID, columns).ok();
}

}  // namespace tavro
