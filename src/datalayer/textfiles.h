#pragma once
// Text files that came from the Windows installation: HTML templates, receipts, reply documents
// and other single-byte texts. Such a file is read as UTF-8 when its bytes are valid UTF-8 and as
// Windows-1252 otherwise, and written back in the encoding it was read in, so a template saved by
// an old editor ("£" as the single byte A3) keeps its bytes after the server has filled it.
//
// Every byte of Windows-1252 has a character here, the five the code page leaves undefined
// included (they map to the control characters of the same number), so reading and writing back
// never loses a byte.

#include "platform/outcome.h"

#include <QByteArray>
#include <QString>

namespace tavro {

enum class TextEncoding { Utf8, Windows1252 };

struct TextFile {
    QString text;
    TextEncoding encoding = TextEncoding::Utf8;
    bool utf8Bom = false;  // a UTF-8 file that started with a byte-order mark keeps it
};

// Decoding and encoding of the bytes alone.
TextFile fnDecodeSingleByteText(const QByteArray& bytes);
// A character that the encoding can't hold is written as '?' (only Windows-1252 has such).
QByteArray fnEncodeText(const QString& text, TextEncoding encoding, bool utf8Bom = false);

// Reads the whole file into file, only as a regular file (a template or description may lie in a
// shared folder: a link or FIFO at its name is never read). A failure (kind File) with the reason
// when it can't be read; file is then left as it was.
Outcome<void> fnReadTextFile(const QString& path, TextFile& file);
// Writes the text whole or not at all in the encoding given (the one it was read in).
Outcome<void> fnWriteTextFile(const QString& path, const TextFile& file);

}  // namespace tavro
