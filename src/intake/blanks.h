#pragma once
// Blank copies of the tracking, acceptance and rejection templates in a submission's working
// folder (<TEMPDIR>/TAVRO/<SUBID>/), for the tracking reply and the decision notice to fill and
// attach. The copy keeps the template's bytes; its tags are filled afterwards (tags.h).

#include "store/sublog.h"

#include <QString>

namespace tavro {

// The working folder of a submission, ending with '/'.
QString fnSubmissionWorkFolder(const QString& subId);

// Copies the tracking template to <folder><SUBID><ddmmyy_hhnn><TEMPLATEFORMAT>. The path is set
// before the copy, so a failed copy still hands it back; true when the copy is there. A
// submission number that could leave the working folder (a separator or "..") is refused: the
// path stays empty.
bool CreateTrackBlank(const QString& subId, QString& path);

// The result word APPROVED copies the approval template to <folder><SUBID>_ACCEPTANCE<format>,
// REJECTED the rejection template to <folder><SUBID>_REJECTION<format> (words compared without
// regard to case); any other word makes no blank and empties the path.
bool CreateResultBlank(const SubLogRecord& record, const QString& result, QString& path);

}  // namespace tavro
