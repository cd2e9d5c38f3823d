/*
 * Stores one mail record in one of three log tables. The public writers differ only in the names
 * they pass, the status line and the moment it is shown; saveTrackFamily refuses an empty key,
 * opens the table and hands the row to upsertLogRow, whose result becomes theirs.
 */
#include "store/tracklog.h"

#include "store/logtable.h"
#include "store/statuslog.h"

namespace tavro {

namespace {

// The writers fill this by position. The four members share one type, so names given in the wrong
// order would still compile.
struct TrackTable {
    const char* writer;
    const char* table;
    const char* keyColumn;
    const char* partyColumn;
};

enum class StatusAt { BeforeConnection, AfterConnection };

[[nodiscard]] bool saveTrackFamily(const TrackTable& t, const TrackLogRecord& record, const QString& statusLine,
                                   StatusAt at)
{
    const QString writer = QString::fromLatin1(t.writer);
    // Comes before the status line and the opening of the table, so a refused record causes
    // neither.
    if (refuseEmptyKey(writer, record.ID))
        return false;
    if (at == StatusAt::BeforeConnection)
        subLogStatus(statusLine);
    LogTable table(QString::fromLatin1(t.table));
    if (at == StatusAt::AfterConnection)
        subLogStatus(statusLine);

    // The key is not among these columns but goes to upsertLogRow separately. MailParty lands in
    // MailFrom or MailTo, depending on the table.
    const QList<LogColumn> columns = {
        {QString::fromLatin1(t.partyColumn), record.MailParty}, {QStringLiteral("MailDate"), record.MailDate},
        {QStringLiteral("MailSubject"), record.MailSubject},    {QStringLiteral("MailAddress"), record.MailAddress},
        {QStringLiteral("MailText"), record.MailText},          {QStringLiteral("MailSubID"), record.MailSubID},
    };
    return upsertLogRow(table, writer, QString::fromLatin1(t.keyColumn), record.ID, columns).ok();
}

}  // namespace

[[nodiscard]] bool SaveTrackLog(const TrackLogRecord& record)
{
    return saveTrackFamily({"SaveTrackLog", "TRACKINGLOG", "TrackID", "MailFrom"}, record,
                           QStringLiteral("Logging Tracking ") + record.MailSubID, StatusAt::AfterConnection);
}

[[nodiscard]] bool SaveTrackOutLog(const TrackLogRecord& record)
{
    return saveTrackFamily({"SaveTrackOutLog", "TRACKLOGOUT", "TrackOutID", "MailTo"}, record,
                           QStringLiteral("Logging Tracking Reply "), StatusAt::AfterConnection);
}

[[nodiscard]] bool SaveChaseOutLog(const TrackLogRecord& record)
{
    return saveTrackFamily({"SaveChaseOutLog", "CHASELOG", "ChaseID", "MailTo"}, record,
                           QStringLiteral("Logging Chase Action ") + record.MailSubID, StatusAt::BeforeConnection);
}

}  // namespace tavro
