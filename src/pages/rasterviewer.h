#pragma once
// The raster viewer of the template dialog's preview: an image view with a bar of seventeen
// tool buttons (numbered as RxToolButton) for fitting, zooming, panning, turning, flipping and
// paging through multi-page images. subSetRxViewType sets it up for a view type.

#include "datalayer/winhelpers.h"

#include <QString>
#include <QWidget>

class QAction;
class QGraphicsPixmapItem;
class QGraphicsScene;
class QGraphicsView;
class QToolBar;

namespace tavro {

class RasterViewer final : public QWidget {
    Q_OBJECT
public:
    explicit RasterViewer(QWidget* parent = nullptr);

    // Loads the first page of an image file; false (and an empty view) when it cannot be read.
    [[nodiscard]] bool loadFile(const QString& path);
    void clear();

    void setFitMode(RxFitMode mode);  // also fits the picture again
    RxFitMode fitMode() const { return m_fitMode; }
    void setScrollBarsShown(bool shown);
    [[nodiscard]] bool scrollBarsShown() const { return m_scrollBars; }
    void setToolbarShown(bool shown);
    [[nodiscard]] bool toolbarShown() const { return m_toolbarShown; }
    void setPanEnabled(bool enabled);
    [[nodiscard]] bool panEnabled() const { return m_panEnabled; }
    void setButtonEnabled(int button, bool enabled);
    [[nodiscard]] bool buttonEnabled(int button) const;
    QAction* button(int button) const;

    // The view's state, for the tool buttons and for checks.
    double zoom() const { return m_zoom; }
    int rotation() const { return m_rotation; }
    [[nodiscard]] bool flippedHorizontally() const { return m_flipH; }
    [[nodiscard]] bool flippedVertically() const { return m_flipV; }
    int pageCount() const { return m_pageCount; }
    int currentPage() const { return m_page; }  // from 0

    void zoomBy(double factor);
    void rotateBy(int degrees);
    void goToPage(int page);
    void resetView();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void trigger(int button);
    void applyTransform();
    void fit();

    QToolBar* m_toolbar = nullptr;
    QGraphicsView* m_view = nullptr;
    QGraphicsScene* m_scene = nullptr;
    QGraphicsPixmapItem* m_item = nullptr;
    QList<QAction*> m_buttons;

    QString m_path;
    RxFitMode m_fitMode = RxFitMode::Window;
    bool m_fitted = true;  // the picture follows the fit mode until zoomed by hand
    bool m_scrollBars = true;
    bool m_toolbarShown = true;
    bool m_panEnabled = true;
    double m_zoom = 1.0;
    int m_rotation = 0;
    bool m_flipH = false;
    bool m_flipV = false;
    int m_pageCount = 0;
    int m_page = 0;
};

}  // namespace tavro
