// What the room tells the window after the join: client messages of the host and of others,
// connection states and their tips, the room's real id from a device call, and keep-alive
// time-outs. Against the simulated engine on its manual clock.
#include "AppUtils.h"
#include "CTipsMsg.h"
#include "RoomTestSupport.h"
#include "RoomToolbars.h"
#include "CAudioPage.h"
#include "CUserPageUi.h"
#include "CUsersPage.h"

#include <QLabel>
#include <QSignalSpy>

namespace t = vexo::ovk::test;
using namespace vexo::ovk;

namespace {

std::string base64(const QByteArray& json)
{
    return json.toBase64().toStdString();
}

}  // namespace

class RoomEventsTest : public JoinedRoomTest
{
protected:
    // "host" is the room's host, "guest" another participant.
    RoomWindow* join(const std::string& id, bool owner = false)
    {
        return joinWith(id, owner, {{"host", "Hester"}, {"guest", "Gus"}});
    }
};

// Hands go down only by the host's word: cmd 101 to all, cmd 100 to the local user alone; the
// window reads "cmd" and nothing else of the message.
TEST_F(RoomEventsTest, HandCommandsActOnlyFromTheHostAndByTheirWayOfSending)
{
    const std::string id = "events-hands";
    RoomWindow* room = join(id);
    QSignalSpy putDown(room->getUsersPage()->getUserPageUi(), &CUserPageUi::sig_putdown);
    const QByteArray all = R"({"cmd":101,"content":{},"fromUserId":"host"})";
    const QByteArray mine = R"({"cmd":100,"fromUserId":"host","content":{"userId":"u-me"}})";
    const QByteArray other = R"({"cmd":100,"fromUserId":"host","content":{"userId":"guest"}})";
    struct Case {
        const char* name;
        const char* from;
        t::Action how;
        std::string data;
        bool lowered;
    } cases[] = {
        {"all, public, host", "host", t::Action::SendPublicData, base64(all), true},
        {"all, private, host", "host", t::Action::SendPrivateData, base64(all), false},
        {"mine, private, host", "host", t::Action::SendPrivateData, base64(mine), true},
        {"mine, public, host", "host", t::Action::SendPublicData, base64(mine), false},
        {"naming another user, private, host", "host", t::Action::SendPrivateData, base64(other), true},
        {"all, public, guest", "guest", t::Action::SendPublicData, base64(all), false},
        {"mine, private, guest", "guest", t::Action::SendPrivateData, base64(mine), false},
        {"not Base64", "host", t::Action::SendPublicData, "{\"cmd\":101}", false},
        {"not JSON", "host", t::Action::SendPublicData, base64("cmd 101"), false},
        {"no cmd", "host", t::Action::SendPublicData, base64(R"({"content":{}})"), false},
        {"cmd as text", "host", t::Action::SendPublicData, base64(R"({"cmd":"101"})"), false},
        {"array", "host", t::Action::SendPublicData, base64("[101]"), false},
        {"other command", "host", t::Action::SendPublicData, base64(R"({"cmd":102})"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        putDown.clear();
        ASSERT_EQ(t::participantDo(id, c.from, c.how, c.data), 0);
        pump();
        EXPECT_EQ(putDown.count(), c.lowered ? 1 : 0);
    }
}

// The data is a NUL-terminated text: what follows the first NUL is not read, only logged in the
// length.
TEST_F(RoomEventsTest, ClientDataEndsAtTheFirstNul)
{
    const std::string id = "events-length";
    RoomWindow* room = join(id);
    QSignalSpy putDown(room->getUsersPage()->getUserPageUi(), &CUserPageUi::sig_putdown);
    std::string data = base64(R"({"cmd":101})");
    data.push_back('\0');
    data += "trailing bytes that are not Base64";
    ASSERT_EQ(t::participantDo(id, "host", t::Action::SendPublicData, data), 0);
    pump();
    EXPECT_EQ(putDown.count(), 1) << "the text before the NUL is the message";
    // A NUL inside the Base64 text leaves a text that is not a message.
    std::string cut = base64(R"({"cmd":101})");
    cut.insert(cut.begin() + 5, '\0');
    putDown.clear();
    ASSERT_EQ(t::participantDo(id, "host", t::Action::SendPublicData, cut), 0);
    pump();
    EXPECT_EQ(putDown.count(), 0);
}

TEST_F(RoomEventsTest, ConnectionStatesShowAndClearTheirTips)
{
    const std::string id = "events-connection";
    RoomWindow* room = join(id, true);
    CTipsMsg* tips = room->getTipsMsg();
    ASSERT_NE(tips, nullptr);
    struct Step {
        int status;
        bool sticky;
        QString text;  // empty: the tip's text is not checked
        int duration;
    } steps[] = {
        {1, true, getStringVar("ovk3.meeting.tip.is_connecting"), 0},
        {2, false, getStringVar("ovk3.meeting.tip.reconnect_succeed"), 2000},
        {1, true, getStringVar("ovk3.meeting.tip.is_connecting"), 0},
        {7, false, QString(), 0},
        {1, true, getStringVar("ovk3.meeting.tip.is_connecting"), 0},
        {4, true, QString(), 0},
        {5, true, QString(), 0},
        {0, true, QString(), 0},
        {6, false, QString(), 0},
    };
    // A tip that closes by itself does so on a real timer, which a loaded machine may let run out
    // within the pump: its close timer having fired says it was up.
    int closedByItself = 0;
    QObject::connect(tips->closeTimer(), &QTimer::timeout, tips, [&] { ++closedByItself; });
    for (const Step& s : steps) {
        SCOPED_TRACE(s.status);
        t::clearCallLog();
        closedByItself = 0;
        ASSERT_EQ(t::injectConnectionStatus(id, {s.status}, 0), 0);
        pump(1);
        EXPECT_EQ(tips->isSticky(), s.sticky);
        if (!s.text.isEmpty()) {
            EXPECT_EQ(tips->text(), s.text);
            EXPECT_TRUE(tips->isVisible() || (!s.sticky && closedByItself > 0)) << "the tip never showed";
        }
        if (s.duration > 0) {
            EXPECT_EQ(tips->duration(), s.duration);
        }
        // Back online, the host tells the room again that it is host and watches the levels.
        const bool reconnected = s.status == 2;
        bool hostAnnounced = false;
        for (const auto& call : t::callsNamed("IRoom::updateAppData"))
            hostAnnounced |= call.args.find("meeting_host") != std::string::npos;
        EXPECT_EQ(hostAnnounced, reconnected);
        EXPECT_EQ(room->isHost(), true);
    }
    EXPECT_EQ(m_frame.isNull(), false) << "no state but 3 closes the room";
}

TEST_F(RoomEventsTest, ReconnectedHostStartsLevelMonitoringOnlyWhenNotRunning)
{
    const std::string id = "events-levels";
    RoomWindow* room = join(id, true);
    ASSERT_TRUE(room->isHost());
    // The join started it; a reconnect finds it running.
    t::clearCallLog();
    t::injectConnectionStatus(id, {2}, 0);
    pump(1);
    EXPECT_TRUE(t::callsNamed("IMAudio::startAudioLevelMonitor").empty());
    room->getAudioPage()->stopAudioLevelMonitor();
    t::clearCallLog();
    t::injectConnectionStatus(id, {2}, 0);
    pump(1);
    EXPECT_EQ(t::callsNamed("IMAudio::startAudioLevelMonitor").size(), 1u);
}

TEST_F(RoomEventsTest, GuestReconnectingDoesNotClaimTheHost)
{
    const std::string id = "events-guest-reconnect";
    RoomWindow* room = join(id, false);
    t::clearCallLog();
    t::injectConnectionStatus(id, {1, 2}, 10);
    pump(20);
    EXPECT_FALSE(room->isHost());
    EXPECT_TRUE(t::callsNamed("IRoom::updateAppData").empty());
    EXPECT_TRUE(t::callsNamed("IMAudio::startAudioLevelMonitor").empty());
}

// Every call report names the room's real id, whatever its kind and state: it moves the frame's
// registry key, the window's id, the room information and the title. A report without an id
// leaves every id as it was.
TEST_F(RoomEventsTest, ACallReportWithAnIdRenamesTheRoom)
{
    struct Case {
        const char* name;
        OutgoingInviteType type;
        OutgoingStatus status;
        std::string realId;
        bool renamed;
    } cases[] = {
        {"connected sip call", oit_sip, ogs_connected, "real-1", true},
        {"calling h323", oit_h323, ogs_calling, "real-2", true},
        {"failed call", oit_sip, ogs_failed, "real-3", true},
        {"hung up", oit_phone, ogs_hungup, "real-4", true},
        {"idle", oit_sip, ogs_idle, "real-5", true},
        {"no call type", oit_none, ogs_connected, "real-6", true},
        {"empty id", oit_sip, ogs_connected, "", false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = "events-invite-" + std::to_string(n++);
        RoomWindow* room = join(id);
        CRoomProfile::Instance()->SetRoomID("saved-room");
        m_frame->updateWndTitle(QString());
        const QString titleBefore = m_frame->windowTitle();
        ASSERT_EQ(t::injectOutgoingInviteStatus(id, c.type, c.realId, "sip:dev@example.test", c.status, ""), 0);
        pump();
        const QString now = c.renamed ? QString::fromStdString(c.realId) : QString::fromStdString(id);
        EXPECT_EQ(room->getRoomId(), now);
        EXPECT_EQ(findWndManager(now), m_frame.data());
        EXPECT_EQ(room->getRoomInfoToolBar()->lable_roomid->text(), QStringLiteral("会议ID:") + now);
        EXPECT_EQ(m_frame->reportedRoomId(), now);
        EXPECT_EQ(m_frame->windowTitle() != titleBefore, c.renamed) << m_frame->windowTitle().toStdString();
        EXPECT_EQ(CRoomProfile::Instance()->getRoomId(), c.renamed ? now : QString("saved-room"));
        if (c.renamed) {
            EXPECT_EQ(findWndManager(QString::fromStdString(id)), nullptr);
        }
        delete m_frame.data();
        pump();
    }
}

TEST_F(RoomEventsTest, RepeatedKeepAliveTimeOutIsLoggedOnce)
{
    const std::string id = "events-keepalive";
    join(id);
    LogLines log("timeoutNotify: ");
    struct Step {
        const char* user;
        int mediaType;
        int logged;  // lines so far
    } steps[] = {
        {"host", 1, 1}, {"host", 1, 1}, {"host", 2, 2}, {"guest", 2, 3}, {"guest", 2, 3}, {"host", 1, 4},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::string(s.user) + " " + std::to_string(s.mediaType));
        ASSERT_EQ(t::injectKeepAliveTimeout(id, s.user, s.mediaType, "dev", 7), 0);
        pump();
        EXPECT_EQ(log.count(), s.logged);
    }
    EXPECT_EQ(RoomWindow::lastKeepAliveText(), QString("[userId:host,userName:Hester,mediatype:1"));
    ASSERT_FALSE(log.lines().isEmpty());
    EXPECT_TRUE(log.lines().last().contains("[userId:host,userName:Hester,mediatype:1"));
}

// The join result is logged as the engine hands it over, and each tile the video page hands to
// the meeting recording with its device id.
TEST_F(RoomEventsTest, TheJoinResultAndTheTilesForTheRecordingAreLogged)
{
    QStringList joinLines;
    {
        LogLines log("RoomWindow::onJoinResult :");
        join("events-log");
        joinLines = log.lines();
    }
    ASSERT_EQ(joinLines.size(), 1);
    EXPECT_TRUE(joinLines.front().contains(" .")) << joinLines.front().toStdString();
    LogLines log("RoomWindow::attachToMixRecord :");
    m_frame->getRoomWindow()->attachToMixRecord("camera-7");
    ASSERT_EQ(log.count(), 1);
    EXPECT_TRUE(log.lines().front().contains(",did=")) << log.lines().front().toStdString();
    EXPECT_TRUE(log.lines().front().contains("camera-7")) << log.lines().front().toStdString();
}
