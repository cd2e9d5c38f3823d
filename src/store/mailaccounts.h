#pragma once
// The server's three mail accounts: EMAILSETTINGS in the server database (logical name
// TAVRODB), one row per mail type SUBMISSIONS, TRACKING and INFORMATION (the rows come with the
// database; nothing here adds or deletes them).
//
// EMAILPASSWORD is stored protected (platform/secretbox.h, key in the installation settings
// file). A value that an older installation stored in clear is read and used as it is and is
// stored protected at the next save. The clear password lives only in the MailAccount record:
// it is never logged, shown in a report or put into an error text.

#include "platform/outcome.h"

#include <QString>

namespace tavro {

struct MailAccount {
    bool Enabled = false;  // ENABLED
    QString EmailUserName;  // EMAILUSERNAME: the mail profile (named account) to log on with
    QString EmailAddress;  // EMAILADDRESS
    QString EmailPassword;  // EMAILPASSWORD, in clear
    qint32 CheckFrequency = 0;  // CHECKFREQUENCY: stored and written back only
    QString Init;  // the mailbox's start command, from the mail-client options; never stored
};

// The page copies (loaded by the start-up sequence) and the working copies (loaded when the
// services start).
struct MailAccountsValues {
    MailAccount gudtSubmissionsMailPage;
    MailAccount gudtTrackingMailPage;
    MailAccount gudtInformationMailPage;
    MailAccount gudtSubmissionsMailbox;
    MailAccount gudtTrackingMailbox;
    MailAccount gudtInformationMailbox;
};
MailAccountsValues& mailAccounts();
void resetMailAccounts();

// Fills the account from the row whose MAILTYPE equals mailType (trailing blanks not counting on
// either side). No row: Enabled false, EmailUserName "Nimbra", EmailAddress "Not Set", empty
// password, CheckFrequency 0. Init is never touched. A failure (a Null in any column but
// EMAILPASSWORD, a password that can't be opened) is logged as "LoadMailSettings:<description>"
// and that field keeps its value.
void LoadMailSettings(MailAccount& account, const QString& mailType);

// The mail-settings page's save: updates EMAILUSERNAME, EMAILADDRESS and EMAILPASSWORD (in the
// protected form) of the existing row of the mail type; ENABLED and CHECKFREQUENCY keep their
// stored values and no row is added. True when a row was updated.
Outcome<bool> fnSaveMailAccount(const MailAccount& account, const QString& mailType);

// The same, a failure logged as "SaveMailGrid:<description>"; false when no row was updated.
[[nodiscard]] bool SaveMailGrid(const MailAccount& account, const QString& mailType);

}  // namespace tavro
