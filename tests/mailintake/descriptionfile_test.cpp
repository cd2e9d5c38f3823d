/*
 * Splits description text into items and reads such text from a file in a folder, checking the
 * items or the kind of failure. fnSplitDescriptionItems works on text alone;
 * fnReadDescriptionItems also finds the file, limits its size and decodes it. Both return an
 * Outcome, whose kind separates refused content from a file not found.
 */
#include "mailintake/descriptionfile.h"
#include "platform/settingsfile.h"
#include "support/testsupport.h"

#include <QFile>

#include <gtest/gtest.h>

namespace tavro {
namespace {

TEST(DescriptionFileTest, ItemsSplitAtCommasAndLineEnds)
{
    struct Case {
        const char* text;
        bool heading;
        bool trimTrailing;
        QStringList expected;
    };
    // A heading is dropped up to its line end, commas included. A comma always starts another
    // item, so a trailing one gives an empty item, while empty lines give none. Quotes keep commas
    // and line ends inside an item.
    const Case cases[] = {
        {"a,b\r\nc\n", false, false, {"a", "b", "c"}},
        {"Title line, with comma\na,b", true, false, {"a", "b"}},
        {"only a heading\r\n", true, false, {}},
        {"", false, false, {}},
        {"  a  ,  \"x, y\"  ,b", false, true, {"a", "x, y", "b"}},
        {"  a  ,b ", false, false, {"a  ", "b "}},  // the list keeps trailing blanks
        {"\"two\nlines\",c", false, false, {"two\nlines", "c"}},
        {"a\n\n\nb", false, false, {"a", "b"}},  // empty lines give no item
        {"a,,b", false, false, {"a", "", "b"}},
        {"a,\nb", false, false, {"a", "", "b"}},
        {"a,", false, false, {"a", ""}},
    };
    for (const Case& c : cases) {
        const Outcome<QStringList> items =
            fnSplitDescriptionItems(QString::fromUtf8(c.text), ItemReading{c.heading, c.trimTrailing});
        ASSERT_TRUE(items.ok()) << c.text << ": " << items.error().toStdString();
        EXPECT_EQ(*items, c.expected) << c.text;
    }
}

TEST(DescriptionFileTest, DamagedQuotingIsAReadFailure)
{
    // In order: a quote never closed, a quote inside a plain item, text after a closing quote, and
    // a doubled quote, which is not read as an escaped one here.
    for (const char* text : {"a,\"open", "a,b\"c,d", "\"x\"y,z", "\"a\"\"b\""}) {
        const Outcome<QStringList> items = fnSplitDescriptionItems(QString::fromUtf8(text), ItemReading{});
        EXPECT_FALSE(items.ok()) << text;
        EXPECT_EQ(items.kind(), Fault::Refused) << text;
    }
}

TEST(DescriptionFileTest, FileIsFoundByBareNameInAnyCaseAndReadAsWindowsText)
{
    test::TempDir folder;
    QFile f(folder.path() + QStringLiteral("/k1.csv"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The literal is split so that the 5 is not read as part of the hex escape before it.
    f.write("\"Caf\xe9\",\xa3"
            "5\r\n");  // single-byte text from an old editor
    f.close();
    const Outcome<QStringList> items = fnReadDescriptionItems(folder.path(), QStringLiteral("K1.CSV"), ItemReading{});
    ASSERT_TRUE(items.ok()) << items.error().toStdString();
    EXPECT_EQ(*items, (QStringList{QStringLiteral("Caf\u00e9"), QStringLiteral("\u00a35")}));

    for (const char* name : {"K2.CSV", "../k1.csv", ""}) {
        const Outcome<QStringList> missing =
            fnReadDescriptionItems(folder.path(), QString::fromUtf8(name), ItemReading{});
        EXPECT_EQ(missing.kind(), Fault::NotFound) << name;
    }
}

// A description file larger than the cap is refused before it is read; the cap is a setting.
TEST(DescriptionFileTest, AFileOverTheCapIsRefusedUnread)
{
    test::TempDir folder;
    const QByteArray line = "\"a quoted item, with a comma\",plain\r\n";
    QByteArray big;
    // Stops at the first size above the cap, so the file is over it by one line at most.
    while (big.size() <= kDescriptionFileBytes)
        big += line;
    ASSERT_TRUE(folder.write(QStringLiteral("K1.INV"), big));
    ASSERT_TRUE(folder.write(QStringLiteral("K2.CSV"), line.repeated(100)));

    const Outcome<QStringList> over = fnReadDescriptionItems(folder.path(), QStringLiteral("K1.INV"), ItemReading{});
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.kind(), Fault::Refused);
    EXPECT_TRUE(over.error().contains(QStringLiteral("over the cap"))) << over.error().toStdString();
    // Each of the 100 lines gives two items, as the comma inside the quotes does not split.
    EXPECT_EQ(fnReadDescriptionItems(folder.path(), QStringLiteral("K2.CSV"), ItemReading{})->size(), 200);

    // K2.CSV has 100 lines of 37 bytes, 3700 in all, so it was accepted before and is over this
    // lower cap.
    ASSERT_TRUE(
        platform::SettingsFile::setValue(QStringLiteral("Software/Tavro/Intake/MaxDescriptionFileBytes"), 1000));
    EXPECT_EQ(fnReadDescriptionItems(folder.path(), QStringLiteral("K2.CSV"), ItemReading{}).kind(), Fault::Refused);
    // A file of exactly the cap's size is still read.
    ASSERT_TRUE(
        platform::SettingsFile::setValue(QStringLiteral("Software/Tavro/Intake/MaxDescriptionFileBytes"), big.size()));
    EXPECT_TRUE(fnReadDescriptionItems(folder.path(), QStringLiteral("K1.INV"), ItemReading{}).ok());
    // Takes the setting away again, so that later reads don't get this test's cap.
    EXPECT_TRUE(platform::SettingsFile::remove(QStringLiteral("Software/Tavro/Intake/MaxDescriptionFileBytes")));
}

}  // namespace
}  // namespace tavro
