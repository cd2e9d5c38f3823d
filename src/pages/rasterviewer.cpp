/*
 * Shows one image file in a graphics view under a bar of tool buttons. A click ends in trigger,
 * which calls the same public methods a host can call. Loading, paging and resizing refit the
 * picture while m_fitted is set; a manual zoom clears it, and setFitMode or resetView sets it
 * again. Zoom, rotation and flips are plain members that applyTransform turns into one view
 * matrix, so a change to them shows only after applyTransform or fit has run. The file isn't held
 * open: each page turn opens m_path anew.
 */
#include "pages/rasterviewer.h"

#include "platform/durablefile.h"

#include <QAction>
#include <QFile>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QImage>
#include <QImageReader>
#include <QToolBar>
#include <QVBoxLayout>

namespace tavro {

namespace {
// The position of a text is the button number handed to trigger, so the order must match the
// kRxBtn constants.
const char* const kButtonTexts[kRxToolButtonCount] = {
    "Fit Window", "Fit Width",     "Fit Height",   "Actual Size", "Zoom In",         "Zoom Out",
    "Pan",        "Rotate Left",   "Rotate Right", "Rotate 180",  "Flip Horizontal", "Flip Vertical",
    "First Page", "Previous Page", "Next Page",    "Last Page",   "Reset",
};
constexpr double kZoomStep = 1.25;

// A stored document may lie in a shared folder: it is read only as a regular file, never through
// a link or waiting on a FIFO. A file that can't be opened so leaves the reader without a device,
// and its read gives no image.
void openImage(QFile& file, QImageReader& reader)
{
    if (platform::durable::openRegular(file))
        reader.setDevice(&file);
}
}  // namespace

RasterViewer::RasterViewer(QWidget* parent) : QWidget(parent)
{
    m_toolbar = new QToolBar(this);
    for (int b = 0; b < kRxToolButtonCount; ++b) {
        QAction* action = m_toolbar->addAction(QString::fromLatin1(kButtonTexts[b]));
        action->setObjectName(QStringLiteral("rxButton%1").arg(b));
        // The number is captured by value, since the loop variable is gone by the time a click
        // arrives.
        connect(action, &QAction::triggered, this, [this, b] { trigger(b); });
        m_buttons << action;
    }
    m_buttons[kRxBtnPan]->setCheckable(true);

    m_scene = new QGraphicsScene(this);
    m_item = m_scene->addPixmap(QPixmap());
    m_item->setTransformationMode(Qt::SmoothTransformation);
    m_view = new QGraphicsView(m_scene, this);
    m_view->setAlignment(Qt::AlignCenter);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_toolbar);
    layout->addWidget(m_view, 1);

    setScrollBarsShown(true);
    // Needs both the filled m_buttons and m_view, so it can't run earlier in the constructor.
    setPanEnabled(true);
}

// On failure the previous picture is dropped too, and the page count falls to 0.
bool RasterViewer::loadFile(const QString& path)
{
    // Declared before the reader, so that it is destroyed after it: the reader keeps only a
    // pointer to its device.
    QFile file(path);
    QImageReader reader;
    openImage(file, reader);
    reader.setAutoTransform(true);
    const QImage image = reader.read();
    if (image.isNull()) {
        clear();
        return false;
    }
    m_path = path;
    // The reader reports 0 when the format can't count its images; a picture that was read counts
    // as one page.
    m_pageCount = qMax(1, reader.imageCount());
    m_page = 0;
    m_item->setPixmap(QPixmap::fromImage(image));
    m_scene->setSceneRect(m_item->boundingRect());
    resetView();
    return true;
}

void RasterViewer::clear()
{
    m_path.clear();
    m_pageCount = 0;
    m_page = 0;
    m_item->setPixmap(QPixmap());
    resetView();
}

void RasterViewer::setFitMode(RxFitMode mode)
{
    m_fitMode = mode;
    m_fitted = true;
    fit();
}

void RasterViewer::setScrollBarsShown(bool shown)
{
    m_scrollBars = shown;
    const Qt::ScrollBarPolicy policy = shown ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff;
    m_view->setHorizontalScrollBarPolicy(policy);
    m_view->setVerticalScrollBarPolicy(policy);
}

void RasterViewer::setToolbarShown(bool shown)
{
    m_toolbarShown = shown;
    m_toolbar->setVisible(shown);
}

void RasterViewer::setPanEnabled(bool enabled)
{
    m_panEnabled = enabled;
    // Setting the check mark from code emits toggled but not triggered, so this doesn't come back
    // through trigger.
    m_buttons[kRxBtnPan]->setChecked(enabled);
    m_view->setDragMode(enabled ? QGraphicsView::ScrollHandDrag : QGraphicsView::NoDrag);
}

void RasterViewer::setButtonEnabled(int button, bool enabled)
{
    if (button >= 0 && button < m_buttons.size())
        m_buttons[button]->setEnabled(enabled);
}

bool RasterViewer::buttonEnabled(int button) const
{
    return button >= 0 && button < m_buttons.size() && m_buttons[button]->isEnabled();
}

QAction* RasterViewer::button(int button) const
{
    return button >= 0 && button < m_buttons.size() ? m_buttons[button] : nullptr;
}

void RasterViewer::zoomBy(double factor)
{
    m_fitted = false;
    // The bounds hold the scale between 0.01 and 64: at 60, a step of 1.25 would give 75 and stops
    // at 64.
    m_zoom = qBound(0.01, m_zoom * factor, 64.0);
    applyTransform();
}

void RasterViewer::rotateBy(int degrees)
{
    // The remainder of a negative number is negative in C++, hence the second step: from 0, a turn
    // by -90 gives -90, then 270.
    m_rotation = ((m_rotation + degrees) % 360 + 360) % 360;
    if (m_fitted)
        fit();
    else
        applyTransform();
}

// Out-of-range pages are ignored, so Previous on the first page (-1) does nothing. If the jump or
// the read fails, the old page and its number stay. Rotation and flips carry over to the new page.
void RasterViewer::goToPage(int page)
{
    if (m_path.isEmpty() || page < 0 || page >= m_pageCount || page == m_page)
        return;
    QFile file(m_path);
    QImageReader reader;
    openImage(file, reader);
    if (!reader.jumpToImage(page))
        return;
    const QImage image = reader.read();
    if (image.isNull())
        return;
    m_page = page;
    m_item->setPixmap(QPixmap::fromImage(image));
    m_scene->setSceneRect(m_item->boundingRect());
    if (m_fitted)
        fit();
}

void RasterViewer::resetView()
{
    m_rotation = 0;
    m_flipH = false;
    m_flipV = false;
    m_zoom = 1.0;
    m_fitted = true;
    fit();
}

void RasterViewer::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (m_fitted)
        fit();
}

void RasterViewer::trigger(int button)
{
    switch (button) {
    case kRxBtnFitWindow:
        setFitMode(RxFitMode::Window);
        break;
    case kRxBtnFitWidth:
        setFitMode(RxFitMode::Width);
        break;
    case kRxBtnFitHeight:
        setFitMode(RxFitMode::Height);
        break;
    case kRxBtnActualSize:
        setFitMode(RxFitMode::ActualSize);
        break;
    case kRxBtnZoomIn:
        zoomBy(kZoomStep);
        break;
    case kRxBtnZoomOut:
        zoomBy(1.0 / kZoomStep);
        break;
    case kRxBtnPan:
        // A checkable action has already changed its state when triggered arrives, so this reads
        // the new one.
        setPanEnabled(m_buttons[kRxBtnPan]->isChecked());
        break;
    case kRxBtnRotateLeft:
        rotateBy(-90);
        break;
    case kRxBtnRotateRight:
        rotateBy(90);
        break;
    case kRxBtnRotate180:
        rotateBy(180);
        break;
    case kRxBtnFlipHorizontal:
        m_flipH = !m_flipH;
        applyTransform();
        break;
    case kRxBtnFlipVertical:
        m_flipV = !m_flipV;
        applyTransform();
        break;
    case kRxBtnFirstPage:
        goToPage(0);
        break;
    case kRxBtnPreviousPage:
        goToPage(m_page - 1);
        break;
    case kRxBtnNextPage:
        goToPage(m_page + 1);
        break;
    case kRxBtnLastPage:
        goToPage(m_pageCount - 1);
        break;
    case kRxBtnReset:
        resetView();
        break;
    default:
        break;
    }
}

void RasterViewer::applyTransform()
{
    QTransform t;
    t.rotate(m_rotation);
    // QTransform applies the later call to the points first: the picture is scaled and mirrored
    // along its own axes, then turned.
    t.scale(m_flipH ? -m_zoom : m_zoom, m_flipV ? -m_zoom : m_zoom);
    m_view->setTransform(t);
}

void RasterViewer::fit()
{
    const QRectF picture = m_item->boundingRect();
    // Without a picture the divisions below would be by zero.
    if (picture.isEmpty()) {
        m_zoom = 1.0;
        applyTransform();
        return;
    }
    // Turned a quarter, width and height change places.
    const bool quarter = m_rotation % 180 != 0;
    const double w = quarter ? picture.height() : picture.width();
    const double h = quarter ? picture.width() : picture.height();
    const QSize room = m_view->viewport()->size();
    switch (m_fitMode) {
    case RxFitMode::Window:
        // The smaller ratio keeps both sides inside: 800 x 600 in a 400 x 300 viewport gives 0.5,
        // and turned a quarter min(400/600, 300/800) = 0.375.
        m_zoom = qMin(room.width() / w, room.height() / h);
        break;
    case RxFitMode::Width:
        m_zoom = room.width() / w;
        break;
    case RxFitMode::Height:
        m_zoom = room.height() / h;
        break;
    case RxFitMode::ActualSize:
        m_zoom = 1.0;
        break;
    }
    // A viewport with no width or height gives 0, which would collapse the picture and leave
    // zoomBy nothing to multiply.
    if (m_zoom <= 0)
        m_zoom = 1.0;
    applyTransform();
}

}  // namespace tavro
