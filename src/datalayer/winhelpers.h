#pragma once
// Window and keyboard helpers that need no window: the key filter and key guard of text boxes,
// the busy message (which shows nothing), the centring arithmetic in twips, the table of the
// raster viewer's view types, and the question routine. The parts that touch a real window
// (topmost, centring, the viewer control, the question box itself) live in the window layer
// (pages/windowhelpers.h), which installs itself here when the program has a window.
//
// Core code never waits on an operator without a window: fnAskQuestion goes through the
// notifier when no question box is installed or the run has nobody at the screen.

#include <QObject>
#include <QPointF>
#include <QString>

#include <bitset>
#include <functional>
#include <optional>

namespace tavro {

// Sets the code to 0 when it is a comma, tab, line feed, carriage return, double quote,
// apostrophe or semicolon (44, 9, 10, 13, 34, 39, 59); leaves any other code as it is.
void fnFilterKeyAscii(qint16& keyCode);

// Drops every key but backspace (sets the code to 0) once the text already holds maxLength
// characters or more. The whole current text counts, not the text after the key.
void subLimitKeyLength(qint16& keyCode, const QString& currentText, qint16 maxLength);

// The busy message of the process runner. It shows nothing and returns at once; a non-empty
// message asks to show the message, an empty one to hide it.
void subDisplayMessage(const QString& message, const QString& animation);

// Twips: the window units of the centring rule (1440 to the inch).
inline constexpr double kTwipsPerInch = 1440.0;
double fnPixelsToTwips(double pixels, double logicalDpi);
double fnTwipsToPixels(double twips, double logicalDpi);

// Top-left corner, in twips, of a window of width x height twips centred on (centreX, centreY).
// A left or top below -200 twips becomes 0; values from -200 to 0 stay.
QPointF fnCentredTopLeft(double widthTwips, double heightTwips, double centreX, double centreY);

// --- raster viewer view types --------------------------------------------------------------

inline constexpr int kRxToolButtonCount = 17;

// Tool buttons of the raster viewer, numbered as the view-type table switches them.
enum RxToolButton : int {
    kRxBtnFitWindow = 0,
    kRxBtnFitWidth,
    kRxBtnFitHeight,
    kRxBtnActualSize,
    kRxBtnZoomIn,
    kRxBtnZoomOut,
    kRxBtnPan,
    kRxBtnRotateLeft,
    kRxBtnRotateRight,
    kRxBtnRotate180,
    kRxBtnFlipHorizontal,
    kRxBtnFlipVertical,
    kRxBtnFirstPage,
    kRxBtnPreviousPage,
    kRxBtnNextPage,
    kRxBtnLastPage,
    kRxBtnReset,
};

enum class RxFitMode { Window, Width, Height, ActualSize };

// What one view type sets on the viewer: display properties and the enabled tool buttons.
struct RxViewSettings {
    RxFitMode fitMode = RxFitMode::Window;
    bool scrollBars = false;
    bool toolbarVisible = false;
    bool panEnabled = false;  // drag the image with the mouse
    std::bitset<kRxToolButtonCount> buttons;
};

// The settings of view types 0, 2, 5, 10, 11 and 12; nothing for any other view type.
std::optional<RxViewSettings> fnRxViewSettings(qint32 viewType);

// --- question box ----------------------------------------------------------------------------

// What the question box is given. The answer comes back in gstrQuestionAnswer.
struct QuestionRequest {
    QObject* owner = nullptr;  // the owner window
    QString message;
    QString bannerTitle;
    QString defaultAnswer;
    qint16 lengthLimit = 0;  // 0 or less: no limit; n: the answer must be shorter than n
    bool keyFilter = false;
};

// Shows the question box modally and returns when it has closed, having set gstrQuestionAnswer
// to the answer or to "{-1}" after Cancel.
using QuestionAsker = std::function<void(const QuestionRequest& request)>;

// --- verbose activity list -----------------------------------------------------------------

// The verbose activity list as the core sees it: one line "hh:nn:ss<TAB>message" goes to the
// top of the list and the window comes to the front. The window layer installs the sink, the
// logger's activity window (platform/logger.h).
using ActivityListSink = std::function<void(const QString& timeTabMessage)>;
void setActivityListSink(ActivityListSink sink);
// False when no window layer is installed (nothing was listed).
[[nodiscard]] bool subAddActivityLine(const QString& timeTabMessage);

// --- the main window while a mailbox check runs -----------------------------------------------

// What a mailbox check asks of the main window while it runs with one: to come to the front, to
// show the busy (hourglass) pointer and then the normal one again. The main window installs them
// at start-up; without it (a run without a window) a check asks nothing of a window.
struct CheckWindowHooks {
    std::function<void()> bringToFront;
    std::function<void()> showBusyPointer;
    std::function<void()> restorePointer;
};
void setCheckWindowHooks(CheckWindowHooks hooks);

// For its lifetime, the main window (when one is installed) in front with the busy pointer over it.
class CheckWindowBusy {
public:
    CheckWindowBusy();
    ~CheckWindowBusy();
    CheckWindowBusy(const CheckWindowBusy&) = delete;
    CheckWindowBusy& operator=(const CheckWindowBusy&) = delete;

private:
    std::function<void()> m_restore;
};

// The module state of the window helpers.
struct WinHelpersValues {
    QString gstrQuestionAnswer;  // last answer of the question box, "{-1}" after Cancel
    QuestionAsker questionAsker;
    CheckWindowHooks checkWindow;
};

WinHelpersValues& winHelpersState();
void resetWinHelpersState();

// Installed by the window layer; empty: no question box (questions go through the notifier).
void setQuestionAsker(QuestionAsker asker);

inline constexpr const char* kQuestionCancelled = "{-1}";

// Asks the operator a question. With a question box installed and an operator at the screen
// the box is shown modally; otherwise the question goes through the notifier as an OK/Cancel
// box whose default is Cancel (OK there gives the default answer). Afterwards: when
// gstrQuestionAnswer is exactly "{-1}" the cancelled flag becomes true and the answer is left as
// it was; otherwise the answer receives gstrQuestionAnswer and the cancelled flag is left as it
// was. gstrQuestionAnswer is not cleared before the question.
void fnAskQuestion(QObject* owner, const QString& message, const QString& bannerTitle, const QString& defaultAnswer,
                   qint16 lengthLimit, bool keyFilter, bool& cancelled, QString& answer);

}  // namespace tavro
