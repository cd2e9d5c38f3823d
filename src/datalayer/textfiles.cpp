/*
 * Turns the bytes of a text file into a QString and back without changing the encoding on the way.
 * Reading tries strict UTF-8 first and falls back to Windows-1252, and the choice travels in the
 * TextFile together with the byte-order mark flag. Writing relies on those two fields, so a caller
 * that edits a text should hand back the same TextFile it read.
 */
#include "datalayer/textfiles.h"

#include "datalayer/filehelpers.h"
#include "platform/durablefile.h"

#include <QStringDecoder>

namespace tavro {

namespace {

// Windows-1252 differs from Latin-1 only in 0x80..0x9F; the five bytes the code page leaves
// undefined (81, 8D, 8F, 90, 9D) keep their own number.
constexpr char16_t kHigh1252[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

const QByteArray kUtf8Bom("\xEF\xBB\xBF", 3);

// Each byte becomes exactly one QChar, which is why the buffer can be sized beforehand and left
// uninitialized.
QString decode1252(const QByteArray& bytes)
{
    QString text(bytes.size(), Qt::Uninitialized);
    QChar* out = text.data();
    for (const char c : bytes) {
        // Where char is signed, bytes from 0x80 up would be negative and miss the range test
        // without this cast.
        const auto b = static_cast<unsigned char>(c);
        *out++ = (b >= 0x80 && b < 0xA0) ? QChar(kHigh1252[b - 0x80]) : QChar(b);
    }
    return text;
}

// Reverses decode1252: U+20AC is found at index 0 and gives byte 0x80. A character outside the
// basic plane arrives as two surrogates and so becomes two question marks.
char encode1252(QChar ch)
{
    const char16_t u = ch.unicode();
    if (u < 0x80 || (u >= 0xA0 && u <= 0xFF))
        return static_cast<char>(u);
    for (int i = 0; i < 32; ++i) {
        if (kHigh1252[i] == u)
            return static_cast<char>(0x80 + i);
    }
    return '?';
}

}  // namespace

// Plain ASCII counts as UTF-8, so a "£" added to such a text later is written as the two bytes C2
// A3.
TextFile fnDecodeSingleByteText(const QByteArray& bytes)
{
    TextFile file;
    QByteArrayView body(bytes);
    if (bytes.startsWith(kUtf8Bom)) {
        file.utf8Bom = true;
        body = body.sliced(kUtf8Bom.size());
    }
    // Stateless makes a sequence cut off at the end an error instead of input held for a next
    // call; a text ending in the lone byte E9 therefore goes to the fallback.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(body);
    if (!utf8.hasError()) {
        file.text = std::move(text);
        file.encoding = TextEncoding::Utf8;
        return file;
    }
    // The fallback decodes the full input, so leading EF BB BF bytes become three ordinary
    // characters of the text and the flag must not announce them again.
    file.utf8Bom = false;
    file.text = decode1252(bytes);
    file.encoding = TextEncoding::Windows1252;
    return file;
}

QByteArray fnEncodeText(const QString& text, TextEncoding encoding, bool utf8Bom)
{
    if (encoding == TextEncoding::Utf8)
        return utf8Bom ? kUtf8Bom + text.toUtf8() : text.toUtf8();
    QByteArray bytes(text.size(), Qt::Uninitialized);
    char* out = bytes.data();
    for (const QChar ch : text)
        *out++ = encode1252(ch);
    return bytes;
}

Outcome<void> fnReadTextFile(const QString& path, TextFile& file)
{
    const Outcome<QByteArray> bytes = platform::durable::readRegular(path);
    if (!bytes)
        return Failure::of(Fault::File, bytes.error());
    file = fnDecodeSingleByteText(*bytes);
    return {};
}

Outcome<void> fnWriteTextFile(const QString& path, const TextFile& file)
{
    return fnWriteFileWhole(path, fnEncodeText(file.text, file.encoding, file.utf8Bom));
}

}  // namespace tavro
