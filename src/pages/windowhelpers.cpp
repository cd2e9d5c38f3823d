/*
 * Places windows on the screen and in front of others, sets up a viewer, shows the wait cursor for
 * a scope, and connects the lower layers to real windows. That connection runs through replaceable
 * hooks: installing fills them with functions that open dialogs, boxes and lists, and removing
 * empties them again. Window positions are reckoned in twips, 1440 to the inch, and turned into
 * pixels with the screen's own dots per inch.
 */
#include "pages/windowhelpers.h"

#include "datalayer/configfiles.h"
#include "datalayer/localconfig.h"
#include "datalayer/winhelpers.h"
#include "pages/frmquestion.h"
#include "pages/frmspooler.h"
#include "pages/frmverbose.h"
#include "pages/msgboxnotifier.h"
#include "pages/rasterviewer.h"
#include "platform/notifier.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace tavro {

namespace {
// Changing a window's flags hides it; show it again only if it was shown.
void setStaysOnTop(QWidget* window, bool onTop)
{
    // Leaving early spares an unchanged window the hiding that a flag change brings.
    if (window->windowFlags().testFlag(Qt::WindowStaysOnTopHint) == onTop)
        return;
    // Read before the flag changes, because afterwards the window reports itself hidden.
    const bool wasVisible = window->isVisible();
    window->setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
    if (wasVisible)
        window->show();
}

QScreen* screenOf(QWidget* window)
{
    QScreen* screen = window->screen();
    return screen ? screen : QGuiApplication::primaryScreen();
}
}  // namespace

void subFormOnTop(QWidget* window)
{
    if (!window)
        return;
    // The flag works on top-level windows, so a child widget stands for the window it sits in.
    window = window->window();
    setStaysOnTop(window, true);
    if (window->isVisible()) {
        window->raise();
        window->activateWindow();
    }
}

void subFormNotOnTop(QWidget* window)
{
    if (!window)
        return;
    setStaysOnTop(window->window(), false);
}

void subCentreForm(QWidget* window)
{
    if (!window)
        return;
    window = window->window();
    QScreen* screen = screenOf(window);
    const double dpiX = screen ? screen->logicalDotsPerInchX() : 96.0;
    const double dpiY = screen ? screen->logicalDotsPerInchY() : 96.0;

    double centreX = localConfig().glngCentreX;
    double centreY = localConfig().glngCentreY;
    // Both centres at 0 mean that none is set; a single 0 is taken as a real coordinate. At 96
    // dots per inch a middle of 960 pixels becomes 14400 twips.
    if (centreX == 0 && centreY == 0 && screen) {
        const QPoint c = screen->availableGeometry().center();
        centreX = fnPixelsToTwips(c.x(), dpiX);
        centreY = fnPixelsToTwips(c.y(), dpiY);
    }

    // The frame's size counts title bar and borders, which fits move(), as that places the frame's
    // corner.
    const QSize frame = window->frameGeometry().size();
    const QPointF topLeft =
        fnCentredTopLeft(fnPixelsToTwips(frame.width(), dpiX), fnPixelsToTwips(frame.height(), dpiY), centreX, centreY);
    window->move(qRound(fnTwipsToPixels(topLeft.x(), dpiX)), qRound(fnTwipsToPixels(topLeft.y(), dpiY)));
}

void subSetRxViewType(qint32 viewType, RasterViewer* viewer)
{
    // An unknown view type changes nothing and is passed over before the viewer is looked at, so
    // it raises no message.
    const std::optional<RxViewSettings> settings = fnRxViewSettings(viewType);
    if (!settings)
        return;
    if (!viewer) {
        platform::msgBox(QStringLiteral("subSetRxViewType:No viewer to set"));
        return;
    }
    viewer->setFitMode(settings->fitMode);
    viewer->setScrollBarsShown(settings->scrollBars);
    viewer->setToolbarShown(settings->toolbarVisible);
    viewer->setPanEnabled(settings->panEnabled);
    for (int b = 0; b < kRxToolButtonCount; ++b)
        viewer->setButtonEnabled(b, settings->buttons.test(static_cast<std::size_t>(b)));
}

// Without a QApplication, as in a console run, there is no cursor to set; m_shown makes the
// destructor undo only what was done here.
BusyPointer::BusyPointer() : m_shown(qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr)
{
    if (m_shown)
        QApplication::setOverrideCursor(Qt::WaitCursor);
}

BusyPointer::~BusyPointer()
{
    if (m_shown)
        QApplication::restoreOverrideCursor();
}

void installWindowServices()
{
    platform::setNotifier(std::make_unique<MessageBoxNotifier>());
    // Without SCREEN.DAT the windows centre on the real screen's middle.
    setScreenSizeProvider([](double& widthTwips, double& heightTwips) {
        const QScreen* screen = QGuiApplication::primaryScreen();
        if (!screen)
            return;  // no screen: a size of 0 puts the centre at 0, which subCentreForm takes as the screen's middle
        const QSize size = screen->geometry().size();
        widthTwips = fnPixelsToTwips(size.width(), screen->logicalDotsPerInchX());
        heightTwips = fnPixelsToTwips(size.height(), screen->logicalDotsPerInchY());
    });
    installSpoolerWindow();
    setQuestionAsker([](const QuestionRequest& request) { frmQuestion::ask(request); });
    setActivityListSink([](const QString& line) {
        frmVerbose* window = frmVerbose::instance();
        window->addLine(line);
        // In front of the other windows without staying there: what topmost-then-not-topmost
        // did, without rebuilding the native window for every status line.
        if (window->isVisible()) {
            window->raise();
            window->activateWindow();
        }
    });
}

// Each hook filled by installWindowServices is emptied here, so a hook added there needs its
// counterpart in this list.
void removeWindowServices()
{
    platform::setNotifier(nullptr);
    setScreenSizeProvider({});
    setSpoolerWindow({});
    setQuestionAsker({});
    setActivityListSink({});
}

}  // namespace tavro
