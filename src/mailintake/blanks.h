#pragma once
// Blank copies of the tracking, acceptance and rejection templates in a submission's working
// folder (<TEMPDIR>/TAVRO/<SUBID>/), for the tracking reply and the decision notice to fill and
// attach. The copy keeps the template's bytes; its tags are filled afterwards (tags.h).

#include "platform/outcome.h"
#include "store/sublog.h"

#include <QString>

namespace tavro {

// The working folder of a submission, ending with '/'. Without a TEMPDIR setting it is below
// the server's own private folder (platform::defaultWorkFolder).
QString fnSubmissionWorkFolder(const QString& subId);

// Makes TEMPDIR ready to take files from outside: no level of it may be a link or one another
// account could replace (platform::refuseReplaceable: TEMPDIR itself and the folders above it
// belong to this account or root and are closed to others' writes, or are sticky as /tmp is), and
// the default one is the server's own (mode 0700). Refused otherwise.
Outcome<void> fnReadyTempFolder(const QString& folder);

// Makes the submission's working folder ready and answers it: TEMPDIR as above, <TEMPDIR>/TAVRO/
// and <SUBID>/ below it the server's own with mode 0700 (made so, or refused when another account
// owns them), no level a link. What another local account placed there can't lead a write or a
// removal elsewhere.
Outcome<QString> fnReadySubmissionWorkFolder(const QString& subId);

// Removes the submission's working folder and all in it, refusing one reached through a link.
Outcome<void> fnRemoveSubmissionWorkFolder(const QString& subId);

// Copies the tracking template to <folder><SUBID><ddmmyy_hhnn><TEMPLATEFORMAT>. The path is set
// before the copy, so a failed copy still hands it back; true when the copy is there. A
// submission number that could leave the working folder (a separator or "..") is refused: the
// path stays empty.
[[nodiscard]] bool CreateTrackBlank(const QString& subId, QString& path);

// The result word APPROVED copies the approval template to <folder><SUBID>_ACCEPTANCE<format>,
// REJECTED the rejection template to <folder><SUBID>_REJECTION<format> (words compared without
// regard to case); any other word makes no blank and empties the path.
[[nodiscard]] bool CreateResultBlank(const SubLogRecord& record, const QString& result, QString& path);

// The submission sheet: copies the sheet template to <folder><SUBID>_01_01.XLS, replacing an
// earlier copy. Without a description the template is SUBTEMPLATE as loaded at start-up; with
// one, the TEMPLATES row whose DOCMAP is the local name of the description's root element
// (rootName), except that "KVNFullPlansSubmission1_0" reads the SUBTEMPLATE row afresh; a row
// without a file falls back to the start-up SUBTEMPLATE. The path is set in every case; a
// missing template, an unsafe submission number or a failed copy fails.
Outcome<void> CreateXLBlank(const SubLogRecord& record, QString& path, bool useXml,
                            const QString& rootName = QString());

// The local name of a root element ("x:ExtSub" gives "ExtSub").
QString fnLocalName(const QString& elementName);

}  // namespace tavro
