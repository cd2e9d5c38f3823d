#pragma once
// The one way to the submissions mailbox: the submissions account's own profile when the mail
// client is SUBMISSION (or not set) and the account names a profile; DEFAULT, a submissions
// account without a profile and any other client value log on to the default profile.

#include "mail/mailsession.h"
#include "platform/outcome.h"

#include <QString>

namespace tavro {

struct MailLogon {
    QString profile;  // empty: the default profile
    QString password;
};

// The profile and password the submissions mailbox is reached through.
MailLogon submissionsLogon();

// Logs the session on to the submissions mailbox (submissionsLogon).
Outcome<void> logOnToSubmissions(MailSession& session);

}  // namespace tavro
