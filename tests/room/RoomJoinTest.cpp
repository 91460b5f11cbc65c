// Joining: the room options taken from the settings, the join result with each failure text,
// what a successful join starts, and a window without a room.
#include "AppUtils.h"
#include "CNumToolButton.h"
#include "CRoomProfile.h"
#include "MsgBox.h"
#include "CUsersPage.h"
#include "CChatPageUI.h"
#include "CChatsPage.h"
#include "RoomTestSupport.h"
#include "RoomToolbars.h"
#include "CVideoPage.h"

#include <QToolButton>

namespace t = vexo::ovk::test;

namespace {

// The calls that make up a join, as "name args" lines in call order.
std::vector<std::string> joinCalls()
{
    // Reads the whole call log since it was last cleared, so a test must clear the log first. An
    // option set while the window is being built counts as well as one set by Join.
    std::vector<std::string> out;
    for (const auto& c : t::callLog()) {
        if (c.name == "IRoom::setOption" || c.name == "IOVKEngine::setOption" || c.name == "IRoom::getOption" ||
            c.name == "IRoom::join")
            out.push_back(c.name + " " + c.args);
    }
    return out;
}

// Plain substring match: "key=2" is also found in "key=22", so callers put the call name in front
// and test a line they have picked by its position.
bool contains(const std::string& line, const std::string& part)
{
    return line.find(part) != std::string::npos;
}

// Answers the error box a refused join opens and keeps its text.
struct ErrorBox {
    // Must exist before the join result is delivered, because the answer has to be waiting when
    // the box opens. The answer holds this object's address, so an ErrorBox must stay where it was
    // created.
    ErrorBox()
    {
        answers.push([this](QDialog* d) {
            if (auto* box = qobject_cast<MsgBox*>(d))
                shown = box->text();
            // Rejects a dialog of another type too, so the test goes on; shown then stays empty
            // and the text comparison fails.
            d->reject();
        });
    }
    ModalAnswers answers;
    QString shown;
};

}  // namespace

TEST_F(RoomTest, JoinSetsTheRoomOptionsOfTheSettings)
{
    CRoomProfile* profile = CRoomProfile::Instance();
    profile->setUserId("u-self");
    profile->setAudioAecDAEcho(true);
    // The reconnect time is kept as text. "30" reaches the room as 30, while "abc", which is no
    // number, arrives as 0.
    struct Case {
        const char* reconnect;
        bool dtls;
        const char* rejoinShown;
    } cases[] = {{"30", true, "value=30"}, {"abc", false, "value=0"}};
    for (const Case& c : cases) {
        profile->SetReconnectTime(c.reconnect);
        profile->setMediaUseDtls(c.dtls);
        // Cleared before the window opens, so each pass counts its own calls only.
        t::clearCallLog();
        CWndManger* frame = openFrame("room-opt");
        // The empty user id makes the join fall back to the profile's id, which is why "u-self" is
        // expected in the join call and in the window.
        ASSERT_EQ(frame->Join("Alice", "", "", false), 0);
        const std::vector<std::string> calls = joinCalls();
        // Three room options, two engine options, one option read back and the join make seven. It
        // is an ASSERT because the checks below index up to calls[6].
        ASSERT_EQ(calls.size(), 7u) << joined(calls);
        EXPECT_TRUE(contains(calls[0], "IRoom::setOption key=2") && contains(calls[0], c.dtls ? "true" : "false"))
            << calls[0];
        EXPECT_TRUE(contains(calls[1], "IRoom::setOption key=6") &&
                    contains(calls[1], profile->getAudioCodec()))
            << calls[1];
        EXPECT_TRUE(contains(calls[2], "IRoom::setOption key=10") && contains(calls[2], c.rejoinShown)) << calls[2];
        EXPECT_TRUE(contains(calls[3], "IOVKEngine::setOption key=18")) << calls[3];
        EXPECT_TRUE(contains(calls[4], "IOVKEngine::setOption key=22")) << calls[4];
        // Key 10, set in the third call, is read back before the join goes out.
        EXPECT_TRUE(contains(calls[5], "IRoom::getOption key=10")) << calls[5];
        EXPECT_TRUE(contains(calls[6], "IRoom::join") && contains(calls[6], "userId=\"u-self\"") &&
                    contains(calls[6], "userName=\"Alice\""))
            << calls[6];
        EXPECT_EQ(frame->getRoomWindow()->getSelfUserId(), "u-self");
        // Both passes use the same room id, so the first window is gone before the second opens.
        delete frame;
        pump();
    }
}

TEST_F(RoomTest, JoinFailureShowsItsTextAndReportsTheCode)
{
    // The last row has the same text as 1014: code 1 is shown as a failed connection. The texts
    // for 927 and 1013 are literals, not entries of the string table.
    struct Case {
        int code;
        QString text;
    } cases[] = {
        {1014, getStringVar("ovk3.join.fail.connect_net")},
        {445, getStringVar("ovk3.join.fail.meeting_is_closed")},
        {438, getStringVar("ovk3.join.fail.password_wrong")},
        {927, "system upgrading"},
        {1016, getStringVar("ovk3.join.fail.net_error")},
        {1013, QStringLiteral("房间已经锁定，禁止加入会议！")},
        {1, getStringVar("ovk3.join.fail.connect_net")},
    };
    for (const Case& c : cases) {
        // An empty expected text would equal the untouched text of a box that never opened, and
        // the comparison would prove nothing.
        ASSERT_FALSE(c.text.isEmpty());
        CWndManger* frame = openFrame("room-fail");
        Opener opener(frame);
        ErrorBox box;
        t::forceResult("onJoinResult", c.code);
        // Join returns 0 even though the join is going to fail: the return value only says that
        // the request was started. The forced code arrives through the callback while pump() runs.
        ASSERT_EQ(frame->Join("Bob", "u-bob", "", false), 0);
        pump();
        EXPECT_EQ(box.shown, c.text) << c.code;
        // The list must hold exactly one entry, so a second box for the same failure would fail
        // here.
        EXPECT_EQ(box.answers.seen, std::vector<std::string>{"MsgBox"}) << c.code;
        EXPECT_EQ(opener.joinResults, std::vector<int>{c.code});
        // Nothing of the meeting started: no tile, no row, the frame not shown.
        EXPECT_TRUE(frame->getRoomWindow()->getVideoPage()->tileNames().isEmpty());
        EXPECT_FALSE(frame->isVisible());
        delete frame;
        pump();
    }
}

// The engine's own refusals reach the user with the texts of their codes.
TEST_F(RoomTest, EngineRefusalsOfAJoinShowTheirReason)
{
    // Each row gives the room one reason to refuse. The locked room has no password, so the
    // "not-it" passed below does not turn its 1013 into 438.
    struct Case {
        const char* name;
        const char* password;
        bool locked;
        int code;
        QString text;
    } cases[] = {
        {"wrong password", "s3cret", false, 438, getStringVar("ovk3.join.fail.password_wrong")},
        {"locked room", "", true, 1013, QStringLiteral("房间已经锁定，禁止加入会议！")},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A room id for each case, "room-refused-0" and "room-refused-1", keeps the password of
        // the first off the second.
        const std::string id = "room-refused-" + std::to_string(n++);
        ASSERT_EQ(t::setRoomPassword(id, c.password), 0);
        ASSERT_EQ(t::setRoomLocked(id, c.locked), 0);
        CWndManger* frame = openFrame(QString::fromStdString(id));
        Opener opener(frame);
        ErrorBox box;
        ASSERT_EQ(frame->Join("Bob", "u-bob", "not-it", false), 0);
        pump();
        EXPECT_EQ(opener.joinResults, std::vector<int>{c.code});
        EXPECT_EQ(box.shown, c.text);
        delete frame;
        pump();
    }
}

TEST_F(RoomTest, SuccessfulJoinStartsTheMeeting)
{
    // With this value the toolbar is expected to hide the microphone selector and keep the camera
    // selector. The profile is shared by the tests, so the value is put back to 0 at the end.
    CRoomProfile::Instance()->setExDevOption(2);
    CWndManger* frame = openFrame("room-ok");
    Opener opener(frame);
    RoomWindow* room = frame->getRoomWindow();
    ASSERT_EQ(frame->Join("Carol", "u-carol", "", true), 0);
    pump();
    EXPECT_EQ(opener.joinResults, std::vector<int>{0});
    EXPECT_TRUE(frame->IsRoomOwner());
    EXPECT_TRUE(room->isHost());
    // The own tile carries both tags.
    EXPECT_EQ(room->getVideoPage()->tileNames(),
              QStringList{"Carol(" + getStringVar("ovk3.meeting.me") + "," + getStringVar("ovk3.meeting.host") + ")"});
    EXPECT_EQ(room->getUsersPage()->getUserPageUi()->rowCount(), 1);
    EXPECT_EQ(room->getChatsPage()->chatWindow()->selfId(), "u-carol");
    // isHidden() asks for the button's own state, so the answer does not depend on whether the
    // window around it is on screen.
    EXPECT_FALSE(room->getFrameToolbar()->startRecord->isHidden());
    EXPECT_TRUE(room->getFrameToolbar()->microphoneSelect->isHidden());
    EXPECT_FALSE(room->getFrameToolbar()->locacameraSelect->isHidden());
    // The owner announced himself as host.
    EXPECT_EQ(room->getRoom()->getHostId(), "u-carol");
    EXPECT_FALSE(t::callsNamed("IMAudio::startAudioLevelMonitor").empty());
    CRoomProfile::Instance()->setExDevOption(0);
    delete frame;
    pump();
}

// Counterpart of the successful join above: only the owner flag passed to Join is false, and the
// record button is hidden.
TEST_F(RoomTest, ParticipantWhoIsNotOwnerHasNoRecordButton)
{
    CWndManger* frame = openFrame("room-guest");
    ASSERT_EQ(frame->Join("Dan", "u-dan", "", false), 0);
    pump();
    EXPECT_TRUE(frame->getRoomWindow()->getFrameToolbar()->startRecord->isHidden());
    EXPECT_FALSE(frame->IsRoomOwner());
    delete frame;
    pump();
}

TEST_F(RoomTest, WindowWithoutRoomRefusesToJoin)
{
    // The engine gives no room for an empty id.
    CWndManger* frame = openFrame("");
    RoomWindow* room = frame->getRoomWindow();
    EXPECT_EQ(room->getRoom(), nullptr);
    EXPECT_TRUE(room->pageList().isEmpty());
    // The refusal is the return value itself, unlike a refusal by the engine, which comes later as
    // a join result.
    EXPECT_NE(frame->Join("Eve", "u-eve", "", false), 0);
    EXPECT_TRUE(t::callsNamed("IRoom::join").empty());
    delete frame;
    pump();
}

TEST_F(RoomTest, DestroyedWithoutLeavingLeavesNoListenerBehind)
{
    const std::string id = "room-drop";
    // The peer is there before the window opens, so someone can still cause events in the room
    // once the window is gone.
    ASSERT_EQ(t::addParticipant(id, "p1", "Peer"), 0);
    CWndManger* frame = openFrame(QString::fromStdString(id));
    ASSERT_EQ(frame->Join("Fay", "u-fay", "", false), 0);
    pump();
    delete frame;
    // Checked before any pump(): the room is released by the destructor itself, exactly once, not
    // by a later event.
    EXPECT_EQ(t::callsNamed("IRoom::release").size(), 1u);
    // The engine has nobody left to call: events of the room reach no freed page.
    t::participantDo(id, "p1", t::Action::Chat, "hello");
    t::participantDo(id, "p1", t::Action::OpenMicrophone);
    // Gives the two events time to be delivered. A listener still registered would be called on
    // freed memory here, so reaching the end is the result.
    pump(1000);
    SUCCEED();
}

TEST_F(RoomTest, RoomParametersShapeTheJoinedRoom)
{
    CRoomProfile* profile = CRoomProfile::Instance();
    // A copy, not the pointer, so the updates below leave it unchanged and it can be restored at
    // the end.
    const ParamInfo saved = *profile->getParamInfo();
    // The network timer needs both the status flag and a sampling time above zero: true with 5
    // starts it, true with 0 or false with 5 does not. Devices stay closed in one combination
    // only, room type 8 without ownership.
    struct Case {
        const char* name;
        bool networkStatus;
        int sampling;
        bool chat;
        bool inviting;
        int roomType;
        bool owner;
        bool timer;
        bool devicesOpened;
    } cases[] = {
        {"sampling", true, 5, true, true, 0, false, true, true},
        {"sampling 0", true, 0, false, false, 0, false, false, true},
        {"status off", false, 5, true, false, 0, false, false, true},
        {"control mode participant", false, 0, true, true, 8, false, false, false},
        {"control mode host", false, 0, true, true, 8, true, false, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting from the saved values keeps one case's settings out of the next.
        ParamInfo params = saved;
        params.network_status = c.networkStatus;
        params.network_data.sampling_time = c.sampling;
        params.is_have_chat = c.chat;
        params.is_have_inviting = c.inviting;
        params.room_type = c.roomType;
        profile->UpdateParams(params);
        t::clearCallLog();
        CWndManger* frame = openFrame(QString("params-%1").arg(n++));
        // Both switches are on in every case and set before the join, so room type and ownership
        // alone decide whether the devices open.
        frame->setAutoOpenAV(true);
        frame->setVideoOpen(true);
        ASSERT_EQ(frame->Join("Gil", "u-gil", "", c.owner), 0);
        pump();
        RoomWindow* room = frame->getRoomWindow();
        EXPECT_EQ(room->networkTimerId() > 0, c.timer);
        EXPECT_EQ(room->getFrameToolbar()->chatslist->isHidden(), !c.chat);
        EXPECT_EQ(room->getFrameToolbar()->inviteing->isHidden(), !c.inviting);
        EXPECT_EQ(room->isControlMode(), c.roomType == 8);
        EXPECT_EQ(t::callsNamed("IMAudio::openMicrophone").size(), c.devicesOpened ? 1u : 0u);
        EXPECT_EQ(t::callsNamed("IMVideo::publishLocalCamera").size(), c.devicesOpened ? 1u : 0u);
        delete frame;
        pump();
    }
    profile->UpdateParams(saved);
}

// The window hands the room's remote-control module to its screen module when it is built,
// after every page has its module and before any page is listed.
TEST_F(RoomTest, ConstructionLinksTheScreenModuleToRemoteControl)
{
    // Cleared before the window is built, because the link is made during construction; no join is
    // needed to see it.
    t::clearCallLog();
    CWndManger* frame = openFrame("room-link");
    int linked = 0;
    bool remoteObtainedFirst = false;
    bool remoteSeen = false;
    for (const auto& c : t::callLog()) {
        if (c.name == "IRemoteCtrl::getRemoteCtrlModule" || c.name == "IRemoteCtrl::setListener") remoteSeen = true;
        if (c.name == "IMScreen::setRemoteCtrl") {
            ++linked;
            // Takes the state at the moment of the link. If the link came before the first
            // remote-control call in the log, this would stay false even though that call
            // followed.
            remoteObtainedFirst = remoteSeen;
            EXPECT_TRUE(contains(c.args, "remoteCtrl=set")) << c.args;
        }
    }
    EXPECT_EQ(linked, 1);
    EXPECT_TRUE(remoteObtainedFirst);
    delete frame;
    pump();
}
