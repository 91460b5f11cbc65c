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
        // The cameras' moving pictures reach the tiles a few frames after the room shows, which a
        // busy machine gives late.
        const QRect place(room->mapToGlobal(QPoint(0, 0)), room->size());
        double varied = 0;
        r.waitFor([&] { return (varied = road::nonUniformShare(r.grabScreen(place))) > 0.2; }, road::kScreenShowsMs);
        // The toolbar with 离开会议 shows while the pointer is over the room's foot.
        r.hover(room, QPoint(room->width() / 4, room->height() - 20));
        const bool exitShown = r.waitUntilShown(r.waitForWidget(QStringLiteral("room_exit")));
        r.saveScreen(QStringLiteral("room"));
        EXPECT_GT(varied, 0.2) << "the room's place on the screen is blank";
        EXPECT_TRUE(exitShown) << "离开会议 is covered: " << r.describeTopLevels().toStdString();
    });
}

}  // namespace
