/*
 * Runs the text helpers over tables of cases, one parameterised suite per helper, with separate
 * tests where the lists need a special starting state. Helpers that change their argument get a
 * fresh local copy, and helpers that can show a message box run under a RecordingNotifier created
 * before the call. The tables fix the edge rules callers depend on: which comparisons ignore case,
 * what a missing marker yields, and what happens to list contents that were there before.
 */
#include "datalayer/texthelpers.h"
#include "support/printtext.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>
#include <ostream>

using tavro::test::RecordingNotifier;
namespace platform = tavro::platform;

namespace {

// ---------------------------------------------------------------------------------------------
// fnTrimNoNull

struct TrimCase {
    // Ends up in the test's name through the lambda at the instantiation, so it must be unique
    // within the table and hold only letters, digits and underscores.
    const char* label;
    QString input;
    QString expected;
};

class TrimNoNullTest : public ::testing::TestWithParam<TrimCase> {};

TEST_P(TrimNoNullTest, Trims) { EXPECT_EQ(tavro::fnTrimNoNull(GetParam().input), GetParam().expected); }

// Added as a QChar because a QString built from a plain C string ends at the first NUL.
const QChar kNul(0);

// A NUL makes the whole result empty rather than cutting the text there: AB, NUL, CD gives "" and
// not "AB".
INSTANTIATE_TEST_SUITE_P(
    Cases, TrimNoNullTest,
    ::testing::Values(TrimCase{"blanks_both_ends", "  ABC  ", "ABC"}, TrimCase{"inner_blanks_kept", " A B ", "A B"},
                      TrimCase{"nul_inside", QString("AB") + kNul + QString("CD"), ""},
                      TrimCase{"nul_at_end_before_blanks", QString("AB") + kNul + QString("  "), ""},
                      TrimCase{"only_blanks", "     ", ""}, TrimCase{"empty", "", ""},
                      // Only spaces are blanks: tabs and line breaks are part of the value.
                      TrimCase{"tabs_kept", "\tA\r\n", "\tA\r\n"}),
    [](const auto& info) { return std::string(info.param.label); });

// Covers both forms of null, an invalid variant and a null of type QString, and shows that a
// number is turned into text.
TEST(TrimNoNullVariant, NullValueGivesEmptyText)
{
    EXPECT_EQ(tavro::fnTrimNoNull(QVariant()), QString());
    EXPECT_EQ(tavro::fnTrimNoNull(QVariant(QMetaType::fromType<QString>())), QString());
    EXPECT_EQ(tavro::fnTrimNoNull(QVariant(QStringLiteral("  X "))), QStringLiteral("X"));
    EXPECT_EQ(tavro::fnTrimNoNull(QVariant(42)), QStringLiteral("42"));
}

// ---------------------------------------------------------------------------------------------
// fnGetRunValue

struct RunValueCase {
    const char* label;
    QString commandLine;
    QString key;
    QString expected;
    // True only for a key that is found without a closing bracket; an absent key gives an empty
    // result silently.
    bool boxShown;
};

class GetRunValueTest : public ::testing::TestWithParam<RunValueCase> {};

TEST_P(GetRunValueTest, ReadsWord)
{
    RecordingNotifier boxes;
    const RunValueCase& c = GetParam();
    EXPECT_EQ(tavro::fnGetRunValue(c.commandLine, c.key), c.expected);
    EXPECT_EQ(boxes.asked().size(), c.boxShown ? 1 : 0);
}

const QString kCommandLine = QStringLiteral("[START=CHECKALL] [END=AUTO]");

// The key must match in case and be followed directly by the equals sign, so UPDATEID does not
// find [UPDATEIDFROM=5]. The value runs to the next closing bracket with its blanks kept, and the
// first of two equal keys wins.
INSTANTIATE_TEST_SUITE_P(
    Cases, GetRunValueTest,
    ::testing::Values(RunValueCase{"second_word", kCommandLine, "END", "AUTO", false},
                      RunValueCase{"first_word", kCommandLine, "START", "CHECKALL", false},
                      RunValueCase{"key_case_must_match", kCommandLine, "end", "", false},
                      RunValueCase{"key_absent", kCommandLine, "DATASET", "", false},
                      RunValueCase{"empty_command_line", "", "START", "", false},
                      RunValueCase{"empty_value", "[START=]", "START", "", false},
                      RunValueCase{"value_not_trimmed", "[DATASET= Two ]", "DATASET", " Two ", false},
                      RunValueCase{"first_of_two", "[START=A] [START=B]", "START", "A", false},
                      RunValueCase{"no_blank_between", "tavro [START=CHECKQVX][END=AUTO]", "START", "CHECKQVX", false},
                      RunValueCase{"key_prefix_not_matched", "[UPDATEIDFROM=5]", "UPDATEID", "", false},
                      RunValueCase{"missing_bracket", "[START=CHECKALL", "START", "", true}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(GetRunValueBox, MissingBracketShowsTextAndDescription)
{
    RecordingNotifier boxes;
    // The complete [END=AUTO] in front does not help, because the bracket is sought after the
    // START key. The box repeats the whole command line, with the error description on a second
    // line.
    EXPECT_EQ(tavro::fnGetRunValue(QStringLiteral("[END=AUTO] [START=CHECKALL"), QStringLiteral("START")), QString());
    ASSERT_EQ(boxes.asked().size(), 1);
    const platform::Message& box = boxes.asked().first();
    EXPECT_EQ(box.text, QStringLiteral("Error Finding Runvalue [END=AUTO] [START=CHECKALL\r\n"
                                       "Invalid procedure call or argument"));
    EXPECT_EQ(box.buttons, platform::MsgButtons::Ok);
}

// ---------------------------------------------------------------------------------------------
// subSplitString

struct SplitCase {
    const char* label;
    QString text;
    QString delimiter;
    QStringList pieces;  // from index 1
};

class SplitStringTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitStringTest, Splits)
{
    const SplitCase& c = GetParam();
    // Filled beforehand to prove that old pieces are discarded, not appended to or left behind
    // after a shorter result.
    QStringList pieces{"left", "over", "from", "before"};
    tavro::subSplitString(c.text, c.delimiter, pieces);
    // Stops the test here if the list is empty, since first() needs at least one element.
    ASSERT_FALSE(pieces.isEmpty());
    EXPECT_EQ(pieces.first(), QString()) << "index 0 is present and unused";
    EXPECT_EQ(pieces.mid(1), c.pieces);
}

// A delimiter at the end adds no empty piece, so "AB;" gives one piece, but one at the start or in
// the middle does. Empty text still gives one empty piece. A delimiter of two characters never
// matches, which leaves "A;;B" whole.
INSTANTIATE_TEST_SUITE_P(Cases, SplitStringTest,
                         ::testing::Values(SplitCase{"three", "AB;CD;EF", ";", {"AB", "CD", "EF"}},
                                           SplitCase{"single_chars", "A;B", ";", {"A", "B"}},
                                           SplitCase{"trailing_delimiter", "AB;", ";", {"AB"}},
                                           SplitCase{"empty_between", "AB;;CD", ";", {"AB", "", "CD"}},
                                           SplitCase{"leading_delimiter", ";AB", ";", {"", "AB"}},
                                           SplitCase{"only_delimiter", ";", ";", {""}},
                                           SplitCase{"no_delimiter", "ABC", ";", {"ABC"}},
                                           SplitCase{"empty_text", "", ";", {""}},
                                           SplitCase{"delimiter_case_blind", "axBXc", "x", {"a", "B", "c"}},
                                           SplitCase{"long_delimiter_never_matches", "A;;B", ";;", {"A;;B"}}),
                         [](const auto& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------------------------
// subSplitTriples

struct TriplesCase {
    const char* label;
    QString text;
    // Index at which the first triple is stored; later triples follow at the next indexes.
    int start;
    QStringList firsts, seconds, thirds;  // whole lists, from index 0
};

class SplitTriplesTest : public ::testing::TestWithParam<TriplesCase> {};

TEST_P(SplitTriplesTest, Fills)
{
    const TriplesCase& c = GetParam();
    // The old entry shows that a start of 0 or 1 clears the lists first, even when the text is
    // empty.
    QStringList a{"old"}, b{"old"}, d{"old"};
    ASSERT_TRUE(tavro::subSplitTriples(c.text, a, b, d, c.start));
    EXPECT_EQ(a, c.firsts);
    EXPECT_EQ(b, c.seconds);
    EXPECT_EQ(d, c.thirds);
}

// For these starts each list has one entry more than there are items. Two items from start 1 fill
// indexes 1 and 2, while from start 0 they fill 0 and 1 and leave index 2 empty. The third part
// takes everything after the second comma, further commas included.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitTriplesTest,
    ::testing::Values(TriplesCase{"start_1", "a,b,c;d,e,f", 1, {"", "a", "d"}, {"", "b", "e"}, {"", "c", "f"}},
                      TriplesCase{"start_0", "a,b,c;d,e,f", 0, {"a", "d", ""}, {"b", "e", ""}, {"c", "f", ""}},
                      TriplesCase{"empty_text", "", 1, {""}, {""}, {""}},
                      TriplesCase{
                          "rest_after_second_comma", "D1,1,MAIN,extra", 1, {"", "D1"}, {"", "1"}, {"", "MAIN,extra"}},
                      TriplesCase{"empty_parts", ",,", 1, {"", ""}, {"", ""}, {"", ""}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(SplitTriples, LargeStartGrowsAndKeepsContents)
{
    QStringList a{"", "a1"}, b{"", "b1"}, c{"", "c1"};
    // A start above 1 keeps what is there. Two items from index 3 need five entries, so the lists
    // grow from two to five, index 2 is filled with empty text and indexes 0 and 1 stay.
    ASSERT_TRUE(tavro::subSplitTriples("x,y,z;p,q,r", a, b, c, 3));
    EXPECT_EQ(a, (QStringList{"", "a1", "", "x", "p"}));
    EXPECT_EQ(b, (QStringList{"", "b1", "", "y", "q"}));
    EXPECT_EQ(c, (QStringList{"", "c1", "", "z", "r"}));
}

TEST(SplitTriples, LargeStartNeverDropsLaterContents)
{
    // One item at index 2 needs just three entries, yet the lists keep all five: index 2 is
    // overwritten, and 3 and 4 survive.
    QStringList a{"0", "1", "2", "3", "4"}, b = a, c = a;
    ASSERT_TRUE(tavro::subSplitTriples("x,y,z", a, b, c, 2));
    EXPECT_EQ(a, (QStringList{"0", "1", "x", "3", "4"}));
    EXPECT_EQ(c, (QStringList{"0", "1", "z", "3", "4"}));
}

TEST(SplitTriples, ItemWithFewerThanTwoCommasFailsAfterEarlierItems)
{
    QStringList a, b, c;
    // The second item has one comma, so work stops there. The lists were already sized for three
    // items, giving four entries, and the first triple stays stored. Neither the parts of "d,e"
    // nor the well-formed third item are written, so a caller that gets false may hold partly
    // filled lists.
    EXPECT_FALSE(tavro::subSplitTriples("a,b,c;d,e;g,h,i", a, b, c, 1));
    EXPECT_EQ(a, (QStringList{"", "a", "", ""}));
    EXPECT_EQ(b, (QStringList{"", "b", "", ""}));
    EXPECT_EQ(c, (QStringList{"", "c", "", ""}));
}

TEST(SplitTriples, TrailingSemicolonMakesAnEmptyBadItem)
{
    QStringList a, b, c;
    // Unlike in subSplitString, a delimiter at the end counts as starting another item. That item
    // is empty and lacks its two commas, so the call fails although the first triple is stored.
    EXPECT_FALSE(tavro::subSplitTriples("a,b,c;", a, b, c, 1));
    EXPECT_EQ(a.value(1), QStringLiteral("a"));
}

TEST(SplitTriples, NegativeStartLeavesListsAlone)
{
    QStringList a{"keep"}, b{"keep"}, c{"keep"};
    // The start is rejected before the clearing that a start of 0 or 1 brings, so the old entry is
    // still there.
    EXPECT_FALSE(tavro::subSplitTriples("a,b,c", a, b, c, -1));
    EXPECT_EQ(a, QStringList{"keep"});
}

// ---------------------------------------------------------------------------------------------
// subReplaceNoCase

struct ReplaceCase {
    const char* label;
    QString text, sought, replacement, expected;
};

class ReplaceNoCaseTest : public ::testing::TestWithParam<ReplaceCase> {};

TEST_P(ReplaceNoCaseTest, Replaces)
{
    const ReplaceCase& c = GetParam();
    // The helper edits its argument in place, and the case itself is const.
    QString text = c.text;
    tavro::subReplaceNoCase(text, c.sought, c.replacement);
    EXPECT_EQ(text, c.expected);
}

// The search goes on behind the inserted text. Replacing a by aa in "aXa" therefore gives "aaXaa",
// and a replacement that contains the sought text does not loop. Empty sought text is treated as
// no match.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReplaceNoCaseTest,
    ::testing::Values(ReplaceCase{"placeholder_any_case", "Dear [NAME], [Name]", "[name]", "Jo", "Dear Jo, Jo"},
                      ReplaceCase{"replacement_not_rescanned", "aXa", "a", "aa", "aaXaa"},
                      ReplaceCase{"replacement_holds_sought", "[SUBID]", "[subid]", "[SUBID]-1", "[SUBID]-1"},
                      ReplaceCase{"to_empty", "A[X]B", "[x]", "", "AB"},
                      ReplaceCase{"not_found", "Hello", "[NAME]", "Jo", "Hello"},
                      ReplaceCase{"empty_sought_changes_nothing", "Hello", "", "Jo", "Hello"}),
    [](const auto& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------------------------
// fnTruncToFieldSize

struct TruncCase {
    const char* label;
    QVariant value;
    // Largest number of characters to keep; zero or a negative size means no cut.
    int size;
    QVariant expected;
};

class TruncToFieldSizeTest : public ::testing::TestWithParam<TruncCase> {};

TEST_P(TruncToFieldSizeTest, Cuts)
{
    const TruncCase& c = GetParam();
    const QVariant result = tavro::fnTruncToFieldSize(c.value, c.size);
    // Tells a number that fits, which stays a number, from one that was cut and comes back as
    // text.
    EXPECT_EQ(result.typeId(), c.expected.typeId());
    // Compared separately because a null QString equals an empty one, so a lost null could pass
    // unnoticed.
    EXPECT_EQ(result.isNull(), c.expected.isNull());
    EXPECT_EQ(result, c.expected);
}

// Length is measured on the value's text: 42 fits into 5 and stays an int, while 123456 cut to 3
// becomes the text "123".
INSTANTIATE_TEST_SUITE_P(Cases, TruncToFieldSizeTest,
                         ::testing::Values(TruncCase{"longer", QString("ABCDEF"), 4, QString("ABCD")},
                                           TruncCase{"exact", QString("ABCD"), 4, QString("ABCD")},
                                           TruncCase{"size_zero", QString("ABCDEF"), 0, QString("ABCDEF")},
                                           TruncCase{"negative_size_no_cut", QString("ABCDEF"), -1, QString("ABCDEF")},
                                           TruncCase{"null_passes", QVariant(QMetaType::fromType<QString>()), 3,
                                                     QVariant(QMetaType::fromType<QString>())},
                                           TruncCase{"short_number_unchanged", 42, 5, 42},
                                           TruncCase{"long_number_cut_as_text", 123456, 3, QString("123")}),
                         [](const auto& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------------------------
// fnReturnBetween

struct BetweenCase {
    const char* label;
    QString text, start, end, expected;
};

class ReturnBetweenTest : public ::testing::TestWithParam<BetweenCase> {};

TEST_P(ReturnBetweenTest, Takes)
{
    const BetweenCase& c = GetParam();
    EXPECT_EQ(tavro::fnReturnBetween(c.text, c.start, c.end), c.expected);
}

// The two markers fail differently: without a start marker the text is taken from its beginning,
// without an end marker the result is empty. The end is sought behind the start, so in
// "}x{KEY}{B}" the first brace is passed over and KEY is returned.
INSTANTIATE_TEST_SUITE_P(Cases, ReturnBetweenTest,
                         ::testing::Values(BetweenCase{"subject_key", "Re: {ABC123} new", "{", "}", "ABC123"},
                                           BetweenCase{"no_start_marker", "ABC}", "{", "}", "ABC"},
                                           BetweenCase{"no_end_marker", "{ABC", "{", "}", ""},
                                           BetweenCase{"two_chars", "{}", "{", "}", ""},
                                           BetweenCase{"next_end_after_start", "}x{KEY}{B}", "{", "}", "KEY"},
                                           BetweenCase{"markers_case_blind", "aXcodeYz", "x", "y", "code"}),
                         [](const auto& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------------------------
// subAddToList

struct AddCase {
    const char* label;
    QString list, item;
    // Zero means no limit. Otherwise the item is refused once the limit is reached, not just when
    // it is passed.
    int maxLength;
    QString expected;
    bool warned;
};

class AddToListTest : public ::testing::TestWithParam<AddCase> {};

TEST_P(AddToListTest, Adds)
{
    RecordingNotifier boxes;
    const AddCase& c = GetParam();
    QString list = c.list;
    tavro::subAddToList(list, c.item, QStringLiteral(";"), c.maxLength);
    EXPECT_EQ(list, c.expected);
    if (c.warned) {
        // Must hold before first() is called below, which needs a recorded box.
        ASSERT_EQ(boxes.asked().size(), 1);
        const platform::Message& box = boxes.asked().first();
        EXPECT_EQ(box.text, QStringLiteral("Addition will make entry too long"));
        EXPECT_EQ(box.icon, platform::MsgIcon::Exclamation);
        EXPECT_EQ(box.title, QString());
    } else {
        EXPECT_TRUE(boxes.asked().isEmpty());
    }
}

// The cases measure list plus item without the delimiter. "ANNE;BOB" has 8 characters, so CY
// reaches the maximum of 10 and is refused with a warning, while C makes 9 and is added. Whole
// entries are compared without regard to case, so ANN is new beside ANNE. An item already listed
// ends the call before the length matters, hence no warning for anne with a maximum of 3.
INSTANTIATE_TEST_SUITE_P(
    Cases, AddToListTest,
    ::testing::Values(AddCase{"already_listed_other_case", "ANN;BOB", "bob", 0, "ANN;BOB", false},
                      AddCase{"appended", "ANN;BOB", "CAT", 0, "ANN;BOB;CAT", false},
                      AddCase{"to_empty_list", "", "CAT", 0, "CAT", false},
                      AddCase{"empty_item", "ANN", "", 0, "ANN", false},
                      AddCase{"part_of_an_entry_is_not_listed", "ANNE;BOB", "ANN", 0, "ANNE;BOB;ANN", false},
                      AddCase{"reaches_maximum", "ANNE;BOB", "CY", 10, "ANNE;BOB", true},
                      AddCase{"stays_below_maximum", "ANNE;BOB", "C", 10, "ANNE;BOB;C", false},
                      AddCase{"empty_list_item_at_maximum", "", "ABCDE", 5, "", true},
                      AddCase{"empty_list_item_below_maximum", "", "ABCD", 5, "ABCD", false},
                      AddCase{"duplicate_wins_over_maximum", "ANNE;BOB", "anne", 3, "ANNE;BOB", false}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
