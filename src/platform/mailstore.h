#pragma once
// The mail platform: a maildir message store, MIME messages built and read through VMime, and a
// transport (SMTP, SMTPS or the local sendmail) with a time limit on every wait.
//
// Store layout (Courier style, what an MTA or an SMTP sink delivers into): the store folder itself
// is the Inbox (ROOT/{tmp,new,cur}); every other folder is ROOT/.<Name>/ with its own tmp, new
// and cur and a "maildirfolder" marker. Folder names compare without regard to case and keep the
// case they were created with. Messages are files; a message's id is its file name up to the
// maildir info (":2,…"). Messages are ordered by delivery: the file's modification time, then the
// name. A message is written to tmp/, flushed to disk and renamed into new/, so a half-written file
// is never seen as a message. There is no move: a copy is made durable first, then the original
// is removed.
//
// A sender claims a queued message before it sends it: one rename to a name of its own in cur/
// ("<id>:sending,<claimed at>,<claimant>"). Of two senders (processes, or computers on one store)
// only one rename succeeds, so only one sends the message. The claimant's name carries its
// process id, the process's start time and its computer's own id (platform/claimant.h): a claim
// whose claimant this computer sees alive is never taken over, whatever the clock says; one whose
// claimant on this computer has ended is taken over at once; any other claim (another computer's,
// or a name of an older form) once it is older than its limit. A claimed message is
// still listed under its id. Just before the server is told the mail is complete, its claim is
// renamed to "<id>:handing,<claimed at>,<claimant>": a sender that takes over such a claim must
// not send the mail again, the server may have it. A sent mail goes from its claim to Sent Items
// in one rename.

#include "platform/mailsender.h"
#include "platform/mimeshape.h"
#include "platform/outcome.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>

class QFile;

namespace tavro::platform {

// What went wrong, in the kinds the mail callers tell apart (the mail action's error table).
enum class MailErrorKind {
    None,
    NotFound,  // no such message, folder, attachment or property
    LogonFailed,  // the profile could not be opened (store missing, bad settings)
    UserCancel,  // the operator cancelled
    Busy,  // another sender holds the message (a claim not yet at its limit)
    Failed,  // anything else (transport refused, disk full, bad message)
};

struct MailError {
    MailErrorKind kind = MailErrorKind::None;
    QString description;  // never holds a password
    explicit operator bool() const { return kind != MailErrorKind::None; }
};

// The number the old mail component raised for the kind (0 for None).
quint32 mailErrorNumber(MailErrorKind kind);

// A receiver of data handed piece by piece; its failure ends the handing.
using MimeDataSink = std::function<Outcome<void>(const char* data, qint64 size)>;
// Hands a whole (a message, an attachment) to the sink it is given, piece by piece.
using MimeProducer = std::function<Outcome<void>(const MimeDataSink& sink)>;

// ---- the store ------------------------------------------------------------------------------
// A routine of the store that fails answers NotFound (no such message or folder), Busy (another
// sender holds the message), Refused (the store can't be opened) or Mail (anything else).

class Maildir {
public:
    // The folder name of the store's own messages.
    static QString inboxName() { return QStringLiteral("Inbox"); }

    explicit Maildir(QString root) : m_root(std::move(root)) {}
    const QString& root() const { return m_root; }

    // Creates the root's tmp/new/cur when missing.
    Outcome<void> open();
    // The folders other than the Inbox, in name order, with their stored case.
    QStringList folderNames() const;
    // The folder's directory, or empty when the folder does not exist ("Inbox" is the root).
    QString folderPath(const QString& folder) const;
    // Creates the folder when missing; answers its directory. Fails when the name is not a usable
    // folder name ('/', a leading '.', control characters) or it can't be made.
    Outcome<QString> ensureFolder(const QString& folder);

    // Ids of the folder's messages, oldest delivery first.
    QStringList messageIds(const QString& folder) const;
    // The message file's path, or empty.
    QString messagePath(const QString& folder, const QString& id) const;
    // Stores the raw message in the folder (tmp, flush, rename into new). Answers the id. A given
    // delivery time is kept as the file's time.
    Outcome<QString> addMessage(const QString& folder, const QByteArray& raw, const QDateTime& delivered = {});
    // Stores the message `produce` hands over piece by piece as addMessage does, never holding it
    // whole. Nothing is written before its first piece; the producer's failure is answered as it
    // is, and nothing of the message is left.
    Outcome<QString> addMessageFrom(const QString& folder, const MimeProducer& produce,
                                    const QDateTime& delivered = {});
    // Copies a message into another folder (keeping its delivery time) and answers the new id.
    Outcome<QString> copy(const QString& folder, const QString& id, const QString& target);
    // Moves a message into another folder under its id in one rename (its delivery time kept),
    // making the folder when missing: no run can find it in both folders, or in neither.
    Outcome<void> move(const QString& folder, const QString& id, const QString& target);
    Outcome<void> remove(const QString& folder, const QString& id);

    // Claims the message for this sender (see the file header). Answers the claimed file's path;
    // fails Busy while a sender of this computer that holds it runs, or another computer's claim
    // is younger than `limitSecs` (by the clock seam); NotFound when the message is gone. An older
    // claim of another computer, or one whose sender on this computer has ended, is taken over,
    // in the state it was in.
    Outcome<QString> claim(const QString& folder, const QString& id, qint64 limitSecs);
    // Marks this sender's claim as being handed to the server (one rename), just before the
    // server is told the mail is complete. Answers the new path. The mark is durable only once
    // syncHanding ran: the sender calls it as soon as the end of the mail went, while the server
    // answers.
    Outcome<QString> markHanding(const QString& claimedPath);
    Outcome<void> syncHanding(const QString& handingPath);
    // True when the claim says an earlier sender was handing the mail to the server.
    [[nodiscard]] static bool beingHanded(const QString& claimedPath);
    // Puts a claimed message back under its id, queued as before.
    Outcome<void> release(const QString& folder, const QString& id, const QString& claimedPath);
    // Renames a claimed message into the folder under its id, in one step (its delivery time
    // kept): a sent mail's move to Sent Items, so no run can find it queued after that step.
    Outcome<void> moveClaimed(const QString& claimedPath, const QString& id, const QString& target);
    // Writes a claimed message anew in place of its claim, in one rename (its delivery time kept):
    // `prefix` (header lines) before it, without the lines of the `dropped` header fields. Whatever
    // ends the process meanwhile, the claim holds the message as it was or as it is now.
    Outcome<void> rewriteClaimed(const QString& claimedPath, const QByteArray& prefix,
                                 const QList<QByteArray>& dropped);
    // Copies the file of a message into the folder piece by piece, keeping its delivery time, with
    // `prefix` (header lines) before it and without the lines of the `dropped` header fields; the
    // new id.
    Outcome<QString> copyFile(const QString& path, const QString& target, const QByteArray& prefix = {},
                              const QList<QByteArray>& dropped = {});
    // Removes the file of a message (a claimed one).
    Outcome<void> removeFile(const QString& path);
    // Ids of the folder's messages that a sender has claimed (whether or not it is still alive).
    QStringList claimedIds(const QString& folder) const;

private:
    QString m_root;
};

// ---- messages -------------------------------------------------------------------------------

// Where an attachment's content lies in its message file: `length` bytes from `offset`, in its
// transfer encoding ("base64", "7bit" …). An offset below 0: the reader found none.
struct MimeContentPlace {
    qint64 offset = -1;
    qint64 length = 0;
    QByteArray encoding;
};

struct MimeAttachment {
    // The name the sender gave the file: Content-Disposition's filename, else the Content-Type's
    // name (RFC 2183, 2.3 with RFC 2045), RFC 2231 continuations and encoded words decoded; empty
    // when the part has neither.
    QString longName;
    QString shortName;  // Content-Type name; empty when the part has none
    QByteArray data;  // decoded content (parseMimeMessage only)
    qint64 size = 0;  // bytes of the decoded content
    MimeContentPlace place;  // readMimeMessageFile only
};

// What of a mail's text is read: the first mebibyte of it, decoded. A longer text is never held
// whole.
inline constexpr qint64 kMimeTextBytes = qint64(1) << 20;

// The addresses of a mail as a mail server is told them, each as its header field gives it: the
// address's own text (a local part that is not ASCII as itself, never as an encoded word), not yet
// checked to be one address (mailEnvelope checks them).
struct MimeEnvelopeAddresses {
    QString from;
    QStringList to;
    QStringList cc;
    QStringList bcc;
};

struct MimeMessage {
    QString subject;
    QString text;  // the first text/plain part (else the first text part), decoded: its first kMimeTextBytes
    MailRecipient from;  // name and address; either may be empty
    QList<MailRecipient> to;
    QList<MailRecipient> cc;
    QDateTime date;  // the Date header; invalid when missing
    QList<MimeAttachment> attachments;
    QString key;  // the sender's key of the mail (kMailKeyHeader); empty when it has none
    MimeEnvelopeAddresses envelope;  // From, To, Cc and Bcc as a server is told them
};

// The header that carries the key a sender gave a mail, so a later run can tell its own mail
// in the Outbox or Sent Items.
inline const char* const kMailKeyHeader = "X-Tavro-Mail-Key";
// The header the kept copy of a sent or refused mail carries for each refusal the server answered:
// "<address> refused: <answer>", or "the mail refused: <why>".
inline const char* const kMailRefusedHeader = "X-Tavro-Refused";
// The header of a mail kept in the Outbox for the recipients the server put off for now (a 4xx
// answer to RCPT), one line for each: "<address> <answer>". A mail that carries it goes to those
// recipients alone (the others have it).
inline const char* const kMailPutOffHeader = "X-Tavro-Put-Off";
// The header of a mail the server put off for now (some of its recipients, or the whole mail): when
// the mail was first queued, from which its days put off count (an ISO 8601 time in UTC). Written
// when the mail is first put off (from its file's delivery time then, which an older program's
// mail has alone) and carried by each later copy, so a change of the file's time since changes
// nothing.
inline const char* const kMailPutOffSinceHeader = "X-Tavro-Put-Off-Since";
// The header naming what a mail is for (a submission's number), so the line and the error-table
// row of its later delivery can name it too.
inline const char* const kMailReferenceHeader = "X-Tavro-Reference";

// The lines of a message's header but those of the named fields (each with its folded lines);
// names compare without regard to case.
QByteArray withoutHeaderFields(const QByteArray& head, const QList<QByteArray>& names);
// The values of the named field's lines in a message's header, unfolded and trimmed.
QList<QByteArray> headerFieldValues(const QByteArray& head, const QByteArray& name);
// The fields that are the server's own notes on a stored mail (refusals, put-off recipients and
// since when, the reference): kept in the store, never sent. The mail key goes with the mail.
QList<QByteArray> ownHeaderFields();
// The bare addresses a kept copy's kMailPutOffHeader lines name ("<address> <answer>"), each once,
// in their order; empty for a mail without such lines.
QStringList putOffAddresses(const QByteArray& head);

// Reads a raw message in this process: for the program's own mails. Never fails: what can't be
// read is left empty; one over the bounds below, or one whose shape the walk can't follow
// (platform/mimeshape.h), is not read at all.
MimeMessage parseMimeMessage(const QByteArray& raw);

// What one reading of a mail file may take: the parser's bounds (mimeshape.h), the seconds it may
// last ("Limits/MailReadSeconds", 120), the memory it may take beyond what the run held when it
// started ("Limits/MailReadMegabytes", 512) and its stack, and the largest mail it reads
// ("Limits/MailSizeMegabytes", 512).
inline constexpr const char* kMailReadLimit = "MailReadSeconds";
inline constexpr int kDefaultMailReadSeconds = 120;
inline constexpr const char* kMailReadMemoryLimit = "MailReadMegabytes";
inline constexpr qint64 kDefaultMailReadMegabytes = 512;
inline constexpr const char* kMailSizeLimit = "MailSizeMegabytes";
inline constexpr qint64 kDefaultMailSizeMegabytes = 512;
inline constexpr qint64 kMailReaderStackBytes = qint64(2) << 20;
struct MailReadLimits {
    MimeBounds bounds;
    int seconds = kDefaultMailReadSeconds;
    qint64 memoryBytes = kDefaultMailReadMegabytes << 20;
    qint64 stackBytes = kMailReaderStackBytes;
    qint64 mailBytes = kDefaultMailSizeMegabytes << 20;
};
MailReadLimits mailReadLimits();
// The most a reading may hand back (names, addresses, the text): a mail whose reading is more is
// over the bounds.
inline constexpr qint64 kMimeReplyBytes = qint64(16) << 20;

// Reads a message file in a reader apart: the program kMailReaderProgram, found beside this
// program's own and started by exec (posix_spawn) with no environment and no descriptor but the
// file (opened here as a regular file, never through a link) and the pipe its answer comes back
// through. It ends with the caller's thread, is killed at the limits' seconds, may map no more
// than the limits' memory beyond what it holds once started, on the limits' stack, and runs in its
// sandbox (mailsandbox.h) before it reads a byte of the mail. It walks the mail's shape
// (mimeshape.h), parses it from the file as it is read, counts what the parser built against the
// bounds, and hands back the header, the text and the attachments' names, sizes and places; their
// data stays in the file (decodeMimeAttachment). The parser is never given the mail in the
// caller's process, so no mail can reach the caller. A part in a transfer encoding RFC 2045 does
// not define (x-uuencode, a name no one knows) is opaque data: its bytes as they stand, decoded by
// nothing.
// The reader's answer is taken only as far as it fits the mail it was given: every count, place and
// size in it is checked against the file, and an answer that does not fit (an attachment's place
// past the file's end, a count no file of its size holds, a failure of a kind no reader answers) is
// the mail's fault (Damaged), as a reader that crashed is.
// Fails, when the mail's own bytes are at fault (mailItselfAtFault): Refused (not a regular file),
// OverLimit (larger than the limits' mailBytes, over the bounds or the memory), Damaged (the parser
// could not read it, crashed, made the reader try a call its sandbox forbids, or the answer did not
// fit), TimedOut (the reading did not end). Else NotFound (the file is gone), or File or Failed: a
// fault of the machine (the file can't be opened now, the reader can't be started, its sandbox
// can't be set up, or it ended otherwise), which says nothing of the mail.
Outcome<MimeMessage> readMimeMessageFile(const QString& path, const MailReadLimits& limits = mailReadLimits());
[[nodiscard]] bool mailItselfAtFault(const Failure& failure);

// Reads a mail's header lines that this process holds (at most kMimeHeadBytes of them; a queued
// mail's, as readMimeHead reads them from its file) in a reader apart, as readMimeMessageFile reads
// a file: the reader is given an in-memory file of them, so the parser never reads a byte of them
// in this process. Fails as readMimeMessageFile does (never NotFound or Refused).
Outcome<MimeMessage> readMimeHeaderApart(const QByteArray& head, const MailReadLimits& limits = mailReadLimits());

// Copies the message file, opened as readMimeMessageFile opens it (NotFound, Refused and File as
// there), piece by piece into the new file `target` without syncing it: the copy a mail is read
// and decoded from, in a folder of the account's own, which its caller removes. It copies no more
// than the size the file had when it was opened: what is written to it meanwhile is not copied. A
// file larger than `most` bytes is copied only as far as its first kMimeHeadBytes (at most `most`),
// from which it can be named, and fails OverLimit, naming its size.
Outcome<void> copyMessageFile(const QString& path, const QString& target, qint64 most);

// The reader's program, installed and built beside the server.
inline constexpr const char* kMailReaderProgram = "tavro-mail-reader";
// The reader program's whole work (its main): `argv` as readMimeMessageFile gives it. Never
// returns: the reader's exit status tells how it ended.
[[noreturn]] void runMailReader(int argc, char** argv);
// The program (and the words before the reader's own arguments) that readMimeMessageFile starts
// instead of the installed reader (tests); empty: the installed one again.
void setMailReaderCommand(const QStringList& command);

// How many times this process has given a mail to the parser, itself or through a reader apart.
qint64 mimeParses();

// Decodes the attachment (as readMimeMessageFile found it) from its place in the message file
// piece by piece into `sink`, never holding it whole and never parsing the message again; the
// bytes decoded. Only base64 and quoted-printable are decoded: any other encoding the reader named
// is taken as its bytes stand. The sink's first failure ends it and is answered; a part that can't be decoded is
// a Mail failure, as is a place outside the file; a file that can't be read fails as readMimeMessageFile's.
Outcome<qint64> decodeMimeAttachment(const QString& path, const MimeAttachment& attachment, const MimeDataSink& sink);

struct MimeAttachmentSource {
    QString name;  // the name the recipient sees
    QString path;  // file to attach; or
    QByteArray data;  // its content, when path is empty
    // The charset of a text attachment the server wrote ("utf-8", "windows-1252"), named in its
    // Content-Type; empty: none is named (a file of unknown charset goes as its bytes alone).
    QString charset = {};
};

struct MimeDraft {
    MailRecipient from;
    QList<MailRecipient> to;
    QList<MailRecipient> cc;
    QString subject;
    QString text;
    QList<MimeAttachmentSource> attachments;
    QDateTime date;  // invalid: now
    QString key;  // empty: none; else one line of plain text (kMailKeyHeader)
    QString reference;  // empty: none; else one line of plain text (kMailReferenceHeader)
};

// Builds the message through VMime's typed header objects: CR and LF in the subject and in names
// become blanks; an address that is not one plain mailbox (after a leading "SMTP:" is removed) is
// refused (a Mail failure; an attachment that can't be read, NotFound). Bodies go out in UTF-8 with
// their leading blanks kept. Every message gets a Message-ID of its own under the From address's
// domain; an attachment's type follows its name's extension (.htm text/html, .pdf
// application/pdf, .xml application/xml …; application/octet-stream for any other).
Outcome<QByteArray> buildMimeMessage(const MimeDraft& draft);
// Builds the message as buildMimeMessage does, into the sink piece by piece: an attachment from a
// file is read and encoded as it goes out, never held whole. A refused address or an attachment
// that can't be opened fails before the first piece.
Outcome<void> writeMimeMessage(const MimeDraft& draft, const MimeDataSink& sink);

// The header of a message file: its lines up to the first empty one, at most kMimeHeadBytes, read
// as a regular file (never through a link). Empty when the file can't be read. The second form
// reads it from an open file, from where it stands.
inline constexpr qint64 kMimeHeadBytes = qint64(1) << 20;
QByteArray readMimeHead(const QString& path);
QByteArray readMimeHead(QFile& file);

// The bare address of a recipient address as the mail settings build it: "SMTP:" dropped,
// the part between '<' and '>' when there is one, blanks and quotes around it removed. Empty when
// what is left is not one address (no '@', blanks, control characters).
QString wireAddress(const QString& address);

// ---- the transport --------------------------------------------------------------------------

struct MailTransportSettings {
    // "smtp://host:port" (STARTTLS when the server offers it), "smtps://host:port", or "sendmail".
    QString url;
    QString login;  // empty: no authentication
    QString password;  // never logged
    int timeoutSeconds = 60;  // the longest wait for the server at any step but the last
    // The longest wait for the answer to the end of the mail (RFC 5321, 4.5.3.2.6: the server may
    // check or store the mail first); a longer timeoutSeconds holds instead.
    int finalReplySeconds = 600;
    // PEM file of trusted roots; empty: the system's bundle. Naming one asks for verified TLS: over
    // smtp:// the mail then goes only after STARTTLS.
    QString caBundle;
    // smtp:// goes on without TLS when the server offers no STARTTLS, unless this is set (or a
    // caBundle is named, or a login needs TLS): then the mail does not go in the clear.
    bool requireTls = false;
    // smtp:// with a login normally insists on STARTTLS, so the password never crosses the wire
    // in the clear; true lets it go without (a mail server on loopback).
    bool allowPlainLogin = false;
    // The name the client greets the server with (EHLO), a greeting name (isGreetingName, the
    // rule of the machine's own name); empty: the machine's fully qualified name, else the
    // address literal of the connection's own end ("[192.0.2.7]").
    QString heloName;
    // The program of the "sendmail" transport (a full path); empty: kSendmailProgram.
    QString sendmailProgram;
    // When given, the caller (another thread) sets it to end the send at once: every wait of it
    // ends there as at its limit, and the send fails saying it was stopped (Unanswered once the
    // whole mail went to an SMTP server, else Mail: a sendmail program stopped took nothing).
    std::shared_ptr<const std::atomic<bool>> stop;
    // When given, set when the server left QUIT unanswered for kQuitAnswerSeconds: the mail's fate
    // was settled before QUIT (the send's outcome says it), but the server is slow.
    std::shared_ptr<std::atomic<bool>> quitUnanswered;
};

// The wait for the answer to QUIT (or the step's limit when shorter): it decides nothing.
inline constexpr int kQuitAnswerSeconds = 3;

inline const char* const kSendmailProgram = "/usr/sbin/sendmail";

// True when the transport may log in without TLS: AllowPlainLogin is set and the server is on
// loopback (127.0.0.0/8, ::1 or "localhost"). Any other server gets the password only over TLS.
[[nodiscard]] bool plainLoginAllowed(const MailTransportSettings& settings);

// A recipient the server would not take, with its answer ("550 5.1.1 No such user").
struct RefusedRecipient {
    QString address;
    QString answer;
};

// A mail the server took: it has it for the accepted recipients; the refused ones it refused for
// good (a 5xx answer to RCPT), the put-off ones for now (4xx: they may take it later).
struct MailHandedOver {
    QStringList accepted;
    QList<RefusedRecipient> refused;
    QList<RefusedRecipient> putOff;
};

// The sender and the recipients a mail server is told for a mail: bare addresses, each recipient
// once.
struct MailEnvelope {
    QString sender;
    QStringList recipients;
};

// The envelope of a mail whose header lines `head` a reader apart read (`read`): the bare address
// of its From, and those of its To, Cc and Bcc or, when `head` has kMailPutOffHeader lines, those of
// them the lines name. Fails Mail when it has no sender address, a recipient that is not one
// address, or no recipient; Undeliverable when its put-off lines name none of its recipients.
Outcome<MailEnvelope> mailEnvelope(const MimeMessage& read, const QByteArray& head);

// Sends one raw message from the bare address of its From (the envelope sender) to the bare
// addresses of its To, Cc and Bcc, or, when it has kMailPutOffHeader lines, to those of them the
// lines name (mailEnvelope; its header is read in a reader apart, readMimeHeaderApart, whose
// failure is the send's). The server's own header lines (ownHeaderFields) are left out of what is
// sent. Over
// SMTP the dialogue follows the server's EHLO, one command at a time: STARTTLS only when it is
// offered (without it, or refused, the mail does not go when the settings insist on TLS, name a
// caBundle, or have a login that needs it; nothing read before TLS began is taken after it),
// SMTPUTF8 only when an address needs it. Each answer of the server has the wait as a whole, and
// one too long (smtpanswer.h) ends the connection. A recipient the server refuses does not stop the
// mail: it goes to the recipients the server took, and the answer names the refused and put-off
// ones. The answer to QUIT is waited for kQuitAnswerSeconds at most and decides nothing
// (quitUnanswered). sendmail is started without a shell (-i -f <sender> -- <recipients>), with the
// profile's limit on each wait, and its exit status read: it has the mail only once it ends with
// status 0 (one stopped, killed at the limit or ended by a signal took nothing); it can't insist on
// TLS (requireTls with it is Refused), and the heloName is not its to check.
// Fails Undeliverable when the server refused the mail for good (a 5xx answer to its sender, its
// data or its end, or to every recipient; an address that needs SMTPUTF8 at a server without it;
// sendmail's status for a bad address or mail), sending it again would be refused again; Deferred
// when the server put the whole mail off for now (a 4xx answer to its sender, its data or its
// end), or took no recipient and put off some (a 4xx answer to RCPT); Refused for a transport that
// is not one (see transportAddress: the same reading of the host is checked and connected to) or,
// over SMTP, a heloName that is not a greeting name (isGreetingName: a bare host name or an address
// without its brackets among them), before anything connects; Unanswered when the whole mail went
// to an SMTP server but its answer never came (the server may have it); TimedOut when a wait for
// the server ran out before the end of the mail went (the connection, an answer that did not come
// whole in time, a piece of the mail not taken; for sendmail, its input not taken, or the program
// not ended in time); WrongPassword when the server refused the login for good (a 5xx
// answer to it); Mail otherwise (no connection, a 4xx answer to the greeting or the login, a
// certificate that can't be verified, a stop).
// The server's certificate is checked against the trusted roots and the host name as the
// transport gives it; the failure of one that is not says what mends it (a CaBundle holding the
// relay's certificate or its CA, the host name the certificate must carry). `handing`,
// when given, runs once the whole message has gone and just before the server is told it is
// complete (the end-of-data line; for sendmail, the end of its input): its failure stops the send
// there (the connection is dropped, so the server never takes the mail) and is the send's
// failure. `handedOver`, when given, runs once that end went, before its answer is awaited.
Outcome<MailHandedOver> transmitMimeMessage(const MailTransportSettings& settings, const QByteArray& raw,
                                            const std::function<Outcome<void>()>& handing = {},
                                            const std::function<void()>& handedOver = {});
// transmitMimeMessage for the message file at `path` to the envelope its caller read
// (mailEnvelope), the file opened once as a regular file (a rename of it meanwhile changes nothing)
// and read piece by piece as it goes out, never held whole; nothing of it is parsed here.
Outcome<MailHandedOver> transmitMimeFile(const MailTransportSettings& settings, const QString& path,
                                         const MailEnvelope& envelope,
                                         const std::function<Outcome<void>()>& handing = {},
                                         const std::function<void()>& handedOver = {});

}  // namespace tavro::platform
