/*
 * Checks the helpers around windows: keeping one on top, centring it from a point in twips,
 * setting up and operating the raster viewer, and asking the operator through message boxes.
 * Several of them read process-wide state (the local configuration, the installed window services,
 * the interactive flag), so the cases set that state first and put it back at the end. Cases that
 * open a modal box register the code that answers it beforehand, since the asking call blocks
 * until the box closes.
 */
#include "datalayer/configfiles.h"
#include "datalayer/localconfig.h"
#include "datalayer/winhelpers.h"
#include "pages/frmquestion.h"
#include "pages/modal_driver.h"
#include "pages/msgboxnotifier.h"
#include "pages/rasterviewer.h"
#include "pages/windowhelpers.h"
#include "platform/program.h"
#include "support/testsupport.h"

#include <QAction>
#include <QGuiApplication>
#include <QImage>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

namespace tavro {
using tavro::platform::MsgAnswer;
using tavro::platform::MsgButtons;
using tavro::platform::MsgIcon;

namespace {

// --- topmost ---------------------------------------------------------------------------------

TEST(FormOnTop, TogglesTheTopmostLayerKeepingPlaceAndSize)
{
    // In Qt, changing the flags of a visible window hides it. The checks after each call therefore
    // cover the helper's duty to show the window again in the same place.
    QWidget w;
    w.setGeometry(120, 90, 300, 200);
    w.show();
    // The geometry is taken once the window is really up, so that a late move by the platform is
    // not blamed on the helper.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    const QRect before = w.geometry();

    subFormOnTop(&w);
    EXPECT_TRUE(w.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(w.geometry(), before);

    subFormNotOnTop(&w);
    EXPECT_FALSE(w.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(w.geometry(), before);

    // A null window is accepted by both helpers; coming back from the calls is the whole check.
    subFormOnTop(nullptr);
    subFormNotOnTop(nullptr);
}

// The other side of showing the window again: a window that was hidden before the call must not
// appear because of it.
TEST(FormOnTop, HiddenWindowStaysHidden)
{
    QWidget w;
    subFormOnTop(&w);
    EXPECT_FALSE(w.isVisible());
    subFormNotOnTop(&w);
    EXPECT_FALSE(w.isVisible());
    EXPECT_FALSE(w.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
}

// --- centring --------------------------------------------------------------------------------

struct CentreCase {
    const char* name;
    int centrePx;  // centre point, in pixels of the screen (converted to twips)
    int offsetTwips;  // added to the centre in twips
    int expectedLeft;  // pixels
};

// The centre point lives in the process-wide local configuration. It is reset before each case and
// after it, so no other test inherits the point.
class CentreForm : public ::testing::TestWithParam<CentreCase> {
protected:
    void SetUp() override { resetLocalConfig(); }
    void TearDown() override { resetLocalConfig(); }
};

TEST_P(CentreForm, CentresInTwipsAndClampsBelowMinus200)
{
    const CentreCase c = GetParam();
    QWidget w;
    w.resize(400, 300);
    // Twips are 1440 to the inch, so a pixel is 15 twips at 96 dots per inch. The screen's own
    // density is used, for each direction separately.
    const double dpiX = w.screen()->logicalDotsPerInchX();
    const double dpiY = w.screen()->logicalDotsPerInchY();
    localConfig().glngCentreX = qRound(fnPixelsToTwips(c.centrePx, dpiX) + c.offsetTwips);
    localConfig().glngCentreY = qRound(fnPixelsToTwips(c.centrePx, dpiY) + c.offsetTwips);
    subCentreForm(&w);
    // The left edge is the centre less half the width, 600 - 200 = 400 for the first case. An edge
    // 400 twips off the screen is moved to 0, while one 150 twips off stays, at -10 pixels when a
    // pixel is 15 twips.
    EXPECT_EQ(w.x(), c.expectedLeft);
    EXPECT_EQ(w.size(), QSize(400, 300));
}

// The window is 400 x 300 pixels; its half-width 200, half-height 150.
INSTANTIATE_TEST_SUITE_P(Cases, CentreForm,
                         ::testing::Values(CentreCase{"Inside", 600, 0, 400},
                                           CentreCase{"FarOffTheEdge", 200, -400, 0},  // 400 twips off: to 0
                                           CentreCase{"SlightlyOffTheEdge", 200, -150, -10}),  // 150 twips off: stays
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CentreFormDefault, UnsetCentreMeansTheScreenCentre)
{
    resetLocalConfig();
    QWidget w;
    w.resize(200, 100);
    subCentreForm(&w);
    const QPoint centre = w.screen()->availableGeometry().center();
    // Adding half the width turns the left edge back into a centre; two pixels are allowed for
    // rounding between twips and pixels.
    EXPECT_NEAR(w.x() + 100, centre.x(), 2);
    EXPECT_NEAR(w.y() + 50, centre.y(), 2);
}

// Without SCREEN.DAT the centre point is the middle of the real screen once the window services
// are in (the offscreen screen is 800 x 600, not the 1024 x 768 a run without windows assumes),
// and a window centred on it sits in that middle.
TEST(CentreFormDefault, WithoutScreenDatTheCentreIsTheMiddleOfTheRealScreen)
{
    test::TempDir user;  // no SCREEN.DAT in it
    resetLocalConfig();
    localConfig().gstrUserPath = user.path();
    // The services must be in before the settings are loaded, because they supply the real screen
    // size. They are removed right after, so that the second load below runs without them.
    installWindowServices();
    LoadScreenSettings();
    removeWindowServices();
    const QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect whole = screen->geometry();
    // For a screen 800 pixels wide at 15 twips a pixel this is 800 * 15 / 2 = 6000.
    EXPECT_EQ(localConfig().glngCentreX, qRound(fnPixelsToTwips(whole.width(), screen->logicalDotsPerInchX()) / 2));
    EXPECT_EQ(localConfig().glngCentreY, qRound(fnPixelsToTwips(whole.height(), screen->logicalDotsPerInchY()) / 2));
    QWidget w;
    w.resize(200, 100);
    subCentreForm(&w);
    EXPECT_NEAR(w.x() + 100, whole.width() / 2, 2);
    EXPECT_NEAR(w.y() + 50, whole.height() / 2, 2);

    LoadScreenSettings();  // the services gone: the fixed default again
    // The assumed width of 1024 pixels at 15 twips each, halved, gives 7680, whatever the real
    // screen is.
    EXPECT_EQ(localConfig().glngCentreX, 1024 * 15 / 2);
    resetLocalConfig();
}

// --- raster viewer ---------------------------------------------------------------------------

struct ViewerState {
    // A snapshot of all that a view type may change in a viewer, so that two states can be
    // compared in one step and a setting left over from the type before shows up.
    RxFitMode fit;
    bool scrollBars, toolbar, pan;
    std::bitset<kRxToolButtonCount> buttons;

    static ViewerState of(const RasterViewer& v)
    {
        ViewerState s{v.fitMode(), v.scrollBarsShown(), v.toolbarShown(), v.panEnabled(), {}};
        // The flags start cleared and are filled in button by button, in the same bit positions as
        // the button set of the settings table.
        for (int b = 0; b < kRxToolButtonCount; ++b)
            s.buttons.set(static_cast<std::size_t>(b), v.buttonEnabled(b));
        return s;
    }
    bool operator==(const ViewerState&) const = default;
};

TEST(RxViewType, EachKnownTypeSetsItsTableRow)
{
    // One viewer goes through all the types in turn, so each type has to set both its "on" and its
    // "off" values; a fresh viewer would hide a switch that is never turned back.
    RasterViewer viewer;
    for (const qint32 type : {0, 2, 5, 10, 11, 12}) {
        subSetRxViewType(type, &viewer);
        // Dereferenced without a check, which holds because the loop has known types only.
        const RxViewSettings expected = *fnRxViewSettings(type);
        const ViewerState state = ViewerState::of(viewer);
        EXPECT_EQ(state, (ViewerState{expected.fitMode, expected.scrollBars, expected.toolbarVisible,
                                      expected.panEnabled, expected.buttons}))
            << type;
    }
}

TEST(RxViewType, UnknownTypeChangesNothing)
{
    test::RecordingNotifier boxes;
    RasterViewer viewer;
    // Starts from a known type, so that an unknown one falling back to some default would show as
    // a change.
    subSetRxViewType(11, &viewer);
    const ViewerState before = ViewerState::of(viewer);
    subSetRxViewType(3, &viewer);
    EXPECT_EQ(ViewerState::of(viewer), before);
    // An unknown type is dropped silently even without a viewer. With a known type the missing
    // viewer is reported, in a box that begins with the helper's name.
    subSetRxViewType(3, nullptr);
    EXPECT_TRUE(boxes.asked().isEmpty());
    subSetRxViewType(0, nullptr);
    ASSERT_EQ(boxes.asked().size(), 1);
    EXPECT_TRUE(boxes.asked().first().text.startsWith("subSetRxViewType:"));
}

TEST(RasterViewerTools, ButtonsZoomTurnAndFit)
{
    test::TempDir dir;
    // Twice as wide as it is high, so that a quarter turn changes the fit-to-width zoom by a
    // factor that is easy to check.
    QImage image(400, 200, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    ASSERT_TRUE(image.save(dir.file("plan.png")));

    RasterViewer viewer;
    viewer.resize(640, 480);
    viewer.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&viewer));
    EXPECT_FALSE(viewer.loadFile(dir.file("missing.png")));
    // A stored document's name in a shared folder: a link is never followed, a FIFO never waited on.
    ASSERT_TRUE(test::plant(test::Plant::Link, dir.file("linked.png"), dir.file("plan.png")));
    ASSERT_TRUE(test::plant(test::Plant::Fifo, dir.file("fifo.png")));
    EXPECT_FALSE(viewer.loadFile(dir.file("linked.png")));
    EXPECT_FALSE(viewer.loadFile(dir.file("fifo.png")));
    ASSERT_TRUE(viewer.loadFile(dir.file("plan.png")));
    EXPECT_EQ(viewer.pageCount(), 1);

    viewer.button(kRxBtnActualSize)->trigger();
    EXPECT_DOUBLE_EQ(viewer.zoom(), 1.0);
    // One step multiplies the zoom by 1.25, and the step out must lead back to exactly 1.0.
    viewer.button(kRxBtnZoomIn)->trigger();
    EXPECT_DOUBLE_EQ(viewer.zoom(), 1.25);
    viewer.button(kRxBtnZoomOut)->trigger();
    EXPECT_DOUBLE_EQ(viewer.zoom(), 1.0);

    viewer.button(kRxBtnFitWidth)->trigger();
    const double widthZoom = viewer.zoom();
    // The image is 400 pixels wide and the viewer 640, so fitting the width has to enlarge it.
    EXPECT_GT(widthZoom, 1.0);
    viewer.button(kRxBtnRotateRight)->trigger();  // turned: the height now fills the width
    EXPECT_EQ(viewer.rotation(), 90);
    // Turned, the image is 200 pixels wide instead of 400, so the zoom doubles. The margin of a
    // tenth leaves room for changes in the usable width, such as a scroll bar.
    EXPECT_NEAR(viewer.zoom(), widthZoom * 2, widthZoom * 0.1);
    viewer.button(kRxBtnRotateLeft)->trigger();
    viewer.button(kRxBtnRotateLeft)->trigger();
    // From 90 degrees, two left turns go to 0 and then round to 270, not to -90.
    EXPECT_EQ(viewer.rotation(), 270);

    viewer.button(kRxBtnFlipHorizontal)->trigger();
    EXPECT_TRUE(viewer.flippedHorizontally());
    viewer.button(kRxBtnReset)->trigger();
    EXPECT_EQ(viewer.rotation(), 0);
    EXPECT_FALSE(viewer.flippedHorizontally());
}

// --- message boxes ---------------------------------------------------------------------------

class MessageBoxes : public tavro::test::ProcessStateTest {
protected:
    // The interactive flag and the installed services outlast a test, so both are put back here,
    // even after a failed assertion has cut the test body short.
    void TearDown() override
    {
        platform::setInteractiveRun(false);
        removeWindowServices();
        ProcessStateTest::TearDown();
    }
};

TEST_F(MessageBoxes, WithoutAnOperatorTheBoxIsLoggedAndAnsweredAtOnce)
{
    test::LogCapture log;
    MessageBoxNotifier boxes;
    EXPECT_FALSE(boxes.interactive());
    // The last field is the box's default answer. With nobody to press a button, that default is
    // returned, and the title and text go to the log.
    EXPECT_EQ(boxes.ask({"Copy failed", "Nimbra", MsgIcon::Critical, MsgButtons::RetryCancel, MsgAnswer::Cancel}),
              MsgAnswer::Cancel);
    EXPECT_TRUE(log.contains("MSG:Nimbra: Copy failed"));
}

TEST_F(MessageBoxes, WithAnOperatorTheBoxWaitsForTheButton)
{
    platform::setInteractiveRun(true);
    MessageBoxNotifier boxes;
    ASSERT_TRUE(boxes.interactive());
    QString title, text;
    bool cancelIsDefault = false;
    // Registered before ask(), which does not return while the box is open. The first function
    // plays the operator; the second closes the box with Cancel, an answer the check below would
    // notice.
    test::whenModal<QMessageBox>(
        [&](QMessageBox* box) {
            title = box->windowTitle();
            text = box->text();
            // The default button follows the default answer in the request, although the test then
            // presses the other one.
            cancelIsDefault = box->defaultButton() == box->button(QMessageBox::Cancel);
            QTest::mouseClick(box->button(QMessageBox::Retry), Qt::LeftButton);
        },
        [](QMessageBox* box) { box->done(QMessageBox::Cancel); });
    EXPECT_EQ(boxes.ask({"The file is in use", {}, MsgIcon::Critical, MsgButtons::RetryCancel, MsgAnswer::Cancel}),
              MsgAnswer::Retry);
    // The request had no title, so the box shows the program's own.
    EXPECT_EQ(title, "Tavro Server");
    EXPECT_EQ(text, "The file is in use");
    EXPECT_TRUE(cancelIsDefault);
}

TEST_F(MessageBoxes, InstalledServicesAskWithTheQuestionBox)
{
    installWindowServices();
    // The type of the installed notifier shows whether the window services are in; after their
    // removal the same cast has to fail.
    EXPECT_NE(dynamic_cast<MessageBoxNotifier*>(&platform::installedNotifier()), nullptr);
    platform::setInteractiveRun(true);
    test::whenModal<frmQuestion>(
        [](frmQuestion* box) {
            QTest::keyClicks(box->txtAnswer(), "yes");
            box->btnOK_Click();
        },
        [](frmQuestion* box) { box->btnCancel_Click(); });
    bool cancelled = false;
    QString answer;
    // The question's result comes back through the last two arguments: the cancel flag, and the
    // text typed into the box.
    fnAskQuestion(nullptr, "Q", "T", "", 0, false, cancelled, answer);
    EXPECT_FALSE(cancelled);
    EXPECT_EQ(answer, "yes");

    removeWindowServices();
    EXPECT_EQ(dynamic_cast<MessageBoxNotifier*>(&platform::installedNotifier()), nullptr);
}

}  // namespace
}  // namespace tavro
