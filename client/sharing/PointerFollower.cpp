// Following the pointer during annotation. Polling costs one round trip per interval and only
// while annotation is on; it needs no grab, so the user's other programs keep their input.
#include "PointerFollower.h"

#include "LogLine.h"
#include "ShareCapture.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMouseEvent>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdlib>

namespace {

xcb_connection_t* conn(void* c)
{
    return static_cast<xcb_connection_t*>(c);
}

constexpr uint8_t kLeftButton = 1;

}  // namespace

PointerFollower& PointerFollower::instance()
{
    static PointerFollower* follower = new PointerFollower;  // lives as long as the program
    return *follower;
}

PointerFollower::~PointerFollower()
{
    stop();
}

// The connection is stored only once a root window is found, so a running follower has both, and a
// call while running changes nothing.
bool PointerFollower::start()
{
    if (m_connection)
        return true;
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return false;
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
    // xcb_connect returns an object even when it fails, and that object must be disconnected too.
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return false;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber && it.rem; ++i)
        xcb_screen_next(&it);
    if (!it.rem) {
        xcb_disconnect(c);
        return false;
    }
    m_connection = c;
    m_root = it.data->root;
    // The reply belongs to the connection and must not be freed. Without XTest the pointer is
    // still followed, but no release is injected.
    const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(c, &xcb_test_id);
    m_hasXTest = xtest && xtest->present;
    // Root coordinates start at 0, so the first poll with a target reports a move even if the
    // pointer rests.
    m_lastPos = QPoint(-1, -1);
    m_leftDown = false;
    m_timer.setInterval(kPollIntervalMs);
    // The connection outlives stop(); a second one after a restart would poll twice per tick.
    connect(&m_timer, &QTimer::timeout, this, &PointerFollower::poll, Qt::UniqueConnection);
    m_timer.start();
    LOG_LINE << "start Hook.";
    return true;
}

void PointerFollower::stop()
{
    if (!m_connection)
        return;
    m_timer.stop();
    xcb_disconnect(conn(m_connection));
    m_connection = nullptr;
    LOG_LINE << "stop Hook.";
}

int PointerFollower::poll()
{
    // Without a target the remembered position and button stay as they were.
    if (!m_connection || !m_target)
        return 0;
    xcb_connection_t* c = conn(m_connection);
    xcb_query_pointer_reply_t* pointer = xcb_query_pointer_reply(c, xcb_query_pointer(c, m_root), nullptr);
    if (!pointer)
        return 0;
    const QPoint global(pointer->root_x, pointer->root_y);
    const bool leftDown = pointer->mask & XCB_BUTTON_MASK_1;
    std::free(pointer);

    int released = 0;
    // The press goes out before the move: a button first seen down at a new (100, 50) gives a
    // press there, then a move there.
    if (leftDown && !m_leftDown)
        sendToTarget(QEvent::MouseButtonPress, global);
    m_leftDown = leftDown;
    if (global != m_lastPos) {
        m_lastPos = global;
        sendToTarget(QEvent::MouseMove, global);
        if (m_sharedWindow && pointerOutsideSharedWindow(global) && injectLeftRelease())
            released = 1;
    }
    return released;
}

void PointerFollower::sendToTarget(QEvent::Type type, const QPoint& global)
{
    if (!m_target)
        return;
    QMouseEvent event(type, m_target->mapFromGlobal(global), global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(m_target.data(), &event);
}

bool PointerFollower::pointerOutsideSharedWindow(const QPoint& global)
{
    QRect rect;
    bool viewable = false;
    // A window whose rectangle cannot be read counts as not left, so nothing is released.
    if (!sharecapture::windowRect(m_sharedWindow, &rect, &viewable))
        return false;
    // A window at x 100, 200 wide, holds 100 to 299; 300 is outside.
    return !rect.contains(global);
}

bool PointerFollower::injectLeftRelease()
{
    if (!m_hasXTest)
        return false;
    xcb_connection_t* c = conn(m_connection);
    xcb_test_fake_input(c, XCB_BUTTON_RELEASE, kLeftButton, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    // Done before the next poll or any other program looks at the button.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    // The next poll that finds the button down then counts as a new press.
    m_leftDown = false;
    return true;
}
