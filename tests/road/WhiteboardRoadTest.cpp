// The whiteboard on the user's road: the share button's whiteboard entry shows a white board in
// the room; ending it from the room frees screen sharing again.
#include "RoadFixture.h"

#include "RoomWindow.h"

#include <gtest/gtest.h>

namespace {

TEST(WhiteboardRoad, ABoardShowsWhiteInTheRoomAndEndingItFreesScreenSharing)
{
    road::runRoad([](road::Road& r) {
        ASSERT_TRUE(r.enterRoomWith(2)) << r.describeTopLevels().toStdString();
        RoomWindow* room = r.room();
        r.settle(800);
        r.hover(room, QPoint(room->width() / 4, room->height() - 20));
        r.click(r.waitForWidget(QStringLiteral("screenshare")));
        r.click(r.waitForWidget(QStringLiteral("toolButton_shareboard")));
        QWidget* board = r.waitForWidget(QStringLiteral("whiteBoardPage"), 5000);
        ASSERT_NE(board, nullptr) << "no board shows: " << r.describeTopLevels().toStdString();
        r.settle(500);
        r.saveScreen(QStringLiteral("board"));
        const QRect place(board->mapToGlobal(QPoint(0, 0)), board->size());
        EXPECT_TRUE(QRect(room->mapToGlobal(QPoint(0, 0)), room->size()).contains(place)) << "the board is not in the room";
        EXPECT_GT(place.width() * place.height(), room->width() * room->height() / 4) << "the board is a speck";
        const QImage shown = r.grabScreen(place);
        EXPECT_GT(road::colourShare(shown, qRgb(255, 255, 255), 16), 0.7) << "the board's place is not a white page";

        // While the board is shared, the desktop cannot be.
        QWidget* end = r.widget(QStringLiteral("whiteBoardEnd"));
        ASSERT_NE(end, nullptr);
        r.click(end);
        ASSERT_TRUE(r.waitFor([&] { return !r.widget(QStringLiteral("whiteBoardPage")) ||
                                           !r.widget(QStringLiteral("whiteBoardPage"))->isVisible(); }))
            << "the board did not end";
        r.settle(300);
        r.saveScreen(QStringLiteral("board-ended"));

        // 共享 → 共享桌面 now opens the picker and the share starts.
        r.hover(room, QPoint(room->width() / 4, room->height() - 20));
        r.click(r.waitForWidget(QStringLiteral("screenshare")));
        r.click(r.waitForWidget(QStringLiteral("toolButton_sharewnd")));
        QWidget* picker = r.waitForWidget(QStringLiteral("SharePage"), 5000);
        ASSERT_NE(picker, nullptr) << "screen sharing is still refused after the board ended";
        picker->close();
    });
}

}  // namespace
