#pragma once
// The MIME parser's side of the mail reader: VMime given a mail, and what it found taken out. Only
// the reader program links this library (and the tests); the server's own processes never parse a
// mail (scripts/file-calls.py refuses a VMime parse call in any other library's object).

#include "platform/mailreaderprotocol.h"
#include "platform/mimebounds.h"
#include "platform/mimemessage.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <memory>

namespace tavro::mailreader {

// The message file read: its header, its text, and its attachments' names, places and sizes. What
// the parser could not read whole goes to the answer's damage (what it read is kept); a message it
// can't be given, or one it can't read at all, is the failure. Writes nothing and reads no setting:
// it runs in the reader apart. Running out of memory is left to the reader.
platform::ReaderFound readMailQuietly(const QString& name, std::unique_ptr<QIODevice> file,
                                      const platform::MimeBounds& bounds);

// Reads a raw message in this process: for the program's own mails (the tests). Never fails: what
// can't be read is left empty; one over the bounds, or one whose shape the walk can't follow
// (mimeshape.h), is not read at all.
platform::MimeMessage parseMimeMessage(const QByteArray& raw);

}  // namespace tavro::mailreader
