#pragma once
// The per-mail intake's mailbox check: logs on to the mailbox of the check type, runs Send/Receive,
// takes the Inbox from its last mail to its first, asks what kind each mail is and hands it to the
// action of that kind, when the check type acts on it: submission mails, Planning Portal mails,
// tracking requests, and anything else forwarded to BADEMAILSTO. Every run ends with a SUBCHECK
// row in the error log.
//
// It meets the live check in the submissions Inbox. Mails the live check takes (a keyed mail with
// a package attachment, a loopback request) are logged and left for it; submission and Planning
// Portal mails from senders the mailbox does not accept stay (logged once). An unknown mail is
// deleted only once its forward was sent. The two checks refuse to run at the same time.

#include "mail/mailsession.h"

#include <QString>

#include <functional>

namespace tavro {

// The kinds of mail.
inline const QString kMailTypeSubmission = QStringLiteral("SUBMISSION");
inline const QString kMailTypePlanning = QStringLiteral("PLANNING");
inline const QString kMailTypeTracking = QStringLiteral("TRACKING");
inline const QString kMailTypeUnknown = QStringLiteral("UNKNOWN");

// What the description files of a keyed mail showed.
struct MailTypeFlags {
    bool inv = false;  // <KEY>.INV
    bool csv = false;  // <KEY>.CSV
    bool xml = false;  // <KEY>.XML
    bool planning = false;  // PLANNING.XML
    bool package = false;  // a ".QVX" attachment: the live check's
};

// The kind of the mail: SUBMISSION (<KEY>.INV and <KEY>.CSV, or <KEY>.XML), PLANNING
// (PLANNING.XML), TRACKING (keyed, anything else) or UNKNOWN (the trimmed subject does not start
// with "{" or holds no "}").
void TavroReturnMailType(const MailMessage& mail, QString& mailType, MailTypeFlags* flags = nullptr);

// The check for a check type ("SUBMISSION", "TRACKING", "INFO", "PLANNING" or empty for all;
// compared without regard to case). False when the check was refused, the logon failed or an
// action on a mail failed (the reasons are in the log).
[[nodiscard]] bool subCheckMailBoxByMailType(const QString& checkType);

// The actions by kind (tests may put others in their place; reset puts them back). Each answers
// false when the mail was not handled whole.
struct MailTypeActions {
    std::function<bool(MailSession&, MailMessage&)> submission;
    std::function<bool(MailSession&, MailMessage&)> planning;
    std::function<bool(MailSession&, MailMessage&)> tracking;
};
void setMailTypeActions(MailTypeActions actions);
void resetMailTypeActions();

}  // namespace tavro
