/*
 * Checks how tags in a text are replaced by values, for two kinds of tag. Receipt tags such as
 * [D_:SUBID] are filled from a receipt record alone, so those tests need no database. Plain tags
 * such as [SUBID] draw on a submission record, payment values, the clock and the site's own
 * submission table, so they run on the database backends. Both replacers change the caller's text
 * in place. The single pass beneath the receipt tags is also tested alone, as its position and
 * text must be handed on together.
 */
#include "intakedb.h"
#include "submission/tags.h"
#include "support/statementfaults.h"

#include <QDateTime>

namespace tavro {
namespace {

// Values left unset here stay empty, which the [D_:BCID] case relies on.
ReceiptRecord receipt()
{
    ReceiptRecord r;
    r.SubID = QStringLiteral("S123");
    r.RecTo = QStringLiteral("Jo Smith");
    r.SubRecID = QStringLiteral("R9");
    r.KVNRef = QStringLiteral("{AB12}");
    r.SubRecDate = QDateTime(QDate(2026, 3, 4), QTime(0, 0));
    r.LOC_ADD1 = QStringLiteral("A");
    r.LOC_ADD2 = QStringLiteral("B");
    return r;
}

QString filled(const char* text)
{
    QString t = QString::fromUtf8(text);
    UpdateRecHTMLString(t, receipt());
    return t;
}

TEST(ReceiptTags, FilledFromTheReceiptRecord)
{
    // An unknown name gives "n/a", while a known name without a value gives "....". The [D_:
    // opener is looked for first and the search then goes on behind it, so a [D^: tag is filled
    // only when no [D_: tag follows it.
    const std::pair<const char*, const char*> cases[] = {
        {"Ref [D_:SUBID] sent", "Ref S123 sent"},
        {"Ref [d_:subid] sent", "Ref S123 sent"},
        {"[D_:FOO] [D_:]", "n/a n/a"},
        {"[D_:SUBID ]", "n/a"},  // names are not trimmed
        {"[D_:BCID]", "...."},  // empty value
        {"[D_:KVN-REF] [D_:KVNREF]", "{AB12} {AB12}"},
        {"[D_:SUBRECDATE]", "04/03/2026"},
        {"[D_:LOC_ADD1][D_:LOC_ADD2]", "AB"},
        {"[D_:SUBID] and [D_:RECTO without end", "S123 and [D_:RECTO without end"},
        {"[D_:RECTO without end", "[D_:RECTO without end"},
        {"[D_:RECTO ends at [D_:SUBID]", "n/a"},  // the first "]" after the opener ends the name
        {"[D^:SUBID] [D_:RECTO]", "[D^:SUBID] Jo Smith"},  // the other opener before a preferred one stays
        {"[D_:RECTO] [D^:SUBID]", "Jo Smith S123"},
        {"no tags at all", "no tags at all"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(filled(text).toStdString(), expected) << text;
}

TEST(ReceiptTags, OutsideValuesArriveEscapedAndAreNeverSearchedAgain)
{
    ReceiptRecord r = receipt();
    // The value holds markup and a tag of its own, to test escaping and repeated searching at
    // once.
    r.RecTo = QStringLiteral("<script>alert('x')</script> & [D_:SUBID]");
    QString text = QStringLiteral("<p>Dear [D_:RECTO],</p> [D_:SUBID]");
    UpdateRecHTMLString(text, r);
    // The tag that came in with the name stays as text because the search resumes behind the
    // inserted value; only the template's own tag becomes S123.
    EXPECT_EQ(text.toStdString(), "<p>Dear &lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt; &amp; [D_:SUBID],</p> S123");
}

TEST(ReceiptTags, OnePassReplacesOneTagAndSaysWhereToGoOn)
{
    const QString text = QStringLiteral("x [D_:SUBID] [D_:RECTO]");
    const TagPass first = ReturnRecHTMLValue(0, text, receipt());
    EXPECT_EQ(first.text, QStringLiteral("x S123 [D_:RECTO]"));
    // The tag began at 2 and its value S123 is 4 long, so the next search starts at 6, just behind
    // the value.
    EXPECT_EQ(first.nextPosition, 6);
    EXPECT_FALSE(first.done);
    // The position counts in the text the pass returned, not in the one it was given, so the two
    // must be passed on as a pair.
    const TagPass last = ReturnRecHTMLValue(first.nextPosition, first.text, receipt());
    const TagPass none = ReturnRecHTMLValue(last.nextPosition, last.text, receipt());
    EXPECT_TRUE(none.done);
    EXPECT_EQ(none.text, QStringLiteral("x S123 Jo Smith"));
}

TEST(ReceiptTags, LongTextsAreFilledToo)
{
    // 40000 is beyond 32767, the largest signed 16-bit number, so the tag lies where a position of
    // that size could not reach.
    QString text = QString(40000, QLatin1Char('x')) + QStringLiteral("[D_:SUBID]");
    UpdateRecHTMLString(text, receipt());
    EXPECT_TRUE(text.endsWith(QStringLiteral("xS123")));
}

class TextTagsTest : public test::IntakeDbTest {};

TEST_P(TextTagsTest, SubmissionPaymentAndLocationTags)
{
    // The case's database lacks the columns LOC_ADD2, LOC_ADD3, LOC_COUNTY, LOC_LOCALITY, LOC_POSTALTOWN: the statements that need them are refused.
    const test::ExpectStatementFaults refused;
    // The clock is fixed because [CREATEDATE] and [PAY_PROCESSEDDATE] are expected to show the
    // current time and day.
    test::FixedClock clock(QDateTime(QDate(2026, 12, 14), QTime(9, 5, 7)));
    generalSettings().gstrTavroSubTable = QStringLiteral("APPDETAILS");
    const QString table = server(QStringLiteral("APPDETAILS"));
    platform::TableDef def{table, {platform::ColumnDef{QStringLiteral("SUBID"), platform::ColumnType::Text, 20}}};
    for (const char* c : {"LOC_ADD1", "LOC_ADD4", "LOC_TOWN", "LOC_POSTCODE"})
        def.columns << platform::ColumnDef{QString::fromLatin1(c), platform::ColumnType::Text, 50};
    ASSERT_TRUE(db().createTable(def));
    // LOC_POSTCODE is left null while LOC_COUNTY has no column at all; both must come out as empty
    // text.
    ASSERT_TRUE(insert(table, {{QStringLiteral("SUBID"), QStringLiteral("S7")},
                               {QStringLiteral("LOC_ADD1"), QStringLiteral("1 High St\r\nFlat 2")},
                               {QStringLiteral("LOC_ADD4"), QStringLiteral("High Street")},
                               {QStringLiteral("LOC_TOWN"), QStringLiteral("Leeds")}}));
    SubLogRecord r;
    r.SubID = QStringLiteral("S7");
    r.BCREF = QStringLiteral("BC/1");
    r.PPREF = QStringLiteral("PP-0042");
    r.KVNRef = QStringLiteral("{CD}");
    PaymentTagValues pay;
    pay.value.tenThousandths = 12345678;  // 1,234.5678
    // The line break must become a single space, so that a value can't start a new line in the
    // filled text.
    pay.name = QStringLiteral("Fee\r\nBcc: x@example.org");
    pay.appType = QStringLiteral("Full Plans");
    // [LOC_STREET] shows what the row holds in LOC_ADD4, and tag names match in any case.
    const std::pair<const char*, const char*> cases[] = {
        {"Receipt [subid] for [KVN-REF]/[KVN_REF]", "Receipt S7 for {CD}/{CD}"},
        {"[BCID] [SUBPPREF] [PPREF]", "BC/1 PP-0042 PP-0042"},
        {"[LOC_ADD1], [LOC_STREET], [LOC_TOWN] [LOC_POSTCODE][LOC_COUNTY]", "1 High St Flat 2, High Street, Leeds "},
        {"[CREATEDATE] [PAY_PROCESSEDDATE]", "14/12/2026 09:05:07 14/12/2026"},
        {"[PAY_VALUE] [PAY_NAME] [APPTYPE]", "£1,234.57 Fee Bcc: x@example.org Full Plans"},
        {"no tags", "no tags"},
    };
    for (const auto& [text, expected] : cases) {
        QString t = QString::fromUtf8(text);
        subReplaceSubTags(t, r, pay);
        EXPECT_EQ(t.toStdString(), expected) << text;
    }
    QString zero = QStringLiteral("[PAY_VALUE]");
    // Without payment values the amount is shown as zero pounds, not left empty.
    subReplaceSubTags(zero, r);
    EXPECT_EQ(zero, QStringLiteral("£0.00"));
}

TAVRO_INSTANTIATE_BACKENDS(TextTagsTest);

TEST(CurrencyText, PoundsAndPence)
{
    // Amounts count ten-thousandths of a pound, so 125000 is £12.50. The minus sign goes before
    // the pound sign, and -49, which rounds to no pence, loses it.
    const std::pair<qint64, const char*> cases[] = {
        {0, "£0.00"}, {125000, "£12.50"}, {12345678, "£1,234.57"}, {-1000, "-£0.10"}, {-49, "£0.00"}};
    for (const auto& [amount, text] : cases)
        EXPECT_EQ(fnCurrencyText(CurrencyAmount{amount}).toStdString(), text) << amount;
}

}  // namespace
}  // namespace tavro
