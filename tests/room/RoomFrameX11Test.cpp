// The frame under an X server: the participants list docked beside the video keeps its place in
// the frame's splitter whatever a slow window manager still does to the window the list had while
// it stood alone.
#include "CUserPageUi.h"
#include "CUsersPage.h"
#include "RoomTestSupport.h"

#include <QTest>
#include <xcb/xcb.h>

#include <cstdlib>
#include <functional>

extern std::string g_x11Unavailable;

namespace {

// What a window manager does, on a connection of its own, when it lets go of a window it managed:
// it unmaps the window and gives it back the place and size it had as a window. A busy window
// manager does so late, after the client has already done something else with the window.
class LateWindowManager
{
public:
    LateWindowManager() : m_c(xcb_connect(nullptr, nullptr)) {}
    ~LateWindowManager() { xcb_disconnect(m_c); }

    void letGo(xcb_window_t w, QRect area)
    {
        xcb_unmap_window(m_c, w);
        const uint32_t values[] = {uint32_t(area.x()), uint32_t(area.y()), uint32_t(area.width()),
                                   uint32_t(area.height())};
        xcb_configure_window(m_c, w,
                             XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                                 XCB_CONFIG_WINDOW_HEIGHT,
                             values);
        // The window may be gone: its error comes as an event on this connection, read by no one.
        std::free(xcb_get_input_focus_reply(m_c, xcb_get_input_focus(m_c), nullptr));
    }

    // Where the X server has the window (relative to its parent) and whether it is on screen.
    QRect geometry(xcb_window_t w)
    {
        auto* g = xcb_get_geometry_reply(m_c, xcb_get_geometry(m_c, w), nullptr);
        const QRect r = g ? QRect(g->x, g->y, g->width, g->height) : QRect();
        std::free(g);
        return r;
    }
    bool viewable(xcb_window_t w)
    {
        auto* a = xcb_get_window_attributes_reply(m_c, xcb_get_window_attributes(m_c, w), nullptr);
        const bool shown = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(a);
        return shown;
    }

private:
    xcb_connection_t* m_c;
};

}  // namespace

TEST_F(RoomTest, TheDockedListStaysInPlaceWhenTheWindowManagerLetsGoOfItsOldWindowLate)
{
    if (!g_x11Unavailable.empty())
        GTEST_SKIP() << g_x11Unavailable;
    CWndManger* frame = openFrame("late-wm-room");
    RoomWindow* room = frame->getRoomWindow();
    // The video tiles render into native windows of their own, which makes the room window native
    // and, with it, everything in the frame's splitter.
    room->winId();
    frame->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame));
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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.standAlone();
        ASSERT_TRUE(list->isWindow());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(list));
        const xcb_window_t former = xcb_window_t(list->winId());
        const QRect area = list->geometry();

        emit room->sig_combine_userpage(true);
        ASSERT_EQ(list->parentWidget(), frame->innerSplitter());
        // Generous for a loaded machine: the X server's notices of the docking reach the client.
        QTest::qWait(200);
        const QRect placed = list->geometry();
        ASSERT_NE(placed, area) << "the splitter did not place the list";

        wm.letGo(former, area);
        // The X server tells the client at once; a loaded machine may take a while to read it, and
        // a list that moves does so within this wait.
        const bool moved = QTest::qWaitFor([&] { return list->geometry() != placed; }, 2000);
        EXPECT_FALSE(moved) << "the list left its place in the frame";
        EXPECT_EQ(list->geometry(), placed);
        EXPECT_TRUE(list->isVisible());
        const xcb_window_t docked = xcb_window_t(list->winId());
        EXPECT_TRUE(wm.viewable(docked)) << "the docked list is not on the screen";
        EXPECT_EQ(wm.geometry(docked), placed) << "the X server has the docked list elsewhere";
    }
    delete frame;
    pump();
}
