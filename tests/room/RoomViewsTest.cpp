// The focus video, the lecturer and the local selection, the tile menu's rename and microphone
// entries, the gallery's page buttons, the voice-activated lecturer and the device settings page:
// what the host does reaches every wall, what a participant may not do is refused, and tiles that
// go with their users leave nothing behind. Against the simulated engine on its manual clock.
#include "AppUtils.h"
#include "CSetPage.h"
#include "CTipsDlg.h"
#include "CUsersPage.h"
#include "CVideoOneByOneLayout.h"
#include "CVideoPage.h"
#include "CVideoView.h"
#include "MsgBox.h"
#include "RoomTestSupport.h"
#include "RoomToolbars.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

namespace t = vexo::ovk::test;

namespace {

QString menuText(const char* key)
{
    return getStringVar(QString("ovk3.meeting.menu.") + key);
}

}  // namespace

class RoomViewsTest : public HostAndGuestRoomTest
{
protected:
    RoomWindow* room() const { return m_frame->getRoomWindow(); }
    CVideoPage* wall() const { return room()->getVideoPage(); }
    CVideoView* tileOf(const char* uid) const { return wall()->findVideoWnd(uid); }
    std::string focusOnWall() const { return wall()->viewState(E_VIDEO_FOCUS).userId; }
    std::string lecturerOnWall() const { return wall()->viewState(E_VIDEO_LECTURE).userId; }
    // Chooses a menu entry and answers the confirmation that follows.
    void chooseConfirmed(CVideoView* tile, const QString& entry, int answer = 1)
    {
        ModalAnswers answers;
        answers.push([answer](QDialog* d) { d->done(answer); });
        runTileMenu(room(), tile, entry);
        pump();
    }
};

// ---- tile menu ---------------------------------------------------------------------------------------

TEST_F(RoomViewsTest, RightClickOnATileOpensItsMenu)
{
    join("menu-right-click", true);
    CVideoView* tile = tileOf("guest");
    ASSERT_NE(tile, nullptr);
    QStringList entries;
    QObject scope;
    QTimer::singleShot(0, &scope, [&]() {
        if (QMenu* menu = room()->tileMenu()) {
            for (QAction* a : menu->actions())
                entries << a->text();
            menu->close();
        }
    });
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(10, 10), Qt::RightButton, Qt::RightButton, Qt::NoModifier);
    QApplication::sendEvent(tile, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(10, 10), Qt::RightButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(tile, &release);
    EXPECT_TRUE(entries.contains(menuText("set_focus_video"))) << entries.join(",").toStdString();
    // Under the client's style sheet the hover button carries a picture, not an empty face.
    qApp->setStyleSheet(readFileWithAbsPath("custom/qss/loginframe.qss"));
    tile->menuButton()->ensurePolished();
    EXPECT_FALSE(tile->menuButton()->icon().pixmap(20, 20).isNull()) << getAppDir().toStdString();
    qApp->setStyleSheet(QString());
    pump();
}

// ---- focus video ----------------------------------------------------------------------------------

TEST_F(RoomViewsTest, HostSetsTheFocusForEveryWallAndCancelsIt)
{
    join("focus-host", true);
    chooseConfirmed(tileOf("guest"), menuText("set_focus_video"));
    EXPECT_EQ(roomData("meeting_focusVideo"), "guest");
    EXPECT_EQ(room()->focusUserId(), QString("guest"));
    EXPECT_TRUE(room()->hasFocusVideo());
    EXPECT_EQ(focusOnWall(), "guest");

    // The entry now ends the focus.
    EXPECT_TRUE(runTileMenu(room(), tileOf("guest")).contains(menuText("cancel_focus_video")));
    runTileMenu(room(), tileOf("guest"), menuText("cancel_focus_video"));
    pump();
    EXPECT_EQ(roomData("meeting_focusVideo"), "");
    EXPECT_FALSE(room()->hasFocusVideo());
    EXPECT_EQ(room()->getFocusView(), nullptr);
    EXPECT_EQ(focusOnWall(), "");
}

// The host who removes the local user held the focus: the wall lets go of it before the room ends.
TEST_F(RoomViewsTest, LeaveIndicationDropsTheFocusItsSenderHeld)
{
    join("focus-kick", false);
    ASSERT_EQ(write("host", "meeting_focusVideo", "host"), 0);
    ASSERT_EQ(room()->getFocusView(), tileOf("host"));
    room()->slot_onLeaveIndication(808, "host");
    EXPECT_EQ(room()->getFocusView(), nullptr);
}

TEST_F(RoomViewsTest, SettingTheFocusNeedsTheConfirmation)
{
    join("focus-declined", true);
    t::clearCallLog();
    chooseConfirmed(tileOf("guest"), menuText("set_focus_video"), 0);
    EXPECT_TRUE(t::callsNamed("IRoom::updateAppData").empty());
    EXPECT_FALSE(room()->hasFocusVideo());
}

TEST_F(RoomViewsTest, FocusSetByTheHostReachesAParticipantsWallWithANotice)
{
    join("focus-reaches", false);
    ASSERT_EQ(write("host", "meeting_focusVideo", "guest"), 0);
    EXPECT_EQ(focusOnWall(), "guest");
    EXPECT_EQ(room()->focusUserId(), QString("guest"));
    EXPECT_EQ(room()->getFocusView(), tileOf("guest"));
    CTipsDlg* notice = m_frame->getTipsDlg();
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->message(), QString("Gus") + getStringVar("ovk3.meeting.tip.set_focus_video_notify"));

    // Named again (as a live's start names the focus), the focus is told again.
    notice->hide();
    ASSERT_EQ(write("host", "meeting_focusVideo", "guest"), 0);
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(notice->message(), QString("Gus") + getStringVar("ovk3.meeting.tip.set_focus_video_notify"));

    ASSERT_EQ(write("host", "meeting_focusVideo", ""), 0);
    EXPECT_EQ(focusOnWall(), "");
    EXPECT_FALSE(room()->hasFocusVideo());
}

// In the gallery no strip selects the focus user's tile; it is held as the focus all the same, so
// that its menu offers to end the focus.
TEST_F(RoomViewsTest, AFocusSetInTheGalleryIsHeldByItsUsersTile)
{
    join("focus-gallery", false);
    room()->showVideoLayout();
    pump();
    ASSERT_FALSE(wall()->isCenterLayout());
    ASSERT_EQ(write("host", "meeting_focusVideo", "guest"), 0);
    ASSERT_NE(tileOf("guest"), nullptr);
    EXPECT_EQ(room()->getFocusView(), tileOf("guest"));
}

// The engine lets anybody write the key; a wall follows only the host, or a participant who ends
// the focus on himself.
TEST_F(RoomViewsTest, FocusWrittenByAParticipantIsIgnoredUnlessHeEndsHisOwn)
{
    join("focus-guest", false);
    ASSERT_EQ(write("guest", "meeting_focusVideo", "guest"), 0);
    EXPECT_EQ(focusOnWall(), "") << "a participant does not set the focus";
    EXPECT_FALSE(room()->hasFocusVideo());

    ASSERT_EQ(write("host", "meeting_focusVideo", "host"), 0);
    ASSERT_EQ(write("guest", "meeting_focusVideo", ""), 0);
    EXPECT_EQ(focusOnWall(), "host") << "nor ends another's focus";

    ASSERT_EQ(write("host", "meeting_focusVideo", "guest"), 0);
    ASSERT_EQ(write("guest", "meeting_focusVideo", ""), 0);
    EXPECT_EQ(focusOnWall(), "") << "the focus user ends his own focus";
    EXPECT_FALSE(room()->hasFocusVideo());
}

TEST_F(RoomViewsTest, ParticipantCannotSetTheFocusButEndsItOnHimself)
{
    join("focus-self", false);
    // Neither the menu nor the slot sets a focus for a participant.
    t::clearCallLog();
    const QStringList entries = duringTileMenu(room(), tileOf("guest"), [&](QMenu*) { room()->slots_focusview(); });
    pump();
    EXPECT_FALSE(entries.contains(menuText("set_focus_video")));
    EXPECT_TRUE(t::callsNamed("IRoom::updateAppData").empty());

    ASSERT_EQ(write("host", "meeting_focusVideo", "u-me"), 0);
    ASSERT_EQ(focusOnWall(), "u-me");
    EXPECT_FALSE(runTileMenu(room(), tileOf("host")).contains(menuText("cancel_focus_video")))
        << "another's focus is not his to end";
    runTileMenu(room(), tileOf("u-me"), menuText("cancel_focus_video"));
    pump();
    EXPECT_EQ(roomData("meeting_focusVideo"), "");
    EXPECT_EQ(focusOnWall(), "");
}

TEST_F(RoomViewsTest, StatusButtonEndsTheFocusForTheHostOrTheFocusUserOnly)
{
    struct Case {
        const char* name;
        bool owner;
        const char* focus;
        bool ends;
    } cases[] = {
        {"host, another's focus", true, "guest", true},
        {"participant, own focus", false, "u-me", true},
        {"participant, another's focus", false, "guest", false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        join("focus-status-" + std::to_string(n++), c.owner);
        if (c.owner)
            ASSERT_EQ(room()->getRoom()->updateAppData("meeting_focusVideo", c.focus), 0);
        else
            ASSERT_EQ(write("host", "meeting_focusVideo", c.focus), 0);
        pump();
        ASSERT_NE(room()->getFocusView(), nullptr);
        // The focus shows in the centre, whose status button the user clicks.
        CVideoView* centre = wall()->getCenterLayout()->getCenterView();
        ASSERT_EQ(centre->getStatus(), E_VIDEO_FOCUS);
        ASSERT_TRUE(centre->centreButton()->isVisible());
        t::clearCallLog();
        QTest::mouseClick(centre->centreButton(), Qt::LeftButton);
        pump();
        EXPECT_EQ(roomData("meeting_focusVideo"), c.ends ? "" : c.focus);
        EXPECT_EQ(room()->hasFocusVideo(), !c.ends);
        delete m_frame.data();
        pump();
    }
}

TEST_F(RoomViewsTest, FocusUserLeavingEndsTheFocusWithoutADanglingTile)
{
    join("focus-leaves", true);
    chooseConfirmed(tileOf("guest"), menuText("set_focus_video"));
    ASSERT_NE(room()->getFocusView(), nullptr);
    ASSERT_EQ(t::removeParticipant(m_id, "guest"), 0);
    pump();
    EXPECT_EQ(roomData("meeting_focusVideo"), "") << "the host's client ends the focus";
    EXPECT_EQ(room()->getFocusView(), nullptr);
    EXPECT_FALSE(room()->hasFocusVideo());
}

TEST_F(RoomViewsTest, CancellingWithoutAFocusWritesOnlyForTheHost)
{
    struct Case {
        const char* name;
        bool owner;
        size_t writes;
    } cases[] = {{"host", true, 1u}, {"participant", false, 0u}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        join("focus-none-" + std::to_string(n++), c.owner);
        t::clearCallLog();
        room()->cancelFocusVideo();
        pump();
        EXPECT_EQ(t::callsNamed("IRoom::updateAppData").size(), c.writes);
        EXPECT_EQ(room()->getFocusView(), nullptr);
        delete m_frame.data();
        pump();
    }
}

// Handing the role on leaves the focus to the new host's client: the former host's own client
// writes nothing, and the walls keep what the room's data names.
TEST_F(RoomViewsTest, TheFormerHostLeavesTheFocusToTheNewHostsClient)
{
    join("focus-handover", true);
    chooseConfirmed(tileOf("guest"), menuText("set_focus_video"));
    t::clearCallLog();
    chooseConfirmed(tileOf("host"), menuText("set_host"));
    ASSERT_FALSE(room()->isHost());
    const auto writes = t::callsNamed("IRoom::updateAppData");
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_NE(writes[0].args.find("meeting_host"), std::string::npos) << writes[0].args;
    EXPECT_EQ(roomData("meeting_focusVideo"), "guest");
    EXPECT_EQ(focusOnWall(), "guest");
    EXPECT_EQ(room()->getFocusView(), tileOf("guest"));
}

// The role reaching this client from another user ends the focus the former host chose, as the
// host's own 取消焦点视频 does: the wall lets go of it and the room's data is emptied, so that
// every wall, the live page and a later joiner agree. A host named again keeps it.
TEST_F(RoomViewsTest, ANewHostsClientEndsTheFocusForEveryone)
{
    struct Case {
        const char* name;
        bool owner;  // the local user joins as the room's owner (and host)
        std::function<void()> change;
        bool ends;
    } cases[] = {
        {"the host hands the role over to this client", false,
         [this] {
             ASSERT_EQ(write("host", "meeting_host", "host"), 0);
             ASSERT_EQ(write("host", "meeting_host", "u-me"), 0);
         },
         true},
        {"the host names himself again", false,
         [this] { ASSERT_EQ(write("host", "meeting_host", "host"), 0); }, false},
        {"the host reconnects", true,
         [this] {
             ASSERT_EQ(t::injectConnectionStatus(m_id, {vexo::ovk::cns_connecting, vexo::ovk::cns_reconnected}, 0), 0);
             pump(10);
         },
         false},
        {"the role comes back to this client", true,
         [this] {
             chooseConfirmed(tileOf("host"), menuText("set_host"));
             ASSERT_EQ(write("host", "meeting_host", "u-me"), 0);
         },
         true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        join("focus-new-host-" + std::to_string(n++), c.owner);
        if (c.owner)
            chooseConfirmed(tileOf("guest"), menuText("set_focus_video"));
        else
            ASSERT_EQ(write("host", "meeting_focusVideo", "guest"), 0);
        ASSERT_EQ(focusOnWall(), "guest");
        c.change();
        pump();
        EXPECT_EQ(roomData("meeting_focusVideo"), c.ends ? "" : "guest");
        EXPECT_EQ(focusOnWall(), c.ends ? "" : "guest");
        EXPECT_EQ(room()->hasFocusVideo(), !c.ends);
        EXPECT_EQ(room()->getFocusView() == nullptr, c.ends);
        if (c.ends) {
            // The focus the room's data holds is written by the host of its moment: a later
            // joiner's wall takes it as the room's word.
            EXPECT_EQ(room()->getRoom()->getAppDataWriter("meeting_focusVideo"), "u-me");
            EXPECT_TRUE(room()->isHost());
            EXPECT_FALSE(runTileMenu(room(), tileOf("guest")).contains(menuText("cancel_focus_video")))
                << "the menu offers to end a focus no longer set";
        }
        delete m_frame.data();
        pump();
    }
}

// The room taking the new host's write is enough for his client to let go of the focus tile; it
// does not wait for the room's echo.
TEST_F(RoomViewsTest, TheNewHostLetsGoOfTheFocusTileOnceTheRoomTakesTheWrite)
{
    join("focus-new-host-taken", false);
    ASSERT_EQ(write("host", "meeting_host", "host"), 0);
    ASSERT_EQ(write("host", "meeting_focusVideo", "guest"), 0);
    ASSERT_NE(room()->getFocusView(), nullptr);
    // Taken, but no echo comes back.
    t::forceResult("IRoom::updateAppData", 0);
    ASSERT_EQ(write("host", "meeting_host", "u-me"), 0);
    ASSERT_TRUE(room()->isHost());
    EXPECT_EQ(room()->getFocusView(), nullptr);
    EXPECT_EQ(focusOnWall(), "");
}

// A participant whom the room names host before this client knew any host (the room's data as
// he rejoins finds it) keeps the focus, and his wall offers him the host's 取消焦点视频.
TEST_F(RoomViewsTest, AHostNamedBeforeAnyHostWasKnownKeepsTheFocus)
{
    join("focus-first-host", false);
    ASSERT_EQ(write("host", "meeting_focusVideo", "guest"), 0);
    ASSERT_EQ(write("host", "meeting_host", "u-me"), 0);
    ASSERT_TRUE(room()->isHost());
    EXPECT_EQ(roomData("meeting_focusVideo"), "guest");
    EXPECT_EQ(focusOnWall(), "guest");
    CVideoView* centre = wall()->getCenterLayout()->getCenterView();
    ASSERT_EQ(centre->getUid(), QString("guest"));
    EXPECT_EQ(centre->centreButton()->text(), getStringVar("ovk3.meeting.cancel_focus_video"));
    EXPECT_TRUE(centre->centreButtonActs());
}

// The owner handed the role on and left; the new host set a focus. The owner takes the role
// back as he opens his room again: a hand-over too, and the focus that host chose ends.
TEST_F(RoomViewsTest, TheOwnerTakingTheRoleBackEndsTheFocus)
{
    join("focus-owner-back", true);
    chooseConfirmed(tileOf("host"), menuText("set_host"));
    ASSERT_FALSE(room()->isHost());
    delete m_frame.data();
    pump();
    ASSERT_EQ(t::participantDo(m_id, "host", t::Action::WriteAppData, "meeting_focusVideo", "guest"), 0);
    joinWith(m_id, true, {}, true);
    pump();
    ASSERT_TRUE(room()->isHost());
    EXPECT_EQ(roomData("meeting_focusVideo"), "");
    EXPECT_EQ(focusOnWall(), "");
    EXPECT_FALSE(room()->hasFocusVideo());
}

// The former host now sees the focus tile's 焦点视频: a mark, no control, since a participant
// may not change another's focus; its words name what the tile shows, not an order (设为焦点视频
// is the host's menu entry). A click where it shows reaches the tile, not a button: no
// question, no room data, the focus stays. With the role back it is 取消焦点视频, which ends it.
TEST_F(RoomViewsTest, TheFocusMarkANonHostSeesIsNoControl)
{
    join("focus-mark", true);
    chooseConfirmed(tileOf("guest"), menuText("set_focus_video"));
    CVideoView* centre = wall()->getCenterLayout()->getCenterView();
    QPushButton* status = centre->centreButton();
    // The host reached 取消焦点视频 with the keyboard before he handed the role over.
    status->setFocus();
    ASSERT_EQ(status->window()->focusWidget(), status);
    chooseConfirmed(tileOf("host"), menuText("set_host"));
    ASSERT_FALSE(room()->isHost());
    ASSERT_EQ(wall()->getCenterLayout()->getCenterView(), centre);
    ASSERT_EQ(centre->getStatus(), E_VIDEO_FOCUS);
    EXPECT_NE(status->window()->focusWidget(), status) << "the mark keeps the keys its button had";
    ASSERT_TRUE(status->isVisible());
    EXPECT_EQ(status->text(), getStringVar("ovk3.meeting.set_focus_video"));
    EXPECT_EQ(status->text(), QString::fromUtf8("焦点视频"));
    EXPECT_NE(status->text(), menuText("set_focus_video")) << "the mark reads as the host's order";
    EXPECT_FALSE(centre->centreButtonActs());
    EXPECT_EQ(status->focusPolicy(), Qt::NoFocus);
    const QPoint onMark = status->geometry().center();
    EXPECT_NE(centre->childAt(onMark), status) << "the pointer there is over a button";

    QSignalSpy selected(centre, &CVideoView::sig_status_selected);
    ModalAnswers answers;
    t::clearCallLog();
    // A click delivered where the window shows the mark, as the pointer's is, and one on the
    // button itself (a key or a test could press it): neither acts.
    ASSERT_NE(m_frame->windowHandle(), nullptr);
    QTest::mouseClick(m_frame->windowHandle(), Qt::LeftButton, Qt::NoModifier, centre->mapTo(m_frame, onMark));
    status->click();
    pump();
    EXPECT_EQ(selected.count(), 0);
    EXPECT_TRUE(answers.seen.empty());
    EXPECT_TRUE(t::callsNamed("IRoom::updateAppData").empty());
    EXPECT_EQ(focusOnWall(), "guest");

    // With the role back the focus the other host kept ended; set again, it is his to end.
    ASSERT_EQ(write("host", "meeting_host", "u-me"), 0);
    ASSERT_TRUE(room()->isHost());
    ASSERT_EQ(focusOnWall(), "");
    chooseConfirmed(tileOf("guest"), menuText("set_focus_video"));
    ASSERT_EQ(wall()->getCenterLayout()->getCenterView(), centre);
    ASSERT_EQ(centre->getStatus(), E_VIDEO_FOCUS);
    EXPECT_EQ(status->text(), getStringVar("ovk3.meeting.cancel_focus_video"));
    EXPECT_TRUE(centre->centreButtonActs());
    EXPECT_EQ(centre->childAt(status->geometry().center()), status);
    QTest::mouseClick(m_frame->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                      centre->mapTo(m_frame, status->geometry().center()));
    pump();
    EXPECT_EQ(selected.count(), 1);
    EXPECT_EQ(roomData("meeting_focusVideo"), "") << "the host's click ends the focus";
    EXPECT_EQ(focusOnWall(), "");
}

// ---- the local selection ----------------------------------------------------------------------------

TEST_F(RoomViewsTest, SelectingATileMovesAndEndsTheLocalSelection)
{
    join("select", false);
    t::clearCallLog();
    runTileMenu(room(), tileOf("host"), menuText("select_video"));
    EXPECT_EQ(room()->getLockedView(), tileOf("host"));
    EXPECT_EQ(wall()->viewState(E_VIDEO_LOCKED).userId, "host");
    EXPECT_EQ(runTileMenu(room(), tileOf("host")), QStringList{menuText("unselect_video")});

    runTileMenu(room(), tileOf("guest"), menuText("select_video"));
    EXPECT_EQ(room()->getLockedView(), tileOf("guest")) << "the selection moves";
    EXPECT_EQ(wall()->viewState(E_VIDEO_LOCKED).userId, "guest");

    runTileMenu(room(), tileOf("guest"), menuText("unselect_video"));
    EXPECT_EQ(room()->getLockedView(), nullptr);
    EXPECT_EQ(wall()->viewState(E_VIDEO_LOCKED).userId, "");
    EXPECT_TRUE(t::callsNamed("IRoom::updateAppData").empty()) << "the selection is local";
}

TEST_F(RoomViewsTest, SelectionIsRefusedWhileAFocusIsSetAndEndsWhenOneIs)
{
    join("select-focus", false);
    runTileMenu(room(), tileOf("guest"), menuText("select_video"));
    ASSERT_EQ(room()->getLockedView(), tileOf("guest"));
    ASSERT_EQ(write("host", "meeting_focusVideo", "host"), 0);
    EXPECT_EQ(room()->getLockedView(), nullptr) << "the focus takes the selection's place";
    EXPECT_EQ(wall()->viewState(E_VIDEO_LOCKED).userId, "");

    ModalAnswers answers;
    answers.push([](QDialog* d) { d->done(0); });
    runTileMenu(room(), tileOf("guest"), menuText("select_video"));
    pump();
    EXPECT_EQ(answers.seen.size(), 1u) << "an info box tells why";
    EXPECT_EQ(room()->getLockedView(), nullptr);
}

TEST_F(RoomViewsTest, SelectedTileLeavingLeavesNoDanglingView)
{
    join("select-leaves", false);
    runTileMenu(room(), tileOf("guest"), menuText("select_video"));
    ASSERT_NE(room()->getLockedView(), nullptr);
    ASSERT_EQ(t::removeParticipant(m_id, "guest"), 0);
    pump();
    EXPECT_EQ(room()->getLockedView(), nullptr);
    // A menu run on another tile works as before.
    EXPECT_EQ(runTileMenu(room(), tileOf("host")), QStringList{menuText("select_video")});
}

// A double click on a strip tile locks it as the menu's 选看视频 does: the room window knows the
// locked tile, so its menu offers 取消选看, and the centre's status button ends the lock.
TEST_F(RoomViewsTest, DoubleClickOnAStripTileLocksItAndItsMenuOffersTheUnlock)
{
    join("select-double-click", false);
    // Wide enough for the strip to show every tile.
    m_frame->resize(1600, 900);
    pump(100);
    CVideoView* tile = tileOf("guest");
    ASSERT_NE(tile, nullptr);
    ASSERT_TRUE(tile->isVisible());
    QTest::mouseDClick(tile, Qt::LeftButton);
    pump();
    EXPECT_EQ(wall()->viewState(E_VIDEO_LOCKED).userId, "guest");
    EXPECT_EQ(room()->getLockedView(), tile);
    EXPECT_EQ(runTileMenu(room(), tile), QStringList{menuText("unselect_video")});

    CVideoView* centre = wall()->getCenterLayout()->getCenterView();
    ASSERT_TRUE(centre->centreButton()->isVisible());
    QTest::mouseClick(centre->centreButton(), Qt::LeftButton);
    pump();
    EXPECT_EQ(room()->getLockedView(), nullptr);
    EXPECT_TRUE(wall()->viewState(E_VIDEO_LOCKED).isEmpty());
    EXPECT_EQ(runTileMenu(room(), tile), QStringList{menuText("select_video")});
}

// ---- lecturer ---------------------------------------------------------------------------------------

TEST_F(RoomViewsTest, LecturerFromTheHostReachesAParticipantsWall)
{
    join("lecturer-reaches", false);
    // A participant may not name the lecturer: the engine refuses, and a wall ignores the key
    // when the engine does not name the host as its writer.
    EXPECT_NE(write("guest", "meeting_lecturer", "guest"), 0);
    room()->slot_onAppDataNotify("meeting_lecturer", "guest");
    EXPECT_EQ(lecturerOnWall(), "");

    ASSERT_EQ(write("host", "meeting_lecturer", "guest"), 0);
    EXPECT_EQ(lecturerOnWall(), "guest");
    ASSERT_EQ(write("host", "meeting_lecturer", ""), 0);
    EXPECT_EQ(lecturerOnWall(), "");

    // A lecturer whose microphone is closed is not shown.
    ASSERT_EQ(t::participantDo(m_id, "guest", t::Action::CloseMicrophone), 0);
    pump();
    ASSERT_EQ(write("host", "meeting_lecturer", "guest"), 0);
    EXPECT_EQ(lecturerOnWall(), "");
}

TEST_F(RoomViewsTest, LecturerLeavingEndsTheLectureOnTheHostsClient)
{
    join("lecturer-leaves", true);
    RoomWindow* r = room();
    r->getFrameToolbar()->microphone->setChecked(true);
    r->updateAudioLevelEx({{"u-me", 0}, {"host", 0}, {"guest", 6}});
    pump();
    ASSERT_EQ(r->lecturerId(), QString("guest"));
    ASSERT_EQ(roomData("meeting_lecturer"), "guest");
    ASSERT_EQ(t::removeParticipant(m_id, "guest"), 0);
    pump();
    EXPECT_EQ(roomData("meeting_lecturer"), "");
    EXPECT_TRUE(r->lecturerId().isEmpty());
    EXPECT_EQ(lecturerOnWall(), "");
}

TEST_F(RoomViewsTest, VoiceActivationKeepsUsersOfEqualLevels)
{
    // Levels on the engine's 0..9 scale: a lecturer above 3 keeps the word, one below 3 gives it
    // to a speaker 3 or more louder, one at exactly 3 to any louder one.
    struct Case {
        const char* name;
        RoomWindow::AudioLevels levels;
        const char* lecturerBefore;  // recorded with level 6 first; empty: none
        const char* lecturerAfter;
    } cases[] = {
        {"equal levels: the local user, reported first, wins", {{"u-me", 5}, {"host", 5}, {"guest", 5}}, "", "u-me"},
        {"equal remote levels: the earlier one wins", {{"u-me", 0}, {"guest", 4}, {"host", 4}}, "", "guest"},
        // Without a lecturer the loudest open microphone takes the word, however quiet.
        {"a quiet room elects its loudest", {{"u-me", 1}, {"host", 0}, {"guest", 2}}, "", "guest"},
        // The lecturer shares his (silent) level with another user: his own entry still counts,
        // so a louder speaker takes over.
        {"silent lecturer beside an equal one", {{"u-me", -1}, {"host", 1}, {"guest", 1}, {"p3", 7}}, "guest", "p3"},
        {"speaking lecturer keeps the word", {{"u-me", -1}, {"guest", 4}, {"p3", 9}}, "guest", "guest"},
        {"lecturer 2, top 4: the lecturer stays", {{"u-me", -1}, {"guest", 2}, {"p3", 4}}, "guest", "guest"},
        {"lecturer 2, top 5: the top user takes over", {{"u-me", -1}, {"guest", 2}, {"p3", 5}}, "guest", "p3"},
        {"lecturer 3 gives way to any louder one", {{"u-me", -1}, {"guest", 3}, {"p3", 4}}, "guest", "p3"},
        {"lecturer 4 keeps the word against the loudest", {{"u-me", -1}, {"guest", 4}, {"p3", 9}}, "guest", "guest"},
        {"a silent lecturer gives way at a lead of 3", {{"u-me", -1}, {"guest", 0}, {"p3", 3}}, "guest", "p3"},
        {"but not at a lead of 2", {{"u-me", -1}, {"guest", 0}, {"p3", 2}}, "guest", "guest"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        joinWith("levels-" + std::to_string(n++), true, {{"host", "Hester"}, {"guest", "Gus"}, {"p3", "Pia"}}, true);
        RoomWindow* r = room();
        r->getFrameToolbar()->microphone->setChecked(true);
        if (*c.lecturerBefore) {
            r->updateAudioLevelEx({{c.lecturerBefore, 6}});
            ASSERT_EQ(r->lecturerId(), QString(c.lecturerBefore));
        }
        r->updateAudioLevelEx(c.levels);
        pump();
        EXPECT_EQ(r->lecturerId(), QString(c.lecturerAfter));
        EXPECT_EQ(roomData("meeting_lecturer"), c.lecturerAfter);
        delete m_frame.data();
        pump();
    }
}

TEST_F(RoomViewsTest, OnlyTheHostDerivesTheLecturer)
{
    join("levels-guest", false);
    t::clearCallLog();
    room()->updateAudioLevelEx({{"u-me", 0}, {"guest", 8}});
    pump();
    EXPECT_TRUE(room()->lecturerId().isEmpty());
    EXPECT_TRUE(t::callsNamed("IRoom::updateAppData").empty());
}

// ---- renames and other users' microphones -----------------------------------------------------------

TEST_F(RoomViewsTest, RenamesFromTheTileMenu)
{
    join("rename", true);
    CUsersPage* users = room()->getUsersPage();
    QStringList asked;
    users->setNameAsker([&](const QString& current, QString& chosen) {
        asked << current;
        chosen = current == "Me" ? "<b>New Me</b>" : "Guest Two";
        return true;
    });
    runTileMenu(room(), tileOf("u-me"), menuText("self_rename"));
    pump();
    runTileMenu(room(), tileOf("guest"), menuText("other_rename"));
    pump();
    EXPECT_EQ(asked, (QStringList{"Me", "Gus"}));
    EXPECT_EQ(users->getUserName("u-me"), QString("<b>New Me</b>"));
    t::ParticipantState guest;
    ASSERT_TRUE(t::participantState(m_id, "guest", guest));
    EXPECT_EQ(guest.user.userName, "Guest Two");
}

TEST_F(RoomViewsTest, ParticipantRenamesOnlyHimself)
{
    join("rename-guest", false);
    bool asked = false;
    room()->getUsersPage()->setNameAsker([&](const QString&, QString& chosen) {
        asked = true;
        chosen = "Changed";
        return true;
    });
    duringTileMenu(room(), tileOf("guest"), [&](QMenu*) { room()->slots_rename_other(); });
    pump();
    EXPECT_FALSE(asked);
    t::ParticipantState guest;
    ASSERT_TRUE(t::participantState(m_id, "guest", guest));
    EXPECT_EQ(guest.user.userName, "Gus");
}

// Names in the confirmation box are shown as they are, never as markup.
TEST_F(RoomViewsTest, KickOutConfirmationShowsTheNameAsPlainText)
{
    joinWith("plain-name", true, {{"guest", "<i>Gus</i>"}}, true);
    QString shown;
    ModalAnswers answers;
    answers.push([&](QDialog* d) {
        auto* box = qobject_cast<MsgBox*>(d);
        EXPECT_NE(box, nullptr);
        if (box) {
            shown = box->text();
            EXPECT_EQ(box->textLabel()->textFormat(), Qt::PlainText);
        }
        d->done(0);
    });
    runTileMenu(room(), tileOf("guest"), menuText("kick_out"));
    pump();
    EXPECT_EQ(shown, getStringVar("ovk3.meeting.tip.kick_out_confirm").replace("%1", tileOf("guest")->getUserName()));
}

TEST_F(RoomViewsTest, HostSwitchesAnotherUsersMicrophoneByWhatTheEntrySays)
{
    join("other-mic", true);
    t::ParticipantState guest;
    ASSERT_TRUE(t::participantState(m_id, "guest", guest));
    ASSERT_EQ(guest.microphone, vexo::ovk::ms_opened);
    runTileMenu(room(), tileOf("guest"), menuText("close_remote_audio"));
    pump();
    ASSERT_TRUE(t::participantState(m_id, "guest", guest));
    EXPECT_NE(guest.microphone, vexo::ovk::ms_opened);
    EXPECT_TRUE(runTileMenu(room(), tileOf("guest")).contains(menuText("open_remote_audio")));
    runTileMenu(room(), tileOf("guest"), menuText("open_remote_audio"));
    pump();
    ASSERT_TRUE(t::participantState(m_id, "guest", guest));
    EXPECT_EQ(guest.microphone, vexo::ovk::ms_opened);
}

TEST_F(RoomViewsTest, ParticipantCannotSwitchAnotherUsersMicrophone)
{
    join("other-mic-guest", false);
    t::clearCallLog();
    duringTileMenu(room(), tileOf("guest"), [&](QMenu*) { room()->slots_open_other_audio(false); });
    pump();
    t::ParticipantState guest;
    ASSERT_TRUE(t::participantState(m_id, "guest", guest));
    EXPECT_EQ(guest.microphone, vexo::ovk::ms_opened);
    EXPECT_TRUE(t::callsNamed("IMAudio::muteRemoteMicrophone").empty());
}

// ---- page buttons -----------------------------------------------------------------------------------

TEST_F(RoomViewsTest, PageButtonsTurnTheGalleryPages)
{
    RoomWindow* r = joinSized("pages", true, 10);
    std::vector<std::function<void()>> pending;
    r->setSingleShot([&](int ms, std::function<void()> fn) {
        EXPECT_EQ(ms, 1500);
        pending.push_back(std::move(fn));
    });
    QToolButton* prev = r->previousPageButton();
    QToolButton* next = r->nextPageButton();
    ASSERT_NE(prev, nullptr);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(prev->objectName(), QString("left_page_btn"));
    EXPECT_EQ(next->objectName(), QString("right_page_btn"));
    EXPECT_EQ(prev->size(), QSize(50, 50));
    EXPECT_TRUE(prev->isHidden());
    EXPECT_TRUE(next->isHidden()) << "no pages in the centre layout";

    r->showVideoLayout();
    pump();
    CVideoOneByOneLayout* gallery = r->getVideoPage()->getOneByOneLayout();
    ASSERT_EQ(gallery->pageCount(), 2);
    EXPECT_TRUE(prev->isHidden());
    EXPECT_FALSE(next->isHidden());
    // At the window's right edge, half way down.
    const QPoint origin = r->mapToGlobal(QPoint(0, 0));
    EXPECT_EQ(next->pos(), QPoint(origin.x() + r->width() - 50 - 5, origin.y() + (r->height() - 50) / 2));

    next->click();
    EXPECT_EQ(gallery->currentIndex(), 1);
    EXPECT_FALSE(next->isEnabled()) << "the button rests after a click";
    next->click();
    EXPECT_EQ(gallery->currentIndex(), 1);
    EXPECT_FALSE(prev->isHidden());
    EXPECT_TRUE(next->isHidden());
    ASSERT_EQ(pending.size(), 1u);
    pending.front()();
    EXPECT_TRUE(next->isEnabled());

    prev->click();
    EXPECT_EQ(gallery->currentIndex(), 0);
    EXPECT_TRUE(prev->isHidden());
    EXPECT_FALSE(next->isHidden());

    // Back to the centre layout: the buttons go and are not moved any more.
    r->showVideoLayout();
    pump();
    EXPECT_TRUE(prev->isHidden());
    EXPECT_TRUE(next->isHidden());
    const QPoint before = next->pos();
    m_frame->resize(900, 600);
    pump();
    EXPECT_EQ(next->pos(), before);
}

TEST_F(RoomViewsTest, PageButtonsHideWithTheWindow)
{
    RoomWindow* r = joinSized("pages-hide", true, 10);
    r->showVideoLayout();
    pump();
    ASSERT_FALSE(r->nextPageButton()->isHidden());
    m_frame->hide();
    pump();
    EXPECT_TRUE(r->nextPageButton()->isHidden());
    m_frame->show();
    pump();
    EXPECT_FALSE(r->nextPageButton()->isHidden());
}

TEST_F(RoomViewsTest, TheLastPeerLeavingTheGalleryRebuildsItForTheOneWhoStays)
{
    RoomWindow* r = joinSized("gallery-alone", true, 10);
    r->showVideoLayout();
    pump();
    CVideoOneByOneLayout* gallery = wall()->getOneByOneLayout();
    ASSERT_EQ(gallery->pageCount(), 2);
    r->nextPageButton()->click();
    ASSERT_EQ(gallery->currentIndex(), 1);
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(t::participantDo(m_id, "p" + std::to_string(i), t::Action::Leave), 0);
    pump(100);
    CVideoView* mine = wall()->findVideoWnd("u-me");
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(gallery->pageCount(), 1);
    EXPECT_EQ(gallery->currentIndex(), 0) << "the page that stays is shown";
    EXPECT_TRUE(mine->isVisible()) << "the one who stays is on the wall";
    EXPECT_TRUE(r->previousPageButton()->isHidden());
    EXPECT_TRUE(r->nextPageButton()->isHidden());
    EXPECT_FALSE(wall()->isCenterLayout()) << "the gallery stays the choice";
}

// ---- device settings page ---------------------------------------------------------------------------

TEST_F(RoomViewsTest, DeviceMenusOpenTheSettingsPageAtTheirSection)
{
    RoomWindow* r = join("device-page", true);
    struct Case {
        const char* name;
        void (RoomWindow::*open)();
        int section;
    } cases[] = {{"audio", &RoomWindow::showAudioSetPage, 1}, {"video", &RoomWindow::showVideoSetPage, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        (r->*c.open)();
        CSetPage* page = r->getDevicePage();
        ASSERT_NE(page, nullptr);
        EXPECT_TRUE(page->isVisible());
        EXPECT_EQ(page->findChild<QStackedWidget*>("stackedWidget")->currentIndex(), c.section);
    }
    QPointer<CSetPage> last = r->getDevicePage();
    r->LeavRoom();
    EXPECT_TRUE(last.isNull()) << "the page goes before the room";
}

// ---- the more menu and the toolbar's auto-hide ------------------------------------------------------

TEST_F(RoomViewsTest, MoreMenuKeepsTheToolbarWhileOpenAndGoesWithIt)
{
    RoomWindow* r = join("more-menu", true);
    FrameToolbar* bar = r->getFrameToolbar();
    bool toolbarDuringMenu = false;
    bool menuAfterLeaveTick = false;
    QTimer::singleShot(0, r, [&]() {
        // The menu took the mouse: to the window that is a leave.
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(r, &leave);
        tick(r, r->leaveTimerId());
        toolbarDuringMenu = bar->isVisible();
        menuAfterLeaveTick = bar->moreMenu->isVisible();
        // Hidden all the same (full screen, a share): the menu goes with it.
        r->showToolbar(false);
    });
    r->showMoreItem(true);
    EXPECT_TRUE(toolbarDuringMenu) << "the leave tick keeps the toolbar while its menu is open";
    EXPECT_TRUE(menuAfterLeaveTick);
    EXPECT_FALSE(bar->moreMenu->isVisible()) << "the menu closed with the toolbar";

    r->showToolbar(true);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(r, &leave);
    tick(r, r->leaveTimerId());
    EXPECT_FALSE(bar->isVisible()) << "without a menu the leave tick hides the toolbar";
}

// The switch toolbar at the top right keeps its buttons whole in a small window, also after the
// window was narrower still: no empty box.
TEST_F(RoomViewsTest, SwitchToolbarKeepsItsButtonsWholeInASmallWindow)
{
    RoomWindow* r = joinSized("switch-small", true, 3);
    struct Step {
        QSize size;
        bool switchLayout;  // the layout button's text changes with the layout
    } steps[] = {{QSize(700, 420), false}, {QSize(890, 480), false}, {QSize(890, 480), true}, {QSize(890, 480), true}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.switchLayout ? "layout switched" : "resized");
        m_frame->resize(step.size);
        pump(100);
        // The switch shows the toolbars itself.
        if (step.switchLayout)
            r->showVideoLayout();
        else
            r->showToolbar(true);
        pump();
        SwitchToolbar* s = r->getSwitchToolbar();
        ASSERT_TRUE(s->isVisible());
        for (QToolButton* b : {s->videlayout, s->fullscreen}) {
            SCOPED_TRACE(b->objectName().toStdString());
            EXPECT_TRUE(b->isVisible());
            EXPECT_GE(b->width(), b->sizeHint().width()) << "squeezed";
            EXPECT_TRUE(s->rect().contains(b->geometry())) << "cut off";
        }
        EXPECT_EQ(s->geometry().right() + 1, r->width() - 20);
    }
}
