#pragma once
// Finding a submission's documents in the main register, for the removal of a submission.

#include "platform/outcome.h"

#include <QList>
#include <QString>

#include <optional>

namespace tavro {

struct SubmissionDoc {
    QString dwgNo;  // trimmed
    QString sheetNo;  // trimmed
    QString dbSource;  // "MAIN" when empty
};

// The documents of the main register's NEWMAIN whose column (a general setting naming a
// register column, quoted as a name) holds the Sub ID, compared as the register compares text.
// An empty column name is refused.
Outcome<QList<SubmissionDoc>> fnDocsOfSubmission(const QString& subIdColumn, const QString& subId);

// The ISSUE of the main register's document as stored (trimmed, case kept); nothing when the
// register holds no such document.
Outcome<std::optional<QString>> fnStoredIssue(const QString& dwgNo, const QString& sheetNo);

}  // namespace tavro
