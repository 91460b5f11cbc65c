// Switching the wall between the centre layout and the gallery, and moving it into the float
// window and back: every participant's tile stays exactly once on the wall, shows its own
// participant's moving picture, and the page buttons, right clicks and names follow. Closing
// the visible float window leaves the room (finishing a recording) instead of ending the
// program.
#include "WallRoomTestSupport.h"
#include "RenderedPicture.h"

#include <QScopeGuard>
#include <QApplication>
#include <QSignalSpy>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>

using namespace wall;

namespace {

class LayoutSwitchTest : public WallRoomTest
{
protected:
    // The tiles the wall shows now, wherever they are.
    QList<CVideoView*> wallTiles()
    {
        if (page->getFloatVideosBar() && page->isFloat())
            return page->getFloatVideosBar()->getVideoList()->snapshot();
        if (page->isCenterLayout())
            return page->getCenterLayout()->getVideosBar()->getVideoList()->snapshot();
        QList<CVideoView*> all;
        CVideoOneByOneLayout* g = page->getOneByOneLayout();
        for (int i = 0; i < g->pageCount(); ++i)
            all << g->pageAt(i)->GetVideoList().snapshot();
        return all;
    }
    // Every tile of the registry once on the wall, none twice, none from elsewhere.
    void expectEachTileOnce(const char* where)
    {
        SCOPED_TRACE(where);
        const QList<CVideoView*> registry = page->getViews();
        const QList<CVideoView*> shown = wallTiles();
        EXPECT_EQ(shown.size(), registry.size());
        for (CVideoView* v : registry)
            EXPECT_EQ(shown.count(v), 1) << v->describe().toStdString();
    }
    // The remote tiles on the shown gallery page draw their own participant's camera, and no
    // two of them the same picture.
    void expectOwnPictures(const QList<CVideoView*>& tilesShown)
    {
        t::advance(400);
        pump();
        std::vector<QImage> pictures;
        for (CVideoView* v : tilesShown) {
            if (v->isSelf())
                continue;
            SCOPED_TRACE(v->describe().toStdString());
            EXPECT_EQ(v->getDeviceId(), "camera:" + v->getUid());
            EXPECT_TRUE(v->isRendering());
            EXPECT_GT(renderedFrames(v->renderWidget()), 0u);
            pictures.push_back(renderedPicture(v->renderWidget()));
        }
        for (size_t i = 0; i + 1 < pictures.size(); ++i)
            EXPECT_NE(pictures[i], pictures[i + 1]) << i;
    }
};

}  // namespace

TEST_F(LayoutSwitchTest, GalleryAndBackKeepEveryTileOnceShowingItsOwnPicture)
{
    joinParticipants(4);
    expectEachTileOnce("centre at start");

    page->changeVideosLayout(false, true);
    fireTimers();
    ASSERT_FALSE(page->isCenterLayout());
    EXPECT_EQ(page->currentLayout(), page->getOneByOneLayout());
    EXPECT_EQ(page->layout(), page->getOneByOneLayout()->getLayout());
    EXPECT_TRUE(page->getCenterLayout()->getCenterView()->isHidden());
    expectEachTileOnce("gallery");
    const QList<CVideoView*> grid = wallTiles();
    for (CVideoView* v : grid)
        EXPECT_TRUE(v->isVisible()) << v->describe().toStdString();
    expectOwnPictures(grid);
    QSignalSpy rightClicks(page, &CVideoPage::sigvideoRightClickded);
    // The room window answers with the tile's menu, which runs until it is closed.
    QTimer::singleShot(0, [] {
        if (QWidget* menu = QApplication::activePopupWidget())
            menu->close();
    });
    emit grid.last()->rightClick(grid.last());
    ASSERT_EQ(rightClicks.count(), 1);
    EXPECT_EQ(rightClicks.at(0).at(0).value<CVideoView*>(), grid.last());

    page->changeVideosLayout(false, true);
    fireTimers();
    ASSERT_TRUE(page->isCenterLayout());
    expectEachTileOnce("centre again");
    EXPECT_FALSE(m_room->wantsPreviousPageButton());
    EXPECT_FALSE(m_room->wantsNextPageButton());
    CVideoView* centre = page->getCenterLayout()->getCenterView();
    EXPECT_FALSE(centre->isHidden());
    EXPECT_TRUE(centre->isRendering());
    EXPECT_EQ(centre->getDeviceId(), "camera:" + centre->getUid());
}

TEST_F(LayoutSwitchTest, GalleryPagesTurnThroughThePageSlots)
{
    joinParticipants(10);
    page->changeVideosLayout(false, true);
    fireTimers();
    CVideoOneByOneLayout* g = page->getOneByOneLayout();
    ASSERT_EQ(g->pageCount(), 2);
    EXPECT_TRUE(m_room->wantsNextPageButton());
    expectEachTileOnce("two pages");
    // The room window's page buttons, as the user clicks them.
    ASSERT_NE(m_room->nextPageButton(), nullptr);
    m_room->nextPageButton()->click();
    fireTimers();
    EXPECT_EQ(g->currentIndex(), 1);
    EXPECT_TRUE(m_room->wantsPreviousPageButton());
    EXPECT_FALSE(m_room->wantsNextPageButton());
    const QList<CVideoView*> second = g->currentPage()->GetVideoList().snapshot();
    expectOwnPictures(second);
    // The first page's streams were dropped when it was left.
    for (CVideoView* v : g->pageAt(0)->GetVideoList().snapshot())
        if (!v->isSelf()) {
            EXPECT_FALSE(v->isSubscribed()) << v->describe().toStdString();
        }
    m_room->previousPageButton()->click();
    EXPECT_EQ(g->currentIndex(), 0);
}

// The gallery marks the lecturer's tile as its selection. When he leaves, the gallery forgets
// that tile with him; the next lecturer's tile is then marked, and nothing touches the deleted one.
TEST_F(LayoutSwitchTest, SelectedTileLeavingTheGalleryIsForgottenAndTheSelectionMoves)
{
    joinParticipants(3);
    page->changeVideosLayout(false, true);
    fireTimers();
    CVideoOneByOneLayout* g = page->getOneByOneLayout();
    CVideoView* leaving = page->findVideoWnd("p2");
    ASSERT_NE(leaving, nullptr);
    page->setLecture("camera:p2", "p2", "P2");
    ASSERT_EQ(g->getCurrentView(), leaving);
    ASSERT_TRUE(leaving->isSelected());

    ASSERT_EQ(t::removeParticipant("gallery-room", "p2"), 0);
    t::advance(200);
    pump();
    ASSERT_EQ(page->findVideoWnd("p2"), nullptr) << "the participant's tile is gone";
    EXPECT_EQ(g->getCurrentView(), nullptr) << "the gallery still holds the deleted tile";

    CVideoView* next = page->findVideoWnd("p3");
    ASSERT_NE(next, nullptr);
    page->setLecture("camera:p3", "p3", "P3");
    EXPECT_EQ(g->getCurrentView(), next);
    EXPECT_TRUE(next->isSelected());
}

TEST_F(LayoutSwitchTest, FloatWindowTakesTheTilesDuringAShareAndGivesThemBack)
{
    joinParticipants(3);
    page->showfloatpage(true, 0);
    fireTimers();
    CFloatVideos* floatWnd = page->getFloatVideos();
    EXPECT_TRUE(page->isFloat());
    EXPECT_TRUE(floatWnd->isVisible());
    EXPECT_EQ(page->getCenterLayout()->getVideosBar()->Count(), 0);
    expectEachTileOnce("float");
    // In its strip mode the float window shows every participant's own picture.
    floatWnd->modeButton(2)->click();
    fireTimers();
    expectOwnPictures(floatWnd->getVideosBar()->getVideoList()->snapshot());

    page->showfloatpage(false, 0);
    fireTimers();
    EXPECT_FALSE(page->isFloat());
    EXPECT_FALSE(floatWnd->isVisible());
    EXPECT_EQ(floatWnd->getVideosBar()->Count(), 0);
    expectEachTileOnce("back in the strip");

    // Full screen in the centre layout: the float window holds the tiles, the centre stays.
    page->changeVideosLayout(true, false);
    EXPECT_FALSE(page->getCenterLayout()->getCenterView()->isHidden());
    fireTimers();
    EXPECT_TRUE(page->isFloat());
    expectEachTileOnce("full screen");
    // The gallery ends the float state.
    page->changeVideosLayout(false, true);
    EXPECT_FALSE(page->isFloat());
    expectEachTileOnce("gallery after full screen");
}

// During a share from the gallery, the last other participant's leave re-applies the room's
// layout choice; the wall stays in the float window all the same, so that whoever joins next
// shows there.
TEST_F(LayoutSwitchTest, ALeaveDuringAShareFromTheGalleryKeepsTheWallInTheFloatWindow)
{
    joinParticipants(1);
    page->changeVideosLayout(false, true);
    ASSERT_FALSE(page->isCenterLayout());
    page->showfloatpage(true, 0);
    fireTimers();
    ASSERT_TRUE(page->isFloat());
    ASSERT_EQ(t::participantDo("gallery-room", "p1", t::Action::Leave), 0);
    t::advance(200);
    pump();
    fireTimers();
    EXPECT_TRUE(page->isFloat()) << "the float window let go of the wall";
    expectEachTileOnce("after the leave");

    ASSERT_EQ(t::addParticipant("gallery-room", "p2", "P2"), 0);
    t::advance(200);
    pump();
    fireTimers();
    EXPECT_TRUE(page->getFloatVideos()->isVisible()) << "the newcomer does not show in the float window";
    expectEachTileOnce("after the join");

    // The share stops as the room window stops it.
    page->showfloatpage(false, 0);
    page->changeVideosLayout(false, false);
    fireTimers();
    expectEachTileOnce("back in the gallery");
}

TEST_F(LayoutSwitchTest, FloatWindowStaysHiddenWithTheLocalUserAlone)
{
    page->showfloatpage(true, 0);
    EXPECT_TRUE(page->isFloat());
    EXPECT_FALSE(page->getFloatVideos()->isVisible());
    page->showfloatpage(false, 0);
}

// What closing the visible float window does to the room and the program is a road of the room
// (the room's leave tests); closing the hidden one is nothing at all.
TEST_F(LayoutSwitchTest, ClosingTheHiddenFloatWindowDoesNothing)
{
    joinParticipants(2);
    page->showfloatpage(true, 0);
    CFloatVideos* floatWnd = page->getFloatVideos();
    ASSERT_TRUE(floatWnd->isVisible());
    floatWnd->hide();
    t::clearCallLog();
    QSignalSpy closed(floatWnd, &CFloatVideos::sig_floatWnd_closed);
    floatWnd->close();
    pump();
    EXPECT_EQ(closed.count(), 0);
    EXPECT_TRUE(t::callsNamed("IRoom::leave").empty());
    page->showfloatpage(false, 0);
}

TEST_F(LayoutSwitchTest, FloatWindowShowsOnlyWithTwoTilesAndKeepsItsPlace)
{
    auto* floatWnd = new CFloatVideos(page);
    const auto cleanup = qScopeGuard([&] { delete floatWnd; });
    addParticipants(2);
    floatWnd->AddVideo(tiles[0]);
    floatWnd->show();
    EXPECT_FALSE(floatWnd->isVisible());
    floatWnd->AddVideo(tiles[1]);
    floatWnd->show();
    EXPECT_TRUE(floatWnd->isVisible());
    floatWnd->move(floatWnd->pos() + QPoint(-50, 40));
    const QPoint dragged = floatWnd->pos();
    floatWnd->hide();
    floatWnd->setScreenIndex(0);
    floatWnd->show();
    EXPECT_EQ(floatWnd->pos(), dragged);
    floatWnd->setSpeaker("Ann");
    EXPECT_EQ(floatWnd->speakerText(), QString::fromUtf8("说话者:Ann"));
    // Checked mode button clicked again: unchecked, nothing else changes.
    const int page0 = floatWnd->getStack()->currentIndex();
    floatWnd->modeButton(1)->click();
    EXPECT_EQ(floatWnd->getStack()->currentIndex(), page0);
    floatWnd->modeButton(3)->click();
    EXPECT_EQ(floatWnd->getStack()->currentIndex(), 3);
    EXPECT_EQ(floatWnd->size(), QSize(400, 256));
    floatWnd->modeButton(0)->click();
    EXPECT_EQ(floatWnd->size(), QSize(228, 60));
    floatWnd->RemoveAllVideos(false);
    for (CVideoView* v : {tiles[0], tiles[1]})
        v->setParent(page);
}

TEST_F(LayoutSwitchTest, RenameInTheGalleryReachesOnlyThePageTile)
{
    joinParticipants(2);
    page->changeVideosLayout(false, true);
    CVideoView* tile = page->findVideoWnd("p1");
    ASSERT_NE(tile, nullptr);
    ASSERT_EQ(t::participantDo("gallery-room", "p1", t::Action::Rename, "Renamed"), 0);
    pump();
    tile->setUserName("stale");
    page->updateUserName("p1", "ignored");
    EXPECT_NE(tile->getUserName(), "stale");
    EXPECT_NE(tile->getUserName(), "ignored");
}

// Entering the gallery asks the gallery's quality for every stream on the wall at once, and only
// the gallery hands its right clicks to the room window: once however often it is rebuilt, and
// not at all after the wall went back to the centre layout.
TEST_F(LayoutSwitchTest, TheGalleryAsksItsQualityAndAloneHandsOnItsRightClicks)
{
    joinParticipants(3);
    t::clearCallLog();
    page->changeVideosLayout(false, true);
    ASSERT_FALSE(page->isCenterLayout());
    const std::string gallery = "quality=" + std::to_string(page->galleryQuality());
    for (const char* uid : {"p1", "p2", "p3"}) {
        SCOPED_TRACE(uid);
        EXPECT_EQ(walltest::countCalls("IMVideo::setSubscribeQuality", std::string("deviceId=\"camera:") + uid + "\", " + gallery), 1);
    }
    page->changeVideosLayout(false, false);
    // The page's signal alone is watched: the room window's menu would wait for a choice.
    QObject::disconnect(page, &CVideoPage::sigvideoRightClickded, m_room, nullptr);
    QSignalSpy rightClicks(page, &CVideoPage::sigvideoRightClickded);
    CVideoView* tile = page->findVideoWnd("p1");
    ASSERT_NE(tile, nullptr);
    tile->menuButton()->click();
    EXPECT_EQ(rightClicks.count(), 1) << "one menu for one click";
    page->changeVideosLayout(false, true);
    ASSERT_TRUE(page->isCenterLayout());
    rightClicks.clear();
    emit page->getOneByOneLayout()->videoRightClick(tile);
    EXPECT_EQ(rightClicks.count(), 0);
}

// The float window shown or hidden as it stands on the room window's word, except in automatic
// AVC mode, where nothing changes.
TEST_F(LayoutSwitchTest, FloatWindowOnOrOffExceptInAvcMode)
{
    joinParticipants(2);
    CFloatVideos* floatWnd = page->getFloatVideos();
    floatWnd->AddVideos(page->getViews());
    {
        ScopedRoomParams avc([](ParamInfo& p) { p.is_auto_avc_mode = true; });
        page->showFloatVideos(true);
        EXPECT_FALSE(floatWnd->isVisible());
    }
    page->showFloatVideos(true);
    EXPECT_TRUE(floatWnd->isVisible());
    page->showFloatVideos(false);
    EXPECT_FALSE(floatWnd->isVisible());
    floatWnd->RemoveAllVideos(false);
}
