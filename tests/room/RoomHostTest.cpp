// Room data and the host's actions: what the host writes reaches every client, what others
// write of the host's keys is acted on by nobody, a lock answer applies what was asked, and the
// flags read alike whatever their spelling. Against the simulated engine on its manual clock.
#include "AppUtils.h"
#include "CHttpHandle.h"
#include "CVideoOneCenterLayout.h"
#include "CVideoPage.h"
#include "CUserItem.h"
#include "CUserPageUi.h"
#include "CUsersPage.h"
#include "CVideoView.h"
#include "CTipsDlg.h"
#include "CTipsMsg.h"
#include "HttpSender.h"
#include "MsgBox.h"
#include "RoomTestSupport.h"
#include "RoomToolbars.h"
#include "ui_CUserPageUi.h"

#include <QAction>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolButton>

#include <functional>

namespace t = vexo::ovk::test;

class RoomHostTest : public HostAndGuestRoomTest
{
protected:
    QString tip() { return tipText(); }
};

TEST_F(RoomHostTest, MuteAllFromTheHostClosesTheMicrophoneAndOthersCannotUndoIt)
{
    RoomWindow* room = join("host-mute", false);
    t::clearCallLog();
    ASSERT_EQ(write("host", "meeting_muteAudioAll", "true"), 0);
    EXPECT_TRUE(room->isMuteAudioAll());
    EXPECT_EQ(t::callsNamed("IMAudio::closeMicrophone").size(), 1u);
    EXPECT_EQ(tip(), getStringVar("ovk3.meeting.mute"));
    EXPECT_FALSE(room->getFrameToolbar()->microphone->isChecked());

    // A participant who is not host: the room refuses, nothing changes.
    EXPECT_NE(write("guest", "meeting_muteAudioAll", "false"), 0);
    EXPECT_TRUE(room->isMuteAudioAll());

    room->showTipsMsg("marker", 3000);
    ASSERT_EQ(write("host", "meeting_muteAudioAll", "false"), 0);
    EXPECT_FALSE(room->isMuteAudioAll());
    EXPECT_EQ(tip(), getStringVar("ovk3.meeting.cancel_mute"));
    EXPECT_TRUE(t::callsNamed("IMAudio::openMicrophone").empty()) << "no microphone is reopened";
}

// The simulated participants keep the host's rules as real clients do: their microphones
// close, their cameras stop, their rows show it; the release gives back what the rule took.
TEST_F(RoomHostTest, ParticipantsObeyMuteAllAndForbiddenCamerasUntilReleased)
{
    RoomWindow* room = join("host-obeyed", true);
    ASSERT_TRUE(room->isHost());
    const char* peers[] = {"host", "guest"};
    auto state = [&](const char* uid) {
        t::ParticipantState st;
        EXPECT_TRUE(t::participantState(m_id, uid, st)) << uid;
        return st;
    };
    auto row = [&](const char* uid) { return room->getUsersPage()->getUserPageUi()->getUserItem(uid); };
    for (const char* uid : peers) {
        ASSERT_EQ(state(uid).microphone, vexo::ovk::ms_opened) << uid;
        ASSERT_NE(row(uid), nullptr) << uid;
        EXPECT_TRUE(row(uid)->isAudioOpen()) << uid;
    }

    room->slots_muteaudio_all();
    room->slots_forbiddenCams_all();
    pump(100);
    for (const char* uid : peers) {
        SCOPED_TRACE(uid);
        EXPECT_EQ(state(uid).microphone, vexo::ovk::ms_closed);
        EXPECT_FALSE(state(uid).cameraPublished);
        EXPECT_FALSE(row(uid)->isAudioOpen());
    }
    // One who joins meanwhile comes in under the rules.
    ASSERT_EQ(t::addParticipant(m_id, "late", "Lena"), 0);
    pump(100);
    EXPECT_EQ(state("late").microphone, vexo::ovk::ms_closed);
    EXPECT_FALSE(state("late").cameraPublished);

    room->slots_muteaudio_all();
    room->slots_forbiddenCams_all();
    pump(100);
    for (const char* uid : {"host", "guest", "late"}) {
        SCOPED_TRACE(uid);
        EXPECT_EQ(state(uid).microphone, vexo::ovk::ms_opened);
        EXPECT_TRUE(state(uid).cameraPublished);
        EXPECT_TRUE(row(uid)->isAudioOpen());
    }
}

// Data of a host key that the engine does not name the host as writing is not acted on, also
// when it reaches the window some other way.
TEST_F(RoomHostTest, HostKeysNotWrittenByTheHostAreIgnored)
{
    RoomWindow* room = join("host-ignored", false);
    struct Case {
        const char* key;
        const char* value;
    } cases[] = {
        {"meeting_muteAudioAll", "true"},
        {"meeting_forbiddenCameraAll", "true"},
        {"meeting_lock", "true"},
        {"meeting_serverRecord", "true"},
        {"meeting_host", "u-me"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        t::clearCallLog();
        room->showTipsMsg("marker", 3000);
        room->slot_onAppDataNotify(c.key, c.value);
        EXPECT_FALSE(room->isMuteAudioAll());
        EXPECT_FALSE(room->isCamerasForbidden());
        EXPECT_FALSE(room->isHost()) << "becoming host needs the engine's word";
        EXPECT_FALSE(room->getRoomInfoToolBar()->roomlockTip->isChecked());
        EXPECT_EQ(tip(), QString("marker"));
        EXPECT_TRUE(t::callsNamed("IMAudio::closeMicrophone").empty());
        EXPECT_TRUE(t::callsNamed("IMVideo::unpublishLocalCamera").empty());
    }
}

// Only the exact text "true" forbids the cameras; each such notice closes the participant's
// camera again, but the tip comes only when the rule changes.
TEST_F(RoomHostTest, ForbiddenCamerasCloseTheCameraEachTimeButTipOnce)
{
    RoomWindow* room = join("host-forbid", false);
    struct Step {
        const char* value;
        bool forbidden;
        int closes;      // camera closes so far
        QString tip;     // empty: no new tip
        bool reopen;     // the participant opens his camera before the step
    } steps[] = {
        {"true", true, 1, QStringLiteral("全体禁用视频"), false},
        {"true", true, 2, QString(), false},  // closed again, without a second tip
        {"true", true, 4, QString(), true},   // opened meanwhile: closed as it comes up, and again
        {"TRUE", false, 4, QStringLiteral("解除禁用视频"), false},  // not "true": allowed
        {"true", true, 5, QStringLiteral("全体禁用视频"), false},
        {"false", false, 5, QStringLiteral("解除禁用视频"), false},
        {"False", false, 5, QString(), false},
    };
    ASSERT_TRUE(room->getFrameToolbar()->locacamera->isChecked()) << "the camera opened on joining";
    t::clearCallLog();
    for (const Step& s : steps) {
        SCOPED_TRACE(s.value);
        if (s.reopen) {
            // The page refuses a non-host while cameras are forbidden; the engine's camera opens
            // anyway, as a publish still under way when the ban arrived would, and is closed
            // again as soon as it is up.
            ASSERT_EQ(room->getVideoPage()->getModule()->publishLocalCamera(), 0);
            pump();
            EXPECT_FALSE(room->getFrameToolbar()->locacamera->isChecked());
        }
        room->showTipsMsg("marker", 3000);
        ASSERT_EQ(write("host", "meeting_forbiddenCameraAll", s.value), 0);
        EXPECT_EQ(room->isCamerasForbidden(), s.forbidden);
        EXPECT_EQ(int(t::callsNamed("IMVideo::unpublishLocalCamera").size()), s.closes);
        EXPECT_EQ(tip(), s.tip.isEmpty() ? QString("marker") : s.tip);
    }
}

// The host's own actions reach the room; a participant's are refused before the engine.
TEST_F(RoomHostTest, HostActionsReachTheRoomAndOthersAreRefused)
{
    struct Case {
        const char* name;
        bool owner;
    } cases[] = {{"host", true}, {"participant", false}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RoomWindow* room = join("host-actions-" + std::to_string(n++), c.owner);
        t::clearCallLog();
        room->slots_muteaudio_all();
        room->slots_forbiddenCams_all();
        pump();
        if (c.owner) {
            EXPECT_EQ(roomData("meeting_muteAudioAll"), "true");
            EXPECT_EQ(roomData("meeting_forbiddenCameraAll"), "true");
            EXPECT_TRUE(room->isMuteAudioAll());
            EXPECT_TRUE(room->isCamerasForbidden());
            EXPECT_TRUE(t::callsNamed("IMAudio::closeMicrophone").empty()) << "the host keeps his microphone";
            room->slots_muteaudio_all();
            pump();
            EXPECT_EQ(roomData("meeting_muteAudioAll"), "false");
            EXPECT_FALSE(room->isMuteAudioAll());
        } else {
            EXPECT_TRUE(t::callsNamed("IRoom::updateAppData").empty());
            EXPECT_FALSE(room->isMuteAudioAll());
            EXPECT_FALSE(room->isCamerasForbidden());
        }
        delete m_frame.data();
        pump();
    }
}

// The host's mute-all and forbid-cameras buttons, clicked as the host does: they turn over when
// the room takes the write, and keep offering what they offered when it refuses it.
TEST_F(RoomHostTest, HostButtonsTurnOverOnlyWhenTheRoomTakesTheWrite)
{
    RoomWindow* room = join("host-buttons", true);
    ASSERT_TRUE(room->isHost());
    Ui::userpage* form = room->getUsersPage()->getUserPageUi()->form();
    struct Pair {
        const char* name;
        QPushButton* offer;  // shown at first
        QPushButton* undo;
        const char* key;
        std::function<bool()> state;
    } pairs[] = {
        {"mute all", form->pushButton_muteall, form->pushButton_unmuteall, "meeting_muteAudioAll",
         [room] { return room->isMuteAudioAll(); }},
        {"forbid cameras", form->pushButton_forbidden_cams, form->pushButton_unforbidden_cams,
         "meeting_forbiddenCameraAll", [room] { return room->isCamerasForbidden(); }},
    };
    for (Pair& p : pairs) {
        SCOPED_TRACE(p.name);
        ASSERT_FALSE(p.offer->isHidden());
        ASSERT_TRUE(p.undo->isHidden());
        t::forceResult("IRoom::updateAppData", 1030);
        p.offer->click();
        pump();
        EXPECT_FALSE(p.state());
        EXPECT_EQ(roomData(p.key), "");
        EXPECT_FALSE(p.offer->isHidden()) << "a refused write turned the buttons";
        EXPECT_TRUE(p.undo->isHidden());

        p.offer->click();
        pump();
        EXPECT_TRUE(p.state());
        EXPECT_EQ(roomData(p.key), "true");
        EXPECT_TRUE(p.offer->isHidden());
        EXPECT_FALSE(p.undo->isHidden());
        p.undo->click();
        pump();
        EXPECT_FALSE(p.state());
        EXPECT_FALSE(p.offer->isHidden());
        EXPECT_TRUE(p.undo->isHidden());
    }
    EXPECT_EQ(room->getUsersPage()->hostId(), "u-me");
    EXPECT_EQ(room->getUsersPage()->getUserPageUi()->hostId(), "u-me");
}

// The room's mute-all and forbid-cameras notices set the participants page on every client: the
// host's buttons follow his own writes, made without the list, and another client learns who is
// host and keeps the host's buttons away.
TEST_F(RoomHostTest, MuteAndForbidNoticesReachTheParticipantsPageOnEveryClient)
{
    RoomWindow* room = join("host-notices", true);
    Ui::userpage* form = room->getUsersPage()->getUserPageUi()->form();
    room->slots_muteaudio_all();
    room->slots_forbiddenCams_all();
    pump();
    EXPECT_TRUE(form->pushButton_muteall->isHidden());
    EXPECT_FALSE(form->pushButton_unmuteall->isHidden());
    EXPECT_TRUE(form->pushButton_forbidden_cams->isHidden());
    EXPECT_FALSE(form->pushButton_unforbidden_cams->isHidden());
    delete m_frame.data();
    pump();

    room = join("guest-notices", false);
    form = room->getUsersPage()->getUserPageUi()->form();
    ASSERT_EQ(write("host", "meeting_host", "host"), 0);
    // Buttons left showing by mistake are taken away by the notices.
    form->pushButton_forbidden_cams->show();
    form->pushButton_muteall->show();
    ASSERT_EQ(write("host", "meeting_forbiddenCameraAll", "true"), 0);
    ASSERT_EQ(write("host", "meeting_muteAudioAll", "true"), 0);
    EXPECT_TRUE(form->pushButton_forbidden_cams->isHidden());
    EXPECT_TRUE(form->pushButton_unforbidden_cams->isHidden());
    EXPECT_TRUE(form->pushButton_muteall->isHidden());
    EXPECT_TRUE(form->pushButton_unmuteall->isHidden());
    EXPECT_EQ(room->getUsersPage()->hostId(), "host");
}

TEST_F(RoomHostTest, LockAnswerAppliesTheRequestedValue)
{
    RoomWindow* room = join("host-lock", true);
    CRoomProfile* profile = CRoomProfile::Instance();
    profile->setRoomLocked(false);
    QSignalSpy requests(HttpSender::Instance(), &HttpSender::sig_http_room_lock);
    room->getFrameToolbar()->outboundcall->trigger();
    ASSERT_EQ(requests.count(), 1);
    EXPECT_EQ(requests.at(0).at(1).toString(), QString("host-lock"));
    EXPECT_EQ(requests.at(0).at(3).toBool(), true);

    // Meanwhile the lock changed elsewhere; the answer still means "locked".
    profile->setRoomLocked(true);
    RoomLock answer;
    answer.ret = 0;
    emit CHttpHandle::Instance()->sig_room_lock_respond(true, answer);
    pump();
    EXPECT_TRUE(profile->isRoomLocked());
    EXPECT_EQ(roomData("meeting_lock"), "true");
    EXPECT_TRUE(room->getRoomInfoToolBar()->roomlockTip->isChecked());
    EXPECT_EQ(room->getFrameToolbar()->outboundcall->text(), QStringLiteral("解除锁定"));
    EXPECT_EQ(tip(), QStringLiteral("会议锁定"));

    // An answer nobody here asked for changes nothing.
    emit CHttpHandle::Instance()->sig_room_lock_respond(true, answer);
    pump();
    EXPECT_TRUE(profile->isRoomLocked());
    EXPECT_EQ(roomData("meeting_lock"), "true");
    profile->setRoomLocked(false);
}

TEST_F(RoomHostTest, OnlyTheOwnerAsksToLock)
{
    RoomWindow* room = join("host-lock-guest", false);
    QSignalSpy requests(HttpSender::Instance(), &HttpSender::sig_http_room_lock);
    room->getFrameToolbar()->outboundcall->trigger();
    EXPECT_EQ(requests.count(), 0);
}

TEST_F(RoomHostTest, LockDataReadsAlikeInAnySpelling)
{
    RoomWindow* room = join("host-lock-data", false);
    struct Step {
        const char* value;
        bool locked;
        QString tip;
    } steps[] = {
        {"TRUE", true, QStringLiteral("会议锁定")},
        {"false", false, QStringLiteral("会议解除锁定")},
        {"true", true, QStringLiteral("会议锁定")},
        {"no", false, QStringLiteral("会议解除锁定")},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.value);
        ASSERT_EQ(write("host", "meeting_lock", s.value), 0);
        EXPECT_EQ(CRoomProfile::Instance()->isRoomLocked(), s.locked);
        EXPECT_EQ(room->getRoomInfoToolBar()->roomlockTip->isChecked(), s.locked);
        EXPECT_EQ(tip(), s.tip);
    }
    CRoomProfile::Instance()->setRoomLocked(false);
}

TEST_F(RoomHostTest, HostRoleFollowsTheEngine)
{
    RoomWindow* room = join("host-role", false);
    EXPECT_FALSE(room->isHost());
    EXPECT_TRUE(room->getFrameToolbar()->startRecord->isHidden());
    ASSERT_EQ(write("host", "meeting_host", "u-me"), 0);
    EXPECT_TRUE(room->isHost());
    EXPECT_TRUE(room->isHostUser("u-me"));
    EXPECT_FALSE(room->getFrameToolbar()->startRecord->isHidden());
    CTipsDlg* notice = m_frame->getTipsDlg();
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->isVisible());
    EXPECT_TRUE(notice->message().endsWith(getStringVar("ovk3.meeting.you") +
                                           getStringVar("ovk3.meeting.tip.set_host_notify")))
        << notice->message().toStdString();
    // The name, the address and the notice read as one sentence, not "您您已成为…".
    EXPECT_TRUE(notice->message().endsWith(QStringLiteral("，您已成为主持人")))
        << notice->message().toStdString();

    // The former host can no longer hand the role on; the local host can.
    EXPECT_NE(write("host", "meeting_host", "guest"), 0);
    EXPECT_TRUE(room->isHost());
    room->setHost("guest");
    pump();
    EXPECT_FALSE(room->isHost());
    EXPECT_TRUE(room->isHostUser("guest"));
    EXPECT_TRUE(room->getFrameToolbar()->startRecord->isHidden());
}

TEST_F(RoomHostTest, CloudRecordNoticeOnlyAfterAStart)
{
    RoomWindow* room = join("host-cloud", false);
    room->showTipsMsg("marker", 3000);
    ASSERT_EQ(write("host", "meeting_serverRecord", "false"), 0);
    EXPECT_EQ(tip(), QString("marker")) << "a stop before any start shows nothing";
    ASSERT_EQ(write("host", "meeting_serverRecord", "true"), 0);
    EXPECT_EQ(tip(), QStringLiteral("主持人开启了云端录制"));
    ASSERT_EQ(write("host", "meeting_serverRecord", "false"), 0);
    EXPECT_EQ(tip(), QStringLiteral("主持人关闭了云端录制"));
}

// The flags other than the lock are read as written: on the host's own client anything but
// "false" mutes, on the others only "true" mutes or starts the cloud recording's notice.
TEST_F(RoomHostTest, MuteAndCloudRecordValuesAreReadAsWritten)
{
    RoomWindow* room = join("host-mute-values", true);
    ASSERT_TRUE(room->isHost());
    struct HostStep {
        const char* value;
        bool muted;
    } hostSteps[] = {{"TRUE", true}, {"false", false}, {"no", true}, {"False", true}, {"false", false}};
    for (const HostStep& h : hostSteps) {
        SCOPED_TRACE(std::string("host ") + h.value);
        ASSERT_EQ(room->getRoom()->updateAppData("meeting_muteAudioAll", h.value), 0);
        pump();
        EXPECT_EQ(room->isMuteAudioAll(), h.muted);
    }
    delete m_frame.data();
    pump();

    room = join("guest-mute-values", false);
    struct GuestStep {
        const char* key;
        const char* value;
        bool muted;
        QString tip;  // empty: no new tip
    } guestSteps[] = {
        {"meeting_muteAudioAll", "TRUE", false, QString()},
        {"meeting_muteAudioAll", "true", true, getStringVar("ovk3.meeting.mute")},
        {"meeting_muteAudioAll", "True", false, getStringVar("ovk3.meeting.cancel_mute")},
        {"meeting_serverRecord", "TRUE", false, QString()},
        {"meeting_serverRecord", "false", false, QString()},  // no start was shown
        {"meeting_serverRecord", "true", false, QStringLiteral("主持人开启了云端录制")},
        {"meeting_serverRecord", "FALSE", false, QStringLiteral("主持人关闭了云端录制")},
    };
    for (const GuestStep& g : guestSteps) {
        SCOPED_TRACE(std::string(g.key) + " " + g.value);
        room->showTipsMsg("marker", 3000);
        ASSERT_EQ(write("host", g.key, g.value), 0);
        EXPECT_EQ(room->isMuteAudioAll(), g.muted);
        EXPECT_EQ(tip(), g.tip.isEmpty() ? QString("marker") : g.tip);
    }
}

TEST_F(RoomHostTest, MergingTheParticipantsListTellsTheFrame)
{
    RoomWindow* room = join("host-merge", true);
    QSignalSpy merged(room, &RoomWindow::sig_combine_userpage);
    room->setUserPageCombined(true);
    ASSERT_EQ(merged.count(), 1);
    EXPECT_TRUE(merged.at(0).at(0).toBool());
}


TEST_F(RoomHostTest, TileMenuOffersTheEntriesOfTheRole)
{
    auto text = [](const char* key) { return getStringVar(QString("ovk3.meeting.menu.") + key); };
    struct Case {
        const char* name;
        bool owner;
        bool avc;
        const char* tileOf;
        QStringList entries;
    } cases[] = {
        // The local camera opened on joining: the own tile has video and may be the focus.
        {"host, own tile", true, false, "u-me",
         {text("close_local_video"), text("stop_local_audio"), text("self_rename"), text("select_video"),
          text("set_focus_video")}},
        // The other participant published his camera and opened his microphone on joining.
        {"host, other's tile", true, false, "host",
         {text("close_remote_video"), text("close_remote_audio"), text("other_rename"), text("select_video"),
          text("set_focus_video"), text("kick_out"), text("set_host")}},
        {"participant, own tile", false, false, "u-me",
         {text("close_local_video"), text("stop_local_audio"), text("self_rename"), text("select_video")}},
        {"participant, other's tile", false, false, "host", {text("select_video")}},
        {"host, own tile, automatic AVC", true, true, "u-me",
         {text("close_local_video"), text("stop_local_audio"), text("self_rename")}},
        {"host, other's tile, automatic AVC", true, true, "host",
         {text("close_remote_video"), text("close_remote_audio"), text("other_rename"), text("kick_out"),
          text("set_host")}},
        {"participant, other's tile, automatic AVC", false, true, "host", {}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_frame = nullptr;
        ScopedRoomParams avc([&](ParamInfo& p) { p.is_auto_avc_mode = c.avc; });
        RoomWindow* room = join("host-menu-" + std::to_string(n++), c.owner);
        room->getFrameToolbar()->microphone->setChecked(true);
        room->getFrameToolbar()->locacamera->setChecked(true);
        CVideoView* tile = room->getVideoPage()->findVideoWnd(c.tileOf);
        ASSERT_NE(tile, nullptr);
        EXPECT_EQ(runTileMenu(room, tile), c.entries);
        EXPECT_EQ(room->tileMenu(), nullptr) << "the menu goes when it closes";
        EXPECT_EQ(room->rightClickedView(), nullptr);
        room->getFrameToolbar()->microphone->setChecked(false);
        room->getFrameToolbar()->locacamera->setChecked(false);
        if (QString(c.tileOf) == "u-me") {
            const QStringList entries = runTileMenu(room, tile);
            ASSERT_GE(entries.size(), 2);
            EXPECT_EQ(entries.mid(0, 2), (QStringList{text("open_local_video"), text("open_local_audio")}))
                << "the texts follow the toolbar";
        }
        delete m_frame.data();
        pump();
    }
}

TEST_F(RoomHostTest, KickOutAsksAndRemovesTheParticipant)
{
    RoomWindow* room = join("host-kick", true);
    CVideoView* tile = room->getVideoPage()->findVideoWnd("host");
    ASSERT_NE(tile, nullptr);
    t::clearCallLog();
    {
        ModalAnswers answers;
        answers.push([](QDialog* d) { d->done(0); });  // cancelled
        runTileMenu(room, tile, getStringVar("ovk3.meeting.menu.kick_out"));
        EXPECT_EQ(answers.seen.size(), 1u);
    }
    pump();
    EXPECT_TRUE(t::callsNamed("IRoom::kickoutUser").empty());
    {
        ModalAnswers answers;
        answers.push([](QDialog* d) { d->done(1); });
        runTileMenu(room, tile, getStringVar("ovk3.meeting.menu.kick_out"));
    }
    pump();
    const auto kicks = t::callsNamed("IRoom::kickoutUser");
    ASSERT_EQ(kicks.size(), 1u);
    EXPECT_NE(kicks[0].args.find("host"), std::string::npos) << kicks[0].args;
    t::ParticipantState state;
    EXPECT_FALSE(t::participantState("host-kick", "host", state)) << "removed from the room";
}

// The role goes to the chosen participant, and the host tag goes with it on the wall: off the
// former host's own tile, onto the new host's.
TEST_F(RoomHostTest, HostHandsTheRoleOverFromTheTileMenu)
{
    RoomWindow* room = join("host-handover", true);
    CVideoPage* page = room->getVideoPage();
    CVideoView* tile = page->findVideoWnd("guest");
    ASSERT_NE(tile, nullptr);
    auto shown = [&](const char* uid) {
        CVideoView* t = page->findVideoWnd(uid);
        return t ? t->getUserName() : QStringLiteral("(no tile)");
    };
    const QString me = getStringVar("ovk3.meeting.me");
    const QString host = getStringVar("ovk3.meeting.host");
    ASSERT_EQ(shown("u-me"), "Me(" + me + "," + host + ")");
    ModalAnswers answers;
    answers.push([](QDialog* d) { d->done(1); });
    runTileMenu(room, tile, getStringVar("ovk3.meeting.menu.set_host"));
    pump();
    EXPECT_FALSE(room->isHost());
    EXPECT_TRUE(room->isHostUser("guest"));
    EXPECT_EQ(room->getRoom()->getHostId(), "guest");
    EXPECT_EQ(shown("guest"), "Gus(" + host + ")");
    EXPECT_EQ(shown("u-me"), "Me(" + me + ")") << "the former host's own tile still says he is host";
}

// In the speaker layout the centre tile shows somebody else while its menu is open (the speaker,
// the focus or a selection moved on): each entry acts on the participant who was right-clicked,
// and on nobody once he has left, before the entry was chosen or while its question was open.
TEST_F(RoomHostTest, TileMenuEntriesActOnTheRightClickedParticipantNotOnWhomTheTileShowsNow)
{
    enum class Leaves { No, BeforeTheChoice, DuringTheQuestion };
    struct Case {
        const char* name;
        const char* entry;
        Leaves leaves;
    } cases[] = {
        {"microphone", "close_remote_audio", Leaves::No},
        {"camera", "close_remote_video", Leaves::No},
        {"rename", "other_rename", Leaves::No},
        {"kick out", "kick_out", Leaves::No},
        {"set host", "set_host", Leaves::No},
        {"microphone of a leaver", "close_remote_audio", Leaves::BeforeTheChoice},
        {"camera of a leaver", "close_remote_video", Leaves::BeforeTheChoice},
        {"rename of a leaver", "other_rename", Leaves::BeforeTheChoice},
        {"kick out of a leaver", "kick_out", Leaves::BeforeTheChoice},
        {"set host to a leaver", "set_host", Leaves::BeforeTheChoice},
        {"kick out, left while asked", "kick_out", Leaves::DuringTheQuestion},
        {"set host, left while asked", "set_host", Leaves::DuringTheQuestion},
    };
    const QStringList actions = {"IMAudio::muteRemoteMicrophone", "IMAudio::openRemoteMicrophone",
                                 "IMVideo::requestCloseCamera", "IMVideo::requestOpenCamera", "IRoom::kickoutUser"};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_frame = nullptr;
        RoomWindow* room = join("host-menu-moves-" + std::to_string(n++), true);
        CVideoPage* page = room->getVideoPage();
        ASSERT_TRUE(page->isCenterLayout());
        CVideoView* centre = page->getCenterLayout()->getCenterView();
        // The wall's own way of putting a participant into the centre.
        auto showInCentre = [&](const char* uid) {
            CVideoView* own = page->findVideoWnd(uid);
            ASSERT_NE(own, nullptr) << uid;
            page->onSelectedWnd(centre, own->getDeviceId(), uid, own->getUserName());
        };
        auto leave = [&] { ASSERT_EQ(t::participantDo(m_id, "guest", t::Action::Leave), 0); };
        showInCentre("guest");
        ASSERT_EQ(centre->getUid(), "guest");
        QStringList asked;
        room->getUsersPage()->setNameAsker([&](const QString& current, QString& chosen) {
            asked << current;
            chosen = "Renamed";
            return true;
        });
        ModalAnswers answers;
        answers.push([&](QDialog* d) {
            if (c.leaves == Leaves::DuringTheQuestion) {
                leave();
                pump();
            }
            d->done(1);
        });
        t::clearCallLog();
        QString menuUser;
        duringTileMenu(room, centre, [&](QMenu* menu) {
            menuUser = room->tileMenuUserId();
            if (c.leaves == Leaves::BeforeTheChoice) {
                leave();
                pump();
            }
            showInCentre("host");
            ASSERT_EQ(centre->getUid(), "host") << "the centre moved on";
            for (QAction* a : menu->actions())
                if (a->text() == getStringVar(QString("ovk3.meeting.menu.") + c.entry))
                    a->trigger();
        });
        pump();
        EXPECT_EQ(menuUser, "guest");
        EXPECT_EQ(room->tileMenuUserId(), QString()) << "forgotten when the menu closed";
        const bool reached = c.leaves == Leaves::No;
        int onGuest = 0;
        for (const QString& name : actions) {
            for (const auto& call : t::callsNamed(name.toStdString())) {
                EXPECT_EQ(call.args.find("\"host\""), std::string::npos) << call.name << " " << call.args;
                EXPECT_EQ(call.args.find("\"u-me\""), std::string::npos) << call.name << " " << call.args;
                onGuest += call.args.find("\"guest\"") != std::string::npos;
            }
        }
        const std::string entry = c.entry;
        const bool engineAction = entry != "other_rename" && entry != "set_host";
        EXPECT_EQ(onGuest, reached && engineAction ? 1 : 0);
        EXPECT_EQ(asked, reached && entry == "other_rename" ? QStringList{"Gus"} : QStringList());
        EXPECT_EQ(room->getRoom()->getHostId(), reached && entry == "set_host" ? "guest" : "u-me");
        EXPECT_NE(roomData("meeting_host"), "host") << "never the participant the tile shows now";
        delete m_frame.data();
        pump();
    }
}

// The application folder of the running tests with a kick-out question that names the
// participant (a translation may say whom it removes; the shipped one does not), for as long as
// it lives.
class TextsNamingTheKickedParticipant
{
public:
    TextsNamingTheKickedParticipant()
        : m_before(getAppDir())
    {
        copyDirectory(m_before + "custom", m_dir.path() + "/custom", true);
        const QString path = m_dir.path() + "/custom/stringVars.json";
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        QJsonObject texts = QJsonDocument::fromJson(file.readAll()).object();
        file.close();
        texts.insert("ovk3.meeting.tip.kick_out_confirm", QStringLiteral("确定要将 %1 移出会议吗？"));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QJsonDocument(texts).toJson());
        file.close();
        setAppDir(m_dir.path());
    }
    ~TextsNamingTheKickedParticipant() { setAppDir(m_before); }

private:
    QTemporaryDir m_dir;
    QString m_before;
};

// The tile that was right-clicked shows somebody else by the time an entry is chosen (the centre
// moved on, or a newcomer took it): the kick-out question names the participant the menu was
// opened for, and the camera entry opens or closes his camera as its text said, whatever the
// camera of whom the tile shows now. His camera is open, the other's closed.
TEST_F(RoomHostTest, TileMenuAsksAndSwitchesForItsParticipantWhenTheTileShowsAnotherNow)
{
    TextsNamingTheKickedParticipant texts;
    struct Case {
        const char* name;
        const char* entry;
        bool newcomer;  // else the centre moves on to the host
    } cases[] = {
        {"camera, the centre moved on", "close_remote_video", false},
        {"kick out, the centre moved on", "kick_out", false},
        {"camera, a newcomer took the centre", "close_remote_video", true},
        {"kick out, a newcomer took the centre", "kick_out", true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_frame = nullptr;
        RoomWindow* room = join("host-menu-asks-" + std::to_string(n++), true);
        CVideoPage* page = room->getVideoPage();
        ASSERT_TRUE(page->isCenterLayout());
        ASSERT_EQ(t::participantDo(m_id, "host", t::Action::UnpublishCamera), 0);
        pump();
        QPointer<CVideoView> centre = page->getCenterLayout()->getCenterView();
        auto showInCentre = [&](const char* uid) {
            CVideoView* own = page->findVideoWnd(uid);
            ASSERT_NE(own, nullptr) << uid;
            page->onSelectedWnd(centre, own->getDeviceId(), uid, own->getUserName());
        };
        showInCentre("guest");
        ASSERT_EQ(centre->getUid(), "guest");
        QStringList questions;
        ModalAnswers answers;
        answers.push([&](QDialog* d) {
            if (auto* box = qobject_cast<MsgBox*>(d))
                questions << box->text();
            d->done(1);
        });
        t::clearCallLog();
        const QStringList entries = duringTileMenu(room, centre, [&](QMenu* menu) {
            if (c.newcomer) {
                t::ParticipantOptions withoutCamera;
                withoutCamera.camera = false;
                ASSERT_EQ(t::addParticipant(m_id, "nora", "Nora", withoutCamera), 0);
                pump();
            }
            showInCentre(c.newcomer ? "nora" : "host");
            ASSERT_NE(centre->getUid(), "guest") << "the centre shows another now";
            for (QAction* a : menu->actions())
                if (a->text() == getStringVar(QString("ovk3.meeting.menu.") + c.entry))
                    a->trigger();
        });
        pump();
        ASSERT_TRUE(entries.contains(getStringVar(QString("ovk3.meeting.menu.") + c.entry)))
            << entries.join(",").toStdString();
        auto callsOn = [](const char* name, const char* uid) {
            int count = 0;
            for (const auto& call : t::callsNamed(name))
                count += call.args.find(std::string("\"") + uid + "\"") != std::string::npos;
            return count;
        };
        if (std::string(c.entry) == "kick_out") {
            EXPECT_EQ(questions, QStringList{QStringLiteral("确定要将 Gus 移出会议吗？")});
            EXPECT_EQ(callsOn("IRoom::kickoutUser", "guest"), 1);
            ASSERT_FALSE(centre.isNull());
            EXPECT_FALSE(centre->isKicked()) << "the tile of whom it shows now is not being removed";
        } else {
            EXPECT_EQ(questions, QStringList());
            EXPECT_EQ(callsOn("IMVideo::requestCloseCamera", "guest"), 1);
            EXPECT_EQ(t::callsNamed("IMVideo::requestOpenCamera").size(), 0u);
        }
        delete m_frame.data();
        pump();
    }
}

// A second menu request while a menu runs closes the first without deleting it under its exec.
TEST_F(RoomHostTest, SecondMenuRequestLeavesTheRunningMenuToItsOwnExec)
{
    RoomWindow* room = join("host-menu-twice", true);
    CVideoView* first = room->getVideoPage()->findVideoWnd("host");
    CVideoView* second = room->getVideoPage()->findVideoWnd("guest");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    QPointer<QMenu> firstMenu;
    bool firstAliveDuringSecond = false;
    CVideoView* viewInSecond = nullptr;
    QTimer::singleShot(0, room, [&]() {
        firstMenu = room->tileMenu();
        QTimer::singleShot(0, room, [&]() {
            firstAliveDuringSecond = !firstMenu.isNull();
            viewInSecond = room->rightClickedView();
            room->tileMenu()->close();
        });
        room->slot_rightclicked(second);
    });
    room->slot_rightclicked(first);
    EXPECT_TRUE(firstAliveDuringSecond);
    EXPECT_EQ(viewInSecond, second);
    EXPECT_TRUE(firstMenu.isNull()) << "deleted once its exec returned";
    EXPECT_EQ(room->tileMenu(), nullptr);
    EXPECT_EQ(room->rightClickedView(), nullptr);
}

TEST_F(RoomHostTest, ParticipantsListOpensTheMenuOfTheUsersTile)
{
    RoomWindow* room = join("host-list-menu", true);
    QStringList entries;
    QTimer::singleShot(0, room, [&]() {
        if (QMenu* menu = room->tileMenu()) {
            for (QAction* a : menu->actions())
                entries << a->text();
            menu->close();
        }
    });
    CUserItem* row = room->getUsersPage()->getUserPageUi()->getUserItem("guest");
    ASSERT_NE(row, nullptr);
    row->moreButton()->click();
    EXPECT_TRUE(entries.contains(getStringVar("ovk3.meeting.menu.kick_out"))) << entries.join(",").toStdString();
    QString nobody = "nobody";
    room->slot_userItemMenu(nobody);  // no tile: no menu
    EXPECT_EQ(room->tileMenu(), nullptr);
}

// The host forbade the cameras, muted everybody and set the focus, then handed the role on; a
// participant who joins afterwards comes in under those rules, though their writer is no
// longer host. What the former host writes after the hand-over is refused by the room.
TEST_F(RoomHostTest, RulesSetBeforeAHandOverHoldForALateJoiner)
{
    m_id = "host-late-joiner";
    t::addParticipant(m_id, "host", "Hester");
    t::addParticipant(m_id, "guest", "Gus");
    ASSERT_EQ(t::setHost(m_id, "host"), 0);
    auto before = [&](const char* who, const char* key, const char* value) {
        return t::participantDo(m_id, who, t::Action::WriteAppData, key, value);
    };
    ASSERT_EQ(before("host", "meeting_host", "host"), 0);
    ASSERT_EQ(before("host", "meeting_forbiddenCameraAll", "true"), 0);
    ASSERT_EQ(before("host", "meeting_muteAudioAll", "true"), 0);
    ASSERT_EQ(before("host", "meeting_focusVideo", "host"), 0);
    ASSERT_EQ(before("host", "meeting_host", "guest"), 0);
    ASSERT_NE(before("host", "meeting_lock", "true"), 0) << "the former host writes no more rules";

    t::clearCallLog();
    RoomWindow* room = joinWith(m_id, false, {}, true);
    ASSERT_NE(room, nullptr);
    EXPECT_FALSE(room->isHost());
    EXPECT_TRUE(room->isHostUser("guest"));
    EXPECT_TRUE(room->isCamerasForbidden());
    EXPECT_TRUE(room->isMuteAudioAll());
    EXPECT_EQ(room->focusUserId(), "host");
    EXPECT_FALSE(room->getFrameToolbar()->locacamera->isChecked()) << "the camera stays closed";
    EXPECT_FALSE(room->getFrameToolbar()->microphone->isChecked()) << "the microphone stays closed";
    // The camera asked for on joining may come up, but goes again as it does; the rule closes
    // the camera also when it never came up.
    EXPECT_GE(t::callsNamed("IMVideo::unpublishLocalCamera").size(), t::callsNamed("IMVideo::publishLocalCamera").size());
    EXPECT_TRUE(t::callsNamed("IMAudio::openMicrophone").empty());

    // A focus named by somebody who was not host when he wrote it is not taken.
    ASSERT_EQ(write("host", "meeting_focusVideo", "guest"), 0);
    EXPECT_EQ(room->focusUserId(), "host");
}

// The tiles show the names with their tags, and a host change renews them on the wall.
TEST_F(RoomHostTest, TilesShowTheTagsAndFollowAHostChange)
{
    RoomWindow* room = join("host-tags", false);
    ASSERT_EQ(write("host", "meeting_host", "host"), 0);
    CVideoPage* page = room->getVideoPage();
    auto shown = [&](const char* uid) {
        CVideoView* tile = page->findVideoWnd(uid);
        return tile ? tile->getUserName() : QStringLiteral("(no tile)");
    };
    const QString host = "(" + getStringVar("ovk3.meeting.host") + ")";
    EXPECT_EQ(shown("host"), "Hester" + host);
    EXPECT_EQ(shown("guest"), "Gus");
    EXPECT_EQ(shown("u-me"), "Me(" + getStringVar("ovk3.meeting.me") + ")");

    ASSERT_EQ(write("host", "meeting_host", "guest"), 0);
    EXPECT_EQ(shown("host"), "Hester");
    EXPECT_EQ(shown("guest"), "Gus" + host);
}
