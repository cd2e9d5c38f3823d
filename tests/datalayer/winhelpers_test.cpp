/*
 * Checks small window helpers: filtering typed keys, centring and unit conversion, view settings,
 * asking the user a question and adding lines to the activity list. The arithmetic and key helpers
 * are tested with tables of values. The question and activity helpers work through replaceable
 * functions kept in process-wide state, which the cases install themselves. A question goes to the
 * notifier when that is not interactive, and otherwise to the installed asker, whose reply is read
 * back from the shared state.
 */
#include "datalayer/winhelpers.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

namespace tavro {
using tavro::platform::MsgAnswer;

namespace {

// --- key filter and key guard ----------------------------------------------------------------

struct KeyCase {
    qint16 in;
    // An out value of 0 means the key is dropped; a key that passes keeps its code.
    qint16 out;
};

class FilterKeyAscii : public ::testing::TestWithParam<KeyCase> {};

// The code is changed in place through the reference. The neighbours 58 and 59 mark the edge: the
// semicolon is dropped while the colon passes.
TEST_P(FilterKeyAscii, DropsSeparatorsAndQuotesOnly)
{
    qint16 code = GetParam().in;
    fnFilterKeyAscii(code);
    EXPECT_EQ(code, GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(Codes, FilterKeyAscii,
                         ::testing::Values(KeyCase{44, 0}, KeyCase{9, 0}, KeyCase{10, 0}, KeyCase{13, 0},
                                           KeyCase{34, 0}, KeyCase{39, 0}, KeyCase{59, 0}, KeyCase{65, 65},
                                           KeyCase{32, 32}, KeyCase{8, 8}, KeyCase{0, 0}, KeyCase{58, 58}));

struct LimitCase {
    const char* text;
    qint16 key;
    qint16 max;
    // Equals key when the key may pass and 0 when it is dropped.
    qint16 expected;
};

class LimitKeyLength : public ::testing::TestWithParam<LimitCase> {};

// The length is compared before the key is added: with a limit of 4, "ABC" still takes a character
// and "ABCD" does not. Backspace must pass in a full box, or the user could no longer shorten the
// text.
TEST_P(LimitKeyLength, DropsKeysOnceTheBoxIsFull)
{
    const LimitCase c = GetParam();
    qint16 key = c.key;
    subLimitKeyLength(key, QString::fromLatin1(c.text), c.max);
    EXPECT_EQ(key, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, LimitKeyLength,
                         ::testing::Values(LimitCase{"ABCD", 65, 4, 0},  // full: dropped
                                           LimitCase{"ABCD", 8, 4, 8},  // backspace passes
                                           LimitCase{"ABC", 65, 4, 65},  // room left
                                           LimitCase{"ABCDE", 65, 4, 0}));  // over full

// --- centring arithmetic (twips) -------------------------------------------------------------

struct CentreCase {
    double size;  // width or height in twips
    double centre;  // centre point in twips
    double expected;  // resulting left or top
};

class CentredTopLeft : public ::testing::TestWithParam<CentreCase> {};

// The result is the centre minus half the size, and a value below -200 becomes 0, not -200. The
// size under test is used once as width and once as height, with harmless values on the other
// axis, so a mix-up of the two would show.
TEST_P(CentredTopLeft, ClampsOnlyBelowMinus200OnBothAxes)
{
    const CentreCase c = GetParam();
    const QPointF horizontal = fnCentredTopLeft(c.size, 1000, c.centre, 5000);
    EXPECT_DOUBLE_EQ(horizontal.x(), c.expected);
    const QPointF vertical = fnCentredTopLeft(1000, c.size, 5000, c.centre);
    EXPECT_DOUBLE_EQ(vertical.y(), c.expected);
}

// A size of 6800 at centre 3000 gives 3000 - 3400 = -400 and so 0, while 6400 gives exactly -200
// and stays. In the last case 0 - 1000.5 is also below the limit and becomes 0.
INSTANTIATE_TEST_SUITE_P(Cases, CentredTopLeft,
                         ::testing::Values(CentreCase{2 * (3000 + 400), 3000, 0},  // 400 past: to 0
                                           CentreCase{2 * (3000 + 100), 3000, -100},  // 100 past: stays
                                           CentreCase{2 * (3000 + 200), 3000, -200},  // exactly -200 stays
                                           CentreCase{2000, 3000, 2000}, CentreCase{2001, 0, 0}));

// An inch has 1440 twips, so as many pixels as the dpi value must always give 1440, whatever the
// dpi.
TEST(Twips, ConvertAtTheLogicalDpi)
{
    EXPECT_DOUBLE_EQ(fnPixelsToTwips(96, 96), 1440);
    EXPECT_DOUBLE_EQ(fnPixelsToTwips(120, 120), 1440);
    EXPECT_DOUBLE_EQ(fnTwipsToPixels(1440, 144), 144);
}

// --- view types ------------------------------------------------------------------------------

TEST(RxViewSettings, OnlyTheKnownViewTypesHaveSettings)
{
    // An unknown type gives an empty optional, so callers have to check before they dereference
    // the result. The unknown values include gaps between the known ones.
    for (const qint32 known : {0, 2, 5, 10, 11, 12})
        EXPECT_TRUE(fnRxViewSettings(known).has_value()) << known;
    for (const qint32 unknown : {-1, 1, 3, 4, 6, 9, 13, 100})
        EXPECT_FALSE(fnRxViewSettings(unknown).has_value()) << unknown;
}

TEST(RxViewSettings, PreviewShowsThePictureAloneAndFullViewerEveryTool)
{
    const RxViewSettings preview = *fnRxViewSettings(2);
    EXPECT_FALSE(preview.toolbarVisible);
    EXPECT_TRUE(preview.buttons.none());
    const RxViewSettings full = *fnRxViewSettings(0);
    EXPECT_TRUE(full.toolbarVisible);
    EXPECT_TRUE(full.buttons.all());
    // Page buttons only where paging is offered.
    EXPECT_TRUE(fnRxViewSettings(10)->buttons.test(kRxBtnNextPage));
    EXPECT_FALSE(fnRxViewSettings(12)->buttons.test(kRxBtnNextPage));
}

// --- question --------------------------------------------------------------------------------

class AskQuestion : public tavro::test::ProcessStateTest {
protected:
    // Installs a box that answers with the given text, as the question box would leave it.
    void installBoxAnswering(const QString& reply)
    {
        // The asker returns nothing; its reply travels through gstrQuestionAnswer. The reply is
        // captured by value because the function is called after this helper has returned.
        setQuestionAsker([this, reply](const QuestionRequest& request) {
            seen = request;
            ++shown;
            winHelpersState().gstrQuestionAnswer = reply;
        });
    }

    QuestionRequest seen;
    // Counts the calls, so a case can prove that the box was bypassed.
    int shown = 0;
};

// Nobody can type an answer here, so the question goes to the notifier with Cancel as its default.
// The caller's answer must stay untouched, and the installed asker must not be called.
TEST_F(AskQuestion, WithoutAWindowTheQuestionIsLoggedAndCountsAsCancelled)
{
    test::RecordingNotifier boxes;  // not interactive
    installBoxAnswering(QStringLiteral("never"));
    bool cancelled = false;
    QString answer = QStringLiteral("kept");
    fnAskQuestion(nullptr, "Enter Details of your support query", "Nimbra Support Email", "", 255, true, cancelled,
                  answer);
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(answer, "kept");
    EXPECT_EQ(shown, 0);
    ASSERT_EQ(boxes.asked().size(), 1);
    EXPECT_EQ(boxes.asked().first().text, "Enter Details of your support query");
    EXPECT_EQ(boxes.asked().first().title, "Nimbra Support Email");
    EXPECT_EQ(boxes.asked().first().defaultAnswer, MsgAnswer::Cancel);
}

// An Ok carries no text, so the question's default answer is taken as the reply.
TEST_F(AskQuestion, ConfirmedAtTheNotifierGivesTheDefaultAnswer)
{
    test::RecordingNotifier boxes;
    boxes.answerNext(MsgAnswer::Ok);
    bool cancelled = false;
    QString answer;
    fnAskQuestion(nullptr, "Q", "T", "the default", 0, false, cancelled, answer);
    EXPECT_FALSE(cancelled);
    EXPECT_EQ(answer, "the default");
}

struct BoxCase {
    const char* reply;
    bool cancelled;
    const char* answer;
};

// Adds a parameter to the plain AskQuestion fixture, so that its helpers can be used in TEST_P.
class AskQuestionBox : public AskQuestion, public ::testing::WithParamInterface<BoxCase> {};

TEST_P(AskQuestionBox, ReadsTheBoxResult)
{
    test::RecordingNotifier boxes;
    boxes.setInteractive(true);
    installBoxAnswering(QString::fromUtf8(GetParam().reply));
    bool cancelled = false;
    // A cancelled question must leave this text alone, while a confirmed empty answer must replace
    // it.
    QString answer = QStringLiteral("before");
    QObject owner;
    fnAskQuestion(&owner, "Question?", "Banner", "start", 255, true, cancelled, answer);
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(cancelled, GetParam().cancelled);
    EXPECT_EQ(answer, QString::fromUtf8(GetParam().answer));
    EXPECT_TRUE(boxes.asked().isEmpty());
    // The remaining checks show that each argument reaches the box unchanged.
    EXPECT_EQ(seen.owner, &owner);
    EXPECT_EQ(seen.message, "Question?");
    EXPECT_EQ(seen.bannerTitle, "Banner");
    EXPECT_EQ(seen.defaultAnswer, "start");
    EXPECT_EQ(seen.lengthLimit, 255);
    EXPECT_TRUE(seen.keyFilter);
}

// The text "{-1}" marks a cancel and is compared exactly: with one blank after it, it is an
// ordinary answer. Answers are not trimmed.
INSTANTIATE_TEST_SUITE_P(Answers, AskQuestionBox,
                         ::testing::Values(BoxCase{"{-1}", true, "before"},  // Cancel, or typed "{-1}"
                                           BoxCase{"", false, ""},  // empty answer confirmed
                                           BoxCase{"{-1} ", false, "{-1} "},  // exact comparison only
                                           BoxCase{"  typed, as is ", false, "  typed, as is "}));

// --- activity list ---------------------------------------------------------------------------

TEST(ActivityList, ReachesTheInstalledWindowOnly)
{
    // The state is process-wide, so a sink left by an earlier case would make the next line return
    // true.
    resetWinHelpersState();
    EXPECT_FALSE(subAddActivityLine("10:00:00\tnothing listening"));
    QStringList lines;
    setActivityListSink([&](const QString& line) { lines << line; });
    EXPECT_TRUE(subAddActivityLine("10:00:01\tListed"));
    EXPECT_EQ(lines, QStringList{"10:00:01\tListed"});
    // The sink refers to the local lines, so it has to be removed before they go out of scope.
    resetWinHelpersState();
}

}  // namespace
}  // namespace tavro
