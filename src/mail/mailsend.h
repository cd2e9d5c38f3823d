#pragma once
// The three senders every outgoing mail leaves through, and the process's mail sender for the
// lower libraries (error log, support mail, receipts).
//
// Lists are plain lists: every entry is used (no unused entry 0). An attachment is placed at its
// own position of the body, so the body goes out after (attachments + 1) blanks, (+ 2 for
// SendCdoMessageNow); the blanks are kept on the wire.

#include "mail/mailsession.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace tavro {

// The register users' side of sending, installed by the layer that knows the users (the start-up
// wires GetEmailProps and the internal register message). Without it a name is resolved through
// the address book only, as a mail user.
struct RecipientServices {
    // The user's mail type ("EMAIL", "NIMBRA" or empty) and address by name.
    std::function<void(const QString& name, QString& mailType, QString& address)> getEmailProps;
    // Writes an internal register message; false when it could not be written.
    std::function<bool(const QString& to, const QString& from, const QString& subject, const QString& body,
                       const QStringList& attachments)>
        saveInternalMessage;
};
void setRecipientServices(RecipientServices services);

struct CdoSendArgs {
    QString name;  // recipient display name, or the register user to look up
    QString profile;  // empty: the default profile
    QString senderAddress;  // the sending mailbox's own address; not used
    QString password;  // the profile's password; never logged
    QString address;  // in and out: trimmed; empty: look the name up; "NIMBRA:<name>" after an internal message
    // The setting the address is (NOTIFY, PaymentEmail): its text is read as a list of
    // recipients (fnAddressList), each its own name and each a main recipient; lines name the
    // setting. Empty: the address is one recipient's.
    QString addressSetting;
    // The copies: an address holding ';' or ',' is a list, each piece a copy of its own name; an
    // address empty after trimming is no copy; one that is no mail address is left out of the mail
    // with an error line of its own (the run counts it as a refused address), and the mail goes.
    QStringList ccNames;
    QStringList ccAddresses;
    QString subject;
    QString mailKind;  // "EMAIL" or "NIMBRA"
    QStringList attachments;  // full paths
    // Beside each attachment, the charset of a text file the server wrote ("utf-8"); empty or
    // missing: none is named.
    QStringList attachmentCharsets;
    QString body;
    // What the mail is for (a submission's number): a mail that goes with a later Send/Receive
    // names it in its error-table row (MailSession::transmitQueued). Empty: none.
    QString reference;
    bool noSpoolerWait = false;
    // What becomes of the mail when it does not reach the server now: a caller that sends it
    // again itself on failure (a task that stays) withdraws it.
    OnNotSent onNotSent = OnNotSent::StayQueued;
    // A key of the caller's own (a task's id and the mail's part in it): the mail goes once under
    // it, whatever ends a run between the mail and the caller's rows. Before the mail a mark of
    // the key is written in the account's own folder of marks for the profile's store and the data
    // set (dataSetMarksFolder: while it holds marks made under another data set's id no keyed mail
    // is sent; a mark in the shared store's marks/, where an older program kept them, is logged and
    // never trusted); a run that finds the mark looks
    // in the Outbox and Sent Items for the mail of that key stored since: one in Sent Items has
    // gone (the outcome is sent), one still queued is sent now, and only without one is a new
    // mail sent. The mail carries the key (platform::kMailKeyHeader). Empty: no mark, no look.
    QString onceKey;
    // What makes a keyed mail another mail under its key: the values its subject, body and
    // attachments are built from (a task's own values), without the moment a run builds them (a
    // notice's date), which differs on each re-run. Given, the mark's digest covers the recipients,
    // the attachment names and this in place of the subject; a mark of the key made for other
    // content is a clash, and this mail goes. Empty: the recipients, subject and attachment names.
    QString onceContent;
    // Out (SendCdoMessageBySession): the mail this call built was stored in the Outbox, which then
    // owns its sending (sent, left queued, or set aside refused), whatever the outcome says. False:
    // nothing of it is queued, so a caller may build it again.
    bool queued = false;
};

// Sends one mail over a session of its own (log on, send, log off, then the spooler wait when
// asked and [CHECKSPOOLER] is on). A register user of mail type NIMBRA gets an internal message.
// Answers the one outcome: Sent; or the failure with the reason, whose fate is Queued when it
// stays in the profile's Outbox for the next Send/Receive (args.onNotSent; platform::fateOf).
// Nothing to send (no address and no user) answers a NotFound failure with an empty reason.
SendOutcome SendCdoMessageToAnyone(CdoSendArgs& args);

// Sends one mail through the caller's logged-on session. Every failing step is logged (an error
// line and an error-log row) and the outcome reports it, but a mail that stayed queued behind a
// server held back this run (SendOutcome::heldBack, marked as the session stands when this
// answers) has the session's one line alone; the caller's session stays logged on, and a caller
// writes no line or error-table row of its own for such a mail, whatever it is for. A recipient
// whose address can't be built stops the mail before anything goes. What a later Send/Receive of
// the other queued mails does is logged and never charged to this mail (a mail it leaves queued is
// named by the session).
SendOutcome SendCdoMessageBySession(MailSession& session, CdoSendArgs& args);

// Sends one mail through the caller's session with the organisation name and the AutoMail footer.
// Answers the result text "Sent by AutoMail:<time>", or a failure whose text is "Unable to send
// message <subject>-\n<description>", shown in a warning box. A recipient whose address can't be
// built is such a failure, and nothing is sent. With "INTERNET" in [INTERNETMAIL] the recipient's
// name is resolved through the mail system's address book (fnMailSystemAddress), whose address
// then replaces the built one. showDialog goes to MailMessage::Send, which shows no dialog.
Outcome<QString> SendCdoMessageNow(MailSession& session, const QString& name, const QString& address,
                                   const QString& subject, const QString& body, const QStringList& attachments,
                                   bool showDialog = false);

// The AutoMail footer line's text setting (in the settings file); the line is it + " - AutoMail".
QString fnAutoMailFooter();

// Makes the senders above the process's mail sender (platform::sendMail): the error log, the
// support mail and the receipts then go through the profile each mail names (default: the
// default profile). The address book (subResolveCDOAddress) becomes GetEmailProps' fallback for
// users the register does not know. The start-up calls it once, after the mail-client options are
// loaded.
void installMailSender();

}  // namespace tavro
