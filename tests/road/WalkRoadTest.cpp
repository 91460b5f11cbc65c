// What a user meets on a walk through the room where its windows and layouts meet: the share
// choice above the toolbar while the participant list lies over it; the names of the gallery's
// bottom row while the toolbar lies over its foot. Judged by what the screen shows.
#include "RoadFixture.h"

#include "CSharedPage.h"
#include "CVideoOneByOneLayout.h"
#include "CVideoPage.h"
#include "CVideoView.h"
#include "Clayoutpage.h"
#include "CUserPageUi.h"
#include "CUsersPage.h"
#include "RoomWindow.h"

#include <QLabel>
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

// 画廊模式 on the switch toolbar; the gallery, or null when it did not open.
CVideoOneByOneLayout* openGallery(road::Road& r, RoomWindow* room)
{
    r.hover(room);
    QWidget* layoutButton = r.waitForWidget(QStringLiteral("videlayout"), 5000);
    if (!layoutButton)
        return nullptr;
    r.click(layoutButton);
    CVideoPage* wall = room->getVideoPage();
    return r.waitFor([&] { return !wall->isCenterLayout(); }) ? wall->getOneByOneLayout() : nullptr;
}

TEST(WalkRoad, TheGallerysBottomRowKeepsItsNamesAboveTheToolbar)
{
    road::runRoad([](road::Road& r) {
        ASSERT_TRUE(r.enterRoomWith(4)) << r.describeTopLevels().toStdString();
        RoomWindow* room = r.room();
        CVideoOneByOneLayout* gallery = openGallery(r, room);
        ASSERT_NE(gallery, nullptr) << "the gallery did not open";
        Clayoutpage* page = gallery->currentPage();
        ASSERT_NE(page, nullptr);
        ASSERT_TRUE(r.waitFor([&] { return page->GetVideoList().Count() >= 4; })) << "four tiles did not come";

        // The pointer over the wall brings the toolbar over the gallery's foot.
        const QList<CVideoView*> tiles = page->GetVideoList().snapshot();
        ASSERT_TRUE(r.waitFor([&] {
            for (CVideoView* v : tiles)
                if (!v->isRendering())
                    return false;
            return true;
        }, 10000)) << "not every tile shows its video";
        int bottom = 0;
        for (CVideoView* v : tiles)
            bottom = qMax(bottom, page->cellOf(v).y());
        QWidget* toolbar = r.waitForWidget(QStringLiteral("screenshare"), 5000);
        r.hover(room, QPoint(room->width() / 2, room->height() / 2));
        ASSERT_TRUE(r.waitFor([&] { return toolbar && toolbar->isVisible(); })) << "the toolbar did not show";
        QWidget* bar = toolbar->parentWidget();
        r.settle(500);
        r.hover(room, QPoint(room->width() / 2, room->height() / 2 + 10));
        r.saveScreen(QStringLiteral("gallery-toolbar"));
        const QRect barPlace(bar->mapToGlobal(QPoint(0, 0)), bar->size());
        int checked = 0;
        for (CVideoView* v : tiles) {
            SCOPED_TRACE(v->getUserName().toStdString());
            QLabel* name = v->nameLabel();
            ASSERT_TRUE(name->isVisible() && !name->text().isEmpty());
            const QRect namePlace(name->mapToGlobal(QPoint(0, 0)), name->size());
            EXPECT_FALSE(namePlace.intersects(barPlace)) << "the name lies under the toolbar, in row " << page->cellOf(v).y();
            EXPECT_TRUE(QRect(v->mapToGlobal(QPoint(0, 0)), v->size()).contains(namePlace)) << "the name left its tile";
            if (page->cellOf(v).y() == bottom)
                ++checked;
        }
        EXPECT_GE(checked, 2) << "no bottom row of two";

        // The toolbar gone, the names go back to the tiles' foot.
        room->showToolbar(false);
        r.settle(300);
        for (CVideoView* v : tiles) {
            QLabel* name = v->nameLabel();
            EXPECT_GT(name->geometry().bottom(), v->height() - 10) << v->getUserName().toStdString();
        }
        r.saveScreen(QStringLiteral("gallery-no-toolbar"));
    });
}

}  // namespace
