// The whiteboard on the user's road: the share button's whiteboard entry shows a white board in
// the room, a stroke drawn on it with the mouse shows where it was drawn; ending it from the room
// frees screen sharing again.
#include "RoadFixture.h"

#include "RoomWindow.h"

#include <gtest/gtest.h>

namespace {

// The demo's greeting comes a few seconds of the simulation after the room is entered, which a
// busy machine makes later: a wait for the machine.
constexpr int kGreetingMs = 30000;

TEST(WhiteboardRoad, ABoardShowsWhiteInTheRoomTakesStrokesAndEndingItFreesScreenSharing)
{
    road::runRoad([](road::Road& r) {
        ASSERT_TRUE(r.enterRoomWith(2)) << r.describeTopLevels().toStdString();
        RoomWindow* room = r.room();
        // The demo participant greets the room a moment after joining; the bubble that brings
        // the greeting is raised over the foot of the room, over the open share menu too. The
        // user closes it before going on.
        QWidget* bubble = r.waitForWidget(QStringLiteral("chatBubbleDlg"), kGreetingMs);
        ASSERT_NE(bubble, nullptr) << "no greeting came";
        r.click(bubble->findChild<QWidget*>(QStringLiteral("btn_close_bubble_dlg")));
        ASSERT_TRUE(r.waitFor([&] { return !bubble->isVisible(); })) << "the greeting's bubble did not close";
        r.settle(800);
        r.hover(room, QPoint(room->width() / 4, room->height() - 20));
        r.click(r.waitForWidget(QStringLiteral("screenshare")));
        r.click(r.waitForWidget(QStringLiteral("toolButton_shareboard")));
        QWidget* board = r.waitForWidget(QStringLiteral("whiteBoardPage"), road::kScreenShowsMs);
        ASSERT_NE(board, nullptr) << "no board shows: " << r.describeTopLevels().toStdString();
        const QRect place(board->mapToGlobal(QPoint(0, 0)), board->size());
        EXPECT_TRUE(QRect(room->mapToGlobal(QPoint(0, 0)), room->size()).contains(place)) << "the board is not in the room";
        EXPECT_GT(place.width() * place.height(), room->width() * room->height() / 4) << "the board is a speck";
        // The page reaches the screen when a busy machine lets the room paint it.
        double white = 0;
        r.waitFor([&] { return (white = road::colourShare(r.grabScreen(place), qRgb(255, 255, 255), 16)) > 0.7; },
                  road::kScreenShowsMs);
        QWidget* tools = r.widget(QStringLiteral("whiteBoardTools"));
        ASSERT_NE(tools, nullptr) << "the board has no tools";
        const bool toolsShown = r.waitUntilShown(tools);
        r.saveScreen(QStringLiteral("board"));
        EXPECT_GT(white, 0.7) << "the board's place is not a white page";
        EXPECT_TRUE(toolsShown) << "the board's tools are covered";

        // A stroke across the middle of the board, with the pen its tools start with: the screen
        // changes along the stroke and stays white beside it.
        const QPoint from(board->width() / 3, board->height() / 2);
        const QPoint to(board->width() * 2 / 3, board->height() / 2 + 40);
        const QRect along(board->mapToGlobal(QRect(from, to).normalized().topLeft()) - QPoint(10, 10),
                          QRect(from, to).normalized().size() + QSize(20, 20));
        // Above the stroke, below the title: clear of the tool row at the board's foot.
        const QRect beside(board->mapToGlobal(QPoint(board->width() / 3, board->height() / 2 - 50)),
                           QSize(board->width() / 3, 35));
        const QImage before = r.grabScreen(along);
        r.drag(board, from, to);
        const double changed = r.waitForScreenChange(along, before, 0.02);
        r.saveScreen(QStringLiteral("board-drawn"));
        EXPECT_GT(changed, 0.02) << "the stroke does not show on the board";
        EXPECT_GT(road::colourShare(r.grabScreen(beside), qRgb(255, 255, 255), 16), 0.95) << "ink beside the stroke";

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
        QWidget* picker = r.waitForWidget(QStringLiteral("SharePage"), road::kScreenShowsMs);
        ASSERT_NE(picker, nullptr) << "screen sharing is still refused after the board ended";
        picker->close();
    });
}

}  // namespace
