// Pointer and key events through the X server for the road fixture: XTest on a connection of its
// own, the screen places asked from the server, and a watch on the client's event stream that
// tells when an event sent has arrived.
#include "RoadInput.h"

#include "qt_event_wait.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QStyleHints>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <utility>
#include <vector>

namespace road {

namespace {

// How long an event sent may take to reach the client's connection (the window manager holds a
// click on a window until it has focused and raised it; a busy machine delays everything): a wait
// for the machine, generous for a loaded one. An event the window manager keeps (a key of its
// own, Alt+F4) waits this long once.
constexpr int kArrivalMs = 20000;
// How long a motion may go unheard before the pointer moves on a pixel and back.
constexpr int kNudgeAfterMs = 500;
// The toolkit hands an event it has read to a window within the passes of the event loop that
// follow; a window that a modal dialog blocks never gets it. So many passes tell that, whatever
// a busy machine makes of their time, and a generous time bounds them all the same.
constexpr int kDeliveryPasses = 3;
constexpr int kDeliveryMs = 5000;
// Mouse buttons told apart: X numbers them from 1 (the wheel's steps are 4 to 7).
constexpr size_t kButtonSlots = 8;
// Ancestors walked up from a window to the root: X nests a client's window a few levels deep.
constexpr int kMaxWindowDepth = 32;
// Keysyms of the keys a road presses besides the characters it types.
constexpr uint32_t kShiftKeysym = 0xffe1;
constexpr uint32_t kReturnKeysym = 0xff0d;
constexpr uint32_t kTabKeysym = 0xff09;
constexpr uint32_t kF1Keysym = 0xffbe;
// The keys held for each modifier (the left ones).
const std::pair<Qt::KeyboardModifier, uint32_t> kModifierKeysyms[] = {
    {Qt::ShiftModifier, kShiftKeysym}, {Qt::ControlModifier, 0xffe3}, {Qt::AltModifier, 0xffe9}, {Qt::MetaModifier, 0xffeb}};

// Keysyms of Unicode characters outside Latin-1: this offset plus the code point.
constexpr uint32_t kUnicodeKeysymBase = 0x01000000;
constexpr uint32_t kLatin1Last = 0xff;
// XInput 2 device events (the client's toolkit takes pointer events in this form).
constexpr uint16_t kXiKeyPress = 2;
constexpr uint16_t kXiKeyRelease = 3;
constexpr uint16_t kXiButtonPress = 4;
constexpr uint16_t kXiButtonRelease = 5;
constexpr uint16_t kXiMotion = 6;
// The flag X sets on an event another client sent with SendEvent.
constexpr uint8_t kSentEventFlag = 0x80;

// The keysym of a key a road presses; 0 for a key the table does not know.
uint32_t keysymOfKey(Qt::Key key)
{
    static const std::map<int, uint32_t> named = {
        {Qt::Key_Escape, 0xff1b},    {Qt::Key_Return, kReturnKeysym}, {Qt::Key_Enter, 0xff8d},  {Qt::Key_Tab, kTabKeysym},
        {Qt::Key_Backspace, 0xff08}, {Qt::Key_Delete, 0xffff},        {Qt::Key_Insert, 0xff63}, {Qt::Key_Home, 0xff50},
        {Qt::Key_End, 0xff57},       {Qt::Key_Left, 0xff51},          {Qt::Key_Up, 0xff52},     {Qt::Key_Right, 0xff53},
        {Qt::Key_Down, 0xff54},      {Qt::Key_PageUp, 0xff55},        {Qt::Key_PageDown, 0xff56}};
    const auto it = named.find(key);
    if (it != named.end())
        return it->second;
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12)
        return kF1Keysym + uint32_t(key - Qt::Key_F1);
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return uint32_t('a' + (key - Qt::Key_A));
    // The other printable keys are numbered as their ASCII characters.
    if (key >= Qt::Key_Space && key <= Qt::Key_AsciiTilde)
        return uint32_t(key);
    return 0;
}

// Input events of each kind counted as they come.
struct Counts
{
    int press = 0;
    int release = 0;
    int motion = 0;
    int keyPress = 0;
    int keyRelease = 0;
};

// Watches the client's event stream: the X events its connection reads (raw) and the input
// events the toolkit then hands to its windows (delivered).
class Arrivals : public QObject, public QAbstractNativeEventFilter
{
public:
    explicit Arrivals(uint8_t xinputOpcode)
        : m_xinputOpcode(xinputOpcode)
    {
    }

    Counts raw;
    Counts delivered;

    bool nativeEventFilter(const QByteArray& type, void* message, long*) override
    {
        if (type != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if (event->response_type & kSentEventFlag)
            return false;
        switch (event->response_type) {
        case XCB_KEY_PRESS: ++raw.keyPress; break;
        case XCB_KEY_RELEASE: ++raw.keyRelease; break;
        case XCB_BUTTON_PRESS: ++raw.press; break;
        case XCB_BUTTON_RELEASE: ++raw.release; break;
        case XCB_MOTION_NOTIFY: ++raw.motion; break;
        case XCB_GE_GENERIC: {
            const auto* ge = reinterpret_cast<const xcb_ge_generic_event_t*>(event);
            if (!m_xinputOpcode || ge->extension != m_xinputOpcode)
                break;
            switch (ge->event_type) {
            case kXiKeyPress: ++raw.keyPress; break;
            case kXiKeyRelease: ++raw.keyRelease; break;
            case kXiButtonPress: ++raw.press; break;
            case kXiButtonRelease: ++raw.release; break;
            case kXiMotion: ++raw.motion; break;
            default: break;
            }
            break;
        }
        default:
            break;
        }
        return false;
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Each input event reaches the window first and its widget after: counted once.
        if (!event->spontaneous() || !watched->isWindowType())
            return false;
        switch (event->type()) {
        case QEvent::MouseButtonPress: ++delivered.press; break;
        case QEvent::MouseButtonRelease: ++delivered.release; break;
        case QEvent::MouseMove: ++delivered.motion; break;
        case QEvent::KeyPress: ++delivered.keyPress; break;
        case QEvent::KeyRelease: ++delivered.keyRelease; break;
        default: break;
        }
        return false;
    }

private:
    uint8_t m_xinputOpcode = 0;
};

template <typename Reply>
struct Freed
{
    void operator()(Reply* r) const { std::free(r); }
};
template <typename Reply>
using ReplyPtr = std::unique_ptr<Reply, Freed<Reply>>;

}  // namespace

struct RealInput::Impl
{
    xcb_connection_t* c = nullptr;
    xcb_window_t root = XCB_NONE;
    QSize screen;
    std::string error;
    // The keyboard's map as the server had it at the start: keysymsPerKeycode columns a key.
    uint8_t minKeycode = 0;
    uint8_t maxKeycode = 0;
    int keysymsPerKeycode = 0;
    std::vector<xcb_keysym_t> keymap;
    // A key with no symbol, bound for a moment to a character no other key gives (0: none).
    uint8_t spareKeycode = 0;
    // The keysym the spare key gives now (0: none).
    uint32_t spareBoundTo = 0;
    std::unique_ptr<Arrivals> arrivals;
    // Whether the last press of each button went to one of the client's windows (its release
    // follows it there: X hands the pointer to the pressed window until the release).
    bool pressReachedClient[kButtonSlots] = {};
    // Whether the client read the last press of each key.
    bool pressedKeyReachedClient[256] = {};
    // The last press, so that two clicks in a row are not taken for a double click.
    QElapsedTimer lastPressClock;
    QPoint lastPressAt;
    int lastPressButton = 0;

    void sync() { std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }

    // Sends a fake event without waiting for the server to take it.
    void fakeUnsynced(uint8_t type, uint8_t detail, QPoint at = QPoint())
    {
        xcb_test_fake_input(c, type, detail, XCB_CURRENT_TIME, type == XCB_MOTION_NOTIFY ? root : XCB_NONE,
                            int16_t(at.x()), int16_t(at.y()), 0);
    }

    // Sends a fake event and returns once the server has taken it.
    void fake(uint8_t type, uint8_t detail, QPoint at = QPoint())
    {
        fakeUnsynced(type, detail, at);
        sync();
    }

    // Whether window, or a window it lies in, is one of the client's own.
    bool inClientWindow(xcb_window_t window) const
    {
        const QWindowList ours = QGuiApplication::allWindows();
        for (int depth = 0; depth < kMaxWindowDepth && window != XCB_NONE && window != root; ++depth) {
            for (QWindow* w : ours)
                if (w->handle() && w->winId() == window)
                    return true;
            ReplyPtr<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr));
            if (!tree)
                return false;
            window = tree->parent;
        }
        return false;
    }

    // The innermost window under the pointer: the one the server gives pointer events to.
    xcb_window_t windowUnderPointer() const
    {
        xcb_window_t window = root;
        for (int depth = 0; depth < kMaxWindowDepth; ++depth) {
            ReplyPtr<xcb_query_pointer_reply_t> at(xcb_query_pointer_reply(c, xcb_query_pointer(c, window), nullptr));
            if (!at || at->child == XCB_NONE)
                break;
            window = at->child;
        }
        return window;
    }

    // Whether pointer events now go to the client: one of its windows lies under the pointer,
    // or it has taken the pointer for a popup.
    bool pointerGoesToClient() const
    {
        return QApplication::activePopupWidget() || inClientWindow(windowUnderPointer());
    }

    // Whether key events now go to the client: one of its windows has the focus, or it has taken
    // the keyboard for a popup.
    bool keysGoToClient() const
    {
        if (QApplication::activePopupWidget())
            return true;
        ReplyPtr<xcb_get_input_focus_reply_t> focus(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        if (!focus)
            return false;
        const xcb_window_t window = focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT ? windowUnderPointer() : focus->focus;
        return inClientWindow(window);
    }

    // Waits until the client's connection has read what `read` asks, then until its toolkit has
    // handed it to a window (`delivered`), each bounded; says so when nothing came.
    // Returns whether the client read it.
    bool await(const std::function<bool()>& read, const std::function<bool()>& delivered, const char* what,
               int arrivalMs = kArrivalMs)
    {
        if (!testutil::waitUntil(read, arrivalMs)) {
            std::cout << "road input: the client did not receive the " << what << " within " << arrivalMs << " ms"
                      << std::endl;
            return false;
        }
        int passes = 0;
        testutil::waitUntil([&] { return delivered() || passes++ > kDeliveryPasses; }, kDeliveryMs);
        return true;
    }

    // The key and level that give keysym on the map: false when none does.
    bool keycodeOf(uint32_t keysym, uint8_t& keycode, bool& shifted) const
    {
        // The first two columns are the key's plain and shifted symbols of the first group.
        const int levels = std::min(keysymsPerKeycode, 2);
        for (int level = 0; level < levels; ++level)
            for (int code = minKeycode; code <= maxKeycode; ++code)
                if (keymap[size_t(code - minKeycode) * keysymsPerKeycode + level] == keysym) {
                    keycode = uint8_t(code);
                    shifted = level == 1;
                    return true;
                }
        return false;
    }

    // Binds the spare key to keysym (0: back to no symbol).
    void bindSpare(uint32_t keysym)
    {
        const std::vector<xcb_keysym_t> column(size_t(keysymsPerKeycode), keysym);
        xcb_change_keyboard_mapping(c, 1, spareKeycode, uint8_t(keysymsPerKeycode), column.data());
        sync();
        spareBoundTo = keysym;
    }

    // Sends one event of type (detail: its key or button) and, when it goes to the client, waits
    // until the client has it: its count `kind` grows. Whether the client read it.
    bool send(uint8_t type, uint8_t detail, bool toClient, int Counts::*kind, const char* what)
    {
        const int raw = arrivals->raw.*kind;
        const int delivered = arrivals->delivered.*kind;
        fake(type, detail);
        if (!toClient)
            return false;
        Arrivals* seen = arrivals.get();
        return await([&] { return seen->raw.*kind > raw; }, [&] { return seen->delivered.*kind > delivered; }, what);
    }

    void sendKey(uint8_t keycode, bool down)
    {
        // A key's release goes to the focus, unless its press went to a grab: a press the window
        // manager kept (a key of its own) takes its release along.
        const bool toClient = keysGoToClient() && (down || pressedKeyReachedClient[keycode]);
        const bool read = send(down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, keycode, toClient,
                               down ? &Counts::keyPress : &Counts::keyRelease, down ? "key press" : "key release");
        if (down)
            pressedKeyReachedClient[keycode] = read;
    }

    // Waits, when the previous press was near in place and time, until a press here cannot be
    // taken for the second of a double click, as a deliberate hand's is not.
    void keepApartFromLastPress(int xButton)
    {
        const QPoint at = pointerPlace();
        const QStyleHints* hints = QGuiApplication::styleHints();
        if (lastPressClock.isValid() && lastPressButton == xButton &&
            (at - lastPressAt).manhattanLength() <= 2 * hints->mouseDoubleClickDistance()) {
            const qint64 wait = hints->mouseDoubleClickInterval() - lastPressClock.elapsed();
            if (wait >= 0)
                testutil::waitUntil([] { return false; }, int(wait) + hints->mouseDoubleClickInterval() / 4);
        }
    }

    // Notes a press the server has taken (the fake's round trip is over): the clock starts no
    // earlier than the server's stamp on it.
    void notePress(int xButton)
    {
        lastPressClock.start();
        lastPressAt = pointerPlace();
        lastPressButton = xButton;
    }

    void sendButton(int xButton, bool down)
    {
        const size_t slot = size_t(xButton) < kButtonSlots ? size_t(xButton) : 0;
        const bool toClient =
            down ? pointerGoesToClient() : (pressReachedClient[slot] || QApplication::activePopupWidget());
        const bool read = send(down ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, uint8_t(xButton), toClient,
                               down ? &Counts::press : &Counts::release, down ? "button press" : "button release");
        if (down)
            pressReachedClient[slot] = read;
    }

    // Presses or releases the key that gives keysym on the map; a keysym the map lacks is bound
    // to the spare key from its press to its release.
    void key(uint32_t keysym, bool down)
    {
        uint8_t keycode = 0;
        bool shifted = false;
        if (keycodeOf(keysym, keycode, shifted)) {
            sendKey(keycode, down);
            return;
        }
        if (!spareKeycode) {
            std::cout << "road input: no key is free for the keysym " << std::hex << keysym << std::dec << std::endl;
            return;
        }
        // The toolkit reads the new map when the server announces it, before the key that follows.
        if (down && spareBoundTo != keysym)
            bindSpare(keysym);
        sendKey(spareKeycode, down);
        // The map goes back once the release has arrived: the toolkit has read the key by then.
        if (!down)
            bindSpare(0);
    }

    QPoint pointerPlace() const
    {
        ReplyPtr<xcb_query_pointer_reply_t> at(xcb_query_pointer_reply(c, xcb_query_pointer(c, root), nullptr));
        return at ? QPoint(at->root_x, at->root_y) : QPoint();
    }
};

RealInput::RealInput(const std::string& display)
    : d(new Impl)
{
    int screenNumber = 0;
    d->c = xcb_connect(display.c_str(), &screenNumber);
    if (!d->c || xcb_connection_has_error(d->c)) {
        d->error = "cannot connect to the X display " + display;
        return;
    }
    const xcb_setup_t* setup = xcb_get_setup(d->c);
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    d->root = screens.data->root;
    d->screen = QSize(screens.data->width_in_pixels, screens.data->height_in_pixels);
    const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(d->c, &xcb_test_id);
    if (!xtest || !xtest->present) {
        d->error = "the X display " + display + " has no XTEST extension";
        return;
    }
    static const char kXInput[] = "XInputExtension";
    ReplyPtr<xcb_query_extension_reply_t> xinput(xcb_query_extension_reply(
        d->c, xcb_query_extension(d->c, uint16_t(std::strlen(kXInput)), kXInput), nullptr));
    d->arrivals = std::make_unique<Arrivals>(xinput && xinput->present ? xinput->major_opcode : 0);
    qApp->installNativeEventFilter(d->arrivals.get());
    qApp->installEventFilter(d->arrivals.get());

    // A hand's key press is short; this one's release waits until the client has the press,
    // which takes up to kArrivalMs when the press went elsewhere (a shortcut of the window
    // manager): the display's auto-repeat would meanwhile repeat the key, Alt+F4 closing window
    // after window. The display is the road's own.
    const uint32_t repeatOff = XCB_AUTO_REPEAT_MODE_OFF;
    xcb_change_keyboard_control(d->c, XCB_KB_AUTO_REPEAT_MODE, &repeatOff);
    d->sync();

    d->minKeycode = setup->min_keycode;
    d->maxKeycode = setup->max_keycode;
    ReplyPtr<xcb_get_keyboard_mapping_reply_t> map(xcb_get_keyboard_mapping_reply(
        d->c, xcb_get_keyboard_mapping(d->c, d->minKeycode, uint8_t(d->maxKeycode - d->minKeycode + 1)), nullptr));
    if (!map) {
        d->error = "the X display " + display + " did not give its keyboard map";
        return;
    }
    d->keysymsPerKeycode = map->keysyms_per_keycode;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map.get());
    d->keymap.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(map.get()));
    for (int code = d->maxKeycode; code >= d->minKeycode && !d->spareKeycode; --code) {
        bool empty = true;
        for (int level = 0; level < d->keysymsPerKeycode; ++level)
            empty = empty && d->keymap[size_t(code - d->minKeycode) * d->keysymsPerKeycode + level] == 0;
        if (empty)
            d->spareKeycode = uint8_t(code);
    }
}

RealInput::~RealInput()
{
    if (d->arrivals) {
        qApp->removeNativeEventFilter(d->arrivals.get());
        qApp->removeEventFilter(d->arrivals.get());
    }
    if (d->c) {
        if (d->spareBoundTo)
            d->bindSpare(0);
        xcb_disconnect(d->c);
    }
}

const std::string& RealInput::error() const { return d->error; }

bool RealInput::screenPoint(QWidget* w, QPoint pos, QPoint& out) const
{
    if (!w || !d->error.empty())
        return false;
    QWidget* top = w->window();
    QWindow* window = top->windowHandle();
    if (!window || !window->handle())
        return false;
    const QPoint inTop = w->mapTo(top, pos) * window->devicePixelRatio();
    ReplyPtr<xcb_translate_coordinates_reply_t> placed(xcb_translate_coordinates_reply(
        d->c, xcb_translate_coordinates(d->c, xcb_window_t(window->winId()), d->root, int16_t(inTop.x()), int16_t(inTop.y())),
        nullptr));
    if (!placed)
        return false;
    out = QPoint(placed->dst_x, placed->dst_y);
    return true;
}

QSize RealInput::screenSize() const { return d->screen; }

QPoint RealInput::pointer() const { return d->error.empty() ? d->pointerPlace() : QPoint(); }

std::vector<uint32_t> RealInput::stacking() const
{
    std::vector<uint32_t> order;
    if (!d->error.empty())
        return order;
    static const char kName[] = "_NET_CLIENT_LIST_STACKING";
    ReplyPtr<xcb_intern_atom_reply_t> atom(
        xcb_intern_atom_reply(d->c, xcb_intern_atom(d->c, 1, uint16_t(std::strlen(kName)), kName), nullptr));
    if (!atom || atom->atom == XCB_NONE)
        return order;
    // Far more windows than a road's desktop ever manages.
    constexpr uint32_t kMaxWindows = 4096;
    ReplyPtr<xcb_get_property_reply_t> list(xcb_get_property_reply(
        d->c, xcb_get_property(d->c, 0, d->root, atom->atom, XCB_ATOM_WINDOW, 0, kMaxWindows), nullptr));
    if (list && list->format == 32) {
        const auto* ids = static_cast<const xcb_window_t*>(xcb_get_property_value(list.get()));
        order.assign(ids, ids + xcb_get_property_value_length(list.get()) / 4);
    }
    return order;
}

void RealInput::moveTo(QPoint to)
{
    if (!d->error.empty())
        return;
    to = QPoint(qBound(0, to.x(), d->screen.width() - 1), qBound(0, to.y(), d->screen.height() - 1));
    // The server reports no motion where the pointer already is.
    if (d->pointerPlace() == to)
        return;
    const Counts raw = d->arrivals->raw;
    const Counts delivered = d->arrivals->delivered;
    d->fake(XCB_MOTION_NOTIFY, 0, to);
    if (!d->pointerGoesToClient())
        return;
    Arrivals* seen = d->arrivals.get();
    // On a loaded machine the client now and then heard nothing of a first motion that the
    // server placed over its window: the hand moves on a pixel and back, as a hand does, until
    // the client hears it.
    QElapsedTimer clock;
    clock.start();
    while (!testutil::waitUntil([&] { return seen->raw.motion > raw.motion; }, kNudgeAfterMs) &&
           clock.elapsed() < kArrivalMs) {
        d->fake(XCB_MOTION_NOTIFY, 0, to + QPoint(to.x() > 0 ? -1 : 1, 0));
        d->fake(XCB_MOTION_NOTIFY, 0, to);
    }
    d->await([&] { return seen->raw.motion > raw.motion; },
             [&] { return seen->delivered.motion > delivered.motion; }, "pointer motion",
             int(std::max<qint64>(0, kArrivalMs - clock.elapsed())));
}

void RealInput::button(int xButton, bool down)
{
    if (!d->error.empty())
        return;
    if (down)
        d->keepApartFromLastPress(xButton);
    d->sendButton(xButton, down);
    if (down)
        d->notePress(xButton);
}

void RealInput::click(int xButton, int count)
{
    if (!d->error.empty() || count <= 0)
        return;
    d->keepApartFromLastPress(xButton);
    const bool toClient = d->pointerGoesToClient();
    const Counts raw = d->arrivals->raw;
    const Counts delivered = d->arrivals->delivered;
    Arrivals* seen = d->arrivals.get();
    // The client takes two presses for a double click by the X server's stamps on them, which the
    // server gives as it takes each: all the presses and releases go in one request stream, so
    // that neither a busy client nor a busy road sets them further apart than a hand does.
    for (int i = 0; i < count; ++i) {
        d->fakeUnsynced(XCB_BUTTON_PRESS, uint8_t(xButton));
        d->fakeUnsynced(XCB_BUTTON_RELEASE, uint8_t(xButton));
    }
    d->sync();
    d->notePress(xButton);
    if (toClient)
        d->await([&] { return seen->raw.press >= raw.press + count && seen->raw.release >= raw.release + count; },
                 [&] {
                     return seen->delivered.press >= delivered.press + count &&
                            seen->delivered.release >= delivered.release + count;
                 },
                 "click");
}

void RealInput::typeCharacter(uint32_t codePoint)
{
    if (!d->error.empty())
        return;
    uint32_t keysym = codePoint;
    if (codePoint == '\n')
        keysym = kReturnKeysym;
    else if (codePoint == '\t')
        keysym = kTabKeysym;
    else if (codePoint > kLatin1Last)
        keysym = kUnicodeKeysymBase + codePoint;
    uint8_t keycode = 0;
    bool shifted = false;
    const bool onMap = d->keycodeOf(keysym, keycode, shifted);
    if (onMap && shifted)
        d->key(kShiftKeysym, true);
    d->key(keysym, true);
    d->key(keysym, false);
    if (onMap && shifted)
        d->key(kShiftKeysym, false);
}

bool RealInput::keyStroke(Qt::Key key, Qt::KeyboardModifiers modifiers)
{
    const uint32_t keysym = keysymOfKey(key);
    if (!keysym)
        return false;
    if (!d->error.empty())
        return true;
    std::vector<uint32_t> held;
    for (const auto& m : kModifierKeysyms)
        if (modifiers & m.first)
            held.push_back(m.second);
    for (uint32_t m : held)
        d->key(m, true);
    d->key(keysym, true);
    d->key(keysym, false);
    for (auto it = held.rbegin(); it != held.rend(); ++it)
        d->key(*it, false);
    return true;
}

}  // namespace road
