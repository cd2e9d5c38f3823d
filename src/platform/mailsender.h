#pragma once
// Sending mail from the lower libraries. The error log, the support mail and the intake's
// receipts hand a message to the process-wide sender; the mail library installs the real one
// at start-up, tests install a recording one. Until one is installed a send fails (and says so):
// a mail that cannot go is never reported as sent.

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

namespace tavro::platform {

struct MailRecipient {
    QString name;     // display name; may be empty
    QString address;  // as the caller holds it ("SMTP:" prefix allowed)
};

// What becomes of a mail that did not reach the server now (it never stays when the server
// refused the mail itself: that mail is failed alone and leaves the Outbox).
enum class OnNotSent {
    StayQueued,  // it stays in the Outbox; the next Send/Receive of the profile sends it
    Withdraw,  // it leaves the Outbox: the caller keeps its work and sends it again itself
};

struct OutgoingMail {
    QString profile;  // mail profile to send through; empty: the default profile
    QString password; // the profile's password, never logged
    QList<MailRecipient> to;
    QList<MailRecipient> cc;
    QString subject;
    QString body;
    QStringList attachments;  // paths of files to attach under their own names
};

// The one outcome of a send: sent; or not sent, and then either queued (it goes with a later
// Send/Receive, so the caller must not send it again) or not (it will never go).
struct SendResult {
    bool sent = false;
    QString error;  // why it was not sent; never holds a password
    bool queued = false;  // not sent now, but in the Outbox for a later Send/Receive
};

class MailSender {
public:
    virtual ~MailSender() = default;
    virtual SendResult send(const OutgoingMail& mail) = 0;
};

// The installed sender, or nullptr.
MailSender* mailSender();
void setMailSender(std::unique_ptr<MailSender> sender);

// Sends through the installed sender; without one the result is a failure.
SendResult sendMail(const OutgoingMail& mail);

}  // namespace tavro::platform
