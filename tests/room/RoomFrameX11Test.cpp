// The frame under an X server: the participants list docked beside the video keeps its place in
// the frame's splitter whatever a slow window manager still does to the window the list had while
// it stood alone.
#include "CUserPageUi.h"
#include "CUsersPage.h"
#include "RoomTestSupport.h"
#include "X11TestClient.h"

#include <QTest>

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

}  // namespace

TEST_F(RoomTest, TheDockedListStaysInPlaceWhenTheWindowManagerLetsGoOfItsOldWindowLate)
{
    SKIP_WITHOUT_X11();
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
