#pragma once
// Decision notices: when the office has decided on an application, the submitter gets a notice
// (APPROVED: the acceptance, REJECTED: the rejection, each with its decision document attached;
// DELETED: a notice that the application was removed). With SendWebSiteResults on, the web site
// gets the status mail "StatusID=4", a WEBRECEIPT row is written and the submission is marked
// complete. Every notice that went out leaves a RESULTSLOG row.
//
// A notice that did not go out writes nothing further (no web-site mail, no SUBMISSIONLOG or
// RESULTSLOG change) and answers false, so the RESULT task stays for the next run. A submitter
// with no address who is no register user can never be sent to: that is logged and counts as done.
// A notice that did not reach the server is withdrawn from the Outbox, so only the task's retry
// sends it. The web site's status mail stays queued when the server can't be reached now.

#include "store/sublog.h"

#include <QString>

namespace tavro {

// Sends the notice of the decision word (compared without regard to case). False when the word is
// not APPROVED, REJECTED or DELETED (an error line, nothing sent or written), the submission log
// could not be read (an error line, nothing sent) or the notice was not sent; true otherwise, also
// for a submission number without a SUBMISSIONLOG row (one status line).
// With a task id each mail is keyed by the task (CdoSendArgs::onceKey): a run of the same task
// after one that ended between a mail and the RESULTSLOG row writes the rows without a second mail;
// a notice issued again under the task's id with another decision, text or workflow table goes.
[[nodiscard]] bool SendResult(const QString& subId, const QString& decision, const QString& taskId = {});

// Whether the removal notice (DELETED) of the submission went out before: the result log holds
// its row. A result log that can't be read fails.
Outcome<bool> fnRemovalNoticeLogged(const QString& subId);

// Fills the tags of a decision document (kind "RESULT") or tracking document ("TRACKING") in place,
// TRACKTABLE with the states of the workflow of the submission's application form (empty when
// there is none), and writes the text back in the code page it was read in, followed by CR LF; a
// document of another kind is written back unchanged but for that line end. A missing file is
// logged as "BuildHTMLDoc:<description>" and not made.
void BuildHTMLDoc(const SubLogRecord& submission, const QString& path, const QString& kind);

}  // namespace tavro
