// What the room window asks of the pages around it: the wall's layout switch and float window,
// the per-tile statistics, the chat bubble and the participants list, the share selector, and
// the remote control after a reconnection.
#include "AppUtils.h"
#include "CChatBubble.h"
#include "CChatsPage.h"
#include "CRemoteMod.h"
#include "CRemoteTitleLab.h"
#include "CShareSelector.h"
#include "CUserItem.h"
#include "CUserPageUi.h"
#include "CUsersPage.h"
#include "CVideoOneCenterLayout.h"
#include "CVideoPage.h"
#include "CVideoView.h"
#include "RoomTestSupport.h"
#include "RoomToolbars.h"

#include <ovkengine/ovk_modules.h>

#include <QAction>
#include <QLabel>
#include <QTest>
#include <QToolButton>

namespace t = vexo::ovk::test;

namespace {

// A tile without a label of that object name counts as showing none. isHidden() asks for the
// label's own flag, so the answer doesn't depend on whether the windows around the tile are on
// screen.
bool statsShown(CVideoView* tile)
{
    QLabel* rate = tile->findChild<QLabel*>("video_bitstream");
    return rate && !rate->isHidden();
}

// Takes the first rendering tile in list order and skips null entries. The result is null when no
// tile renders, so a caller has to check it before use.
CVideoView* renderingTile(CVideoPage* page)
{
    for (CVideoView* v : page->getViewList())
        if (v && v->isRendering())
            return v;
    return nullptr;
}

}  // namespace

class RoomPagesWiringTest : public JoinedRoomTest
{
protected:
    // The count is of the others in the room: with the default of 1 there is a peer "p0" beside
    // the local user, with 2 also a second one.
    RoomWindow* join(const std::string& id, bool owner, int participants = 1)
    {
        return joinSized(id, owner, participants);
    }
};

TEST_F(RoomPagesWiringTest, LayoutButtonSwitchesTheWallAndNamesTheOtherLayout)
{
    ScopedRoomParams params([](ParamInfo& p) { p.is_auto_avc_mode = false; });
    RoomWindow* room = join("wire-layout", true, 2);
    CVideoPage* page = room->getVideoPage();
    QToolButton* button = room->getSwitchToolbar()->videlayout;
    // The starting layout is read and not assumed. If the wall starts centred, press 1 must give
    // the gallery and press 2 the centre again; if it starts as a gallery, the other way round.
    const bool startsCentred = page->isCenterLayout();
    for (int press = 1; press <= 2; ++press) {
        SCOPED_TRACE(press);
        room->showVideoLayout();
        const bool centred = page->isCenterLayout();
        EXPECT_EQ(centred, press == 1 ? !startsCentred : startsCentred);
        // The button names where the next press leads, not what is on the wall: a centred wall
        // offers the gallery text, a gallery the orator text.
        const QString next = getStringVar(centred ? "ovk3.meeting.gallery_mode" : "ovk3.meeting.orator_mode");
        EXPECT_EQ(button->text(), next);
        EXPECT_EQ(button->toolTip(), next);
        EXPECT_TRUE(room->getFrameToolbar()->isVisible()) << "the switch counts as a mouse move";
        // A timer id of 0 would mean that no timer was started.
        EXPECT_NE(room->mouseMoveTimerId(), 0);
    }
}

TEST_F(RoomPagesWiringTest, HidingVideosAndFullScreenUseTheFloatWindowInTheCentreLayout)
{
    ScopedRoomParams params([](ParamInfo& p) { p.is_auto_avc_mode = false; });
    RoomWindow* room = join("wire-float", true, 2);
    CVideoPage* page = room->getVideoPage();
    // showVideoLayout() switches to and fro, so it is called only if the wall isn't centred yet;
    // an unconditional call could just as well leave the centre layout.
    if (!page->isCenterLayout())
        room->showVideoLayout();
    ASSERT_TRUE(page->isCenterLayout());
    ASSERT_FALSE(page->isFloat());
    // The unconnected slot only shows and hides the float window; it moves no tile.
    room->onHidevideo(true);
    // The window being visible and the page being in its float state are separate facts: here the
    // first holds without the second, while full screen below must bring the second about.
    EXPECT_TRUE(page->getFloatVideos()->isVisible());
    EXPECT_FALSE(page->isFloat());
    room->onHidevideo(false);
    EXPECT_FALSE(page->getFloatVideos()->isVisible());

    // The same call enters and leaves full screen, so the calls in this test come in pairs, and
    // the state asserted after the first two shows which way each went.
    room->showFrameScreen();
    ASSERT_TRUE(m_frame->isFullScreen());
    EXPECT_TRUE(page->isFloat()) << "full screen moves the centre layout's tiles into the float window";
    room->showFrameScreen();
    ASSERT_FALSE(m_frame->isFullScreen());
    EXPECT_FALSE(page->isFloat());

    // The gallery keeps its tiles where they are.
    room->showVideoLayout();
    ASSERT_FALSE(page->isCenterLayout());
    room->showFrameScreen();
    EXPECT_FALSE(page->isFloat());
    room->showFrameScreen();
}

TEST_F(RoomPagesWiringTest, BitstreamTicksRefreshTheTileStatisticsAndSwitchingOffHidesThem)
{
    RoomWindow* room = join("wire-stats", true, 2);
    pump(1200);  // the engine refreshes its statistics once a second
    CVideoView* tile = renderingTile(room->getVideoPage());
    ASSERT_NE(tile, nullptr);
    ASSERT_FALSE(statsShown(tile));
    // The action is a switch: this trigger turns the statistics on, the one at the end of the test
    // turns them off.
    room->getFrameToolbar()->switchbitstream->trigger();
    EXPECT_TRUE(statsShown(tile)) << "the first tick comes at once";
    // The label is hidden by hand so that its return below proves a later refresh; left showing
    // from the first tick it would prove nothing.
    tile->showStats(false);
    pump(1000);
    tick(room, room->bitstreamTimerId());
    EXPECT_TRUE(statsShown(tile)) << "each tick of the timer refreshes them";
    room->getFrameToolbar()->switchbitstream->trigger();
    EXPECT_FALSE(statsShown(tile));
}

TEST_F(RoomPagesWiringTest, ChatBubbleKeepsAboveTheToolbar)
{
    RoomWindow* room = join("wire-bubble", true);
    CChatBubble* bubble = room->getChatsPage()->bubble();
    ASSERT_NE(bubble, nullptr);
    bubble->showMessage("Peer 0", "Me", "hello", true);
    bubble->show();
    room->showToolbar(false);
    // In a room 600 high the bubble's top lies at 540 without the toolbar and at 470 with it,
    // since the toolbar takes another 70. The bubble is already open here, so it is showToolbar()
    // that has to move it.
    EXPECT_EQ(bubble->y(), room->height() - 60);
    EXPECT_EQ(bubble->x(), room->width() / 2);
    room->showToolbar(true);
    EXPECT_EQ(bubble->y(), room->height() - 70 - 60);
}

// A message's bubble pops up just above the toolbar, or at the room's foot while the toolbar is
// hidden, from the room's middle rightwards.
TEST_F(RoomPagesWiringTest, AMessagesBubblePopsUpAboveTheToolbarOrAtTheFoot)
{
    RoomWindow* room = join("wire-bubble-message", true);
    CChatBubble* bubble = room->getChatsPage()->bubble();
    for (bool toolbar : {true, false}) {
        SCOPED_TRACE(toolbar ? "with the toolbar" : "without the toolbar");
        // The bubble is hidden before the toolbar is set, so its place must be right when the
        // message brings it up, not just when the toolbar changes under an open bubble.
        bubble->hide();
        room->showToolbar(toolbar);
        ASSERT_EQ(room->getFrameToolbar()->isVisible(), toolbar);
        ASSERT_EQ(t::participantDo("wire-bubble-message", "p0", t::Action::Chat, "hello room"), 0);
        pump();
        EXPECT_TRUE(bubble->isVisible());
        // For a room of 1000 by 600 this is (500, 470) with the toolbar and (500, 540) without.
        EXPECT_EQ(bubble->pos(), QPoint(room->width() / 2, room->height() - (toolbar ? 70 : 0) - 60));
    }
}

TEST_F(RoomPagesWiringTest, ParticipantsButtonOpensTheListAndRereadsTheCameras)
{
    RoomWindow* room = join("wire-users", true);
    CUserPageUi* list = room->getUsersPage()->getUserPageUi();
    ASSERT_FALSE(list->isVisible());
    ASSERT_EQ(t::unplugCamera("local-camera-0"), 0);
    pump();
    // The camera is gone, yet the room is told that there is one. Opening the list must find the
    // truth again, which a room that merely kept its last note would not.
    room->updateLocalVideoStatus(true);
    for (bool checked : {false, true}) {
        SCOPED_TRACE(checked);
        room->showUsersList(checked);
        EXPECT_TRUE(list->isVisible()) << "any press opens the list";
        EXPECT_FALSE(room->hasLocalCamera());
        // The wrong note is put back for the next pass; otherwise the second press would find the
        // right answer left by the first.
        room->updateLocalVideoStatus(true);
    }
}

TEST_F(RoomPagesWiringTest, FullScreenHidesTheMergeActionOfTheList)
{
    RoomWindow* room = join("wire-merge", true);
    // The one action is followed through both switches, so it has to be hidden and shown again,
    // not replaced by another.
    QAction* merge = room->getUsersPage()->getUserPageUi()->combineAction();
    ASSERT_TRUE(merge->isVisible());
    room->showFrameScreen();
    ASSERT_TRUE(m_frame->isFullScreen());
    EXPECT_FALSE(merge->isVisible());
    room->showFrameScreen();
    ASSERT_FALSE(m_frame->isFullScreen());
    EXPECT_TRUE(merge->isVisible());
}

TEST_F(RoomPagesWiringTest, ShareButtonOpensTheSelectorBesideItWhenBothKindsAreAllowed)
{
    ScopedRoomParams params([](ParamInfo& p) {
        p.is_host_desktop_share_on = true;
        p.is_host_white_board_on = true;
    });
    RoomWindow* room = join("wire-share", true);
    // The selector is found among the room's child objects although it is a window of its own:
    // being a child in Qt's object tree settles its ownership, not where it is drawn.
    CShareSelector* selector = room->findChild<CShareSelector*>();
    ASSERT_NE(selector, nullptr);
    ASSERT_FALSE(selector->isVisible());
    QToolButton* share = room->getFrameToolbar()->screenshare;
    room->showShareSelectPage(false);
    EXPECT_TRUE(selector->isVisible());
    // With the button's left edge at 400 in the toolbar the selector starts at 380. The value is
    // compared with a room coordinate below, which takes the toolbar's left edge to be the room's.
    const int x = share->mapTo(room->getFrameToolbar(), QPoint(0, 0)).x() - 20;
    // This is the selector's lower edge, hence its height is added to the corner below: in a room
    // 600 high with a button 50 high, the edge lies at 550.
    const int bottom = room->height() - share->height();
    // The selector is a window of its own, placed in the room's coordinates.
    const QPoint corner = room->mapFromGlobal(selector->pos());
    EXPECT_EQ(corner.x(), x);
    EXPECT_EQ(corner.y() + selector->height(), bottom);
    CChatBubble* bubble = room->getChatsPage()->bubble();
    bubble->show();
    bubble->raise();
    room->showShareSelectPage(false);
    // A window stacks over everything drawn inside the room, the bubble among it.
    ASSERT_EQ(bubble->window(), room->window());
    EXPECT_TRUE(selector->isWindow()) << "the selector opens over the chat bubble";
    room->showToolbar(false);
    EXPECT_FALSE(selector->isVisible()) << "the selector goes with the toolbar";
    // A window of its own does not go with the room by itself: hidden, the room takes it along.
    room->showShareSelectPage(false);
    ASSERT_TRUE(selector->isVisible());
    m_frame->hide();
    EXPECT_FALSE(room->isVisible());
    EXPECT_FALSE(selector->isVisible()) << "the selector stays over what lay beneath the hidden room";
}

// A press on the room closes the share choice as a press beside a menu does: on the centre tile
// (which passes presses on) and on the room itself, with or without a share running.
TEST_F(RoomPagesWiringTest, APressOnTheRoomClosesTheShareChoice)
{
    ScopedRoomParams params([](ParamInfo& p) {
        p.is_host_desktop_share_on = true;
        p.is_host_white_board_on = true;
    });
    RoomWindow* room = join("wire-share-press", true);
    CShareSelector* selector = room->findChild<CShareSelector*>();
    ASSERT_NE(selector, nullptr);
    CVideoView* centre = room->getVideoPage()->getCenterLayout()->getCenterView();
    // The casts give both entries one type, without which the braced list has no element type to
    // deduce.
    for (QWidget* pressed : {static_cast<QWidget*>(centre), static_cast<QWidget*>(room)}) {
        SCOPED_TRACE(pressed->metaObject()->className());
        // The choice is opened anew for each widget, as the press of the pass before has closed
        // it.
        room->showShareSelectPage(false);
        ASSERT_TRUE(selector->isVisible());
        // QTest hands the event straight to the named widget, so it doesn't matter whether a child
        // of the room covers that point.
        QTest::mousePress(pressed, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
        QTest::mouseRelease(pressed, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
        pump();
        EXPECT_FALSE(selector->isVisible());
    }
}

TEST_F(RoomPagesWiringTest, ShareButtonOpensNoSelectorWhenNothingMayBeShared)
{
    ScopedRoomParams params([](ParamInfo& p) {
        p.is_host_desktop_share_on = false;
        p.is_host_white_board_on = false;
    });
    RoomWindow* room = join("wire-share-none", true);
    CShareSelector* selector = room->findChild<CShareSelector*>();
    ASSERT_NE(selector, nullptr);
    // The call is the same as in the tests where the selector opens; what differs is that both
    // kinds of sharing are refused.
    room->showShareSelectPage(false);
    EXPECT_FALSE(selector->isVisible());
}

TEST_F(RoomPagesWiringTest, ReconnectionEndsRemoteControlAndResetsTheTitleLabel)
{
    ScopedRoomParams params([](ParamInfo& p) { p.is_remote_control_on = true; });
    RoomWindow* room = join("wire-reconnect", true, 2);
    CRemoteTitleLab* label = room->getRemoteLabe();
    ASSERT_NE(label, nullptr);
    // The local user shares its screen: its side of a control is the controlled end.
    vexo::ovk::IMScreen* screen = vexo::ovk::IMScreen::getScreen(room->getRoom());
    std::vector<vexo::ovk::ScreenWindow> sources;
    screen->getScreenWindows(sources);
    ASSERT_FALSE(sources.empty());
    ASSERT_EQ(screen->publishLocalScreen(sources.front()), 0);
    pump();
    // The label is first put into its idle state and both texts are noted, so that the reset can
    // be compared with them without spelling out any wording.
    label->setRemoteName("Peer 1");
    label->setRemoteCtrlOffered(true);
    label->setCtrlState(false);
    label->setApplyState(false);
    const QString watching = label->label()->text();
    const QString idleAction = label->applyAction()->text();
    label->setCtrlState(true);
    label->setApplyState(true);
    // If the two states had the same text, the comparison after the reconnection would pass with
    // no reset at all.
    ASSERT_NE(label->label()->text(), watching);
    // The log is emptied after the preparations, so the counts below cover only what the
    // reconnection causes.
    t::clearCallLog();

    room->slot_onConnectionStatus(vexo::ovk::cns_reconnected);
    EXPECT_EQ(t::callsNamed("IRemoteEnd::stopCtrl").size(), 1u);
    EXPECT_EQ(t::callsNamed("IRemoteEnd::closeCtrl").size(), 1u);
    EXPECT_EQ(label->label()->text(), watching);
    EXPECT_EQ(label->applyAction()->text(), idleAction);

    // Without emptying the log again the stopCtrl of the reconnection would still be found.
    t::clearCallLog();
    room->slot_onConnectionStatus(vexo::ovk::cns_connecting);
    EXPECT_TRUE(t::callsNamed("IRemoteEnd::stopCtrl").empty()) << "only a restored link ends the control";
}

// Another participant's camera and microphone reach his row in the participants list, both
// ways: the camera through the room's camera list, the microphone through the audio page.
TEST_F(RoomPagesWiringTest, ParticipantsCameraAndMicrophoneReachHisRow)
{
    RoomWindow* room = join("wiring-devices", false, 1);
    ASSERT_NE(room, nullptr);
    CUserPageUi* list = room->getUsersPage()->getUserPageUi();
    CUserItem* row = list->getUserItem("p0");
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(row->isVideoOpen()) << "the peer published his camera on joining";
    EXPECT_TRUE(row->isAudioOpen()) << "the peer opened his microphone on joining";

    ASSERT_EQ(t::participantDo(m_id, "p0", t::Action::UnpublishCamera), 0);
    ASSERT_EQ(t::participantDo(m_id, "p0", t::Action::CloseMicrophone), 0);
    pump(100);
    // The row is looked up again after the changes, so the checks don't rest on the earlier
    // pointer still being the list's row.
    row = list->getUserItem("p0");
    ASSERT_NE(row, nullptr);
    EXPECT_FALSE(row->isVideoOpen());
    EXPECT_FALSE(row->isAudioOpen());

    // The way back is tested too: a row that could only be switched off would pass the checks
    // above.
    ASSERT_EQ(t::participantDo(m_id, "p0", t::Action::PublishCamera), 0);
    ASSERT_EQ(t::participantDo(m_id, "p0", t::Action::OpenMicrophone), 0);
    pump(100);
    row = list->getUserItem("p0");
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(row->isVideoOpen());
    EXPECT_TRUE(row->isAudioOpen());
}

// The local user's own row follows his camera and microphone as the toolbar does.
TEST_F(RoomPagesWiringTest, OwnCameraAndMicrophoneReachTheOwnRow)
{
    RoomWindow* room = join("wiring-own-devices", false, 1);
    ASSERT_NE(room, nullptr);
    CUserPageUi* list = room->getUsersPage()->getUserPageUi();
    // Three steps cover both changes, on to off and off to on, whatever state the row had after
    // joining.
    for (bool on : {true, false, true}) {
        SCOPED_TRACE(on);
        room->updateLocacameraState(on);
        room->updateMicrophoneState(on);
        // No events are pumped between the updates and this lookup, so the row must have changed
        // by the time the two calls return.
        CUserItem* own = list->getUserItem(room->getSelfUserId());
        ASSERT_NE(own, nullptr);
        EXPECT_EQ(own->isVideoOpen(), on);
        EXPECT_EQ(own->isAudioOpen(), on);
    }
}
