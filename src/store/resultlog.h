#pragma once
// The result log: RESULTSLOG in the server database (logical name TAVRODB), one row per decision
// notice sent, key ResultID (kind RESULT).

#include <QDateTime>
#include <QString>

namespace tavro {

struct ResultRecord {
    QString ResultID;  // the key
    QString ResultTo;
    QDateTime ResultDate;
    QString ResultSubject;
    QString ResultEmail;
    QString ResultComment;
    QString SubID;  // SUBID
    QString Type;  // TYPE: "AP" from the decision notice
};

// Adds the row or rewrites the one with the key. Failures are logged as
// "SaveResultLog:<description>" and the save goes on. An empty ResultID is refused (logged,
// nothing written). False when the row was not stored.
[[nodiscard]] bool SaveResultLog(const ResultRecord& record);

}  // namespace tavro
