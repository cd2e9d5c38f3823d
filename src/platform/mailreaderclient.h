#pragma once
// The mail reader's client: what the server calls to have a mail read. Each reading copies nothing
// into this process but the reader's answer: it starts the reader program (src/mailreader/) apart,
// in its sandbox, hands it the mail's descriptor, waits for its answer within the limits and checks
// that answer against the mail (mailreaderprotocol.h). No MIME parser runs in this process.

#include "platform/mimebounds.h"
#include "platform/mimemessage.h"
#include "platform/outcome.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace tavro::platform {

// What one reading of a mail file may take: the parser's bounds (mimebounds.h), the seconds it may
// last ("Limits/MailReadSeconds", 120), the memory it may take beyond what the run held when it
// started ("Limits/MailReadMegabytes", 512) and its stack, and the largest mail it reads
// ("Limits/MailSizeMegabytes", 512). Each megabyte setting is at most kMostMegabytes (1 TiB): its
// bytes never pass the range of the count.
inline constexpr const char* kMailReadLimit = "MailReadSeconds";
inline constexpr int kDefaultMailReadSeconds = 120;
inline constexpr const char* kMailReadMemoryLimit = "MailReadMegabytes";
inline constexpr qint64 kDefaultMailReadMegabytes = 512;
inline constexpr const char* kMailSizeLimit = "MailSizeMegabytes";
inline constexpr qint64 kDefaultMailSizeMegabytes = 512;
inline constexpr qint64 kMostMegabytes = qint64(1) << 20;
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
// sandbox (mailreader/sandbox.h) before it reads a byte of the mail. It walks the mail's shape
// (mailreader/mimeshape.h), parses it from the file as it is read, counts what the parser built against the
// bounds, and hands back the header, the text and the attachments' names, sizes and places; their
// data stays in the file (decodeMimeAttachment). The parser is never given the mail in the
// caller's process, so no mail can reach the caller. A part in a transfer encoding RFC 2045 does
// not define (x-uuencode, a name no one knows) is opaque data: its bytes as they stand, decoded by
// nothing.
// The reader's answer is taken only as far as it fits the mail it was given: every count, place and
// size in it is checked against the file, and an answer that does not fit (an attachment's place
// past the file's end, places that overlap, sizes that add up to more than the file, a count no
// file of its size holds, a failure of a kind no reader answers) is
// the mail's fault (Damaged), as a reader that crashed is.
// Fails, when the mail's own bytes are at fault (mailItselfAtFault): Refused (not a regular file),
// OverLimit (larger than the limits' mailBytes, over the bounds or the memory), Damaged (the parser
// could not read it, crashed, made the reader try a call its sandbox forbids, or the answer did not
// fit), TimedOut (the reading did not end). Else NotFound (the file is gone), or File or Failed: a
// fault of the machine (the file can't be opened now, the reader can't be started, its sandbox
// can't be set up, or it ended otherwise), which says nothing of the mail.
Outcome<MimeMessage> readMailInReader(const QString& path, const MailReadLimits& limits = mailReadLimits());
[[nodiscard]] bool mailItselfAtFault(const Failure& failure);

// Reads a mail's header lines that this process holds (at most kMimeHeadBytes of them; a queued
// mail's, as readMimeHead reads them from its file) in a reader apart, as readMailInReader reads
// a file: the reader is given an in-memory file of them, so the parser never reads a byte of them
// in this process. Fails as readMailInReader does (never NotFound or Refused).
Outcome<MimeMessage> readHeaderInReader(const QByteArray& head, const MailReadLimits& limits = mailReadLimits());

// Copies the message file, opened as readMailInReader opens it (NotFound, Refused and File as
// there), piece by piece into the new file `target` without syncing it: the copy a mail is read
// and decoded from, in a folder of the account's own, which its caller removes. It copies no more
// than the size the file had when it was opened: what is written to it meanwhile is not copied. A
// file larger than `most` bytes is copied only as far as its first kMimeHeadBytes (at most `most`),
// from which it can be named, and fails OverLimit, naming its size.
Outcome<void> copyMessageFile(const QString& path, const QString& target, qint64 most);

// The reader's program, installed and built beside the server (src/mailreader/).
inline constexpr const char* kMailReaderProgram = "tavro-mail-reader";
// The program (and the words before the reader's own arguments) that readMailInReader starts
// instead of the installed reader (tests); empty: the installed one again.
void setMailReaderCommand(const QStringList& command);

// How many times this process has given a mail to the parser, itself or through a reader apart.
qint64 mimeParses();
// Counts one more (the parser's own library, when it is given a mail in this process).
void countMimeParse();

// Decodes the attachment (as readMailInReader found it) from its place in the message file
// piece by piece into `sink`, never holding it whole and never parsing the message again; the
// bytes decoded. Only base64 and quoted-printable are decoded: any other encoding the reader named
// is taken as its bytes stand. The sink's first failure ends it and is answered; a part that can't be decoded is
// a Mail failure, as is a place outside the file; a file that can't be read fails as readMailInReader's.
Outcome<qint64> decodeMimeAttachment(const QString& path, const MimeAttachment& attachment, const MimeDataSink& sink);

}  // namespace tavro::platform
