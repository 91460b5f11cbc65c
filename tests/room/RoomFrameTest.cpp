// The frame: its title, the registry's find and rename, merging and splitting the participants
// list, and the place of the remote-control label.
#include "AppUtils.h"
#include "CUsersPage.h"
#include "RoomTestSupport.h"

// Digits are grouped three, then four, then the rest: 12345678901 shows as 123-4567-8901, and
// 800100 stops inside the second group as 800-100.
TEST_F(RoomTest, TitleGroupsTheRoomId)
{
    // A room id that ends where a group ends, or before the second, has no dash or blank after it.
    const struct {
        const char* id;
        const char* shown;
    } ids[] = {
        {"12", ":12"},
        {"800100", ":800-100"},
        {"1234567", ":123-4567"},
        {"12345678901", ":123-4567-8901"},
    };
    for (const auto& c : ids) {
        SCOPED_TRACE(c.id);
        CWndManger* frame = openFrame(c.id);
        const QString prefix = getStringVar("ovk3.meeting.id");
        // Without this check a missing text would go unnoticed, since the comparison below would
        // hold with an empty prefix too.
        ASSERT_FALSE(prefix.isEmpty());
        EXPECT_EQ(frame->windowTitle(), prefix + c.shown);
        delete frame;
    }

    CWndManger* frame = openFrame("12345678901");
    const QString prefix = getStringVar("ovk3.meeting.id");
    EXPECT_EQ(frame->objectName(), "wndManager");
    EXPECT_EQ(frame->getRoomWindow()->objectName(), "roomwindow");
    EXPECT_EQ(frame->innerSplitter()->objectName(), "splitterwnd");

    frame->updateRealyRoomId("42");
    frame->updateWndTitle(QString());
    // A title rewritten after a rename has another form than the opening one: no colon before the
    // id, and three blanks after it.
    EXPECT_EQ(frame->windowTitle(), prefix + "42   ");
    delete frame;
}

TEST_F(RoomTest, RegistryFindsAndRenames)
{
    // Two frames are open at once, so that renaming or deleting one can be seen to leave the
    // other's entry alone.
    CWndManger* a = openFrame("900");
    CWndManger* b = openFrame("901");
    EXPECT_EQ(findWndManager("900"), a);
    EXPECT_EQ(findWndManager("901"), b);
    EXPECT_EQ(findWndManager("902"), nullptr);
    EXPECT_EQ(a->getRoomWindow()->GetSelfMgr(), a);

    a->updateRealyRoomId("real-1");
    EXPECT_EQ(findWndManager("real-1"), a);
    EXPECT_EQ(findWndManager("900"), nullptr);
    // A second report moves the entry again instead of losing it.
    a->updateRealyRoomId("real-2");
    EXPECT_EQ(findWndManager("real-2"), a);
    EXPECT_EQ(findWndManager("real-1"), nullptr);

    // Renaming an id that nobody registered must not make the new one findable.
    renameWndManager("absent", "x");
    EXPECT_EQ(findWndManager("x"), nullptr);

    // The entry has to go under the id the frame carries now, real-2, not the 900 it was opened
    // with.
    delete a;
    EXPECT_EQ(findWndManager("real-2"), nullptr);
    EXPECT_EQ(findWndManager("901"), b);
    delete b;
    EXPECT_EQ(findWndManager("901"), nullptr);
}

TEST_F(RoomTest, ParticipantsListMergesAndSplits)
{
    CWndManger* frame = openFrame("merge-room");
    frame->show();
    pump();
    CUserPageUi* list = frame->getRoomWindow()->getUsersPage()->getUserPageUi();
    // The list is checked right after the emit, with no pump between, so the frame must dock it
    // while the signal is being delivered.
    emit frame->getRoomWindow()->sig_combine_userpage(true);
    EXPECT_EQ(list->parentWidget(), frame->innerSplitter());
    EXPECT_TRUE(list->isVisible());

    emit frame->getRoomWindow()->sig_combine_userpage(false);
    EXPECT_TRUE(list->isWindow());
    EXPECT_EQ(list->size(), QSize(440, 500));
    EXPECT_TRUE(list->windowFlags() & Qt::WindowStaysOnTopHint);
    int x = 0, y = 0;
    // The expected corner is worked out only after the split, from the frame and the list as they
    // stand then.
    getCenterPos(frame, list, &x, &y);
    EXPECT_EQ(list->pos(), QPoint(x, y));
    delete frame;
    pump();
}

TEST_F(RoomTest, FirstShowSizesTheFrameAndPlacesTheLabel)
{
    CWndManger* frame = openFrame("show-room");
    EXPECT_EQ(frame->geometry(), QRect(400, 200, 1024, 650));
    frame->show();
    pump();
    // The first show keeps the width of 1024 but brings the height from 650 down to 550.
    EXPECT_EQ(frame->size(), QSize(1024, 550));
    frame->resize(1001, 550);
    pump();
    EXPECT_EQ(frame->labelOffset(), 400);
    delete frame;
    pump();
}
