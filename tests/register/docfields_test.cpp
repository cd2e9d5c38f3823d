// Document fields by name and the cleaning of texts.
#include "register/docfields.h"
#include "support/testsupport.h"

namespace tavro {
namespace {

// The two flags work apart from each other. With dashes on, a slash, a colon and a carriage return
// each become a dash; with it off, the slash stays and the colon becomes a blank. An apostrophe
// becomes a blank even with both off, while double quotes, tabs and backslashes stay.
TEST(CleanDocText, ByCase)
{
    struct Case {
        const char* text;
        bool dashes;
        bool lineFeeds;
        const char* want;
    };
    // With lineFeeds on, blanks shrink pair by pair in a single pass, not down to one: two give
    // one, three give two, four give two. The two blanks that come from a CR LF pair are not
    // shrunk.
    const Case cases[] = {
        {"12/3:A", true, false, "12-3-A"},
        {"12/3:A", false, false, "12/3 A"},
        {"A, B", false, true, "A B"},  // the comma's blank swallows the next one
        {"A  B", false, true, "A B"},
        {"A   B", false, true, "A  B"},
        {"A    B", false, true, "A  B"},
        {"A\r\nB", false, true, "A  B"},
        {"A\r\nB", true, false, "A-\nB"},
        {"it's \"x\"\tq\\r", false, false, "it s \"x\"\tq\\r"},
        {"", true, true, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fnCleanDocText(QString::fromLatin1(c.text), c.dashes, c.lineFeeds), c.want) << c.text;
}

TEST(SetDocValue, ValuesByFieldName)
{
    test::RecordingNotifier boxes;
    DocumentRec doc;
    doc.REV = 3;
    doc.ISSDATE = QDateTime(QDate(2020, 1, 2), QTime(0, 0));
    doc.DATE = QDateTime(QDate(2020, 1, 2), QTime(0, 0));
    // Texts are trimmed as well as cleaned, so the outer blanks go too.
    SetDocValue(doc, "TITLE", " A, B ");
    SetDocValue(doc, "DWGNO", "X   Y");
    SetDocValue(doc, "REVD", "B~old");
    SetDocValue(doc, "REGISTER", "Plans");
    SetDocValue(doc, "BASEDOC", "A4");
    SetDocValue(doc, "REV", "abc");  // no number: left as it was, silently
    SetDocValue(doc, "NOSHEET", "2");
    // IREV takes the leading digits, so "12x" gives 12 and "letters" below gives 0, where REV
    // keeps its old number.
    SetDocValue(doc, "IREV", "12x");
    SetDocValue(doc, "TIMETAKEN", "0.5");
    // The two dates differ on bad input: unreadable text leaves ISSDATE at its old value, while an
    // empty text sets DATE to 1 January 1900.
    SetDocValue(doc, "ISSDATE", "not a date");
    SetDocValue(doc, "DATE", "");
    EXPECT_EQ(doc.TITLE, "A B");
    EXPECT_EQ(doc.DWGNO, "X  Y");
    EXPECT_EQ(doc.REVDESCRIPTION, "B~old");
    EXPECT_EQ(doc.DRAWINGREGISTER, "Plans");
    EXPECT_EQ(doc.DSIZE, "A4");
    EXPECT_EQ(doc.REV, 3);
    EXPECT_EQ(doc.NOSHEET, 2);
    EXPECT_EQ(doc.IREV, 12);
    EXPECT_EQ(doc.TIMETAKEN, 0.5);
    EXPECT_EQ(doc.ISSDATE, QDateTime(QDate(2020, 1, 2), QTime(0, 0)));
    EXPECT_EQ(doc.DATE, QDateTime(QDate(1900, 1, 1), QTime(0, 0)));
    EXPECT_TRUE(boxes.asked().isEmpty()) << boxes.texts().join('\n').toStdString();

    SetDocValue(doc, "IREV", "letters");
    EXPECT_EQ(doc.IREV, 0);
    SetDocValue(doc, "DATE", "17/05/2024");
    EXPECT_EQ(doc.DATE.date(), QDate(2024, 5, 17));
    // Dates are read day first: this is 3 February, not 2 March.
    SetDocValue(doc, "ISSDATE", "03/02/2024 10:30");
    EXPECT_EQ(doc.ISSDATE, QDateTime(QDate(2024, 2, 3), QTime(10, 30)));
}

TEST(SetDocValue, UnknownOrTooLargeLeavesTheRecordAndSaysSo)
{
    test::RecordingNotifier boxes;
    DocumentRec doc;
    doc.TITLE = "kept";
    doc.REV = 4;
    // Setting matches field names by exact case, so "title" is refused, although GetDocValue
    // accepts it.
    SetDocValue(doc, "title", "new");
    SetDocValue(doc, "APPROVED", "Yes");
    // Unlike "abc", a number too large for REV is reported, and the old value stays.
    SetDocValue(doc, "REV", "40000");
    EXPECT_EQ(doc.TITLE, "kept");
    EXPECT_EQ(doc.REV, 4);
    EXPECT_TRUE(doc.APPROVED.isEmpty());
    EXPECT_EQ(boxes.texts(),
              (QStringList{"Document Field : title\t Not Found or is not alterable",
                           "Document Field : APPROVED\t Not Found or is not alterable", "SetDocValue:Overflow"}));
    EXPECT_EQ(boxes.asked().front().title, "Tavro Server");
}

TEST(SetDocValue, FromASourceRecordCopiesTheField)
{
    DocumentRec source;
    source.TITLE = "source, title";
    source.DATE = QDateTime(QDate(2023, 3, 4), QTime(0, 0));
    source.IREV = 9;
    DocumentRec doc;
    // With the last argument true the text is ignored and the source's field is copied uncleaned:
    // the comma survives, and the empty text does not turn DATE into 1900.
    SetDocValue(doc, "TITLE", "ignored", source, true);
    SetDocValue(doc, "DATE", "", source, true);
    SetDocValue(doc, "IREV", "1", source, true);
    EXPECT_EQ(doc.TITLE, "source, title");
    EXPECT_EQ(doc.DATE, source.DATE);
    EXPECT_EQ(doc.IREV, 9);
}

TEST(GetDocValue, ValuesByFieldName)
{
    test::RecordingNotifier boxes;
    DocumentRec doc;
    doc.DWGNO = "ABC-123-B";
    doc.REVDESCRIPTION = "B";
    doc.TITLE = " Plan ";
    doc.DRAWNBY = "J Smith";
    doc.DATE = QDateTime(QDate(2024, 5, 7), QTime(9, 0));
    doc.TIMETAKEN = 1.5;
    doc.NOSHEET = 3;
    doc.SEEDFILE = "seed.xls";
    struct Case {
        const char* name;
        const char* want;
    };
    // Names match in any case here. SHORTDWGNO drops the revision and the dash before it. An unset
    // ISSDATE shows as 30-12-1899, and TIMETAKEN counts days but shows only the time of day, so
    // 1.5 gives 12:00:00.
    const Case cases[] = {
        {"SHORTDWGNO", "ABC-123"}, {"shortdwg", "ABC-123"},
        {"title", "Plan"},         {"NAMES", "J Smith"},
        {"DATE", "07-05-2024"},    {"ISSDATE", "30-12-1899"},
        {"TIMETAKEN", "12:00:00"}, {"NOSHEET", "3"},
        {"SEED", "seed.xls"},      {"REVD", "B"},
    };
    for (const Case& c : cases) {
        // The old text proves that each call replaces the result.
        QString result = "old";
        EXPECT_TRUE(GetDocValue(c.name, doc, result, false));
        EXPECT_EQ(result, c.want) << c.name;
    }
    // Reading cuts the revision at the tilde, though SetDocValue stores it whole.
    doc.REVDESCRIPTION = "B~old";
    QString result;
    EXPECT_TRUE(GetDocValue("REVDESC", doc, result, false));
    EXPECT_EQ(result, "B");
    doc.DWGNO = "ABC123B";
    doc.REVDESCRIPTION = "B";
    EXPECT_TRUE(GetDocValue("SHORTDWGNO", doc, result, false));
    EXPECT_EQ(result, "ABC123");
    EXPECT_TRUE(boxes.asked().isEmpty());

    // A field without a readable value still returns true, but empties the result and shows a box.
    result = "old";
    EXPECT_TRUE(GetDocValue("REV", doc, result, false));
    EXPECT_EQ(result, "");
    EXPECT_EQ(boxes.texts(), QStringList{"Couldnt find value for REV"});

    // A revision longer than the number (14 characters against 7) can't be cut off it, so the call
    // fails and leaves the result alone.
    doc.REVDESCRIPTION = "LONGER THAN IT";
    result = "old";
    EXPECT_FALSE(GetDocValue("SHORTDWGNO", doc, result, false));
    EXPECT_EQ(result, "old");
}

TEST(GetDocValue, RecordWithoutNumberGivesTheTitleUnlessForced)
{
    // DWGNO stays empty, which makes GetDocValue answer with the field's title; the last argument
    // set to true forces the value.
    DocumentRec doc;
    doc.TITLE = "Plan";
    QString result;
    EXPECT_TRUE(GetDocValue("TITLE", doc, result, false));
    EXPECT_EQ(result, "TITLE");
    result.clear();
    EXPECT_TRUE(GetDocValue("TITLE", doc, result, true));
    EXPECT_EQ(result, "Plan");
    // ReturnFieldTitle keeps a text the caller already has.
    result = "Given";
    ReturnFieldTitle("TITLE", result);
    EXPECT_EQ(result, "Given");
}

}  // namespace
}  // namespace tavro
