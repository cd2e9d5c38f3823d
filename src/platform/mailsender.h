#pragma once
// Sending mail from the libraries below the mail library: the store's error log and support mail
// hand a message to the process-wide sender, which the mail library installs at start-up
// (installMailSender) and tests replace with a recording one. Until one is installed a send fails
// (and says so): a mail that cannot go is never reported as sent. The fates of a send and its
// result (SendOutcome) are declared here for the mail library's senders too.

#include "platform/outcome.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <utility>

namespace tavro::platform {

struct MailRecipient {
    QString name;  // display name; may be empty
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
    QString password;  // the profile's password, never logged
    QList<MailRecipient> to;
    QList<MailRecipient> cc;
    QString subject;
    QString body;
    QStringList attachments;  // paths of files to attach under their own names
    // After the send, whatever its outcome, the sender waits for the profile's Outbox as the
    // mail-client options ask ([CHECKSPOOLER]): this mail, when it stayed queued, and what else the
    // profile had queued leave with it.
    bool spoolerWait = false;
};

// What became of a mail a sender transmitted.
//   Sent         the server took it;
//   Unconfirmed  the whole mail was handed to the server but its answer never came (or a sender
//                that ended was handing it over): the server may have it, so it is never sent
//                again; it waits in Sent Items and the day's log asks the operator to check it
//                arrived. The caller takes it as sent;
//   Queued       it did not reach the server now and stays in the Outbox: a later Send/Receive
//                sends it, so the caller must not send it again;
//   NotSent      it is not in the Outbox and never goes.
enum class SendFate { Sent, Unconfirmed, Queued, NotSent };

// The one result of a send, from the session that transmits the mail up to the caller that
// decides on it: the value Sent or Unconfirmed; or a failure saying why it was not sent (never
// holding a password), whose kind tells the fate: Deferred (it did not reach the server now) or
// Busy (another sender holds it now) leave it Queued, any other kind is NotSent. Beside the fate
// it carries what a caller decides on that the kind does not tell: heldBack(), a mail that stays
// queued while the profile's server is held back this run, which the session's own line names (the
// caller adds no line or error-table row of its own for it).
class [[nodiscard]] SendOutcome : public Outcome<SendFate> {
public:
    using Outcome<SendFate>::Outcome;
    SendOutcome(Outcome<SendFate> outcome) : Outcome<SendFate>(std::move(outcome)) {}

    SendFate fate() const
    {
        if (ok())
            return value();
        return kind() == Fault::Deferred || kind() == Fault::Busy ? SendFate::Queued : SendFate::NotSent;
    }
    // The mail stays queued behind a server held back this run; the session's line named it.
    [[nodiscard]] bool heldBack() const { return m_heldBack; }
    // The same outcome, marked held back or not (only a Queued one can be).
    SendOutcome markedHeldBack(bool held) const
    {
        SendOutcome marked = *this;
        marked.m_heldBack = held && fate() == SendFate::Queued;
        return marked;
    }
    // The same outcome told in the caller's words: its fate, kind and mark kept.
    SendOutcome retold(QString text) const
    {
        if (ok())
            return *this;
        SendOutcome told = Failure::of(kind(), std::move(text));
        told.m_heldBack = m_heldBack;
        return told;
    }

private:
    bool m_heldBack = false;
};
// The fate a send's outcome tells.
inline SendFate fateOf(const SendOutcome& sent) { return sent.fate(); }

class MailSender {
public:
    virtual ~MailSender() = default;
    virtual SendOutcome send(const OutgoingMail& mail) = 0;
};

// The installed sender, or nullptr.
MailSender* installedMailSender();
void setMailSender(std::unique_ptr<MailSender> sender);

// Sends through the installed sender; without one the result is a failure.
SendOutcome sendMail(const OutgoingMail& mail);

}  // namespace tavro::platform
