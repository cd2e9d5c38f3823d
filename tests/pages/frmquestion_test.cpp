/*
 * Drives the question box through fnAskQuestion, the way a caller reaches it, and checks the
 * cancelled flag and the answer that come back. The fixture connects the box to the asker hook and
 * records messages, while each test hands over a step that types and clicks inside the open box.
 * The tests cover the marker for a cancelled question, the length limit, the character filter, and
 * the case where nobody is there to answer.
 */
#include "datalayer/winhelpers.h"
#include "pages/frmquestion.h"
#include "pages/modal_driver.h"
#include "support/testsupport.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace tavro {

namespace {

// The preset answer makes an output left untouched distinguishable from one set to an empty
// string.
struct QuestionAsked {
    bool cancelled = false;
    QString answer = QStringLiteral("caller's value");
};

class Question : public tavro::test::ProcessStateTest {
protected:
    // The hook makes fnAskQuestion open a real frmQuestion, and the notifier must be interactive
    // as well: without an operator the question is never shown, as the last test checks.
    void SetUp() override
    {
        ProcessStateTest::SetUp();
        setQuestionAsker([](const QuestionRequest& r) { frmQuestion::ask(r); });
        boxes.setInteractive(true);
    }

    // Asks through fnAskQuestion while the step works the box.
    QuestionAsked ask(const std::function<void(frmQuestion*)>& step, qint16 limit = 255, bool filter = true,
                      const QString& defaultAnswer = {})
    {
        QuestionAsked result;
        // Registered before the question is asked, because fnAskQuestion returns only once the box
        // is closed, so nothing after that call could work the box.
        test::whenModal<frmQuestion>(step, [](frmQuestion* box) { box->btnCancel_Click(); });
        QWidget owner;
        fnAskQuestion(&owner, "Enter Details of your support query", "Nimbra Support Email", defaultAnswer, limit,
                      filter, result.cancelled, result.answer);
        return result;
    }

    // Sends real key events, so the text passes the box's key filter, unlike a default answer,
    // which is handed over whole.
    static void type(frmQuestion* box, const QString& text) { QTest::keyClicks(box->txtAnswer(), text); }
    static void clickOk(frmQuestion* box) { QTest::mouseClick(box->btnOK(), Qt::LeftButton); }
    static void clickCancel(frmQuestion* box) { QTest::mouseClick(box->btnCancel(), Qt::LeftButton); }

    test::RecordingNotifier boxes;
};

TEST_F(Question, ShowsTheQuestionAndReturnsTheTypedAnswer)
{
    // Set inside the step, so the test fails if the step never ran and its checks were silently
    // skipped.
    bool checked = false;
    const QuestionAsked result = ask(
        [&](frmQuestion* box) {
            EXPECT_EQ(box->windowTitle(), "");
            EXPECT_EQ(box->lblMessage()->text(), "Enter Details of your support query");
            EXPECT_EQ(box->bannerTitle()->text(), "Nimbra Support Email");
            EXPECT_EQ(box->BannerIcon()->property("Tag").toString(), "Nimbra Support Email");
            EXPECT_EQ(box->txtAnswer()->toPlainText(), "draft");
            // The box keeps its settings in Tag properties: the filter flag on the text field as
            // "True", the limit on the box itself as "255".
            EXPECT_EQ(box->txtAnswer()->property("Tag").toString(), "True");
            EXPECT_EQ(box->property("Tag").toString(), "255");
            EXPECT_TRUE(box->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
            EXPECT_FALSE(box->windowFlags().testFlag(Qt::WindowCloseButtonHint));
            box->txtAnswer()->clear();
            type(box, "Printer jammed");
            checked = true;
            clickOk(box);
        },
        255, true, "draft");
    EXPECT_TRUE(checked);
    EXPECT_FALSE(result.cancelled);
    EXPECT_EQ(result.answer, "Printer jammed");
    EXPECT_EQ(winHelpersState().gstrQuestionAnswer, "Printer jammed");
    EXPECT_TRUE(boxes.asked().isEmpty());
}

TEST_F(Question, CancelAndAConfirmedMarkerBothCountAsCancelled)
{
    // On cancel the caller's variable keeps its old value, and only the shared state receives the
    // marker "{-1}".
    QuestionAsked result = ask([](frmQuestion* box) {
        type(box, "abandoned");
        clickCancel(box);
    });
    EXPECT_TRUE(result.cancelled);
    EXPECT_EQ(result.answer, "caller's value");
    EXPECT_EQ(winHelpersState().gstrQuestionAnswer, "{-1}");

    // Typing the marker and confirming it with OK cannot be told apart from Cancel, so it also
    // counts as cancelled and leaves the caller's value alone.
    result = ask(
        [](frmQuestion* box) {
            type(box, "{-1}");
            clickOk(box);
        },
        0, false);
    EXPECT_TRUE(result.cancelled);
    EXPECT_EQ(result.answer, "caller's value");
}

TEST_F(Question, OnlyTheButtonsCloseTheBox)
{
    const QuestionAsked result = ask(
        [](frmQuestion* box) {
            // Neither Escape nor close() may end the question. The final click on OK then returns
            // the default answer, which shows the box still worked after both attempts.
            QTest::keyClick(box, Qt::Key_Escape);
            box->close();
            EXPECT_TRUE(box->isVisible());
            clickOk(box);
        },
        0, false, "kept");
    EXPECT_FALSE(result.cancelled);
    EXPECT_EQ(result.answer, "kept");
}

// One limit and answer length, with whether OK should accept it. A positive limit is exclusive:
// the answer must be shorter than it.
struct LimitCase {
    const char* name;
    qint16 limit;
    int length;
    bool accepted;
};

class QuestionLimit : public Question, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(QuestionLimit, TooLongAnswerIsRefusedSilently)
{
    const LimitCase c = GetParam();
    const QString text(c.length, QLatin1Char('x'));
    bool stayedOpen = false;
    // A refused OK leaves the box open, so the step has to cancel it or the call would not return.
    // That is why a refusal also shows up as cancelled, with the caller's value kept.
    const QuestionAsked result = ask(
        [&](frmQuestion* box) {
            clickOk(box);
            stayedOpen = box->isVisible();
            if (stayedOpen)
                clickCancel(box);
        },
        c.limit, false, text);
    EXPECT_EQ(stayedOpen, !c.accepted);
    EXPECT_EQ(result.cancelled, !c.accepted);
    EXPECT_EQ(result.answer, c.accepted ? text : QString("caller's value"));
    EXPECT_TRUE(boxes.asked().isEmpty());  // no message either way
}

// With a limit of 255, 254 characters pass and exactly 255 are refused. Zero and negative limits
// switch the check off, so 2000 characters pass with limit 0.
INSTANTIATE_TEST_SUITE_P(Cases, QuestionLimit,
                         ::testing::Values(LimitCase{"OneUnder", 255, 254, true}, LimitCase{"AtLimit", 255, 255, false},
                                           LimitCase{"Over", 255, 300, false}, LimitCase{"NoLimitEmpty", 0, 0, true},
                                           LimitCase{"NoLimitLong", 0, 2000, true},
                                           LimitCase{"NegativeIsNoLimit", -5, 10, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Question, FilterDropsSeparatorsQuotesAndEnter)
{
    // The typed a,b;c'd"e shrinks to abcde, Return and Tab add nothing, and the f then completes
    // abcdef.
    const QuestionAsked result = ask(
        [](frmQuestion* box) {
            type(box, "a,b;c'd\"e");
            QTest::keyClick(box->txtAnswer(), Qt::Key_Return);
            QTest::keyClick(box->txtAnswer(), Qt::Key_Tab);
            type(box, "f");
            EXPECT_TRUE(box->isVisible());  // Enter pressed no button
            clickOk(box);
        },
        255, true);
    EXPECT_EQ(result.answer, "abcdef");
}

TEST_F(Question, WithoutTheFilterEveryCharacterCounts)
{
    // With the filter off, Return becomes a line break in the answer, and commas and quotes are
    // kept.
    const QuestionAsked result = ask(
        [](frmQuestion* box) {
            type(box, "a,b");
            QTest::keyClick(box->txtAnswer(), Qt::Key_Return);
            type(box, "'c'");
            clickOk(box);
        },
        255, false);
    EXPECT_EQ(result.answer, "a,b\n'c'");
}

TEST_F(Question, WithoutAnOperatorNoBoxIsShown)
{
    boxes.setInteractive(false);
    bool shown = false;
    QObject scope;  // ends the check with the test
    // Fires only if an event loop runs, as it would inside a modal box. It then cancels the box,
    // so a wrongly shown question fails the test instead of hanging it.
    QTimer::singleShot(200, &scope, [&] {
        if (auto* box = qobject_cast<frmQuestion*>(QApplication::activeModalWidget())) {
            shown = true;
            box->btnCancel_Click();
        }
    });
    // Starts as false, so the true expected below has to come from the call. The question text
    // goes to the notifier as a plain message instead.
    bool cancelled = false;
    QString answer;
    fnAskQuestion(nullptr, "Q", "T", "", 10, false, cancelled, answer);
    EXPECT_FALSE(shown);
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(boxes.texts(), QStringList{"Q"});
}

}  // namespace
}  // namespace tavro
