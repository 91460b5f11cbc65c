// The way into the room as the README tells it: sign in with the demo account, 视频会议 in the
// lobby; the room shows on the screen with the simulated participants on its wall.
#include "RoadFixture.h"
#include "RoomWindow.h"

#include <gtest/gtest.h>

namespace {

TEST(RoomRoad, SignedInUserSeesTheRoomWithItsParticipants)
{
    road::runRoad([](road::Road& r) {
        ASSERT_TRUE(r.enterRoomWith(3)) << r.describeTopLevels().toStdString();
        RoomWindow* room = r.room();
        ASSERT_NE(room, nullptr);
        // The cameras' moving pictures need a few frames to reach the tiles.
        r.settle(1500);
        const QRect place(room->mapToGlobal(QPoint(0, 0)), room->size());
        const QImage shown = r.grabScreen(place);
        ASSERT_FALSE(shown.isNull());
        r.saveScreen(QStringLiteral("room"));
        EXPECT_GT(road::nonUniformShare(shown), 0.2) << "the room's place on the screen is blank";
        EXPECT_TRUE(r.shownOnScreen(r.widget(QStringLiteral("room_exit"))))
            << "离开会议 is covered: " << r.describeTopLevels().toStdString();
    });
}

}  // namespace
