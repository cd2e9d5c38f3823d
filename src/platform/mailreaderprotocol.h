#pragma once
// What goes between the mail reader's client (mailreaderclient.h) and the reader program
// (src/mailreader/): the words it is started with, the two descriptors it holds, the answer it
// writes back (packed by the reader, unpacked and checked against the mail by the client) and the
// exit statuses by which it says how it ended otherwise.

#include "platform/mailreaderclient.h"
#include "platform/mimemessage.h"
#include "platform/outcome.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>
#include <sys/types.h>

namespace tavro::platform {

// The reader's descriptors: its mail and its answer.
inline constexpr int kMailReaderMailFd = 0;
inline constexpr int kMailReaderAnswerFd = 1;

// How a reader ends other than by its answer.
inline constexpr int kReaderOrphaned = 1;  // the run that started it has ended
inline constexpr int kReaderAnswerLost = 2;  // its answer could not be written
inline constexpr int kReaderOutOfMemory = 3;  // it ran out of its memory
inline constexpr int kReaderBadArguments = 4;  // started otherwise than by readMailInReader

// What the run tells its reader: who started it, its limits and its mail's name. A reader that
// serves headers (`serves`) holds a socket at both descriptors instead: it reads one header after
// another from it, each a frame (below), and answers each in a frame, until the socket ends.
struct ReaderArguments {
    pid_t parent = 0;
    MailReadLimits limits;
    QString name;
    bool serves = false;
};
// The words after the program's own that tell the reader its arguments.
QStringList readerWords(const ReaderArguments& args);
// The arguments of the reader's argv; nothing when they are not as readerWords gives them.
std::optional<ReaderArguments> readerArguments(int argc, char** argv);

// The Date header's fields as the mail gives them, its zone in minutes east of UTC. They become a
// date outside the reader: a date with no zone of its own would be read in the machine's zone,
// which the reader can't look up in its sandbox.
struct DateFields {
    qint32 year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, zone = 0;
};
// The date of the fields; invalid when there are none, or they are no date.
QDateTime dateOf(const std::optional<DateFields>& d);

// What a reader found: the message (with what the parser could not read whole), or why it read
// nothing.
struct ReaderFound {
    std::optional<Failure> failure;
    MimeMessage message;  // its date aside
    std::optional<DateFields> date;
    QString damage;
};

// A serving reader's frame: the bytes that follow, as four bytes in the machine's order.
using FrameLength = quint32;

// The reader's answer as it goes over the pipe.
QByteArray packedReply(const ReaderFound& found);
// The answer read back and checked against the mail the reader was given (`mailSize` bytes, read
// within `limits`): an answer cut short, with more than it holds, or that does not fit the mail is
// the mail's fault (a reader that ended by itself always writes its whole answer).
Outcome<ReaderFound> unpackedReply(const QByteArray& reply, qint64 mailSize, const MailReadLimits& limits);

}  // namespace tavro::platform
