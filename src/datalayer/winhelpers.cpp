/*
 * Holds the window-free side of the user interface: key filtering, twip arithmetic, viewer
 * presets, and the places where a window layer plugs in its own functions. Installed functions sit
 * in one shared state object, except the activity sink, which is stored with the platform's log
 * sinks. Code that wants a window calls through these slots and does without, or goes to the
 * notifier, when a slot is empty. Questions and answers pass through the shared answer string, not
 * through a return value.
 */
#include "datalayer/winhelpers.h"

#include "platform/notifier.h"

namespace tavro {

namespace {
WinHelpersValues g_winHelpers;

// The numbers must lie from 0 to kRxToolButtonCount - 1; bitset::set throws std::out_of_range for
// others, including a negative one, which the cast turns into a huge index.
std::bitset<kRxToolButtonCount> buttonSet(std::initializer_list<int> on)
{
    std::bitset<kRxToolButtonCount> set;
    for (const int b : on)
        set.set(static_cast<std::size_t>(b));
    return set;
}
}  // namespace

WinHelpersValues& winHelpersState() { return g_winHelpers; }

void resetWinHelpersState()
{
    g_winHelpers = WinHelpersValues{};
    // The activity sink is not part of g_winHelpers, so replacing that object would leave it
    // installed.
    platform::logSinks().activity = {};
}

void fnFilterKeyAscii(qint16& keyCode)
{
    // Each comparison sees the value the previous one left, as in the original order.
    for (const qint16 dropped : {44, 9, 10, 13, 34, 39, 59}) {
        // A code already set to 0 matches none of the later entries, so it stays 0.
        if (keyCode == dropped)
            keyCode = 0;
    }
}

void subLimitKeyLength(qint16& keyCode, const QString& currentText, qint16 maxLength)
{
    constexpr qint16 kBackspace = 8;
    // With a limit of 5 and five characters present, a letter becomes 0 while backspace (8)
    // passes, so the text can still be shortened. Selected text counts towards the size too.
    if (currentText.size() >= maxLength && keyCode != kBackspace)
        keyCode = 0;
}

void subDisplayMessage(const QString& /*message*/, const QString& /*animation*/)
{
    // No busy window in this system: callers rely only on the call returning at once.
}

double fnPixelsToTwips(double pixels, double logicalDpi)
{
    // At 96 dpi, 96 pixels give 96 * 1440 / 96 = 1440 twips. Without a usable dpi the factor 15
    // stands in, which is the same 96 dpi ratio and also avoids dividing by zero.
    return logicalDpi > 0 ? pixels * kTwipsPerInch / logicalDpi : pixels * 15.0;
}

double fnTwipsToPixels(double twips, double logicalDpi)
{
    return logicalDpi > 0 ? twips * logicalDpi / kTwipsPerInch : twips / 15.0;
}

QPointF fnCentredTopLeft(double widthTwips, double heightTwips, double centreX, double centreY)
{
    // A window 3000 wide centred on 1400 gets left -100, which stays; centred on 1200 it gets
    // -300, which becomes 0. The right and bottom edges are not limited.
    double left = centreX - widthTwips / 2.0;
    double top = centreY - heightTwips / 2.0;
    // A window may stand up to 200 twips off the left or top edge, no further.
    if (left < -200.0)
        left = 0.0;
    if (top < -200.0)
        top = 0.0;
    return {left, top};
}

std::optional<RxViewSettings> fnRxViewSettings(qint32 viewType)
{
    // Starts from the struct's defaults, with bars, toolbar, panning and buttons off, so each case
    // states just what it turns on.
    RxViewSettings s;
    switch (viewType) {
    case 0:  // full viewer: every tool
        s.fitMode = RxFitMode::Window;
        s.scrollBars = true;
        s.toolbarVisible = true;
        s.panEnabled = true;
        s.buttons.set();
        return s;
    case 2:  // file browser preview: the picture alone
        s.fitMode = RxFitMode::Window;
        return s;
    case 5:  // preview with zoom
        s.fitMode = RxFitMode::Window;
        s.scrollBars = true;
        s.toolbarVisible = true;
        s.panEnabled = true;
        s.buttons = buttonSet({kRxBtnFitWindow, kRxBtnFitWidth, kRxBtnFitHeight, kRxBtnActualSize, kRxBtnZoomIn,
                               kRxBtnZoomOut, kRxBtnPan, kRxBtnReset});
        return s;
    case 10:  // page reading: fit to width, pages
        s.fitMode = RxFitMode::Width;
        s.scrollBars = true;
        s.toolbarVisible = true;
        s.panEnabled = true;
        s.buttons =
            buttonSet({kRxBtnFitWindow, kRxBtnFitWidth, kRxBtnActualSize, kRxBtnZoomIn, kRxBtnZoomOut, kRxBtnPan,
                       kRxBtnFirstPage, kRxBtnPreviousPage, kRxBtnNextPage, kRxBtnLastPage, kRxBtnReset});
        return s;
    case 11:  // drawings: fit to height, turning
        s.fitMode = RxFitMode::Height;
        s.scrollBars = true;
        s.toolbarVisible = true;
        s.panEnabled = true;
        s.buttons = buttonSet({kRxBtnFitWindow, kRxBtnFitHeight, kRxBtnActualSize, kRxBtnZoomIn, kRxBtnZoomOut,
                               kRxBtnPan, kRxBtnRotateLeft, kRxBtnRotateRight, kRxBtnRotate180, kRxBtnReset});
        return s;
    case 12:  // actual size, every tool but paging
        s.fitMode = RxFitMode::ActualSize;
        s.scrollBars = true;
        s.toolbarVisible = true;
        s.panEnabled = true;
        // Turns on all 17 buttons and then takes out the four paging ones, leaving 13. A button
        // added to the enum and the count would be enabled here by default.
        s.buttons.set();
        s.buttons.reset(kRxBtnFirstPage);
        s.buttons.reset(kRxBtnPreviousPage);
        s.buttons.reset(kRxBtnNextPage);
        s.buttons.reset(kRxBtnLastPage);
        return s;
    default:
        // Lets the caller tell an unknown view type from type 2, whose settings equal the
        // defaults.
        return std::nullopt;
    }
}

void setQuestionAsker(QuestionAsker asker) { g_winHelpers.questionAsker = std::move(asker); }

void setCheckWindowHooks(CheckWindowHooks hooks) { g_winHelpers.checkWindow = std::move(hooks); }

CheckWindowBusy::CheckWindowBusy()
{
    const CheckWindowHooks& hooks = g_winHelpers.checkWindow;
    if (hooks.bringToFront)
        hooks.bringToFront();
    if (hooks.showBusyPointer)
        hooks.showBusyPointer();
    // Restoring is tied to having shown the busy pointer, so the two calls stay paired. The
    // function is copied, so replacing or resetting the hooks during a check does not change what
    // the destructor calls.
    m_restore = hooks.showBusyPointer ? hooks.restorePointer : std::function<void()>();
}

CheckWindowBusy::~CheckWindowBusy()
{
    if (m_restore)
        m_restore();
}

void fnAskQuestion(QObject* owner, const QString& message, const QString& bannerTitle, const QString& defaultAnswer,
                   qint16 lengthLimit, bool keyFilter, bool& cancelled, QString& answer)
{
    const QuestionRequest request{owner, message, bannerTitle, defaultAnswer, lengthLimit, keyFilter};
    // Both conditions are needed: an installed box would wait for an answer nobody can give when
    // the run is not interactive. The asker returns nothing and must write gstrQuestionAnswer
    // itself, or the previous answer is taken again below.
    if (g_winHelpers.questionAsker && platform::installedNotifier().interactive()) {
        g_winHelpers.questionAsker(request);
    } else {
        // Nobody can type an answer: the question is put on record and, unless someone at the
        // notifier confirms it, counts as cancelled.
        const platform::MsgAnswer reply =
            platform::msgBox(message, platform::MsgButtons::OkCancel, platform::MsgIcon::Question, bannerTitle,
                             platform::MsgAnswer::Cancel);
        // OK stands for accepting the default answer as it is; the length limit and the key filter
        // are not applied on this path.
        g_winHelpers.gstrQuestionAnswer =
            reply == platform::MsgAnswer::Ok ? defaultAnswer : QString::fromLatin1(kQuestionCancelled);
    }

    // The flag is raised but not lowered here, so callers set it to false beforehand. An empty
    // string is a valid answer and not a cancel.
    if (g_winHelpers.gstrQuestionAnswer == QLatin1String(kQuestionCancelled))
        cancelled = true;
    else
        answer = g_winHelpers.gstrQuestionAnswer;
}

void setActivityListSink(ActivityListSink sink) { platform::logSinks().activity = std::move(sink); }

[[nodiscard]] bool subAddActivityLine(const QString& timeTabMessage)
{
    // Calling an empty std::function would throw, so a missing sink is reported as false instead.
    if (!platform::logSinks().activity)
        return false;
    platform::logSinks().activity(timeTabMessage);
    return true;
}

}  // namespace tavro
