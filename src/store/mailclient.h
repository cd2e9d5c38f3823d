#pragma once
// The mail-client options file MAILCLIENT.INI in the user path: how the server works with its
// mail client, and two options of the status and log writer. The file is edited by hand and
// only read; it is the only home of these options.
//
// Format: one option a line, "[KEY] value" (one blank between key and value). Lines are trimmed
// and compared in upper case; a line of 0 or 1 characters or one starting with "*" is skipped; a
// key is found anywhere in the line and its value is the line less the key's length plus one.
// Text values are kept in upper case, except the three start commands ([SUBINIT], [TRACKINIT],
// [INFOINIT]), which keep the case they were written in so the commands can run.
//
// Several options only meant something to the old mail client ([HIDESPOOLER], [FIRSTMAIL],
// [XNMAILCHECK]); they are read and kept so the configuration report shows what the file says.
// The two property tags name what a mail's attachment names and sender are read by; the mail
// layer maps each tag it takes to what a MIME mail holds and refuses any other at start-up
// (mail/mailsession.h). A value that can't be taken is an error line naming the option, the value
// read and the value kept.

#include <QString>

namespace tavro {

// The property tags of the old mail client, used when the file gives none.
inline constexpr double kAttachLongNameTag = 0x3707001E;  // long file name of an attachment
inline constexpr double kSenderEmailTag = 0x0C1F001E;  // sender's address

struct MailClientSettingsValues {
    QString gstrClientName;  // [CLIENTNAME]: SUBMISSION, DEFAULT, …
    double gdblAttachLongName = 0;  // [ATTACHLONGNAME]
    double gdblSenderEmail = 0;  // [SENDEREMAIL]
    qint16 gintFirstMail = 0;  // [FIRSTMAIL] (read by nothing)
    bool gblnHideSpooler = false;  // [HIDESPOOLER]
    bool gblnCheckSpooler = false;  // [CHECKSPOOLER]
    bool gblnRunDelivery = false;  // [RUNDELIVERY]
    bool gblnSingleProfile = false;  // [SINGLEPROFILE]
    bool gblnUniqueGuid = false;  // [UNIQUEGUID]
    bool gblnVerbose = false;  // [VERBOSE]: lines also go to the verbose activity list
    bool gblnLogFiles = false;  // [LOGFILES]: lines also go to the daily log file
    QString gstrInternetMail;  // [INTERNETMAIL]: recipient address template
    // Start commands of the Submissions, Tracking and Information mailboxes ([SUBINIT],
    // [TRACKINIT], [INFOINIT]); the mail accounts' Init fields are filled from these.
    QString gstrSubInit;
    QString gstrTrackInit;
    QString gstrInfoInit;
    bool gblnSmtp = false;  // [SMTP]
    bool gblnDelete = false;  // [DELETE]
    bool gblnFileMessages = false;  // [FILEMESSAGES]
    QString gstrNameStyle;  // [NAMESTYLE]
    bool gblnDeleteAllMails = false;  // [DELETEALLMAILS]
    bool gblnXnMailCheck = false;  // [XNMAILCHECK] (read by nothing)
    bool loaded = false;  // LoadMailClientSettings has run
};

// Empty and off until LoadMailClientSettings has run.
MailClientSettingsValues& mailClientSettings();
void resetMailClientSettings();

// Sets the defaults and reads the file (user path of the local configuration). A missing file
// leaves the defaults. A value that can't be stored is logged as an error line
// "LoadMailClientSettings:<description>" and its option keeps its value; a file that can't be
// read is logged the same way and reading ends.
void LoadMailClientSettings();

}  // namespace tavro
