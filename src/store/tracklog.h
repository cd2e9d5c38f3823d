#pragma once
// The tracking and chase logs of the server database (logical name TAVRODB). Three tables of one
// shape written from one record:
//   SaveTrackLog    -> TRACKINGLOG  key TrackID    party MailFrom  (tracking requests received)
//   SaveTrackOutLog -> TRACKLOGOUT  key TrackOutID party MailTo    (tracking replies sent)
//   SaveChaseOutLog -> CHASELOG     key ChaseID    party MailTo    (workflow prompts sent)
// Each inserts the row keyed by ID or updates the row with that key; the key is written into a
// new row only.

#include <QDateTime>
#include <QString>

namespace tavro {

struct TrackLogRecord {
    QString ID;  // the key: a record number of kind TRACK, TRACKOUT or CHASE
    QString MailParty;  // sender of a request, recipient of a reply or prompt
    QDateTime MailDate;
    QString MailSubject;
    QString MailAddress;
    QString MailText;
    QString MailSubID;  // the submission the mail concerns
};

// Status lines: "Logging Tracking <MailSubID>", "Logging Tracking Reply ", "Logging Chase Action
// <MailSubID>". Failures are logged as "<writer>:<description>" and the writer goes on with the
// next column (a column the table lacks is left out of the row). An empty ID is refused (logged,
// nothing written). False when the row was not stored.
[[nodiscard]] bool SaveTrackLog(const TrackLogRecord& record);
[[nodiscard]] bool SaveTrackOutLog(const TrackLogRecord& record);
[[nodiscard]] bool SaveChaseOutLog(const TrackLogRecord& record);

}  // namespace tavro
