// What a user meets on a walk through the room where its windows and layouts meet: the share
// choice above the toolbar while the participant list lies over it. Judged by what the screen
// shows.
#include "RoadFixture.h"

#include "CSharedPage.h"
#include "CUserPageUi.h"
#include "CUsersPage.h"
#include "RoomWindow.h"

#include <gtest/gtest.h>

namespace {

// Shows the room's toolbar as the pointer does and clicks 共享; the share choice, or null.
QWidget* openShareChoice(road::Road& r, RoomWindow* room)
{
    r.hover(room, QPoint(room->width() / 8, room->height() - 20));
    QWidget* share = r.waitForWidget(QStringLiteral("screenshare"), 5000);
    if (!share)
        return nullptr;
    r.click(share);
    return r.waitForWidget(QStringLiteral("toolButton_sharewnd"), 5000) ? room->getSharedPage()->shareSelector()
                                                                       : nullptr;
}

TEST(WalkRoad, TheShareChoiceShowsAboveTheParticipantList)
{
    road::runRoad([](road::Road& r) {
        ASSERT_TRUE(r.enterRoomWith(2)) << r.describeTopLevels().toStdString();
        RoomWindow* room = r.room();
        r.settle(800);
        r.hover(room, QPoint(room->width() / 8, room->height() - 20));
        r.click(r.waitForWidget(QStringLiteral("userslist")));
        QWidget* list = room->getUsersPage()->getUserPageUi();
        ASSERT_TRUE(r.waitFor([&] { return list->isVisible(); })) << "the participant list did not open";
        // The user drags the list down over the room's toolbar, where the share choice opens.
        int x = 0;
        int y = 0;
        ASSERT_TRUE(room->getShareButtonPos(&x, &y));
        const QPoint button = room->mapToGlobal(QPoint(x, y));
        list->move(button.x() - list->width() / 2, button.y() - list->height() + 30);
        r.settle(500);

        QWidget* choice = openShareChoice(r, room);
        ASSERT_NE(choice, nullptr) << "共享 offers no choice: " << r.describeTopLevels().toStdString();
        ASSERT_TRUE(QRect(list->frameGeometry()).intersects(QRect(choice->mapToGlobal(QPoint(0, 0)), choice->size())))
            << "the list does not lie where the choice opens; the road shows nothing";
        r.settle(500);
        r.saveScreen(QStringLiteral("share-choice-over-list"));
        EXPECT_TRUE(r.waitFor([&] { return r.shownOnScreen(choice); }, 3000))
            << "the share choice lies under the participant list: " << r.describeTopLevels().toStdString();
        EXPECT_TRUE(list->isVisible());

        // 共享桌面 answers where the user sees it.
        r.click(r.widget(QStringLiteral("toolButton_sharewnd")));
        QWidget* picker = r.waitForWidget(QStringLiteral("SharePage"), 5000);
        ASSERT_NE(picker, nullptr) << "共享桌面 opened no picker";
        EXPECT_FALSE(choice->isVisible());
        picker->close();
    });
}

}  // namespace
