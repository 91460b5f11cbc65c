#pragma once
// What the share picker needs of the display: the screens and their rectangles on the virtual
// desktop, the rectangle, picture and program icon of a top-level window named by its native
// id. On X11 windows are asked through their X11 ids (any client's window); on other Qt
// platforms (offscreen in tests) only this program's own windows are known.
#include <QImage>
#include <QRect>
#include <QString>

#include <vector>

namespace sharecapture {

// One screen: handle (the screen's place in QGuiApplication::screens(), which is also the
// handle the engine gives a screen), index (its place in the enumeration), name (always empty)
// and whether it is the primary screen. The default record has no screen (index -1).
struct MonitorInfo {
    long long handle = 0;
    int index = -1;
    std::string name;
    bool primary = false;
};

// Appends one record per screen of the application; false when there is no screen.
bool enumMonitors(std::vector<MonitorInfo>& list);

// The key that names the screen of that index (its Qt name); index -1 gives an empty key and
// true; false when no screen has that index.
bool getDisplayDeviceKey(int index, QString& key);

// The screen's rectangle in virtual-desktop pixels, or for index -1 the whole virtual desktop;
// an empty rectangle when the index is unknown or key no longer names that screen.
QRect getDisplayRect(int index, const QString& key);

// The screen's picture of a rectangle of the virtual desktop (the part on the screen of that
// index, or anywhere for -1); a null image when it cannot be grabbed.
QImage grabDesktop(int index, const QRect& rect);

// A top-level window's rectangle on the virtual desktop, frame excluded. Returns false when the
// window does not exist. viewable is false for a window that is not shown (minimised, withdrawn).
bool windowRect(unsigned long long window, QRect* rect, bool* viewable);

// The window's contents: this program's own windows as they paint themselves, other windows as
// the screen shows them (with whatever overlaps them); a null image when it cannot be grabbed
// (not shown, gone).
QImage grabWindow(unsigned long long window);

// The program icon of the window, at most 32 x 32 (of several sizes the nearest to 32, scaled
// down when larger): the window's own icon
// (_NET_WM_ICON on X11), else the application's icon for its own windows, else the style's
// generic program icon. A null image only when the window does not exist.
QImage windowIcon(unsigned long long window);

// Whether translucent windows are composed over what lies below them: true on displays other
// than X11, and on X11 while a compositing manager runs. Without one a translucent window
// shows black where it is transparent.
bool compositingActive();

// The window is minimised (iconic, or hidden by the window manager).
bool isMinimized(unsigned long long window);
// Shows a minimised window again (asks the window manager, and maps it as the X11 conventions
// allow a program to do); false when the window does not exist.
bool restoreWindow(unsigned long long window);
// Brings the window to the front: asks the window manager to activate it (_NET_ACTIVE_WINDOW)
// and raises it in the stacking order; false when the window does not exist.
bool raiseWindow(unsigned long long window);

}  // namespace sharecapture
