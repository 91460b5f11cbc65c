// The video wall on the user's road: the centre's status button ends the room's focus video,
// and the gallery's selection (the lecturer's green frame) moves on when its participant leaves,
// the program carrying on without touching his deleted tile. Judged by what the screen shows.
#include "RoadFixture.h"

#include "CVideoOneByOneLayout.h"
#include "CVideoOneCenterLayout.h"
#include "CVideoPage.h"
#include "CUsersPage.h"
#include "CVideoView.h"
#include "RoomToolbars.h"
#include "RoomWindow.h"

#include <ovkengine/ovk_test_control.h>

#include <QPointer>
#include <QPushButton>
#include <gtest/gtest.h>

namespace {

namespace sim = vexo::ovk::test;

// The tile's top edge on the screen, where its frame is drawn (the picture lies inside it).
QRect topEdgeOnScreen(QWidget* tile)
{
    return QRect(tile->mapToGlobal(QPoint(0, 0)), QSize(tile->width(), 1));
}

// The tile shows the gallery's selection: the lecturer's green frame is on the screen.
bool showsGreenFrame(road::Road& r, QWidget* tile)
{
    return road::colourShare(r.grabScreen(topEdgeOnScreen(tile)), qRgb(0, 255, 0)) > 0.5;
}

TEST(WallRoad, TheCentresStatusButtonEndsTheFocusVideo)
{
    road::runRoad([](road::Road& r) {
        ASSERT_TRUE(r.enterRoomWith(4)) << r.describeTopLevels().toStdString();
        RoomWindow* room = r.room();
        CVideoPage* wall = room->getVideoPage();
        // The host's focus, as his tile menu writes it for the room.
        ASSERT_EQ(room->getRoom()->updateAppData("meeting_focusVideo", "demo-2"), 0);
        CVideoView* centre = wall->getCenterLayout()->getCenterView();
        QPushButton* status = centre->centreButton();
        ASSERT_TRUE(r.waitFor([&] { return centre->getUid() == "demo-2" && status->isVisible(); }))
            << "no focus in the centre: " << centre->describe().toStdString();
        EXPECT_TRUE(r.waitFor([&] { return centre->isRendering(); }, road::kScreenShowsMs))
            << "the focus video shows no picture";
        r.settle(500);
        EXPECT_EQ(status->text(), QStringLiteral("取消焦点视频"));
        EXPECT_TRUE(r.waitUntilShown(status, 0.3))
            << "取消焦点视频 is covered: " << r.describeTopLevels().toStdString();
        r.saveScreen(QStringLiteral("focus"));

        r.click(status);
        EXPECT_TRUE(r.waitFor([&] { return room->getRoom()->getAppData("meeting_focusVideo").empty(); }))
            << "the room still has its focus video";
        EXPECT_TRUE(r.waitFor([&] { return wall->viewState(E_VIDEO_FOCUS).isEmpty() && status->isHidden(); }))
            << "the wall keeps the focus";
        EXPECT_NE(centre->getStatus(), E_VIDEO_FOCUS);
        r.settle(500);
        r.saveScreen(QStringLiteral("focus-ended"));
        EXPECT_TRUE(room->isVisible());
    });
}

// The host hands the role on with a focus set; when it comes back to him from the participant
// who held it, his client ends the focus for the room and the centre's focus button goes.
TEST(WallRoad, TheRoleComingBackEndsTheFocusVideo)
{
    road::runRoad([](road::Road& r) {
        ASSERT_TRUE(r.enterRoomWith(4)) << r.describeTopLevels().toStdString();
        RoomWindow* room = r.room();
        ASSERT_TRUE(room->isHost());
        CVideoPage* wall = room->getVideoPage();
        const std::string roomId = room->getRoomId().toStdString();
        ASSERT_EQ(room->getRoom()->updateAppData("meeting_focusVideo", "demo-2"), 0);
        CVideoView* centre = wall->getCenterLayout()->getCenterView();
        QPushButton* status = centre->centreButton();
        ASSERT_TRUE(r.waitFor([&] { return centre->getUid() == "demo-2" && status->isVisible(); }))
            << "no focus in the centre: " << centre->describe().toStdString();
        // The hand-over as the tile menu's 设为主持人 makes it, and its return by the new host.
        const QString self = room->getUsersPage()->getSelfUserId();
        room->setHost(QStringLiteral("demo-1"));
        ASSERT_TRUE(r.waitFor([&] { return !room->isHost(); }));
        r.settle(500);
        EXPECT_EQ(wall->viewState(E_VIDEO_FOCUS).userId, "demo-2") << "the hand-over itself ended the focus";
        r.saveScreen(QStringLiteral("focus-after-hand-over"));
        ASSERT_EQ(sim::participantDo(roomId, "demo-1", sim::Action::WriteAppData, "meeting_host", self.toStdString()), 0);
        EXPECT_TRUE(r.waitFor([&] { return room->isHost(); })) << "the role did not come back";
        EXPECT_TRUE(r.waitFor([&] { return room->getRoom()->getAppData("meeting_focusVideo").empty(); }))
            << "the room still has its focus video";
        EXPECT_TRUE(r.waitFor([&] { return wall->viewState(E_VIDEO_FOCUS).isEmpty() && status->isHidden(); }))
            << "the wall keeps the focus";
        r.settle(500);
        r.saveScreen(QStringLiteral("focus-ended-by-the-new-host"));
    });
}

TEST(WallRoad, TheGallerysSelectionMovesOnWhenItsParticipantLeaves)
{
    road::runRoad([](road::Road& r) {
        ASSERT_TRUE(r.enterRoomWith(4)) << r.describeTopLevels().toStdString();
        RoomWindow* room = r.room();
        CVideoPage* wall = room->getVideoPage();
        const std::string roomId = room->getRoomId().toStdString();
        // The lecturers are the road's to name: nobody's voice takes the centre meanwhile, which
        // would move the selection on its own while a busy machine holds the road between steps.
        // The participants fall silent and the host closes his microphone.
        ASSERT_TRUE(r.silenceParticipants());
        r.hover(room, QPoint(room->width() / 4, room->height() - 20));
        r.click(r.waitForWidget(QStringLiteral("microphone")));
        ASSERT_TRUE(r.waitFor([&] { return !room->getFrameToolbar()->microphone->isChecked(); }))
            << "the host's microphone stayed open";
        // 画廊视图 on the switch toolbar, which shows while the pointer is over the room.
        r.hover(room);
        QWidget* layoutButton = r.waitForWidget(QStringLiteral("videlayout"), road::kScreenShowsMs);
        ASSERT_NE(layoutButton, nullptr) << r.describeTopLevels().toStdString();
        r.click(layoutButton);
        ASSERT_TRUE(r.waitFor([&] { return !wall->isCenterLayout(); })) << "the gallery did not open";
        CVideoOneByOneLayout* gallery = wall->getOneByOneLayout();

        // The host names a lecturer, as his voice activation does: the gallery selects his tile
        // and the screen shows its green frame. Screenshot `shot` then; the tile, or null.
        const auto lecture = [&](const char* uid, const char* shot) -> CVideoView* {
            if (room->getRoom()->updateAppData("meeting_lecturer", uid) != 0)
                return nullptr;
            CVideoView* tile = wall->findVideoWnd(QString::fromLatin1(uid));
            if (!tile || !r.waitFor([&] { return gallery->getCurrentView() == tile && tile->isSelected(); }))
                return nullptr;
            EXPECT_TRUE(r.waitFor([&] { return showsGreenFrame(r, tile); }, road::kScreenShowsMs))
                << "no green frame on " << uid;
            r.saveScreen(QString::fromLatin1(shot));
            return tile;
        };
        QPointer<CVideoView> leaving = lecture("demo-2", "selected");
        ASSERT_NE(leaving, nullptr) << "the lecturer's tile is not the gallery's selection";

        const CVideoView* const deleted = leaving.data();
        ASSERT_EQ(sim::removeParticipant(roomId, "demo-2"), 0);
        ASSERT_TRUE(r.waitFor([&] { return leaving.isNull(); })) << "the participant's tile stayed";
        // Whether another tile takes the selection at once depends on whom the host's voice
        // activation last recorded as the lecturer (a recorded lecturer who leaves gives the word
        // back, and the page shows another view); the deleted tile never keeps it.
        CVideoView* const now = gallery->getCurrentView();
        EXPECT_TRUE(now == nullptr || (now != deleted && wall->getViews().contains(now)))
            << "the gallery keeps the deleted tile as its selection";

        // The next lecturer's tile takes the selection.
        CVideoView* next = lecture("demo-1", "selection-moved");
        ASSERT_NE(next, nullptr) << "the selection did not move";
        for (CVideoView* v : wall->getViews()) {
            if (v != next) {
                EXPECT_FALSE(v->isSelected()) << v->describe().toStdString();
            }
        }
        EXPECT_TRUE(room->isVisible());
    });
}

}  // namespace
