/*
 * Checks that bytes are decoded as UTF-8 when they are valid UTF-8 and as Windows-1252 otherwise,
 * and that writing restores the original bytes. A TextFile carries the text together with the
 * encoding found, so it has to be handed from the read to the write for the round trip to hold.
 */
#include "datalayer/textfiles.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

namespace tavro {
namespace {

TEST(TextFiles, ReadAsUtf8WhenValidElseWindows1252)
{
    struct Case {
        QByteArray bytes;
        QString text;
        TextEncoding encoding;
    };
    // A lone A3 is not valid UTF-8 and becomes a pound sign through Windows-1252, while C2 A3 is
    // its UTF-8 form. Byte 81, unassigned in Windows-1252, is kept as U+0081. The literals are
    // split before "50" because a hex escape would otherwise take in those digits.
    const Case cases[] = {
        {"Fee \xA3"
         "50",
         QStringLiteral("Fee £50"), TextEncoding::Windows1252},
        {"Fee \xC2\xA3"
         "50",
         QStringLiteral("Fee £50"), TextEncoding::Utf8},
        {"\x80 \x93quoted\x94 \x81", QStringLiteral("€ “quoted” \u0081"), TextEncoding::Windows1252},
        {"plain <b>ascii</b>\r\n", QStringLiteral("plain <b>ascii</b>\r\n"), TextEncoding::Utf8},
        {"", QString(), TextEncoding::Utf8},
    };
    for (const Case& c : cases) {
        const TextFile file = fnDecodeSingleByteText(c.bytes);
        EXPECT_EQ(file.text, c.text) << c.bytes.toHex().toStdString();
        EXPECT_EQ(file.encoding, c.encoding) << c.bytes.toHex().toStdString();
    }
}

TEST(TextFiles, EveryByteOfWindows1252RoundTrips)
{
    QByteArray all;
    // Zero is left out. The bytes from 80 up, in rising order, are not valid UTF-8, which forces
    // the Windows-1252 branch.
    for (int b = 1; b < 256; ++b)
        all += char(b);
    const TextFile file = fnDecodeSingleByteText(all);
    ASSERT_EQ(file.encoding, TextEncoding::Windows1252);
    EXPECT_EQ(fnEncodeText(file.text, file.encoding), all);
}

TEST(TextFiles, FileIsWrittenBackInTheEncodingItWasReadIn)
{
    test::TempDir dir;
    const QByteArray cp1252 = "<p>Fee \xA3"
                              "50 [D_:SUBID]</p>\r\n";
    const QByteArray utf8WithBom = "\xEF\xBB\xBF<p>Fee \xC2\xA3"
                                   "50 [D_:SUBID]</p>\r\n";
    for (const QByteArray& bytes : {cp1252, utf8WithBom}) {
        ASSERT_TRUE(dir.write(QStringLiteral("t.htm"), bytes));
        TextFile file;
        ASSERT_TRUE(fnReadTextFile(dir.file(QStringLiteral("t.htm")), file));
        // The text begins with the tag even for the file with a byte order mark, so the mark is
        // not part of the text; the write must put it back to match the expected bytes.
        EXPECT_TRUE(file.text.startsWith(QStringLiteral("<p>Fee £50")));
        file.text.replace(QStringLiteral("[D_:SUBID]"), QStringLiteral("S1"));
        ASSERT_TRUE(fnWriteTextFile(dir.file(QStringLiteral("t.htm")), file));
        QByteArray expected = bytes;
        expected.replace("[D_:SUBID]", "S1");
        EXPECT_EQ(dir.read(QStringLiteral("t.htm")), expected);
    }
    // A failed read reports a file fault with a message and leaves the caller's text untouched.
    TextFile missing;
    missing.text = QStringLiteral("kept");
    const Outcome<void> read = fnReadTextFile(dir.file(QStringLiteral("none.htm")), missing);
    EXPECT_FALSE(read);
    EXPECT_EQ(read.kind(), Fault::File);
    EXPECT_FALSE(read.error().isEmpty());
    EXPECT_EQ(missing.text, QStringLiteral("kept"));
}

}  // namespace
}  // namespace tavro
