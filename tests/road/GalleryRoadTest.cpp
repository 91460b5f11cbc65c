// The gallery under the room's toolbar in the smallest room: the names of its rows, the bottom
// row's raised above the toolbar, show whole while the toolbar does. Judged by where the screen
// shows the names, the tiles and the toolbar.
#include "RoadFixture.h"

#include "CVideoOneByOneLayout.h"
#include "CVideoPage.h"
#include "CVideoView.h"
#include "Clayoutpage.h"
#include "RoomWindow.h"

#include <QLabel>

#include <gtest/gtest.h>

TEST(GalleryRoad, EveryRowsNameShowsOverTheToolbarInTheSmallestRoom)
{
    road::RoadOptions options;
    // Thirteen tiles: four rows in the demo room's gallery of sixteen.
    options.participants = 12;
    options.giveUpMs = 200000;
    road::runRoad(options, [&](road::Road& r) {
        ASSERT_TRUE(r.enterRoomWith(13)) << r.describeTopLevels().toStdString();
        RoomWindow* room = r.room();
        QWidget* layoutButton = r.waitForWidget(QStringLiteral("videlayout"), road::kScreenShowsMs);
        ASSERT_NE(layoutButton, nullptr);
        r.click(layoutButton);
        CVideoPage* wall = room->getVideoPage();
        ASSERT_TRUE(r.waitFor([&] { return !wall->isCenterLayout(); })) << "the gallery did not open";
        Clayoutpage* page = wall->getOneByOneLayout()->currentPage();
        ASSERT_NE(page, nullptr);
        ASSERT_TRUE(r.waitFor([&] { return page->GetVideoList().Count() >= 13; })) << "thirteen tiles did not come";
        const QList<CVideoView*> tiles = page->GetVideoList().snapshot();
        ASSERT_TRUE(r.waitFor([&] {
            for (CVideoView* v : tiles)
                if (!v->isRendering())
                    return false;
            return true;
        }, 30000)) << "not every tile shows its video";
        int bottom = 0;
        for (CVideoView* v : tiles)
            bottom = qMax(bottom, page->cellOf(v).y());
        ASSERT_EQ(bottom, 3) << "the tiles do not lie in four rows";

        // The room's frame made as small as the room lets it be: short tiles.
        QWidget* frame = room->window();
        frame->resize(200, 100);
        ASSERT_TRUE(r.waitFor([&] { return room->size() == room->minimumSize(); }))
            << "the room did not come down to its smallest, " << room->width() << "x" << room->height();

        // The pointer over the wall brings the toolbar over the gallery's foot.
        QWidget* toolbar = r.waitForWidget(QStringLiteral("screenshare"), road::kScreenShowsMs);
        ASSERT_NE(toolbar, nullptr);
        r.hover(room, QPoint(room->width() / 2, room->height() / 2));
        ASSERT_TRUE(r.waitFor([&] { return toolbar->isVisible(); })) << "the toolbar did not show";
        QWidget* bar = toolbar->parentWidget();
        // The tiles settle at the small room's size, the bottom row's shorter than the toolbar
        // and a name together: the case where a name raised by the toolbar's height would leave
        // its tile.
        ASSERT_TRUE(r.waitFor([&] {
            for (CVideoView* v : tiles)
                if (page->cellOf(v).y() == bottom && v->height() >= bar->height() + 30)
                    return false;
            return true;
        })) << "the bottom row's tiles stayed tall";
        r.settle(500);
        r.hover(room, QPoint(room->width() / 2, room->height() / 2 + 10));
        r.saveScreen(QStringLiteral("small-gallery-toolbar"));
        ASSERT_TRUE(toolbar->isVisible()) << "the toolbar went before the names were looked at";
        const QRect barPlace(bar->mapToGlobal(QPoint(0, 0)), bar->size());
        for (CVideoView* v : tiles) {
            SCOPED_TRACE(v->getUserName().toStdString() + " in row " + std::to_string(page->cellOf(v).y()));
            QLabel* name = v->nameLabel();
            ASSERT_TRUE(name->isVisible() && !name->text().isEmpty());
            const QRect namePlace(name->mapToGlobal(QPoint(0, 0)), name->size());
            EXPECT_FALSE(namePlace.intersects(barPlace)) << "the name lies under the toolbar";
            EXPECT_TRUE(QRect(v->mapToGlobal(QPoint(0, 0)), v->size()).contains(namePlace))
                << "the name left its tile, which cuts it off";
        }
    });
}
