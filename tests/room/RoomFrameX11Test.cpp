// The frame under an X server: the participants list docked beside the video keeps its place in
// the frame's splitter whatever a slow window manager still does to the window the list had while
// it stood alone; the room's small windows that stay while the pointer is on them stay while a slow
// window manager is still framing them; the chat bubble, a window of the X server's own beside the
// video, shows in its place at once.
#include "CChatBubble.h"
#include "CChatsPage.h"
#include "CShareSelector.h"
#include "CUserPageUi.h"
#include "CUsersPage.h"
#include "CnetStateDlg.h"
#include "RoomTestSupport.h"
#include "RoomToolbars.h"
#include "X11TestClient.h"

#include <QAbstractNativeEventFilter>
#include <QTest>
#include <QX11Info>

#include <functional>

namespace {

// What a window manager does, on a connection of its own, when it lets go of a window it managed:
// it unmaps the window and gives it back the place and size it had as a window. A busy window
// manager does so late, after the client has already done something else with the window.
class LateWindowManager : public ForeignClient
{
public:
    void letGo(xcb_window_t w, QRect area)
    {
        xcb_connection_t* c = connection();
        xcb_unmap_window(c, w);
        const uint32_t values[] = {uint32_t(area.x()), uint32_t(area.y()), uint32_t(area.width()),
                                   uint32_t(area.height())};
        xcb_configure_window(c, w,
                             XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                                 XCB_CONFIG_WINDOW_HEIGHT,
                             values);
        // The window may be gone: its error comes as an event on this connection, read by no one.
        sync();
    }
};

// What a reparenting window manager does first with a window the client shows: it puts the window
// into a frame of its own where it places it, and tells the client where its window now lies. A
// busy one has not yet given the frame its size (1x1 as made) nor said how wide the frame is.
class FramingWindowManager : public ForeignClient
{
public:
    void beginFraming(xcb_window_t w, QPoint at, QSize size)
    {
        xcb_connection_t* c = connection();
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        const xcb_window_t frame = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, frame, screen->root, int16_t(at.x()), int16_t(at.y()), 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        xcb_map_window(c, frame);
        // When this connection ends, the window goes back to the screen rather than with the frame.
        xcb_change_save_set(c, XCB_SET_MODE_INSERT, w);
        xcb_reparent_window(c, w, frame, 0, 0);
        // As the rules between clients and window managers ask: the window's place on the screen,
        // in a notice of the window manager's own.
        xcb_configure_notify_event_t notice = {};
        notice.response_type = XCB_CONFIGURE_NOTIFY;
        notice.event = w;
        notice.window = w;
        notice.x = int16_t(at.x());
        notice.y = int16_t(at.y());
        notice.width = uint16_t(size.width());
        notice.height = uint16_t(size.height());
        xcb_send_event(c, 0, w, XCB_EVENT_MASK_STRUCTURE_NOTIFY, reinterpret_cast<const char*>(&notice));
        sync();
    }
};

// Another client that watches where a window of the room lies when the X server shows it.
class MapWatcher : public ForeignClient
{
public:
    void watch(xcb_window_t w)
    {
        m_window = w;
        m_place = geometry(w).topLeft();
        const uint32_t mask[] = {XCB_EVENT_MASK_STRUCTURE_NOTIFY};
        xcb_change_window_attributes(connection(), w, XCB_CW_EVENT_MASK, mask);
        sync();
    }
    // Where the window lay each time it was mapped since watch(), in its parent.
    std::vector<QPoint> placesWhenMapped()
    {
        sync();
        std::vector<QPoint> places;
        while (xcb_generic_event_t* e = xcb_poll_for_event(connection())) {
            const uint8_t type = e->response_type & 0x7f;
            if (type == XCB_CONFIGURE_NOTIFY) {
                auto* c = reinterpret_cast<xcb_configure_notify_event_t*>(e);
                if (c->window == m_window)
                    m_place = QPoint(c->x, c->y);
            } else if (type == XCB_MAP_NOTIFY && reinterpret_cast<xcb_map_notify_event_t*>(e)->window == m_window) {
                places.push_back(m_place);
            }
            std::free(e);
        }
        return places;
    }

private:
    xcb_window_t m_window = XCB_NONE;
    QPoint m_place;
};

// Waits for the machine, each ending early on its event: the X server showing a window, the
// client reading what the server tells it. A loaded machine has taken seconds for one of them.
constexpr int kMachineMs = 20000;

// A round trip on the client's own X connection: the client sends itself a message, which the X
// server queues behind every event it already had for the client, and its event loop runs until
// it has handled that message and so everything before it.
class ClientRoundTrip : public QAbstractNativeEventFilter
{
public:
    ClientRoundTrip() { QCoreApplication::instance()->installNativeEventFilter(this); }
    ~ClientRoundTrip() override { QCoreApplication::instance()->removeNativeEventFilter(this); }
    ClientRoundTrip(const ClientRoundTrip&) = delete;
    ClientRoundTrip& operator=(const ClientRoundTrip&) = delete;

    // True once the client has handled every event the server had for it when this was called;
    // window is any window of the client's own.
    bool run(QWidget* window)
    {
        static const char kName[] = "TALVANE_TEST_ROUND_TRIP";
        xcb_connection_t* c = QX11Info::connection();
        if (m_atom == XCB_NONE) {
            auto* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof kName - 1, kName), nullptr);
            if (!atom)
                return false;
            m_atom = atom->atom;
            std::free(atom);
        }
        xcb_client_message_event_t message = {};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = xcb_window_t(window->winId());
        message.type = m_atom;
        message.data.data32[0] = ++m_sent;
        // No event mask: the server gives the message to the window's own client, this one.
        xcb_send_event(c, 0, message.window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
        xcb_flush(c);
        if (!QTest::qWaitFor([&] { return m_heard == m_sent; }, kMachineMs))
            return false;
        // What the events before it started (geometry changes, posted moves) is delivered too.
        pump();
        return true;
    }

    bool nativeEventFilter(const QByteArray& type, void* event, long*) override
    {
        if (type != "xcb_generic_event_t")
            return false;
        const auto* e = static_cast<const xcb_generic_event_t*>(event);
        if ((e->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
            return false;
        const auto* message = static_cast<const xcb_client_message_event_t*>(event);
        if (m_atom == XCB_NONE || message->type != m_atom)
            return false;
        m_heard = message->data.data32[0];
        return true;
    }

private:
    xcb_atom_t m_atom = XCB_NONE;
    uint32_t m_sent = 0;
    uint32_t m_heard = 0;
};

using RoomX11Test = JoinedRoomTest;

}  // namespace

// A window that goes when the pointer has left it stays while the pointer is on it, also while
// the window manager that frames the new window has not finished: Qt then holds a frame of 1x1 for
// it.
TEST_F(RoomX11Test, ARoomWindowThatStaysUnderThePointerStaysWhileTheWindowManagerFramesIt)
{
    SKIP_WITHOUT_X11();
    ScopedRoomParams params([](ParamInfo& p) {
        p.is_host_desktop_share_on = true;
        p.is_host_white_board_on = true;
    });
    RoomWindow* room = joinWith("x11-framing", true, {{"p0", "Peer 0"}});
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_frame, kMachineMs));
    CnetStateDlg* netState = room->getNetStateDlg();
    struct Case {
        const char* name;
        std::function<QWidget*()> open;  // the window, shown as the user's pointer opens it
        std::function<void()> pointerGone;  // what the room does once the pointer left it
    };
    const Case cases[] = {
        {"共享's choice",
         [&]() -> QWidget* {
             room->showShareSelectPage(false);
             return room->findChild<CShareSelector*>();
         },
         [&] {
             // The pointer went from the room onto the choice: a leave, and the pointer's rest.
             QEvent leave(QEvent::Leave);
             QCoreApplication::sendEvent(room, &leave);
             tick(room, room->leaveTimerId());
             if (room->mouseMoveTimerId() != 0)
                 tick(room, room->mouseMoveTimerId());
         }},
        {"the network's window",
         [&]() -> QWidget* {
             QEvent enter(QEvent::Enter);
             QCoreApplication::sendEvent(room->getRoomInfoToolBar()->lable_netState, &enter);
             return netState;
         },
         [&] {
             // The pointer went from the picture onto the window. The leave starts the window's
             // real half-second check, which the tick at once stands for: sent in open(), the
             // check could run on its own while a loaded machine still shows and frames the
             // window, with the pointer not yet on it.
             QEvent leave(QEvent::Leave);
             QCoreApplication::sendEvent(room->getRoomInfoToolBar()->lable_netState, &leave);
             tick(netState, netState->leaveTimerId());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget* window = c.open();
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(window->isWindow());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window, kMachineMs));
        const QPoint placed = window->pos() + QPoint(7, 5);
        FramingWindowManager wm;
        wm.beginFraming(xcb_window_t(window->winId()), placed, window->size());
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->pos() == placed; }, kMachineMs))
            << "the client did not hear where the window manager put the window";
        const QPoint on = QRect(placed, window->size()).center();
        wm.warpPointer(on);
        ASSERT_TRUE(QTest::qWaitFor([&] { return QCursor::pos() == on; }, kMachineMs));
        c.pointerGone();
        EXPECT_TRUE(window->isVisible()) << "the window went from under the pointer";
        window->hide();
        pump();
    }
}

TEST_F(RoomTest, TheDockedListStaysInPlaceWhenTheWindowManagerLetsGoOfItsOldWindowLate)
{
    SKIP_WITHOUT_X11();
    CWndManger* frame = openFrame("late-wm-room");
    RoomWindow* room = frame->getRoomWindow();
    // The video tiles render into native windows of their own, which makes the room window native
    // and, with it, everything in the frame's splitter.
    room->winId();
    frame->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame, kMachineMs));
    CUsersPage* page = room->getUsersPage();
    CUserPageUi* list = page->getUserPageUi();

    struct Case {
        const char* name;
        std::function<void()> standAlone;
    };
    const Case cases[] = {
        {"opened alone, then 合并窗口", [&] { page->showUserPage(true); }},
        {"alone during a share, then back", [&] { frame->slot_combinUserPage(false); }},
    };
    LateWindowManager wm;
    ClientRoundTrip roundTrip;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.standAlone();
        ASSERT_TRUE(list->isWindow());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(list, kMachineMs));
        const xcb_window_t former = xcb_window_t(list->winId());
        const QRect area = list->geometry();

        emit room->sig_combine_userpage(true);
        ASSERT_EQ(list->parentWidget(), frame->innerSplitter());
        ASSERT_TRUE(QTest::qWaitFor([&] { return list->geometry() != area; }, kMachineMs))
            << "the splitter did not place the list";
        // The X server's notices of the docking reach the client before the place is taken.
        ASSERT_TRUE(roundTrip.run(frame)) << "the client did not hear the X server";
        const QRect placed = list->geometry();

        wm.letGo(former, area);
        // The X server has carried out the window manager's work and told the client: once the
        // client has handled all it was told, a list that moves has moved.
        ASSERT_TRUE(roundTrip.run(frame)) << "the client did not hear the X server";
        EXPECT_EQ(list->geometry(), placed) << "the list left its place in the frame";
        EXPECT_TRUE(list->isVisible());
        const xcb_window_t docked = xcb_window_t(list->winId());
        EXPECT_TRUE(wm.viewable(docked)) << "the docked list is not on the screen";
        EXPECT_EQ(wm.geometry(docked), placed) << "the X server has the docked list elsewhere";
    }
    delete frame;
    pump();
}

// The room's video makes every widget beside it a window of the X server's own, the chat bubble
// among them: the message's first bubble shows where it belongs, not for a moment in the room's
// corner, where the video beneath would keep its picture.
TEST_F(RoomX11Test, TheFirstChatBubbleShowsInItsPlaceAtOnce)
{
    SKIP_WITHOUT_X11();
    RoomWindow* room = joinWith("x11-bubble", true, {{"p0", "Peer 0"}}, true);
    room->winId();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_frame, kMachineMs));
    CChatBubble* bubble = room->getChatsPage()->bubble();
    ASSERT_FALSE(bubble->isVisible());
    ASSERT_NE(bubble->internalWinId(), WId(0)) << "the bubble is drawn in the room: nothing to watch";
    MapWatcher watcher;
    watcher.watch(xcb_window_t(bubble->internalWinId()));
    ASSERT_EQ(vexo::ovk::test::participantDo("x11-bubble", "p0", vexo::ovk::test::Action::Chat, "hi there"), 0);
    pump();
    ASSERT_TRUE(bubble->isVisible());
    const QPoint place = bubble->pos();
    ASSERT_NE(place, QPoint(0, 0));
    std::vector<QPoint> mapped;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (const QPoint& p : watcher.placesWhenMapped())
                mapped.push_back(p);
            return !mapped.empty();
        },
        kMachineMs))
        << "the X server never showed the bubble";
    for (const QPoint& p : mapped)
        EXPECT_EQ(p, place) << "the bubble showed at " << p.x() << "," << p.y();
}
