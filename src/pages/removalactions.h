#pragma once
// The steps of removing one submission: its rows of the log tables and the task list, its
// register documents (deleted or archived), its application form's workflows, its submission
// document, and the decision notice that tells the portal. Each step answers whether it ran
// whole, so the removal tool can say which did not.

#include "platform/outcome.h"

#include <QString>

namespace tavro {

// Runs the step of the action key (compared exactly) for the Sub ID. A key that names no step
// does nothing; an empty (or blank) Sub ID is refused for every key. A failure's text is
// "<procedure>:<description>".
Outcome<void> subDoAction(const QString& actionKey, const QString& subId);

// The log deletes (DELSUB, DELATT, DELWEBREC, DELTRACKLOG, DELTRACKRESPONSE, DELCHASELOG, DELTASK)
// are one statement each, run through subDoAction: the Sub ID's rows of their table.
// The documents whose XnSubIDField column holds the Sub ID: deleted without their history rows,
// or archived (a document already archived is left alone). An empty XnSubIDField fails.
Outcome<void> subDelXnAttachments(const QString& subId);
Outcome<void> subArchiveXnAttachments(const QString& subId);
// The application form "<Sub ID>/A" sheet "AF" out of every workflow run.
Outcome<void> subDelWorkflowDocs(const QString& subId);
// The submission document "<Sub ID>/A" sheet "01": DELETE deletes it with everything, unless its
// stored ISSUE is exactly ISSUED, ISSUED_ or RELEASED_FOR_CHANGE, which archives it; ARCHIVE
// archives it.
Outcome<void> subRemoveOriginalDoc(const QString& subId, const QString& mode);
// The decision notice DELETED, made from the submission's log row; a row that is not there, or a
// notice not sent, fails the step.
Outcome<void> subTellPortal(const QString& subId);

}  // namespace tavro
