#pragma once
// The run's hold of mail servers: what this process learnt of a profile's server while it sent,
// so that one slow or silent server costs the run its wait once, not once for each mail.
//   - a server that did not answer within its limit (its greeting, an answer that did not come
//     whole in time), or a sendmail program that did not end in time or asked to be tried later,
//     is sent nothing more for kSlowServerHoldSecs: a process that goes on (the window) tries it
//     again at a later check;
//   - one that left QUIT unanswered is not waited for on QUIT again for as long: its mails go;
//   - one that never answered the end of a mail is sent nothing more before the next run;
//   - a login it refused is not tried again before the next run (another would only count
//     against the account: a lockout).
// The session asks before each mail (MailSession::heldBackThisRun); the mails a hold leaves queued
// are named in one line a hold (MailSession::leftForNextRun).

#include <QString>
#include <QtGlobal>

namespace tavro {

// How long a server that did not answer within its limit is held back (as long as a mail put off
// waits, kPutOffRetrySecs, though each has its own job).
inline constexpr qint64 kSlowServerHoldSecs = 30 * 60;

// True the first time the mails left queued behind a hold are named (`hold`: the profile with the
// hold's text); false after, so a later Send/Receive of the run does not say them again.
[[nodiscard]] bool firstNamingOfHold(const QString& hold);

// Forgets every hold (tests: the next run). resetMailRunState calls it.
void resetServerHolds();

}  // namespace tavro
