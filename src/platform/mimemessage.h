#pragma once
// What every side of the mail shares: the kinds of a mail failure, a message as it was read (by the
// reader apart, mailreaderclient.h), the server's own header fields, and the bounded scans of a
// header of our own (no MIME parser: they read lines and names, never a mail's structure).

#include "platform/mailsender.h"
#include "platform/outcome.h"

#include <QByteArray>
#include <QDateTime>
#include <QIODevice>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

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
    MimeContentPlace place;  // readMailInReader only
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
// The header of a queued mail the sendmail program was stopped with after it had read all of it
// (it may have passed it on): how many times that happened, from which its tries count.
inline const char* const kMailProgramTriesHeader = "X-Tavro-Program-Tries";
// The header naming what a mail is for (a submission's number), so the line and the error-table
// row of its later delivery can name it too.
inline const char* const kMailReferenceHeader = "X-Tavro-Reference";

// The lines of a message's header but those of the named fields (each with its folded lines);
// names compare without regard to case.
QByteArray withoutHeaderFields(const QByteArray& head, const QList<QByteArray>& names);
// The values of the named field's lines in a message's header, unfolded and trimmed.
QList<QByteArray> headerFieldValues(const QByteArray& head, const QByteArray& name);
// The fields that are the server's own notes on a stored mail (refusals, put-off recipients and
// since when, the reference, the program's tries): kept in the store, never sent. The mail key goes with the mail.
QList<QByteArray> ownHeaderFields();
// The bare addresses a kept copy's kMailPutOffHeader lines name ("<address> <answer>"), each once,
// in their order; empty for a mail without such lines.
QStringList putOffAddresses(const QByteArray& head);

// The header of a message file: its lines up to the first empty one, at most kMimeHeadBytes, read
// as a regular file (never through a link). Empty when the file can't be read. The second form
// reads it from an open file, from where it stands.
inline constexpr qint64 kMimeHeadBytes = qint64(1) << 20;
QByteArray readMimeHead(const QString& path);
QByteArray readMimeHead(QFile& file);

// The bare address of a recipient address as the mail settings build it: a leading "SMTP:" type
// prefix dropped, the part between '<' and '>' when there is one, blanks and a pair of quotes
// around it removed. Empty when what is left is not one address (no '@', blanks, control
// characters, a quote, or "SMTP:" anywhere but at its start).
QString wireAddress(const QString& address);

// The Subject of the message as it stands in its header, unfolded and not decoded, at most 200
// characters: a name for a mail that can't be read. Only the first 64 KiB of `source` (from where
// it stands) are read, however long its lines; empty when they hold no Subject.
QString rawMimeSubject(QIODevice& source);

}  // namespace tavro::platform
