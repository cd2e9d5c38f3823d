#pragma once
// The window side of the window helpers: topmost on and off, centring on the configured screen
// centre, the raster viewer's view types, and the installation of the window services (the
// message-box notifier, the question box and the verbose activity list) once a window exists.

#include <QtGlobal>

class QWidget;

namespace tavro {

class RasterViewer;

// Puts the window into the topmost layer, brings it to the front and activates it; position and
// size stay. A null window has no effect.
void subFormOnTop(QWidget* window);

// Takes the window out of the topmost layer; position and size stay. A null window has no effect.
void subFormNotOnTop(QWidget* window);

// Moves the window so that its centre lies on the screen centre (glngCentreX, glngCentreY, in
// twips at the screen's logical DPI; the centre of the window's screen while both are 0). A
// left or top below -200 twips becomes 0. The size stays.
void subCentreForm(QWidget* window);

// Sets the viewer's display and tool buttons for the view type (0, 2, 5, 10, 11, 12); any other
// view type changes nothing. A missing viewer is reported in a box "subSetRxViewType:…".
void subSetRxViewType(qint32 viewType, RasterViewer* viewer);

// The busy (hourglass) pointer over the program's windows while it lives, in a run with windows;
// nothing in a run without them. Nested ones stack.
class BusyPointer {
public:
    BusyPointer();
    ~BusyPointer();
    BusyPointer(const BusyPointer&) = delete;
    BusyPointer& operator=(const BusyPointer&) = delete;

private:
    bool m_shown = false;
};

// Installs the window services: message boxes as dialogs (while the run is interactive), the
// spooler wait's window (frmSpooler, likewise), the question box for fnAskQuestion, the verbose
// activity window as the activity list, and the primary screen's size as the screen settings'
// source of the centre point when SCREEN.DAT gives none. The program calls it when its main window exists;
// removeWindowServices() undoes it.
void installWindowServices();
void removeWindowServices();

}  // namespace tavro
