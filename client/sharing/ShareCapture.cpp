// The display side of the share picker. X11 is asked directly over its own xcb connection for
// each query: windows of other programs have no QWindow here, and the queries are few (one set
// per picker opening), so a connection per query costs nothing that matters.
#include "ShareCapture.h"

#include <QApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QWidget>
#include <QScreen>
#include <QStyle>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace sharecapture {
namespace {

constexpr int kIconSide = 32;               // the program icon's size on the thumbnail
constexpr uint32_t kMaxIconWords = 1 << 22;  // a 2048 x 2048 icon set at most

bool onX11()
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

// One xcb connection for one query; null when the display cannot be opened.
struct XcbConnection {
    xcb_connection_t* c = nullptr;
    xcb_window_t root = 0;
    XcbConnection()
    {
        int screenNumber = 0;
        c = xcb_connect(nullptr, &screenNumber);
        if (xcb_connection_has_error(c)) {
            xcb_disconnect(c);
            c = nullptr;
            return;
        }
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
        for (int i = 0; i < screenNumber && it.rem; ++i)
            xcb_screen_next(&it);
        if (it.rem)
            root = it.data->root;
    }
    ~XcbConnection()
    {
        if (c)
            xcb_disconnect(c);
    }
    XcbConnection(const XcbConnection&) = delete;
    XcbConnection& operator=(const XcbConnection&) = delete;
    explicit operator bool() const { return c && root; }
};

template <typename T>
using XcbReply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T>
XcbReply<T> reply(T* r)
{
    return XcbReply<T>(r, &std::free);
}

// Waits until the server has carried out everything sent before, so that other clients see it
// once the call returns.
void roundTrip(xcb_connection_t* c)
{
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

QWindow* ownWindow(unsigned long long window)
{
    for (QWindow* w : QGuiApplication::allWindows())
        if (w->handle() && w->winId() == WId(window))
            return w;
    return nullptr;
}

bool x11WindowRect(unsigned long long window, QRect* rect, bool* viewable)
{
    XcbConnection x;
    if (!x)
        return false;
    const auto win = static_cast<xcb_window_t>(window);
    auto geometry = reply(xcb_get_geometry_reply(x.c, xcb_get_geometry(x.c, win), nullptr));
    if (!geometry)
        return false;
    auto origin = reply(xcb_translate_coordinates_reply(
        x.c, xcb_translate_coordinates(x.c, win, x.root, 0, 0), nullptr));
    auto attributes = reply(xcb_get_window_attributes_reply(x.c, xcb_get_window_attributes(x.c, win), nullptr));
    if (!origin || !attributes)
        return false;
    *rect = QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
    *viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    return true;
}

// _NET_WM_ICON is a list of icons, each its width, its height and width x height ARGB words.
// Sizes that run past the end of the property end the list.
QImage x11Icon(unsigned long long window, bool* windowExists)
{
    *windowExists = false;
    XcbConnection x;
    if (!x)
        return {};
    const auto win = static_cast<xcb_window_t>(window);
    auto geometry = reply(xcb_get_geometry_reply(x.c, xcb_get_geometry(x.c, win), nullptr));
    if (!geometry)
        return {};
    *windowExists = true;
    static const char kName[] = "_NET_WM_ICON";
    auto atom = reply(xcb_intern_atom_reply(x.c, xcb_intern_atom(x.c, 1, sizeof kName - 1, kName), nullptr));
    if (!atom || atom->atom == XCB_ATOM_NONE)
        return {};
    auto prop = reply(xcb_get_property_reply(
        x.c, xcb_get_property(x.c, 0, win, atom->atom, XCB_ATOM_CARDINAL, 0, kMaxIconWords), nullptr));
    if (!prop || prop->format != 32)
        return {};
    const auto* words = static_cast<const uint32_t*>(xcb_get_property_value(prop.get()));
    const uint32_t count = uint32_t(xcb_get_property_value_length(prop.get())) / 4;
    uint32_t best = count, bestW = 0, bestH = 0;
    for (uint32_t at = 0; at + 2 <= count;) {
        const uint32_t w = words[at], h = words[at + 1];
        if (w == 0 || h == 0 || w > 4096 || h > 4096 || uint64_t(w) * h > count - at - 2)
            break;
        // Nearest to 32 wide; of two as near, the larger one scales down more cleanly.
        const auto distance = [](uint32_t side) { return std::abs(int(side) - kIconSide); };
        if (best == count || distance(w) < distance(bestW) || (distance(w) == distance(bestW) && w > bestW)) {
            best = at;
            bestW = w;
            bestH = h;
        }
        at += 2 + w * h;
    }
    if (best == count)
        return {};
    QImage icon(int(bestW), int(bestH), QImage::Format_ARGB32);
    for (uint32_t y = 0; y < bestH; ++y) {
        auto* line = reinterpret_cast<uint32_t*>(icon.scanLine(int(y)));
        for (uint32_t i = 0; i < bestW; ++i)
            line[i] = words[best + 2 + y * bestW + i];
    }
    return icon;
}

QImage fitIcon(const QIcon& icon)
{
    if (icon.isNull())
        return {};
    return icon.pixmap(kIconSide, kIconSide).toImage();
}

QImage genericProgramIcon()
{
    QStyle* style = qobject_cast<QApplication*>(QCoreApplication::instance()) ? QApplication::style() : nullptr;
    QImage icon = style ? fitIcon(style->standardIcon(QStyle::SP_DesktopIcon)) : QImage();
    if (icon.isNull()) {
        // A style without pictures still gives the window a recognisable mark.
        icon = QImage(kIconSide, kIconSide, QImage::Format_ARGB32);
        icon.fill(QColor(0x2d, 0x8c, 0xf0));
    }
    return icon;
}

// A display without a screen grab (offscreen) has no desktop to photograph but this program's
// windows: they are laid on black where they stand.
QImage composeOwnWindows(const QRect& rect)
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return {};
    QImage desktop(rect.size(), QImage::Format_RGB32);
    desktop.fill(Qt::black);
    QPainter painter(&desktop);
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && !w->isMinimized() && w->geometry().intersects(rect))
            painter.drawPixmap(w->geometry().topLeft() - rect.topLeft(), w->grab());
    }
    return desktop;
}

xcb_atom_t internAtom(xcb_connection_t* c, const char* name)
{
    auto atom = reply(xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr));
    return atom ? atom->atom : xcb_atom_t(XCB_ATOM_NONE);
}

bool x11WindowExists(XcbConnection& x, xcb_window_t win)
{
    return bool(reply(xcb_get_geometry_reply(x.c, xcb_get_geometry(x.c, win), nullptr)));
}

// The first 32-bit values of a property (at most count); empty when it is missing.
std::vector<uint32_t> x11Cardinals(XcbConnection& x, xcb_window_t win, const char* name, uint32_t count)
{
    const xcb_atom_t atom = internAtom(x.c, name);
    if (atom == XCB_ATOM_NONE)
        return {};
    auto prop = reply(xcb_get_property_reply(x.c, xcb_get_property(x.c, 0, win, atom, XCB_GET_PROPERTY_TYPE_ANY, 0, count), nullptr));
    if (!prop || prop->format != 32)
        return {};
    const auto* words = static_cast<const uint32_t*>(xcb_get_property_value(prop.get()));
    return std::vector<uint32_t>(words, words + xcb_get_property_value_length(prop.get()) / 4);
}

// _NET_ACTIVE_WINDOW as a pager would send it (source 2), which window managers honour by
// raising, focusing and de-iconifying the window.
void x11RequestActive(XcbConnection& x, xcb_window_t win)
{
    xcb_client_message_event_t event = {};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = win;
    event.type = internAtom(x.c, "_NET_ACTIVE_WINDOW");
    event.data.data32[0] = 2;
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(x.c, 0, x.root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
}

constexpr uint32_t kIconicState = 3;  // WM_STATE

// Asks the window manager to activate an existing window, then does act on it directly (for a
// display without a window manager), all carried out when it returns; false when the window
// does not exist.
template <typename Act>
bool actOnX11Window(unsigned long long window, Act act)
{
    XcbConnection x;
    const auto win = static_cast<xcb_window_t>(window);
    if (!x || !x11WindowExists(x, win))
        return false;
    x11RequestActive(x, win);
    act(x, win);
    roundTrip(x.c);
    return true;
}

}  // namespace

bool compositingActive()
{
    if (!onX11())
        return true;
    XcbConnection x;
    if (!x)
        return false;
    int screenNumber = 0;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(x.c));
    for (; it.rem && it.data->root != x.root; xcb_screen_next(&it))
        ++screenNumber;
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(screenNumber);
    const xcb_atom_t selection = internAtom(x.c, name.constData());
    if (selection == XCB_ATOM_NONE)
        return false;
    auto owner = reply(xcb_get_selection_owner_reply(x.c, xcb_get_selection_owner(x.c, selection), nullptr));
    return owner && owner->owner != XCB_NONE;
}

bool isMinimized(unsigned long long window)
{
    if (!onX11()) {
        QWindow* own = ownWindow(window);
        return own && (own->windowStates() & Qt::WindowMinimized);
    }
    XcbConnection x;
    const auto win = static_cast<xcb_window_t>(window);
    if (!x || !x11WindowExists(x, win))
        return false;
    const std::vector<uint32_t> wmState = x11Cardinals(x, win, "WM_STATE", 1);
    if (!wmState.empty() && wmState[0] == kIconicState)
        return true;
    const xcb_atom_t hidden = internAtom(x.c, "_NET_WM_STATE_HIDDEN");
    for (uint32_t state : x11Cardinals(x, win, "_NET_WM_STATE", 64))
        if (state == hidden)
            return true;
    return false;
}

bool restoreWindow(unsigned long long window)
{
    if (!onX11()) {
        QWindow* own = ownWindow(window);
        if (own)
            own->showNormal();
        return own != nullptr;
    }
    // Mapping an iconic window is how a program itself returns it to the normal state.
    return actOnX11Window(window, [](XcbConnection& x, xcb_window_t win) { xcb_map_window(x.c, win); });
}

bool raiseWindow(unsigned long long window)
{
    if (!onX11()) {
        QWindow* own = ownWindow(window);
        if (own) {
            own->raise();
            own->requestActivate();
        }
        return own != nullptr;
    }
    return actOnX11Window(window, [](XcbConnection& x, xcb_window_t win) {
        const uint32_t above = XCB_STACK_MODE_ABOVE;
        xcb_configure_window(x.c, win, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    });
}

bool enumMonitors(std::vector<MonitorInfo>& list)
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (screens.isEmpty())
        return false;
    QScreen* primary = QGuiApplication::primaryScreen();
    for (int i = 0; i < screens.size(); ++i) {
        MonitorInfo info;
        info.handle = i;
        info.index = i;
        info.primary = screens[i] == primary;
        list.push_back(info);
    }
    return true;
}

bool getDisplayDeviceKey(int index, QString& key)
{
    if (index == -1) {
        key.clear();
        return true;
    }
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (index < 0 || index >= screens.size())
        return false;
    key = screens[index]->name();
    return true;
}

QRect getDisplayRect(int index, const QString& key)
{
    if (index == -1) {
        QScreen* primary = QGuiApplication::primaryScreen();
        return primary ? primary->virtualGeometry() : QRect();
    }
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (index < 0 || index >= screens.size() || screens[index]->name() != key)
        return {};
    return screens[index]->geometry();
}

QImage grabDesktop(int index, const QRect& rect)
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    QScreen* screen = index >= 0 && index < screens.size() ? screens[index] : QGuiApplication::primaryScreen();
    if (!screen || rect.isEmpty())
        return {};
    // For window 0 the screen takes coordinates relative to its own top-left corner.
    const QRect local = rect.translated(-screen->geometry().topLeft());
    QImage picture = screen->grabWindow(0, local.x(), local.y(), local.width(), local.height()).toImage();
    if (picture.isNull() && !onX11())
        picture = composeOwnWindows(rect);
    return picture;
}

bool windowRect(unsigned long long window, QRect* rect, bool* viewable)
{
    if (!rect || !viewable || window == 0)
        return false;
    if (onX11())
        return x11WindowRect(window, rect, viewable);
    QWindow* own = ownWindow(window);
    if (!own)
        return false;
    *rect = own->geometry();
    *viewable = own->isVisible() && !(own->windowStates() & Qt::WindowMinimized);
    return true;
}

QImage grabWindow(unsigned long long window)
{
    QRect rect;
    bool viewable = false;
    if (!windowRect(window, &rect, &viewable) || !viewable)
        return {};
    // This program's own windows paint themselves, whatever lies over them on the screen; the
    // X server hands out another program's window only as the screen shows it.
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
        for (QWidget* own : QApplication::topLevelWidgets())
            if (own->internalWinId() == WId(window))
                return own->grab().toImage();
    }
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->grabWindow(WId(window)).toImage() : QImage();
}

namespace {
// Program icons come in many sizes; the thumbnail's corner holds one of a standard icon's size.
QImage limitIconSize(const QImage& icon)
{
    if (icon.width() <= kIconSide && icon.height() <= kIconSide)
        return icon;
    return icon.scaled(kIconSide, kIconSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}
}  // namespace

QImage windowIcon(unsigned long long window)
{
    if (window == 0)
        return {};
    if (onX11()) {
        bool exists = false;
        QImage icon = x11Icon(window, &exists);
        if (!exists)
            return {};
        if (!icon.isNull())
            return limitIconSize(icon);
    } else if (!ownWindow(window)) {
        return {};
    }
    if (QWindow* own = ownWindow(window)) {
        QImage icon = fitIcon(own->icon());
        if (!icon.isNull())
            return icon;
    }
    return genericProgramIcon();
}

}  // namespace sharecapture
