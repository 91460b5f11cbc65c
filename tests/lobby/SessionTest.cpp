#include "AppUtils.h"
#include "CRoomProfile.h"
#include "CSetPageSimple.h"
#include "CSerializeUserData.h"
#include "CWndManger.h"
#include "HttpSender.h"
#include "CRecordManager.h"
#include "RecordFolders.h"
#include "RoomWindow.h"
#include "LobbyFixture.h"
#include "CPassValidateDlg.h"
#include "loginjoin.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimerEvent>
#include <QToolButton>

namespace {

const char* const kParams = "/ovk2api/v1/room/get_room_params";
const char* const kRefresh = "/ovk2api/v1/auth/refresh";
const char* const kLogin = "/ovk2api/v1/auth/login";

TEST_F(SignedIn, TokenAgeCountsWholeMinutes)
{
    qint64 ageMs = 0;
    m_frame->setTokenAgeSource([&] { return ageMs; });
    struct Case {
        qint64 minutesOld;
        qint64 limit;
        bool timedOut;
    };
    // Past a day the age keeps counting: a monotonic clock does not start again at midnight.
    const std::vector<Case> cases = {{479, 480, false}, {480, 480, true}, {3 * 24 * 60, 480, true},
                                     {10, 0, false}, {10, -5, false}};
    for (const Case& c : cases) {
        ageMs = c.minutesOld * 60000 + 59999;
        EXPECT_EQ(m_frame->CheckTokenIsTimeOut(c.limit), c.timedOut) << c.minutesOld << " " << c.limit;
    }
}

TEST_F(SignedIn, HourlyRefreshAndA10004AnswerLogsTheUserOff)
{
    ASSERT_NE(m_frame->hourlyTimerId(), 0);
    QTimerEvent hour(m_frame->hourlyTimerId());
    QCoreApplication::sendEvent(m_frame.get(), &hour);
    ASSERT_TRUE(waitUntil([&] { return requestsTo(kRefresh) == 1; }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(m_lobby->isVisible());

    testService().setFailure(kRefresh, meetingservice::FailRule::code(10004));
    ModalAnswerer boxes;
    QCoreApplication::sendEvent(m_frame.get(), &hour);
    ASSERT_TRUE(waitUntil([&] { return !m_lobby->isVisible(); }));
    ASSERT_EQ(boxes.texts.size(), 1);
    EXPECT_EQ(boxes.texts[0], QString("请重新登录！"));
    EXPECT_TRUE(m_frame->isVisible());
    EXPECT_EQ(m_frame->form()->stackedWidget->currentIndex(), 1);
    EXPECT_EQ(m_frame->userState(), 514);
    EXPECT_EQ(m_frame->hourlyTimerId(), 0);
    EXPECT_FALSE(m_frame->isEngineReady());
    EXPECT_TRUE(m_frame->form()->lineEdit_pwd->text().isEmpty());
    EXPECT_TRUE(m_frame->userData()->password.isEmpty());
}

// The own room: room parameters, then the meeting window joins the room; the lobby hides while
// the meeting runs and comes back on its main page when the window has left the room.
TEST_F(SignedIn, OpeningTheOwnRoomReachesTheMeetingWindowsJoin)
{
    const QString own = m_frame->loginRespond().room_id;
    m_lobby->form()->toolButton_metting->click();
    m_lobby->form()->toolButton_video->click();
    EXPECT_EQ(m_lobby->openKind(), 2);
    EXPECT_TRUE(m_lobby->isBusy());
    ASSERT_TRUE(waitUntil([&] { return m_lobby->isInMeeting(); }));
    EXPECT_EQ(requestsTo(kParams), 1);
    const auto joins = vexo::ovk::test::callsNamed("IRoom::join");
    ASSERT_EQ(joins.size(), 1u);
    CWndManger* window = m_lobby->getMeetingWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->GetRoomId(), own);
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(m_lobby->isVisible());
    EXPECT_FALSE(m_lobby->isBusy());
    EXPECT_EQ(m_lobby->openKind(), 0);
    EXPECT_EQ(m_frame->userState(), 517);
    EXPECT_TRUE(m_lobby->form()->toolButton_main->isChecked());

    // A second request while in the meeting sends nothing.
    m_lobby->form()->toolButton_video->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(requestsTo(kParams), 1);

    window->getRoomWindow()->leaveSilently();
    ASSERT_TRUE(waitUntil([&] { return !m_lobby->isInMeeting() && m_lobby->isVisible(); }));
    EXPECT_EQ(m_frame->userState(), 513);
    EXPECT_EQ(m_lobby->form()->stackedWidget->currentIndex(), 0);
    ASSERT_TRUE(waitUntil([&] { return m_lobby->getMeetingWindow() == nullptr; }));
}

// Quitting from the tray while a meeting recording runs: the recording stops and stays for the
// lobby's 转码 later; the quit itself starts no converter.
TEST_F(SignedIn, QuittingWhileTheMeetingRecordsStopsTheRecordingAndStartsNoConverter)
{
    CRoomProfile* profile = CRoomProfile::Instance();
    const QString folderBefore = profile->getRecordFolder();
    const int kindBefore = profile->getRecordType();
    QTemporaryDir records;
    QTemporaryDir scratch;
    ASSERT_TRUE(records.isValid() && scratch.isValid());
    profile->setRecordFolder(records.path());
    profile->setRecordType(CRecordManager::kMixRecord);
    const QString argsFile = scratch.path() + "/args.txt";
    qputenv("LOBBY_STANDIN_ARGS", argsFile.toLocal8Bit());
    setConverterProgram(CONVERTER_STANDIN);
    struct Restore {
        std::function<void()> run;
        ~Restore() { run(); }
    } restore{[&] {
        setConverterProgram(QString());
        profile->setRecordFolder(folderBefore);
        profile->setRecordType(kindBefore);
    }};

    m_lobby->form()->toolButton_metting->click();
    m_lobby->form()->toolButton_video->click();
    ASSERT_TRUE(waitUntil([&] { return m_lobby->isInMeeting(); }));
    RoomWindow* room = m_lobby->getMeetingWindow()->getRoomWindow();
    ASSERT_TRUE(room->isHost());
    CRecordManager* manager = room->getRecordManager();
    manager->slot_startRecord();
    ASSERT_TRUE(manager->isRecording());
    const QString folder = manager->getMixRecordFolder();
    ASSERT_FALSE(folder.isEmpty());

    m_frame->quitAction()->trigger();
    EXPECT_EQ(m_frame->lobby(), nullptr) << "the quit kept the lobby";
    // The quit ends the application's loop, as it ends the program's: run one for it to end, so
    // that the later tests' loops are not ended with it.
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_EQ(QDir(folder).entryList({QStringLiteral("*.kpx")}, QDir::Files).size(), 1);
    EXPECT_EQ(listUnconvertedRecordings(folder).size(), 1);
    // A stand-in started by the quit would write its arguments within moments; none comes.
    EXPECT_FALSE(waitUntil([&] { return QFile::exists(argsFile); }, 3000)) << "the quit started a converter";
}

// Opened from the lobby (not by a link), the meeting window takes the settings' join switches:
// here the microphone on and the camera off.
TEST_F(SignedIn, ALobbyJoinTakesTheSwitchesOfTheSettings)
{
    CSetPageSimple* settings = CSetPageSimple::Instance();
    const bool micBefore = settings->micBox()->isChecked();
    const bool cameraBefore = settings->cameraBox()->isChecked();
    settings->micBox()->setChecked(true);
    settings->cameraBox()->setChecked(false);
    m_lobby->form()->toolButton_video->click();
    ASSERT_TRUE(waitUntil([&] { return m_lobby->isInMeeting(); }));
    EXPECT_TRUE(m_lobby->lastJoinOptions().microphone);
    EXPECT_FALSE(m_lobby->lastJoinOptions().camera);
    CWndManger* window = m_lobby->getMeetingWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_NE(window->getRoomWindow(), nullptr);
    EXPECT_TRUE(window->getRoomWindow()->isOpenMicOnJoin());
    EXPECT_FALSE(window->getRoomWindow()->isOpenCameraOnJoin());
    window->getRoomWindow()->leaveSilently();
    EXPECT_TRUE(waitUntil([&] { return !m_lobby->isInMeeting() && m_lobby->getMeetingWindow() == nullptr; }));
    settings->micBox()->setChecked(micBefore);
    settings->cameraBox()->setChecked(cameraBefore);
}

TEST_F(SignedIn, AFailedJoinKeepsTheSavedOwnRoom)
{
    const QString own = m_frame->loginRespond().room_id;
    ASSERT_EQ(CRoomProfile::Instance()->getRoomId(), own);
    vexo::ovk::test::forceResult("onJoinResult", 1001);
    ModalAnswerer boxes;
    m_lobby->form()->toolButton_video->click();
    ASSERT_TRUE(waitUntil([&] { return m_lobby->openKind() == 0 && !m_lobby->isBusy(); }));
    EXPECT_FALSE(m_lobby->isInMeeting());
    EXPECT_EQ(CRoomProfile::Instance()->getRoomId(), own);
}

TEST_F(SignedIn, AMeetingClosedBecauseTheSignInExpiredSwitchesTheUser)
{
    m_lobby->slot_close_meetingroom(10004);
    EXPECT_FALSE(m_lobby->isVisible());
    EXPECT_TRUE(m_frame->isVisible());
    EXPECT_EQ(m_frame->userState(), 514);
    EXPECT_EQ(m_frame->hourlyTimerId(), 0);
    // Switching the user leaves no password in the form: the next sign-in types its own.
    EXPECT_TRUE(m_frame->form()->lineEdit_pwd->text().isEmpty());
}

TEST_F(SignedIn, AnOldTokenIsRenewedBeforeTheOpening)
{
    m_frame->setTokenAgeSource([] { return qint64(480) * 60000; });
    const QString oldSession = CRoomProfile::Instance()->getSessionId();
    m_lobby->form()->toolButton_video->click();
    // The renewal comes first, instead of the parameters; once the engine has the new token
    // the opening goes on to the meeting window.
    ASSERT_TRUE(waitUntil([&] { return requestsTo(kLogin) == 1; }));
    m_frame->setTokenAgeSource(nullptr);
    ASSERT_TRUE(waitUntil([&] { return m_lobby->openKind() == 0; }));
    EXPECT_EQ(requestsTo(kParams), 0);
    EXPECT_EQ(vexo::ovk::test::callsNamed("IOVKEngine::init").size(), 2u);
    EXPECT_EQ(CRoomProfile::Instance()->getToken(), m_frame->loginRespond().room_token);
    EXPECT_EQ(CRoomProfile::Instance()->getSessionId(), m_frame->loginRespond().session_id);
    EXPECT_NE(CRoomProfile::Instance()->getSessionId(), oldSession);
    ASSERT_TRUE(waitUntil([&] { return !m_lobby->isBusy(); }));
}

// A renewal whose new token the engine refuses at once (its answer comes before the start call
// returns) is over: the user signs in again and reaches the lobby, not a 连接中... page waiting to
// resume the opening the renewal was for.
TEST_F(SignedIn, RenewalRefusedAtOnceByTheEngineLeavesTheNextSignInToTheLobby)
{
    m_frame->setTokenAgeSource([] { return qint64(480) * 60000; });
    vexo::ovk::test::forceResult("IOVKEngine::init", 1008);
    ModalAnswerer boxes;
    m_lobby->form()->toolButton_video->click();
    ASSERT_TRUE(waitUntil([&] { return requestsTo(kLogin) == 1; }));
    ASSERT_TRUE(waitUntil([&] { return !boxes.texts.isEmpty(); }));
    m_frame->setTokenAgeSource(nullptr);
    EXPECT_TRUE(boxes.texts[0].contains(QString::number(1008))) << boxes.texts[0].toStdString();
    EXPECT_FALSE(m_frame->isRenewalPending());

    emit m_lobby->sig_change_usr();
    ASSERT_TRUE(m_frame->isVisible());
    m_frame->form()->lineEdit_user->setText("demo@talvane.test");
    m_frame->form()->lineEdit_pwd->setText("demo1234");
    m_frame->form()->pushButton_login->click();
    ASSERT_TRUE(waitUntil([&] { return m_lobby->isVisible(); })) << "stuck on page "
                                                                 << m_frame->form()->stackedWidget->currentIndex();
    EXPECT_FALSE(m_frame->isVisible());
    EXPECT_FALSE(m_lobby->isInMeeting());
    EXPECT_EQ(m_frame->userState(), 513);
}

TEST_F(SignedIn, ParamsRefusedShowTheReasonAndEndTheBusyState)
{
    struct Case {
        int code;
        QString text;
    };
    const std::vector<Case> cases = {{10501, getStringVar("ovk3.join.fail.meeting_is_closed")},
                                     {10502, getStringVar("ovk3.join.fail.roomid_wrong")}};
    for (const Case& c : cases) {
        testService().setFailure(kParams, meetingservice::FailRule::code(c.code));
        ModalAnswerer boxes;
        m_lobby->form()->toolButton_video->click();
        ASSERT_TRUE(waitUntil([&] { return !boxes.texts.isEmpty(); }));
        EXPECT_EQ(boxes.texts[0], c.text);
        ASSERT_TRUE(waitUntil([&] { return !m_lobby->isBusy(); }));
        EXPECT_TRUE(m_lobby->isVisible());
    }
}

TEST_F(SignedIn, ScheduledMeetingOfALockedRoomIsNotJoined)
{
    // The room's owner locks it from a client of his own.
    CRoomProfile* profile = CRoomProfile::Instance();
    const QString owner = sessionAtService("host@talvane.test", "host1234");
    ASSERT_FALSE(owner.isEmpty());
    emit HttpSender::Instance()->sig_http_room_lock(profile->getSiteUrl(), "800200", owner, true);
    ASSERT_TRUE(waitUntil([&] { return requestsTo("/ovk2api/v1/room/room_lock") == 1; }));
    InviteMeetingInfo meeting;
    meeting.room_id = "800200";
    ModalAnswerer boxes;
    m_lobby->slot_join_arranged_meeting(meeting);
    ASSERT_TRUE(waitUntil([&] { return !boxes.texts.isEmpty(); }));
    EXPECT_EQ(boxes.texts[0], QString("房间已经锁定，禁止加入会议！"));
    EXPECT_EQ(m_lobby->openKind(), 5);
    EXPECT_EQ(m_lobby->selectedMeeting().room_id, QString("800200"));
    ASSERT_TRUE(waitUntil([&] { return !m_lobby->isBusy(); }));
    EXPECT_EQ(requestsTo("/ovk2api/v1/room/get_room_params"), 1);
    emit HttpSender::Instance()->sig_http_room_lock(profile->getSiteUrl(), "800200", owner, false);
    ASSERT_TRUE(waitUntil([&] { return requestsTo("/ovk2api/v1/room/room_lock") == 2; }));
    profile->UpdateParams(ParamInfo());
}

// Joining another user's scheduled meeting whose room has a password goes through the join
// page's password prompt: the lobby makes no meeting window of its own, which would join with the
// sign-in's check string in place of the room's password and be refused.
TEST_F(SignedIn, ScheduledMeetingWithAPasswordAsksForIt)
{
    InviteMeetingInfo meeting;
    meeting.room_id = "800200";
    m_lobby->slot_join_arranged_meeting(meeting);
    loginjoin* join = m_frame->joinPage();
    ASSERT_TRUE(join);
    // The service's answers: a wait for the machine.
    ASSERT_TRUE(waitUntil([&] { return join->passwordPrompt()->isVisible(); }, 30000));
    EXPECT_EQ(m_lobby->getMeetingWindow(), nullptr);
    EXPECT_FALSE(m_lobby->isVisible());
    EXPECT_FALSE(m_lobby->isBusy());
    EXPECT_EQ(vexo::ovk::test::callsNamed("IRoom::join").size(), 0u);
    join->passwordPrompt()->hide();
}

// A sign-in without a typed password (by link or session) cannot be renewed with one: nothing
// goes out with an empty password, the user is asked to sign in again.
TEST(Session, RenewalWithoutAPasswordAsksForANewSignIn)
{
    testService().clearRequests();
    loginframe frame;
    frame.setAnswerDelayMs(0);
    ModalAnswerer boxes;
    frame.requestRelogin();
    ASSERT_TRUE(waitUntil([&] { return !boxes.texts.isEmpty(); }));
    QCoreApplication::processEvents();
    for (const auto& r : testService().requests())
        EXPECT_FALSE(r.path.startsWith("/ovk2api/v1/auth/")) << r.path.toStdString();
    EXPECT_EQ(frame.form()->stackedWidget->currentIndex(), 1);
    EXPECT_EQ(frame.userState(), 514);
}

// A link that asked for the meeting, with the site's parameters forced, takes the host's
// switches from the room parameters; the flag is spent by that opening.
TEST_F(SignedIn, ALinkLaunchWithForcedSiteParamsUsesTheHostSwitches)
{
    CSetPageSimple::Instance()->cameraBox()->setChecked(false);
    CSetPageSimple::Instance()->micBox()->setChecked(false);
    ParamInfo forced;
    forced.ret = 0;
    forced.force_use_site_params = true;
    forced.is_host_video_on = true;
    forced.is_host_audio_on = true;
    CRoomProfile::Instance()->UpdateParams(forced);
    m_frame->linkLaunchFlag() = true;
    // An old token: the opening goes through the renewal and keeps the parameters above.
    m_frame->setTokenAgeSource([] { return qint64(480) * 60000; });
    m_lobby->form()->toolButton_video->click();
    ASSERT_TRUE(waitUntil([&] { return requestsTo(kLogin) == 1; }));
    m_frame->setTokenAgeSource(nullptr);
    ASSERT_TRUE(waitUntil([&] { return m_lobby->isInMeeting(); }));
    EXPECT_TRUE(m_lobby->lastJoinOptions().camera);
    EXPECT_TRUE(m_lobby->lastJoinOptions().microphone);
    EXPECT_FALSE(m_frame->linkLaunchFlag());
    CRoomProfile::Instance()->UpdateParams(ParamInfo());
}

}  // namespace
