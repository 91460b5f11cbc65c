// The gallery: grid pages that place tiles in the smallest square, take their capacity from the
// room parameters, close gaps when tiles leave and exchange tiles with their neighbours; the
// paged layout that opens, re-packs and turns pages, subscribing only the shown page. Tiles
// belong to a real video page of a room of the simulated engine with scripted participants.
#include "WallRoomTestSupport.h"
#include "qt_print.h"

#include <QGridLayout>
#include <gtest/gtest.h>

#include <cmath>
#include <set>

using namespace wall;

namespace {
class GalleryTest : public WallRoomTest
{
};
}  // namespace

TEST_F(GalleryTest, GridPlacesEveryCountInTheSmallestSquare)
{
    addParticipants(25);
    galleryGridRows = galleryGridColumns = 5;
    Clayoutpage grid(&host);
    for (int n = 1; n <= 25; ++n) {
        SCOPED_TRACE("tiles " + std::to_string(n));
        grid.AddItem(tiles[n - 1]);
        ASSERT_EQ(grid.GetVideoList().Count(), n);
        EXPECT_EQ(grid.columns(), Clayoutpage::columnsFor(n));
        expectPacked(grid);
    }
    const int expected[][2] = {{1, 1}, {2, 2}, {4, 2}, {5, 3}, {9, 3}, {10, 4}, {16, 4}, {17, 5}, {25, 5}, {36, 5}};
    for (const auto& e : expected)
        EXPECT_EQ(Clayoutpage::columnsFor(e[0]), e[1]) << e[0] << " tiles";
    // A page never takes a 26th tile, nor one it holds, nor one without user.
    auto* extra = new CVideoView(page);
    tiles.push_back(extra);
    extra->setUserId("p26");
    grid.AddItem(extra);
    grid.AddItem(tiles[0]);
    EXPECT_EQ(grid.GetVideoList().Count(), 25);
    grid.RemoveAllItems(nullptr);
}

// Tiles that fill a page's grid share it to the pixel: the cells of a row as high, those of a
// column as wide, columns 2 pixels apart (the grid's own spacing) and rows 6 (the style's),
// inside the page's 9-pixel margin, the 28 pixels kept above for the top strip, the 1-pixel foot
// 6 below and the grid's own margin of 2. Where the pixels do not divide evenly the layout hands
// the rest out a pixel here and there; the table holds where it puts them. The tiles come with a strip's fixed 220 x 120 size, as they do when the wall
// turns from the centre to the gallery.
TEST_F(GalleryTest, TilesThatFillThePageShareItToThePixel)
{
    struct Span {
        int start;
        int length;
    };
    struct Case {
        int tiles;
        QSize page;
        std::vector<Span> columns;
        std::vector<Span> rows;
    };
    const Case cases[] = {
        {1, {1200, 800}, {{11, 1178}}, {{39, 743}}},
        {2, {1200, 800}, {{11, 588}, {601, 588}}, {{39, 743}}},
        {2, {1201, 800}, {{11, 589}, {602, 588}}, {{39, 743}}},
        {3, {1200, 801}, {{11, 588}, {601, 588}}, {{39, 369}, {414, 369}}},
        {4, {1200, 801}, {{11, 588}, {601, 588}}, {{39, 369}, {414, 369}}},
        {4, {1201, 802}, {{11, 589}, {602, 588}}, {{39, 370}, {415, 369}}},
        {9, {1199, 799}, {{11, 391}, {404, 391}, {797, 391}}, {{39, 243}, {288, 244}, {538, 243}}},
        {9, {1200, 800}, {{11, 391}, {404, 392}, {798, 391}}, {{39, 244}, {289, 243}, {538, 244}}},
        {16, {1200, 799}, {{11, 293}, {306, 293}, {601, 293}, {896, 293}}, {{39, 181}, {226, 181}, {413, 181}, {600, 181}}},
        {16, {1201, 800}, {{11, 293}, {306, 294}, {602, 293}, {897, 293}}, {{39, 181}, {226, 182}, {414, 181}, {601, 181}}},
    };
    addParticipants(16);
    galleryGridRows = galleryGridColumns = 4;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.tiles) + " tiles on " + std::to_string(c.page.width()) + " x " +
                     std::to_string(c.page.height()));
        Clayoutpage grid(&host);
        grid.setGeometry(QRect(QPoint(0, 0), c.page));
        grid.show();
        for (int i = 0; i < c.tiles; ++i) {
            // A tile comes from a strip, which fixed its size and gave it back free.
            tiles[i]->setFixedSize(220, 120);
            tiles[i]->setFixedSizeMode(false);
            grid.AddItem(tiles[i]);
        }
        grid.layout()->activate();
        const size_t columns = c.columns.size();
        for (int i = 0; i < c.tiles; ++i) {
            const Span& x = c.columns[size_t(i) % columns];
            const Span& y = c.rows[size_t(i) / columns];
            EXPECT_EQ(tiles[i]->geometry(), QRect(x.start, y.start, x.length, y.length)) << "tile " << i;
        }
        grid.RemoveAllItems(nullptr);
    }
}

TEST_F(GalleryTest, CapacityIsFixedWhenThePageIsMadeAndNeverAboveWhatAPageShows)
{
    struct Case { int param; int full; } cases[] = {{0, 9}, {1, 9}, {10, 9}, {16, 16}, {25, 25}, {36, 25}};
    addParticipants(25);
    for (const auto& c : cases) {
        SCOPED_TRACE("singlescreen_maxuser_gallery " + std::to_string(c.param));
        const int side = c.param > 0 ? int(std::sqrt(double(c.param))) : 0;
        galleryGridRows = galleryGridColumns = side;
        Clayoutpage grid(&host);
        galleryGridRows = galleryGridColumns = 6;   // a later answer reaches later pages only
        for (int i = 0; i < c.full - 1; ++i)
            grid.AddItem(tiles[i]);
        EXPECT_FALSE(grid.isFull());
        grid.AddItem(tiles[c.full - 1]);
        EXPECT_TRUE(grid.isFull());
        EXPECT_EQ(grid.capacity(), c.full);
        grid.RemoveAllItems(nullptr);
    }
}

// The room parameters' rows and columns reach a page each on its own; a grid tile has no minimum
// size of its own (the free tile's 160 x 90 would not fit four rows into the smallest room).
TEST_F(GalleryTest, RowsAndColumnsAreTakenApartAndTilesShrinkWithThePage)
{
    galleryGridRows = 4;
    galleryGridColumns = 2;
    Clayoutpage grid(&host);
    EXPECT_EQ(grid.rowCapacity(), 4);
    EXPECT_EQ(grid.columnCapacity(), 2);
    EXPECT_EQ(grid.capacity(), 8);
    addParticipants(1);
    tiles[0]->setFixedSize(220, 120);
    tiles[0]->setFixedSizeMode(false);
    grid.AddItem(tiles[0]);
    EXPECT_EQ(tiles[0]->minimumSize(), QSize(0, 0));
    grid.RemoveAllItems(nullptr);
}

TEST_F(GalleryTest, RemovalsClosePlacesFromTheRemovedTileWithTheColumnsNowNeeded)
{
    addParticipants(12);
    galleryGridRows = galleryGridColumns = 4;
    Clayoutpage grid(&host);
    for (int i = 0; i < 10; ++i)
        grid.AddItem(tiles[i]);
    ASSERT_EQ(grid.columns(), 4);
    struct Step { const char* what; std::function<void()> act; } steps[] = {
        {"first tile", [&] { EXPECT_EQ(grid.RemoveItem("tile:p1", nullptr), tiles[0]); }},
        {"middle tile", [&] { EXPECT_EQ(grid.RemoveItem("tile:p5", nullptr), tiles[4]); }},
        {"user's tiles", [&] { QList<CVideoView*> out; grid.RemoveItemsOfUser("p3", &out); EXPECT_EQ(out.size(), 1); }},
        {"tile added after removals", [&] { grid.AddItem(tiles[10]); }},
        {"last tile", [&] { EXPECT_EQ(grid.TakeLastItem(), tiles[10]); tiles[10]->setParent(page); }},
        {"unknown device", [&] { EXPECT_EQ(grid.RemoveItem("tile:nobody", nullptr), nullptr); }},
    };
    for (auto& s : steps) {
        SCOPED_TRACE(s.what);
        s.act();
        EXPECT_EQ(grid.columns(), Clayoutpage::columnsFor(grid.GetVideoList().Count()));
        expectPacked(grid);
    }
    // A removed tile is back with the video page, hidden.
    EXPECT_EQ(tiles[0]->parentWidget(), &host);
    EXPECT_TRUE(tiles[0]->isHidden());
    grid.RemoveAllItems(nullptr);
}

TEST_F(GalleryTest, EmptyingAPageEndsWhenATileIsBeingKickedOut)
{
    addParticipants(3);
    Clayoutpage grid(&host);
    for (CVideoView* v : tiles)
        grid.AddItem(v);
    tiles[0]->setKicked();
    tiles[1]->setDeviceId(QString());
    grid.RemoveAllItems(tiles[2]);
    EXPECT_TRUE(grid.isEmpty());
    for (CVideoView* v : tiles) {
        EXPECT_EQ(v->parentWidget(), &host);
        EXPECT_TRUE(v->isHidden());
    }
    EXPECT_TRUE(tiles[2]->isKeepSubscribed());
}

TEST_F(GalleryTest, NeighbourExchangesPushTheRightTileOffAndRefuseBadPositions)
{
    addParticipants(6);
    Clayoutpage grid(&host);
    for (int i = 0; i < 4; ++i)
        grid.AddItem(tiles[i]);
    // Neither tile here: the last is pushed off the back, the first off the front.
    EXPECT_EQ(grid.AddItemBack(tiles[4], 0, tiles[5]), tiles[3]);
    EXPECT_EQ(grid.GetVideoList().snapshot(), (QList<CVideoView*>{tiles[4], tiles[0], tiles[1], tiles[2]}));
    EXPECT_EQ(grid.AddItemFront(tiles[3], 3, tiles[5]), tiles[4]);
    EXPECT_EQ(grid.GetVideoList().snapshot(), (QList<CVideoView*>{tiles[0], tiles[1], tiles[2], tiles[3]}));
    expectPacked(grid);
    // The other tile on the page is replaced; the count stays.
    EXPECT_EQ(grid.AddItemFront(tiles[5], 1, tiles[2]), nullptr);
    EXPECT_EQ(grid.GetVideoList().snapshot(), (QList<CVideoView*>{tiles[0], tiles[5], tiles[1], tiles[3]}));
    // Moving a tile of the page within it.
    EXPECT_EQ(grid.AddItemBack(tiles[3], 0, nullptr), nullptr);
    EXPECT_EQ(grid.GetVideoList().snapshot(), (QList<CVideoView*>{tiles[3], tiles[0], tiles[5], tiles[1]}));
    expectPacked(grid);
    // A position past the last tile changes nothing.
    EXPECT_EQ(grid.AddItemBack(tiles[4], 4, nullptr), nullptr);
    EXPECT_EQ(grid.AddItemFront(tiles[4], 4, nullptr), nullptr);
    EXPECT_EQ(grid.GetVideoList().Count(), 4);
    EXPECT_FALSE(grid.GetVideoList().Contains(tiles[4]));
    // A user without tile here answers the first position.
    EXPECT_EQ(grid.IndexOfItem(tiles[2]), 0);
    EXPECT_EQ(grid.IndexOfItem(tiles[1]), 3);
    grid.RemoveAllItems(nullptr);
    for (CVideoView* v : {tiles[2], tiles[4]})
        v->setParent(page);
}

TEST_F(GalleryTest, ThirtySixParticipantsAllReachTheGalleryWhateverTheCapacity)
{
    addParticipants(36);
    struct Case { int side; int pages; int lastCount; } cases[] = {{0, 4, 9}, {4, 3, 4}, {6, 2, 11}};
    for (const auto& c : cases) {
        SCOPED_TRACE("rows " + std::to_string(c.side));
        galleryGridRows = galleryGridColumns = c.side;
        makeGallery();
        gallery->AddVideos(QList<CVideoView*>(tiles.begin(), tiles.end()));
        EXPECT_EQ(gallery->pageCount(), c.pages);
        EXPECT_EQ(gallery->pageAt(c.pages - 1)->GetVideoList().Count(), c.lastCount);
        const std::vector<CVideoView*> order = galleryOrder();
        EXPECT_EQ(order, tiles);
        EXPECT_EQ(std::set<CVideoView*>(order.begin(), order.end()).size(), 36u);
        EXPECT_FALSE(m_room->wantsPreviousPageButton());
        EXPECT_TRUE(m_room->wantsNextPageButton());
        gallery->RemoveAllVideos(true, nullptr);
        EXPECT_EQ(gallery->getLayout(), nullptr);
        for (CVideoView* v : tiles)
            EXPECT_EQ(v->parentWidget(), page);
    }
}

TEST_F(GalleryTest, TurningPagesSubscribesOnlyTheShownPage)
{
    addParticipants(12);
    makeGallery();
    gallery->AddVideos(QList<CVideoView*>(tiles.begin(), tiles.end()));
    ASSERT_EQ(gallery->pageCount(), 2);
    pump();
    // The first page's tiles asked for their streams; the hidden page's did not.
    QMap<QString, bool> pending = page->pendingSubscriptions();
    for (int i = 0; i < 12; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(pending.value(tiles[i]->getDeviceId(), false), i < 9);
        if (i < 9)
            tiles[i]->setSubscribed(true);   // as the engine's answer marks them
    }
    gallery->next_page();
    pump();
    EXPECT_EQ(gallery->currentIndex(), 1);
    EXPECT_TRUE(m_room->wantsPreviousPageButton());
    EXPECT_FALSE(m_room->wantsNextPageButton());
    pending = page->pendingSubscriptions();
    for (int i = 0; i < 12; ++i) {
        SCOPED_TRACE(i);
        // Streams of the page left are dropped (a queued subscribe and its drop cancel out);
        // those of the page shown are asked for.
        EXPECT_EQ(pending.value(tiles[i]->getDeviceId(), false), i >= 9);
    }
    // At the last page the next button does nothing but refresh.
    gallery->next_page();
    EXPECT_EQ(gallery->currentIndex(), 1);
    gallery->per_page();
    EXPECT_EQ(gallery->currentIndex(), 0);
    EXPECT_FALSE(m_room->wantsPreviousPageButton());
    EXPECT_TRUE(m_room->wantsNextPageButton());
}

TEST_F(GalleryTest, RemovalsRepackPagesAndDropTheEmptiedLastPage)
{
    addParticipants(10);
    makeGallery();
    gallery->AddVideos(QList<CVideoView*>(tiles.begin(), tiles.end()));
    ASSERT_EQ(gallery->pageCount(), 2);
    gallery->next_page();
    gallery->per_page();
    EXPECT_EQ(gallery->RemoveVideoById("tile:p4"), tiles[3]);
    EXPECT_EQ(gallery->pageCount(), 1);
    EXPECT_EQ(gallery->currentIndex(), 0);
    EXPECT_FALSE(m_room->wantsNextPageButton());
    EXPECT_EQ(gallery->pageAt(0)->GetVideoList().Last(), tiles[9]);
    expectPacked(*gallery->pageAt(0));
    QList<CVideoView*> removed;
    gallery->RemoveUserVideos("p1", &removed);
    EXPECT_EQ(removed, QList<CVideoView*>{tiles[0]});
    EXPECT_EQ(gallery->RemoveVideoSelective("tile:nobody", "nobody"), nullptr);
    for (int i : {1, 2, 4, 5, 6, 7, 8, 9})
        gallery->RemoveVideoById(tiles[i]->getDeviceId());
    EXPECT_EQ(gallery->pageCount(), 0);
    gallery->AddVideo(tiles[0]);
    EXPECT_EQ(gallery->pageCount(), 1);
    EXPECT_EQ(gallery->currentPage()->GetVideoList().First(), tiles[0]);
}

TEST_F(GalleryTest, MovingATileKeepsEveryTileOnceInItsNewOrder)
{
    addParticipants(14);
    struct Move { int from; int to; } moves[] = {{10, 0}, {0, 10}, {2, 12}, {13, 3}, {4, 4}, {5, 6}, {7, 5}};
    makeGallery();
    gallery->AddVideos(QList<CVideoView*>(tiles.begin(), tiles.end()));
    std::vector<CVideoView*> expected = tiles;
    for (const auto& m : moves) {
        SCOPED_TRACE(std::to_string(m.from) + " -> " + std::to_string(m.to));
        CVideoView* moving = expected[m.from];
        gallery->changeViewWnd(moving, m.to);
        expected.erase(expected.begin() + m.from);
        expected.insert(expected.begin() + m.to, moving);
        EXPECT_EQ(galleryOrder(), expected);
        EXPECT_EQ(gallery->pageAt(0)->GetVideoList().Count(), 9);
        for (int i = 0; i < gallery->pageCount(); ++i)
            expectPacked(*gallery->pageAt(i));
    }
    // A position past every tile, a null tile: nothing moves.
    gallery->changeViewWnd(expected[0], 14);
    gallery->changeViewWnd(nullptr, 0);
    EXPECT_EQ(galleryOrder(), expected);
}

TEST_F(GalleryTest, SelectionFollowsLectureStateOnly)
{
    addParticipants(3);
    makeGallery();
    gallery->AddVideos(QList<CVideoView*>(tiles.begin(), tiles.end()));
    EXPECT_EQ(gallery->selectById("p2", E_VIDEO_LOCKED), tiles[1]);
    EXPECT_EQ(gallery->getCurrentView(), nullptr);
    EXPECT_EQ(gallery->selectById("p2", E_VIDEO_LECTURE), tiles[1]);
    EXPECT_TRUE(tiles[1]->isSelected());
    gallery->selectVideo(tiles[2], E_VIDEO_LECTURE);
    EXPECT_FALSE(tiles[1]->isSelected());
    EXPECT_TRUE(tiles[2]->isSelected());
    EXPECT_EQ(gallery->getCurrentView(), tiles[2]);
    EXPECT_EQ(gallery->selectById("nobody", E_VIDEO_LECTURE), nullptr);
    gallery->clearSelectedView();
    EXPECT_EQ(gallery->getCurrentView(), nullptr);
}
