#pragma once
// What a mail asks of the MIME parser, told cheaply before the parser is given it. The parser takes
// a multipart apart by calling itself for each part, and each level searches the rest of the mail
// for its boundary: a mail of thousands of multiparts nested one in another exhausts the stack,
// and its time grows with the square of the depth. So the mail's lines are walked first, once and
// without recursion, as the parser will take them apart (each multipart's boundary lines, each
// part's header read by the parser's own header reader, a missing boundary guessed as the parser
// guesses it), and a mail that nests deeper or holds more parts than the bounds allow is refused
// before anything is built.
//
// The walk is a first bound, not the guard: the parser is given mail only in a reader apart
// (platform/mailreaderclient.h), whose limits and whose count of what it built decide. The walk counts at least
// what the parser builds where it can follow it; where it can't (a header of a mebibyte, a guess
// that would read past a part's end), it says so (Damaged) rather than count low. What the walk
// reads of each line is capped, so it holds little whatever the mail holds.

#include "platform/mimebounds.h"
#include "platform/outcome.h"

#include <QIODevice>
#include <QString>

namespace tavro::mailreader {

using platform::MimeBounds;

// Walks the message read from `source` (from where it stands to its end). Fails OverLimit when it
// nests deeper or holds more parts than `bounds` allow, Damaged when the walk can't follow the
// parser (a part's header of a mebibyte or more; a boundary over 1000 characters; a boundary the
// parser would guess from bytes past its part), File when it can't be read.
Outcome<void> checkMimeShape(QIODevice& source, const MimeBounds& bounds);

// OverLimit, with the walk's own words, when what the parser built (`counted`: how deep its
// multiparts nest, how many parts it holds) is over the bounds.
Outcome<void> checkMimeCounts(const MimeBounds& counted, const MimeBounds& bounds);

}  // namespace tavro::mailreader
