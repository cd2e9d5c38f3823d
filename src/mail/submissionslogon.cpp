/*
 * Chooses a profile from the current settings on each call and logs the caller's session on with
 * it.
 */
#include "mail/submissionslogon.h"

#include "store/mailaccounts.h"
#include "store/mailclient.h"

namespace tavro {

MailLogon submissionsLogon()
{
    const QString client = mailClientSettings().gstrClientName.trimmed().toUpper();
    const MailAccount& submissions = mailAccounts().gudtSubmissionsMailbox;
    // The client value was trimmed and upper-cased above, so " submission " matches too.
    if ((client.isEmpty() || client == QLatin1String("SUBMISSION")) && !submissions.EmailUserName.isEmpty())
        return {submissions.EmailUserName, submissions.EmailPassword};
    return {};
}

Outcome<void> logOnToSubmissions(MailSession& session)
{
    const MailLogon logon = submissionsLogon();
    return session.Logon(logon.profile, logon.password);
}

}  // namespace tavro
