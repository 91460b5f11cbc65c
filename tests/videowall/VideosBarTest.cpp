// The strip: its page-size rule, page turns, the two-participant rule, emptying with a tile
// marked kicked; and the one-centre layout's centre and strip.
#include "CVideoOneCenterLayout.h"
#include "qt_print.h"

#include <QResizeEvent>
#include <QSignalSpy>
#include <gtest/gtest.h>
#include <vector>

namespace {

struct Tiles
{
    QWidget page;   // owns the tiles, as the video page does
    std::vector<CVideoView*> views;
    explicit Tiles(int n)
    {
        for (int i = 0; i < n; ++i) {
            views.push_back(new CVideoView(&page));
            views.back()->setUserId(QString("u%1").arg(i));
            views.back()->setDeviceId(QString("camera:u%1").arg(i));
        }
    }
    CVideoView* at(int i) { return views[size_t(i)]; }
};

std::vector<int> shown(CVideosBar& bar)
{
    std::vector<int> out;
    const QList<CVideoView*> all = bar.getVideoList()->snapshot();
    for (int i = 0; i < all.size(); ++i)
        if (!all[i]->isHidden())
            out.push_back(i);
    return out;
}

void resizeBar(CVideosBar& bar, int width)
{
    const QSize old = bar.size();
    bar.resize(width, 130);
    QResizeEvent e(QSize(width, 130), old);
    QCoreApplication::sendEvent(&bar, &e);
}

}  // namespace

TEST(VideosBar, PageSizeFollowsTheWidthAndTurnsPageByPage)
{
    Tiles t(6);
    CVideosBar bar(&t.page, 0);
    t.page.show();
    bar.show();
    struct Case { int width; int pageSize; };
    for (const Case& c : {Case{1320, 4}, Case{1100, 3}, Case{900, 2}, Case{1320, 4}}) {
        resizeBar(bar, c.width);
        EXPECT_EQ(bar.pageSize(), c.pageSize) << c.width;
    }
    for (int i = 0; i < 4; ++i)
        bar.AddVideo(t.at(i));
    EXPECT_FALSE(bar.isFrontBtnShown());
    bar.AddVideo(t.at(4));
    EXPECT_TRUE(t.at(4)->isHidden());
    EXPECT_TRUE(bar.isFrontBtnShown());
    EXPECT_FALSE(bar.isBackBtnShown());
    bar.AddVideo(t.at(5));

    // A page of 4 at width 1320 after the rule set the step to the page size; back to step 2.
    bar.setPageSize(4);
    bar.RemoveAllVideos();
    for (int i = 0; i < 6; ++i)
        bar.AddVideo(t.at(i));
    ASSERT_EQ(bar.pageStep(), 2);
    QSignalSpy turned(&bar, &CVideosBar::sig_change_views_page);
    bar.RightPage();
    EXPECT_EQ(bar.pageOffset(), 2);
    EXPECT_EQ(shown(bar), (std::vector<int>{2, 3, 4, 5}));
    EXPECT_FALSE(bar.isFrontBtnShown());
    EXPECT_TRUE(bar.isBackBtnShown());
    EXPECT_EQ(bar.CurPageCount(), 4);
    bar.LeftPage();
    EXPECT_EQ(bar.pageOffset(), 0);
    EXPECT_EQ(shown(bar), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(turned.count(), 2);
}

// Tiles that fill the strip's page (as many as its width gives it) lie side by side to the pixel:
// 220 x 120 each, 2 pixels apart, 5 pixels below the 130-pixel strip's top (its margin of 2 and
// half of what it leaves over the tile), the row centred in the strip with an odd pixel on the
// left. The widths are the page-size rule's steps: whole tile widths, and one pixel less.
TEST(VideosBar, TilesThatFillThePageLieCentredToThePixel)
{
    struct Case {
        int width;
        int tiles;      // the page size the width gives
        int firstLeft;  // 2 + half of (width - 4 - the row's 222 x tiles - 2), rounded up
    };
    const Case cases[] = {{1320, 4, 217}, {1319, 3, 328}, {1100, 3, 218}, {1099, 2, 329},
                          {880, 2, 219},  {879, 1, 330},  {660, 1, 220},  {659, 1, 220}};
    for (const Case& c : cases) {
        SCOPED_TRACE("width " + std::to_string(c.width));
        Tiles t(c.tiles);
        CVideosBar bar(&t.page, 0);
        t.page.show();
        bar.show();
        resizeBar(bar, c.width);
        ASSERT_EQ(bar.pageSize(), c.tiles);
        for (int i = 0; i < c.tiles; ++i)
            bar.AddVideo(t.at(i));
        EXPECT_FALSE(bar.isFrontBtnShown());
        EXPECT_FALSE(bar.isBackBtnShown());
        bar.layout()->activate();
        for (int i = 0; i < c.tiles; ++i)
            EXPECT_EQ(t.at(i)->geometry(), QRect(c.firstLeft + 222 * i, 5, 220, 120)) << "tile " << i;
        bar.RemoveAllVideos();
    }
}

TEST(VideosBar, NarrowStripShowsOneTileAndDoesNotRecurse)
{
    Tiles t(3);
    CVideosBar bar(&t.page, 0);
    t.page.show();
    bar.show();
    for (int i = 0; i < 3; ++i)
        bar.AddVideo(t.at(i));
    // 500 pixels hold two tile widths: the rule leaves no tile, which used to step back a
    // page from offset 0 over and over.
    resizeBar(bar, 500);
    EXPECT_EQ(bar.pageSize(), 1);
    EXPECT_EQ(shown(bar), std::vector<int>{0});
    bar.RightPage();
    EXPECT_EQ(shown(bar), std::vector<int>{1});
}

TEST(VideosBar, EmptyingEndsWithAKickedTile)
{
    Tiles t(2);
    CVideosBar bar(&t.page, 0);
    bar.AddVideo(t.at(0));
    bar.AddVideo(t.at(1));
    t.at(0)->setKicked();
    bar.RemoveAllVideos();
    EXPECT_EQ(bar.Count(), 0);
    EXPECT_EQ(t.at(0)->parentWidget(), &t.page);
    EXPECT_FALSE(t.at(0)->isFixedSizeMode());
}

TEST(VideosBar, SelectionsEmitAndTheOtherOfTwoGoesToTheCentre)
{
    Tiles t(3);
    CVideosBar bar(&t.page, 0);
    QSignalSpy selected(&bar, &CVideosBar::videoSelected);
    bar.AddVideo(t.at(0));
    bar.AddVideo(t.at(1));
    bar.setSelfUid("u0");
    bar.selectOtherOfTwo();
    ASSERT_EQ(selected.count(), 1);
    EXPECT_EQ(selected.last().at(1).value<CVideoView*>(), t.at(1));
    EXPECT_EQ(selected.last().at(2).toInt(), 0);
    EXPECT_TRUE(t.at(1)->isKeepSubscribed());
    emit t.at(0)->doubleClick(t.at(0));
    EXPECT_EQ(selected.last().at(1).value<CVideoView*>(), t.at(0));
    EXPECT_EQ(selected.last().at(2).toInt(), int(E_VIDEO_LOCKED));
    EXPECT_FALSE(t.at(1)->isKeepSubscribed());
    bar.AddVideo(t.at(2));
    bar.selectOtherOfTwo();
    EXPECT_EQ(selected.count(), 2);   // three tiles: nothing
    EXPECT_EQ(bar.SelcetVideo("nobody", 0), nullptr);
}

TEST(OneCenterLayout, StripAppearsWithTheSecondTile)
{
    Tiles t(2);
    CVideoOneCenterLayout layout(&t.page);
    layout.createLayout();
    t.page.setLayout(layout.getLayout());
    t.page.show();
    CVideoView noUser(&t.page);
    layout.AddVideo(&noUser);
    EXPECT_EQ(layout.getVideosBar()->Count(), 0);
    layout.AddVideo(t.at(0));
    EXPECT_TRUE(layout.getVideosBar()->isHidden());
    EXPECT_FALSE(layout.getCenterView()->isHidden());
    layout.AddVideo(t.at(1));
    EXPECT_FALSE(layout.getVideosBar()->isHidden());
    QList<CVideoView*> removed;
    layout.RemoveUserVideos("u1", &removed);
    EXPECT_EQ(removed, QList<CVideoView*>{t.at(1)});
    EXPECT_TRUE(layout.getVideosBar()->isHidden());
    layout.getCenterView()->setDeviceId("camera:u0");
    layout.ReplaceVideoId("camera:u0", "camera:new");
    EXPECT_EQ(layout.getCenterView()->getDeviceId(), "camera:new");
    EXPECT_EQ(t.at(0)->getDeviceId(), "camera:new");
    layout.RemoveAllVideos(true, nullptr);
    EXPECT_EQ(layout.getLayout(), nullptr);
}

// The paging buttons' tips are the strip's own translatable words: Back and Front across, Up and
// Down in the float window's strip.
TEST(VideosBar, PagingButtonsCarryTheirDirectionsAsTips)
{
    QWidget page;
    CVideosBar across(&page, CVideosBar::kHorizontal);
    CVideosBar down(&page, CVideosBar::kVertical);
    struct Case { CVideosBar* bar; const char* back; const char* backTip; const char* front; const char* frontTip; };
    const Case cases[] = {{&across, "videosbar_back", "Back", "videosbar_front", "Front"},
                          {&down, "videosbar_up", "Up", "videosbar_down", "Down"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.back);
        auto* back = c.bar->findChild<QPushButton*>(c.back);
        auto* front = c.bar->findChild<QPushButton*>(c.front);
        ASSERT_NE(back, nullptr);
        ASSERT_NE(front, nullptr);
        EXPECT_EQ(back->toolTip(), QString(c.backTip));
        EXPECT_EQ(front->toolTip(), QString(c.frontTip));
        EXPECT_TRUE(back->text().isEmpty());
    }
}
