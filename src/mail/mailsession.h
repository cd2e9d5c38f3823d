#pragma once
// The mail session: a logon to one mail profile and what it reaches, shaped like the old mail
// component (session, folders, messages, recipients, attachments, property tags) so the callers
// read as before.
//
// A profile is a named group in the settings file, under the mail profiles key whose
// DefaultProfile value names the default profile:
//   <profiles key>/<Name>/Store      maildir folder of the profile's message store
//   <profiles key>/<Name>/Transport  "smtp://host:port", "smtps://host:port" or "sendmail"
//   <profiles key>/<Name>/Login      login name at the server (empty: none)
//   <profiles key>/<Name>/From       the From address of what the profile sends
//   <profiles key>/<Name>/FromName   the From display name (optional)
//   <profiles key>/<Name>/Timeout    seconds the server may take at any step (default 60)
//   <profiles key>/<Name>/CaBundle   PEM file of the roots that vouch for the server (default:
//                                    the system's bundle); naming one asks for verified TLS
//   <profiles key>/<Name>/RequireTls true: the mail goes only over TLS (smtp:// only after
//                                    STARTTLS), never in the clear
//   <profiles key>/<Name>/HeloName   the name the server is greeted with, a fully qualified
//                                    name or an address literal (default: the machine's fully
//                                    qualified name, else its address literal); a bare host name
//                                    is refused before anything connects
//   <profiles key>/<Name>/Sendmail   the program of the "sendmail" transport, a full path
//                                    (default /usr/sbin/sendmail)
// No password is stored there: the caller passes it at logon (the mail account's password).
//
// The store is the one "Personal Folders": the Inbox, the Outbox, "Sent Items" and the folders
// under its root, created on first use. Sending (MailMessage::Send, DeliverNow) is the Outbox
// send's (mail/outboxsend.h); the run's hold of slow servers is mail/serverhold.h's.
//
// Each call that can fail answers an Outcome, its failure in the kinds the callers test: NotFound
// (no such message, folder, attachment or property), Refused (the logon: no profile, or its store
// can't be opened), Busy (another sender holds the mail), Deferred (a mail that stays queued) and
// Mail (anything else).

#include "mail/outboxsend.h"
#include "platform/maildir.h"
#include "platform/mailreaderclient.h"
#include "platform/mailtransport.h"
#include "platform/mimemessage.h"
#include "platform/outcome.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace tavro {

using platform::MailError;
using platform::MailErrorKind;

// A session's failure in the kinds of the old error table (its number: platform::mailErrorNumber):
// Refused is LogonFailed, NotFound and Busy are themselves, any other kind is Failed.
MailError mailErrorOf(const Failure& failure);

// Property tags the callers read through Fields.
inline constexpr quint32 PR_ATTACH_LONG_FILENAME = 0x3707001E;
inline constexpr quint32 PR_ATTACH_FILENAME = 0x3704001E;
inline constexpr quint32 PR_SENDER_EMAIL_ADDRESS = 0x0C1F001E;
inline constexpr quint32 PR_SENDER_NAME = 0x0C1A001E;

// Every tag an attachment's name may be read by ([ATTACHLONGNAME]), each in its 8-bit and its
// Unicode form, and what a MIME attachment answers for it: the long name and the display name are
// the file name its sender gave it (Content-Disposition's filename, else the Content-Type's
// name); the short name is the Content-Type's name, else that same file name (a MIME mail carries
// no 8.3 name of its own).
const QList<quint32>& attachNameTags();
// Every tag a sender's address may be read by ([SENDEREMAIL]), in both forms: the sender's and
// the represented sender's address and their SMTP forms, all answered by the mail's From.
const QList<quint32>& senderAddressTags();
// A tag as the options file writes it: "&H3707001E".
QString fnTagText(quint32 tag);
// The refusal of a tag option that names none of the tags it takes: "[ATTACHLONGNAME] &H…
// names no attachment name: it takes …"; nothing when both tag options are ones they take.
std::optional<QString> fnRefusedMailClientTag();

// Error numbers the callers test.
inline constexpr quint32 MAPI_E_USER_CANCEL = 0x80040113;
inline constexpr quint32 MAPI_E_LOGON_FAILED = 0x80040111;
inline constexpr quint32 MAPI_E_NOT_FOUND = 0x8004010F;
inline constexpr quint32 E_FAIL = 0x80004005;

// The name of the one message store.
inline const QString kPersonalFolders = QStringLiteral("Personal Folders");
inline const QString kOutboxName = QStringLiteral("Outbox");
inline const QString kSentItemsName = QStringLiteral("Sent Items");
inline const QString kUndeliverableName = QStringLiteral("Undeliverable");

struct MailProfile {
    QString name;
    QString store;  // maildir folder
    QString transport;
    QString login;
    QString fromAddress;
    QString fromName;
    int timeoutSeconds = 60;
    QString caBundle;
    bool allowPlainLogin = false;  // a login over smtp:// without STARTTLS (loopback only)
    bool requireTls = false;  // smtp:// never goes on without STARTTLS
    QString heloName;  // the name the server is greeted with; empty: the machine's
    QString sendmailProgram;  // the "sendmail" transport's program; empty: /usr/sbin/sendmail
};

// True when the profile sends through the sendmail program.
[[nodiscard]] bool sendsThroughSendmail(const MailProfile& profile);

// The settings key that holds the profiles (and their DefaultProfile value).
QString mailProfilesKey();
// The named profile; an empty name or one the settings file doesn't hold gives the default
// profile (the latter with a log line). Nothing when neither is there.
std::optional<MailProfile> fnReadMailProfile(const QString& name);
// Every profile the settings file holds (a group with a store), by name.
QList<MailProfile> fnMailProfiles();
// The yes/no settings of the profiles (AllowPlainLogin, RequireTls) that hold another word, each
// failure naming its key and the word; the start-up refuses to go on with one.
QStringList fnMailProfileFlagFaults();
// Writes a profile's group (used by set-up and tests); false when the file can't be written.
[[nodiscard]] bool fnSaveMailProfile(const MailProfile& profile);

class MailSession;

struct MailRecipientEntry {
    QString Name;
    QString Address;
    int Type = 1;  // 1 To, 2 Cc
};

// One attachment of a message: a received one (its parts) or one added to a new message.
struct MailAttachmentEntry {
    qint32 Index = 0;  // place from 1
    QString longName;  // received: the file's name (platform::MimeAttachment::longName)
    QString shortName;  // received: Content-Type name
    QByteArray data;  // added: the content when there is no Source
    qint64 size = 0;  // received: bytes of the decoded content, which stays in the stored message
    bool inMessage = false;  // received: read from the stored message (WriteToFile)
    platform::MimeContentPlace place;  // received: where its content lies in the stored message
    QString Name;  // added: the name the recipient sees
    qint32 Position = 0;  // added: the place in the body text
    QString Source;  // added: the file
    QString charset;  // added: the charset of a text file the server wrote; empty: none named
};

// A message: one held in a folder of the store, or a new one made by Messages.Add (not yet in
// any folder until it is sent). A copyable handle; the session must outlive it.
class MailMessage {
public:
    MailMessage() = default;

    [[nodiscard]] bool isValid() const { return m_session != nullptr; }
    QString folder() const { return m_folder; }  // empty for a new message
    QString id() const { return m_id; }

    QString Subject;
    QString Text;
    QString key;  // the sender's key of the mail (platform::kMailKeyHeader); empty: none
    QString reference;  // what the mail is for, a submission's number (platform::kMailReferenceHeader)
    QDateTime TimeReceived() const { return m_received; }

    QList<MailRecipientEntry>& Recipients() { return m_recipients; }
    const QList<MailRecipientEntry>& Recipients() const { return m_recipients; }
    MailRecipientEntry& addRecipient();  // Recipients.Add

    QList<MailAttachmentEntry>& Attachments() { return m_attachments; }
    const QList<MailAttachmentEntry>& Attachments() const { return m_attachments; }
    // Attachments.Add(name, position, type 1 = file, source path); the charset of a text file the
    // server wrote, when it knows it.
    void addAttachment(const QString& name, qint32 position, const QString& sourcePath, const QString& charset = {});

    // The property's value as text. Sender tags come from From, attachment tags from the first
    // attachment (use attachmentField for the others). A tag the message does not carry is a
    // NotFound failure, so the callers' fall-backs run.
    Outcome<QString> Fields(quint32 tag) const;
    Outcome<QString> attachmentField(qint32 index, quint32 tag) const;
    // The attachment's name read by `tag`; one that reads empty falls back to the long name, then
    // the short name. NotFound when the attachment has no name at all.
    Outcome<QString> attachmentName(qint32 index, quint32 tag) const;

    // Writes attachment `index` (from 1) as `fileName` inside `folder`: the name must be a file
    // name only (see fnSafeAttachmentName); the data goes to a fresh, unguessable temporary name
    // in the folder (made exclusively), is flushed and renamed, replacing an earlier file of the
    // name. A received attachment is decoded from the stored message piece by piece, never held
    // whole. A link, FIFO, device or folder at the name is never written through or replaced: a
    // failure naming it. Answers the written path.
    Outcome<QString> WriteToFile(qint32 index, const QString& folder, const QString& fileName) const;

    // What becomes of the message when it does not reach the server now (set before Send).
    OnNotSent onNotSent = OnNotSent::StayQueued;

    // Send(SaveCopy, ShowDialog), as the old mail component's message offered it: queues in the
    // Outbox and transmits at once (mail/outboxsend.h). Answers Sent, or the failure whose kind
    // tells whether it stays queued (platform::fateOf).
    // Every send keeps its copy in Sent Items, whatever saveCopy says: that copy is what a re-run
    // looks for before it sends a keyed mail again, what the operator sends an unconfirmed mail
    // again from, and where the refusals of its recipients are noted (and every caller asks for
    // it). No send shows a dialog, whatever showDialog says: there is no mail client's send form
    // to show, and a send must go unattended (a scheduled run has no window).
    SendOutcome Send(bool saveCopy = true, bool showDialog = false);
    // Whether Send stored the message in the Outbox, which then owns its sending (sent, left
    // queued, or set aside refused), whatever Send answered.
    [[nodiscard]] bool queued() const { return m_queued; }
    // Deletes a stored message.
    Outcome<void> Delete();
    // A new message forwarding this one: the text and the attachments; the caller sets the
    // subject and the recipients. Nothing is deleted.
    MailMessage Forward() const;
    // Copies the message into the folder (a folder of the store) and, once the copy is in place,
    // deletes this one. Answers the moved message: the copy is the same bytes, so what was read of
    // this one stands for it (it is not read again).
    Outcome<MailMessage> MoveTo(const QString& folderName);

private:
    friend class MailSession;
    // The attachment's content, piece by piece, to the sink: a received one from the stored message.
    Outcome<qint64> decodeAttachment(qint32 index, const platform::MimeDataSink& sink) const;
    // Takes what a reader read of the stored message: its sender, subject, text, key, recipients
    // and attachments (their content left in the message).
    void takeRead(const platform::MimeMessage& mime);

    MailSession* m_session = nullptr;
    // Shared by the copies of a mail read from the store, with the file it was read from.
    std::shared_ptr<const void> m_held;
    QString m_readFrom;  // the copy of the stored mail that was read; its attachments are decoded from it
    QString m_folder;
    QString m_id;
    bool m_queued = false;
    QDateTime m_received;
    platform::MailRecipient m_from;
    QList<MailRecipientEntry> m_recipients;
    QList<MailAttachmentEntry> m_attachments;
};

// What reading a stored mail came to: the message, or why it was not read and, for a mail whose
// own bytes are at fault (platform::mailItselfAtFault), the Subject that the first bytes of the
// copy it was read from hold, not decoded (platform::rawMimeSubject): the name its line gives it.
struct LoadedMail {
    Outcome<MailMessage> mail;
    QString unreadSubject;
};

class MailSession {
public:
    MailSession();
    ~MailSession();
    MailSession(const MailSession&) = delete;
    MailSession& operator=(const MailSession&) = delete;

    // Logon(profile, password): an empty profile is the default profile. Refused when no profile
    // can be found or its store can't be opened, and when its Store is no full path (`~/` is the
    // account's home) or names a folder that is not there (the line names the profile and the
    // key); the profile then holds the Store's folder.
    Outcome<void> Logon(const QString& profile = {}, const QString& password = {});
    void Logoff();
    [[nodiscard]] bool loggedOn() const { return m_profile.has_value(); }
    const MailProfile& profile() const;  // only while logged on

    // Send/Receive: transmits every queued message of the Outbox that no other sender holds, then
    // runs the receive step (the start command, when one is given; started without a shell, with
    // a time limit). A failure (the first) when a mail was not sent (one the server refused leaves
    // the Outbox) or the receive step failed.
    Outcome<void> DeliverNow(const QString& receiveCommand = {});
    // DeliverNow without a receive step, watched (see WatchedDelivery).
    Outcome<void> deliverWatched(WatchedDelivery& watch);

    QString Name() const;  // the profile's name
    QStringList InfoStores() const { return {kPersonalFolders}; }
    // The folders under the store's root (Inbox, Outbox and Sent Items included).
    QStringList Folders() const;
    // Folders.Add: makes the folder when missing; a failure when it can't be made.
    Outcome<void> addFolder(const QString& name);

    // The messages of a folder, oldest delivery first (Messages.Item 1 .. Count); the Inbox walk
    // goes from the last one. A folder that does not exist has no messages.
    QList<MailMessage> Messages(const QString& folder);
    QList<MailMessage> Inbox() { return Messages(platform::Maildir::inboxName()); }
    // The ids of a folder's messages in the same order, none of them read: a walk that loads
    // each in its turn (readInReader) holds one mail at a time, whatever the folder holds.
    QStringList messageIds(const QString& folder) const;
    QList<MailMessage> Outbox() { return Messages(kOutboxName); }
    // The queued mails this process may send now: one it put off for now waits for a later check,
    // and none goes while the profile's server is held back this run (heldBackThisRun).
    qsizetype outboxCount() const;
    // The queued mails this run may still try: outboxCount's, less those that were tried this run
    // and stayed queued (failedThisRun). The spooler wait ends once none is left.
    qsizetype outboxToTry() const;
    // The queued mails a spooler wait leaves, by id, oldest first: those this run may still try
    // and those the wait held (WatchedDelivery::held).
    QStringList leftByWait(const WatchedDelivery& watch) const;
    // True while nothing goes to the profile's server this run (heldBackThisRun): a mail sent now
    // stays queued, and the session's own line names it; its caller need not say it again.
    [[nodiscard]] bool serverHeldBack() const { return m_profile && heldBackThisRun().has_value(); }
    // The send's outcome marked held back (SendOutcome::heldBack) when it stayed queued for now
    // (Deferred) while the profile's server is held back, else unmarked: a caller that did more
    // after the send (a spooler wait) marks it again for the moment it answers.
    SendOutcome heldBackMarked(const SendOutcome& sent) const;
    // The queued mails of `ids` as the log names a mail ("subject" to its addresses), by id.
    QList<std::pair<QString, QString>> queuedMails(const QStringList& ids) const;
    // Messages.Add on the Outbox: a new message, not yet stored.
    MailMessage newMessage();

    // Used by the messages.
    platform::Maildir* store() { return m_store.get(); }
    // Claims the queued mail and transmits it (outboxsend.cpp); a mail another sender holds stays
    // Queued (Busy), one put off for now by this process less than kPutOffRetrySecs ago too
    // (Deferred). The outcome is marked held back as heldBackMarked says. A mail that
    // goes logs that it went now (and, when it names what it is for, an error-table row "Mail sent
    // later" of that number).
    SendOutcome transmitQueued(const QString& id, OnNotSent onNotSent = OnNotSent::StayQueued);
    // The stored message, read by starting a sandboxed reader: taken once into a copy of the account's own (removed with the message's
    // last copy; no more than the size its file had when opened, and a file larger than
    // platform::MailReadLimits::mailBytes no further than its header's first mebibyte) and read
    // from it in a reader apart (platform::readMailInReader, within platform::mailReadLimits()):
    // its attachments stay in the copy, each decoded from its place when it is written, so what is
    // written into the store meanwhile is never decoded. NotFound when it is no longer in the
    // folder, else the copy's or the reader's failure: one of the mail's own bytes
    // (platform::mailItselfAtFault: larger than a mail may be, over the bounds, damaged, a crash,
    // a call its sandbox forbids, a reading that did not end or an answer that does not fit it,
    // not a regular file), or a fault of the machine (the copy can't be made, the reader can't be
    // started or sandboxed).
    Outcome<MailMessage> readInReader(const QString& folder, const QString& id);
    // readInReader, with the name of a mail whose own bytes are at fault (LoadedMail).
    LoadedMail readInReaderNamed(const QString& folder, const QString& id);

private:
    friend class MailMessage;
    // The failures of a call on a session that is not logged on, and of one on a message of none.
    static Failure notLoggedOn();
    static Failure notStoredOrNew();
    // A mail's first transmission (its Send), or a later one of a mail queued earlier.
    enum class Transmission { First, Later };
    SendOutcome transmit(const QString& id, OnNotSent onNotSent, Transmission transmission);
    QString putOffKey(const QString& id) const;
    // True when this process put the queued mail off less than kPutOffRetrySecs ago.
    [[nodiscard]] bool waitsAfterPutOff(const QString& id) const;
    platform::MailTransportSettings transportSettings() const;
    // The transport's send of the claimed file to the envelope its header gave: on this thread,
    // or apart while a wait watches.
    Outcome<platform::MailHandedOver> transmitClaimed(const QString& claimed, qint64 bytes,
                                                      const platform::MailEnvelope& envelope,
                                                      const std::function<Outcome<void>()>& handing,
                                                      const std::function<void()>& handedOver);
    // The envelope a queued mail goes to: its recipients as its header `read` names them, from the
    // profile's From (the mail's own when the profile has none); the reading's failure when it failed.
    Outcome<platform::MailEnvelope> envelopeFrom(const Outcome<platform::MimeMessage>& read,
                                                 const QByteArray& lines) const;
    // A mail the sendmail program was stopped with after it had read all of it: counted in its
    // header and left queued for a later check (kProgramTriesLimit), then taken as sent, unconfirmed.
    SendOutcome programMayHaveIt(const QString& claimed, const QString& id, const QueuedHead& head,
                                 const Failure& error);
    // The Outbox's ids in the order DeliverNow tries them (queuedInTurn): oldest first, for the
    // sendmail program those it was stopped with after them, the fewest tries first.
    QStringList queuedInTurn() const;
    // A queued mail that was tried and stayed queued is not tried again this run by any session of
    // the process, the spooler wait's included (its line was said): no mail is handed to a program
    // or a server twice in one run. A process that goes on (the window) tries it again at a check
    // kSlowServerHoldSecs later.
    void failedThisRun(const QString& id);
    [[nodiscard]] bool failedEarlierThisRun(const QString& id) const;
    // The run's hold of the profile's server (serverhold.cpp). Why nothing more goes to it this
    // run, when it does not: it did not answer within its limit, left a mail unanswered, or
    // refused the profile's login.
    std::optional<Failure> heldBackThisRun() const;
    // Holds the profile's server back for kSlowServerHoldSecs (it did not answer within a limit,
    // or the sendmail program asked to be tried later): the mail's own line says why.
    void holdBack(const QString& why);
    // The same for a send that timed out (`timedOut`): the mail's own line says why.
    void holdBackAfterTimeOut(const Failure& timedOut);
    // Holds it back to the end of the process: it never answered the end of a mail.
    void holdBackForRun();
    // A server that left QUIT unanswered (for `seconds`) after a mail: for kSlowServerHoldSecs
    // (or to the next run) its answer to QUIT is not waited for; one line says so.
    void noteQuitUnanswered(int seconds);
    [[nodiscard]] bool quitLeftUnanswered() const;
    // The profile's login, refused by the server, is not tried again this run.
    void holdBackLogin();
    // The one error line of the mails a held-back server leaves queued for the next run, each (the
    // first ten) by its subject and addresses, and its failure; nothing when none is left. The mails
    // of namedAlready (tried this delivery: their own lines named them) are not named again.
    std::optional<Failure> leftForNextRun(const Failure& why, const QSet<QString>& namedAlready) const;
    SendOutcome notTransmitted(const QString& id, const QString& claimed, const QueuedHead& head, const Failure& error,
                               OnNotSent onNotSent);
    // A mail its caller sends again itself, not sent now: out of the Outbox, logged, a failure.
    SendOutcome withdrawn(const QString& claimed, const QueuedHead& head, const QString& why, const Failure& error);
    // Who refused a mail for good: the server, or the limit on a mail put off (kPutOffLimitDays).
    enum class RefusedBy { Server, PutOffLimit };
    // A mail refused for good: kept in Undeliverable (withdrawn: removed), its line saying who
    // refused it, a failure.
    SendOutcome refused(const QString& claimed, const QString& id, const QueuedHead& head, const Failure& error,
                        OnNotSent onNotSent, RefusedBy by = RefusedBy::Server);
    // A mail the server took, perhaps not for every recipient: a copy kept in the Outbox for the
    // ones put off, the mail to Sent Items with its refusals. Sent when a main recipient (To) took
    // it, or none was asked now; else Deferred (one was put off) or Undeliverable: the mail failed
    // for its purpose, whatever its copies did.
    SendOutcome delivered(const QString& claimed, const QString& id, const QueuedHead& head,
                          const platform::MailHandedOver& handed, Transmission transmission);
    // The error line of an address refused (or put off past the limit) for a mail that went to
    // others, counted for the run; the text of its refusal header line.
    QString noteRefusedAddress(const QueuedHead& head, const platform::RefusedRecipient& r, bool putOff);
    // The copy of the claimed mail kept in the Outbox for the put-off recipients alone, each named
    // in a kMailPutOffHeader line; their addresses. Past the limit, or when the copy can't be
    // stored, each is taken as refused instead (its refusal added to `refusals`).
    QStringList keepForPutOff(const QString& claimed, const QueuedHead& head,
                              const QList<platform::RefusedRecipient>& putOff, QStringList& refusals);
    // The send's outcome by the mail's main recipients `main` (see delivered).
    SendOutcome mainRecipientsOutcome(const QueuedHead& head, const QStringList& main,
                                      const platform::MailHandedOver& handed, const QStringList& waiting) const;
    // The line of a mail that went with a later transmission than its own send; and, when a main
    // recipient (To) took it now and it names what it is for, the error-table row that says so.
    void noteSentLater(const QString& claimed, const QueuedHead& head, const QStringList& accepted, bool mainTookIt);
    // A mail every recipient of which the server put off for now (or refused): it stays queued (or
    // is withdrawn), and is refused once queued longer than kPutOffLimitDays.
    SendOutcome putOffWhole(const QString& claimed, const QString& id, const QueuedHead& head, const Failure& error,
                            OnNotSent onNotSent);
    // A queued mail whose header a reader can't read for the mail's own bytes (`error`): set aside
    // in Undeliverable by one rename and never sent, with an error line naming it (its id and the
    // Subject its lines hold) and why; a failure, as for a mail the server refused.
    SendOutcome unreadable(const QString& claimed, const QString& id, const QueuedHead& head, const Failure& error);
    // A mail an earlier run was handing to the server when it ended: to Sent Items, not sent again.
    SendOutcome handedEarlier(const QString& claimed, const QString& id, const QueuedHead& head);
    // A mail the server was handed whole but never answered: the same.
    SendOutcome unanswered(const QString& claimed, const QString& id, const QueuedHead& head, const Failure& error);
    // The operator's notice of an Unconfirmed mail: an error line and an error-table row of what
    // the mail is for (its X-Tavro-Reference), when it names it.
    void noticeUnconfirmed(const QString& notice, const QueuedHead& head);
    // Puts a claimed mail into the folder; each refusal becomes a header line of the kept copy.
    Outcome<void> keepClaimed(const QString& claimed, const QString& id, const QString& folder,
                              const QStringList& refusals);
    void toSentItems(const QString& claimed, const QString& id, const QStringList& refusals = {});

    std::optional<MailProfile> m_profile;
    QString m_password;
    std::unique_ptr<platform::Maildir> m_store;
    WatchedDelivery* m_watch = nullptr;  // while deliverWatched runs
    bool m_programOutlasted = false;  // the last send's sendmail program did not end in time
};

// How many mails read from the store are held at once: a mail counts from its load until its
// last copy goes. The peak since the last reset shows what a walk of a folder kept in memory.
int fnMailsHeldPeak();
void resetMailsHeldPeak();

// The name part of an attachment name from a mail: the text after the last '/' or '\'. Nothing
// when that is empty, ".", "..", or holds NUL or another control character.
std::optional<QString> fnSafeAttachmentName(const QString& name);

}  // namespace tavro
