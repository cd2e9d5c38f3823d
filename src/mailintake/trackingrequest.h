#pragma once
// Tracking requests of the per-mail intake: a mail carrying a submission's key in braces asks where
// the submission stands. The request is logged (TRACKINGLOG); when the submission's application
// form is in the register and has a workflow, the applicant is sent the tracking template filled
// with the submission's values and the workflow's states, and the reply is logged (TRACKLOGOUT).
//
// The request is deleted only when it was answered, or when there was nothing to answer with (a
// form without workflow); a request whose reply did not go out, or whose submission has no form,
// stays in the Inbox for the next check.

#include "mail/mailsession.h"

#include <QString>

#include <memory>

namespace tavro {

// Answers one request. False when a step failed (its line is in the log); the request then stays.
[[nodiscard]] bool subActionTracking(MailSession& session, MailMessage& request);

// The session the reply is sent through: the caller's with [SINGLEPROFILE] on, else a session of
// the information mailbox, held by `own` (logged off when `own` goes). When that logon fails the
// caller's session is used.
MailSession& subReturnOutBox(MailSession& session, std::unique_ptr<MailSession>& own);

// Logs the session on to the mailbox of the type ("SUBMISSION", "TRACKING", "INFO", any case; any
// other type: the default profile), after the mailbox's start command. False when the logon
// failed ("subRetLoggedInCdoSession:" and the reason).
[[nodiscard]] bool subRetLoggedInCdoSession(MailSession& session, const QString& mailboxType);

}  // namespace tavro
