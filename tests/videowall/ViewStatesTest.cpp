// Who holds the centre: a shared screen before the focus video, the locked view, the lecturer
// and the current view; clearing a pinned view hands the centre down; a shared screen of a
// scripted participant is shown in the share tile and taken away again; a departed
// participant's views are forgotten; a render the engine refuses is not marked as drawing.
#include "WallRoomTestSupport.h"
#include "RenderedPicture.h"

#include "AppUtils.h"
#include "CRoomProfile.h"
#include "CScreenPage.h"

#include <QPushButton>
#include <QScopeGuard>
#include <QTest>
#include <gtest/gtest.h>

using namespace wall;

namespace {

class ViewStatesTest : public WallRoomTest
{
protected:
    CVideoView* centre() { return page->getCenterLayout()->getCenterView(); }
    static std::string cam(const char* uid) { return std::string("camera:") + uid; }
    void expectCentre(const char* uid, int state)
    {
        EXPECT_EQ(centre()->getUid(), uid);
        EXPECT_EQ(centre()->getStatus(), state);
        EXPECT_EQ(centre()->getDeviceId(), QString::fromStdString(cam(uid)));
        EXPECT_TRUE(centre()->isRendering());
    }
};

}  // namespace

TEST_F(ViewStatesTest, HigherStateTakesTheCentreAndLowerOnesWait)
{
    joinParticipants(3);
    struct Step {
        const char* what;
        std::function<void()> act;
        const char* centreUid;
        int centreState;
    } steps[] = {
        {"lecturer", [&] { page->setLecture(cam("p1"), "p1", "P1"); }, "p1", E_VIDEO_LECTURE},
        {"locked over lecture", [&] { page->setLocked(cam("p2"), "p2", "P2"); }, "p2", E_VIDEO_LOCKED},
        {"new lecturer waits", [&] { page->setLecture(cam("p3"), "p3", "P3"); }, "p2", E_VIDEO_LOCKED},
        {"focus over locked", [&] { page->setFocus("", "p1", ""); }, "p1", E_VIDEO_FOCUS},
        {"locked waits under focus", [&] { page->setLocked(cam("p3"), "p3", "P3"); }, "p1", E_VIDEO_FOCUS},
        {"focus ends: lecturer, though a lock is recorded", [&] { page->clearFocus(); }, "p3", E_VIDEO_LECTURE},
        {"lock ends: lecturer", [&] { page->clearLocked(); }, "p3", E_VIDEO_LECTURE},
        {"plain selection always replaces", [&] { page->setCurWnd("", "p2", ""); }, "p2", E_VIDEO_NORMAL},
    };
    for (auto& s : steps) {
        SCOPED_TRACE(s.what);
        s.act();
        fireTimers();
        expectCentre(s.centreUid, s.centreState);
    }
    QString uid;
    int state = -1;
    page->ChangeSelected(uid, state);
    EXPECT_EQ(uid, "p3");
    EXPECT_EQ(state, E_VIDEO_LECTURE);
    page->resetLectureView();
    EXPECT_TRUE(page->viewState(E_VIDEO_LECTURE).isEmpty());
    page->ChangeSelected(uid, state);
    EXPECT_EQ(state, E_VIDEO_NORMAL);
    EXPECT_FALSE(uid.isEmpty());
    EXPECT_EQ(page->viewState(kSlotCurrent).userId, uid.toStdString());
}

// A lecturer whose camera the page had let go (his tile was scrolled out of the strip) is
// subscribed again when chosen; his picture then fills the centre, rather than leaving it with
// his name and no video.
TEST_F(ViewStatesTest, LecturerChosenWhileUnsubscribedIsShownWhenHisSubscriptionComes)
{
    joinParticipants(3);
    page->UnSubVideo(cam("p3"));
    fireTimers();
    ASSERT_FALSE(page->findVideoWnd("p3")->isSubscribed());
    page->setLecture(cam("p3"), "p3", "P3");
    EXPECT_EQ(centre()->getUid(), "p3");
    fireTimers();
    ASSERT_TRUE(page->findVideoWnd("p3")->isSubscribed());
    expectCentre("p3", E_VIDEO_LECTURE);
}

TEST_F(ViewStatesTest, SharedScreenIsShownAndTakenAwayHandingTheCentreToTheFocus)
{
    joinParticipants(3);
    const DeviceId screenId = shareScreenOf("p2");
    ASSERT_FALSE(screenId.empty());
    page->addShareScreenRender(screen(), screenId);
    pump();
    CVideoView* share = page->getCenterLayout()->getShareView();
    EXPECT_FALSE(share->isHidden());
    EXPECT_TRUE(share->isRendering());
    EXPECT_EQ(share->getUid(), "p2");
    EXPECT_EQ(share->getDeviceId(), QString::fromStdString(screenId));
    EXPECT_EQ(page->viewState(E_VIDEO_SHARED).userId, "p2");
    EXPECT_EQ(centre()->getStatus(), E_VIDEO_SHARED);
    t::advance(300);
    pump();
    EXPECT_GT(renderedFrames(share->renderWidget()), 0u);

    // A focus set during the share is only recorded.
    page->setFocus("", "p3", "");
    EXPECT_EQ(centre()->getStatus(), E_VIDEO_SHARED);
    t::clearCallLog();
    page->removeShareScreenRender(screen(), screenId);
    pump();
    EXPECT_TRUE(share->isHidden());
    EXPECT_FALSE(share->isRendering());
    EXPECT_EQ(t::callsNamed("IMScreen::detachRender").size(), 1u);
    EXPECT_TRUE(page->viewState(E_VIDEO_SHARED).isEmpty());
    expectCentre("p3", E_VIDEO_FOCUS);
}

TEST_F(ViewStatesTest, SharedScreenArrivingInTheGallerySwitchesToTheCentreLayout)
{
    joinParticipants(3);
    page->changeVideosLayout(false, true);
    ASSERT_FALSE(page->isCenterLayout());
    const DeviceId screenId = shareScreenOf("p1");
    page->addShareScreenRender(screen(), screenId);
    pump();
    EXPECT_TRUE(page->isCenterLayout());
    CVideoView* share = page->getCenterLayout()->getShareView();
    EXPECT_TRUE(share->isVisible());
    EXPECT_TRUE(share->isRendering());
    EXPECT_EQ(page->getCenterLayout()->getVideosBar()->Count(), page->getVideoCount());
    // The user goes back to the gallery; the share tile does not stay over it, and the share
    // that ends there still lets go of its tile.
    page->changeVideosLayout(false, true);
    EXPECT_TRUE(share->isHidden());
    t::clearCallLog();
    page->removeShareScreenRender(screen(), screenId);
    EXPECT_FALSE(share->isRendering());
    EXPECT_EQ(t::callsNamed("IMScreen::detachRender").size(), 1u);
    EXPECT_TRUE(page->viewState(E_VIDEO_SHARED).isEmpty());
}

TEST_F(ViewStatesTest, DepartedParticipantsViewsAreForgottenAndTheCentreReturns)
{
    joinParticipants(3);
    page->setFocus("", "p2", "");
    expectCentre("p2", E_VIDEO_FOCUS);
    ASSERT_EQ(t::removeParticipant("gallery-room", "p2"), 0);
    t::advance(200);
    pump();
    page->dropViewStatesOfUser("p2");   // as the participants page does on a departure
    fireTimers();
    EXPECT_TRUE(page->viewState(E_VIDEO_FOCUS).isEmpty());
    EXPECT_NE(centre()->getUid(), "p2");
    EXPECT_FALSE(centre()->getUid().isEmpty());
    QString pinned;
    EXPECT_TRUE(page->isPlainView(pinned));
}

// The shared screen goes with its sharer: when he leaves, the room window no longer counts a
// share; a leave of anybody else keeps it. The local user's own leave ends the share he had.
TEST_F(ViewStatesTest, SharersDepartureAndTheLocalLeaveClearTheShareFlag)
{
    joinParticipants(2);
    shareScreenOf("p1");
    ASSERT_EQ(page->viewState(E_VIDEO_SHARED).userId, "p1");
    ASSERT_TRUE(m_room->isLocalScreenShared()) << "the screen page counts the subscribed share";
    page->clearStatesOfUser("p2");
    EXPECT_TRUE(m_room->isLocalScreenShared()) << "another participant's leave ends no share";
    page->clearStatesOfUser("p1");
    EXPECT_FALSE(m_room->isLocalScreenShared());

    m_room->getScreenPage()->setScreenPublished(true);
    page->clearSelfStates();
    EXPECT_TRUE(page->isLeaving());
    EXPECT_FALSE(m_room->isLocalScreenShared());
}

TEST_F(ViewStatesTest, AvcRecordsOutliveTheParticipantsTheyName)
{
    // AVC mode for this test only: the first video in the centre and the mixer's video are
    // recorded in slots 1 and 2.
    CRoomProfile* profile = CRoomProfile::Instance();
    const ParamInfo saved = *profile->getParamInfo();
    ParamInfo avc = saved;
    avc.is_auto_avc_mode = true;
    profile->UpdateParams(avc);
    const auto restore = qScopeGuard([&] { profile->UpdateParams(saved); });
    addParticipants(2);
    CVideoView* p1 = tiles[0];
    CVideoView* p2 = tiles[1];
    p2->setUserName("ovk_media_mixer");
    page->videoShowinCenter(nullptr, p1, 0);
    page->videoShowinCenter(nullptr, p2, 0);
    ASSERT_EQ(page->viewState(kSlotAvcMapped).userId, "p1");
    ASSERT_EQ(page->viewState(kSlotAvcTerminal).userId, "p2");
    int count = 0;
    EXPECT_EQ(page->GetOtherSideViewId(count), "p2");
    // Slots 1 and 2 are written in AVC mode and never cleared: a departure drops only the
    // pinned views.
    page->dropViewStatesOfUser("p2");
    EXPECT_EQ(page->viewState(kSlotAvcTerminal).userId, "p2");
    page->dropViewStatesOfUser("p1");
    EXPECT_EQ(page->viewState(kSlotAvcMapped).userId, "p1");
    EXPECT_EQ(page->getAvcUserId(), "p2");
    EXPECT_EQ(page->getAvcMappedUserId(), "p1");
}

TEST_F(ViewStatesTest, ARenderTheEngineRefusesIsNotMarkedDrawing)
{
    joinParticipants(2);
    CVideoView* tile = page->findVideoWnd("p1");
    ASSERT_NE(tile, nullptr);
    ASSERT_TRUE(tile->isSubscribed());
    // The participant is subscribed, but the device named is not in the room.
    page->onSelectedWnd(centre(), "camera:gone", "p1", "P1");
    EXPECT_FALSE(centre()->isRendering());
    // A tile of nobody on the wall attaches nothing.
    page->onSelectedWnd(centre(), "camera:p1", "stranger", "");
    EXPECT_FALSE(centre()->isRendering());
    page->onSelectedWnd(centre(), "camera:p1", "p1", "P1");
    EXPECT_TRUE(centre()->isRendering());
}

// The centre's status button, clicked as the user does: 切换到演讲者视图 ends the locked view (the
// room window learns of the lock from the wall itself), 取消焦点视频 the host's focus.
TEST_F(ViewStatesTest, StatusButtonEndsTheLockedViewAndTheHostsFocus)
{
    joinParticipants(3);
    QPushButton* status = centre()->centreButton();
    page->setLocked(cam("p1"), "p1", "P1");
    EXPECT_EQ(centre()->getStatus(), E_VIDEO_LOCKED);
    EXPECT_EQ(m_room->getLockedView(), page->findVideoWnd("p1"));
    ASSERT_TRUE(status->isVisible());
    EXPECT_EQ(status->text(), getStringVar("ovk3.meeting.switch_to_speaker"));
    QTest::mouseClick(status, Qt::LeftButton);
    EXPECT_TRUE(page->viewState(E_VIDEO_LOCKED).isEmpty());
    EXPECT_EQ(m_room->getLockedView(), nullptr);
    EXPECT_EQ(centre()->getStatus(), E_VIDEO_NORMAL);

    ASSERT_TRUE(m_room->isHost());
    page->setFocus("", "p2", "");
    ASSERT_EQ(centre()->getStatus(), E_VIDEO_FOCUS);
    ASSERT_TRUE(status->isVisible());
    EXPECT_EQ(status->text(), getStringVar("ovk3.meeting.cancel_focus_video"));
    QTest::mouseClick(status, Qt::LeftButton);
    EXPECT_TRUE(page->viewState(E_VIDEO_FOCUS).isEmpty());
    EXPECT_NE(centre()->getStatus(), E_VIDEO_FOCUS);
}
