#pragma once
// Shared by the live tests: the client's web-service handler on its worker thread for the whole
// test program, the local meeting service with a signed-in host, and a room in automatic AVC
// mode whose AVC terminal gives the video a live shows. Include in one file per test program.
#include "CHttpHandle.h"
#include "CLivePage.h"
#include "CVideoPage.h"
#include "HttpProfileBinding.h"
#include "HttpSender.h"
#include "MeetingService.h"
#include "SharingTestSupport.h"
#include "qt_event_wait.h"
#include "rtmp_test_support.h"
#include "test_util.h"
#include "ui_CLivePage.h"

#include <QMetaMethod>
#include <QSignalSpy>
#include <QThread>
#include <QToolButton>
#include <QPushButton>

#include <functional>
#include <memory>

using testutil::waitUntil;

namespace {

const char kRoom[] = "800100";  // the demo user's own room
const char kMixer[] = "ovk_media_mixer";
// How long a live test waits for the machine and the service: a push starting (its encoder, its
// connection, nginx taking the stream) and the service's answers, which the handler itself gives
// up on only after its request time-out (20 s in the shipped settings). Each wait ends at its
// event.
constexpr int kLiveWaitMs = 60 * 1000;

}  // namespace

namespace livetest {

// The client's one web-service handler runs on its worker thread for the whole test program.
class WebServiceThread : public ::testing::Environment
{
public:
    void SetUp() override
    {
        CHttpHandle* handle = CHttpHandle::Instance();
        bindHttpHandleToProfile(handle);
        HttpSender::Instance()->initConnect();
        handle->moveToThread(&m_worker);
        m_worker.start();
    }
    void TearDown() override
    {
        m_worker.quit();
        m_worker.wait();
    }

private:
    QThread m_worker;
};

// One for the program, whichever of its files include this header.
inline ::testing::Environment* const kWebService = ::testing::AddGlobalTestEnvironment(new WebServiceThread);

}  // namespace livetest

class LivePageTest : public SharingTest
{
protected:
    void SetUp() override
    {
        SharingTest::SetUp();
        CRoomProfile* profile = CRoomProfile::Instance();
        m_savedSite = profile->getSiteUrl();
        m_savedRoom = profile->getRoomId();
        ASSERT_TRUE(m_service.loadDemoData());
        // A live is on only once a server takes its stream: the service hands out a local one.
        m_liveDir.reset(new testutil::TempDir("live"));
        m_nginx.reset(new rtmptest::Nginx(m_liveDir->path()));
        ASSERT_TRUE(m_nginx->start()) << m_nginx->errorLog();
        m_service.setLiveServer(rtmpBase(), "http://127.0.0.1:8080/hls");
        ASSERT_TRUE(m_service.start());
        profile->SetSiteUrl(m_service.baseUrl().toString());
        profile->SetRoomID(kRoom);
        signIn();
        m_roomId = kRoom;
    }
    void TearDown() override
    {
        CRoomProfile* profile = CRoomProfile::Instance();
        profile->SetSiteUrl(m_savedSite);
        profile->SetRoomID(m_savedRoom);
        SharingTest::TearDown();
        m_nginx.reset();
    }
    // The RTMP address the service hands out, of the test's own server.
    QString rtmpBase() const { return QStringLiteral("rtmp://127.0.0.1:%1/live").arg(m_nginx->port()); }

    // The room owner's sign-in, as the lobby does it: the session and the token go to the
    // profile. The service lets only the owner or a host of the room make its lives.
    void signIn()
    {
        bool answered = false;
        QObject context;
        QObject::connect(CHttpHandle::Instance(), &CHttpHandle::sig_http_login_respond, &context,
                         [&](bool, LoginRespond r) {
                             answered = true;
                             EXPECT_EQ(r.ret, 0) << r.msg.toStdString();
                             CRoomProfile::Instance()->setSessionId(r.session_id);
                             CRoomProfile::Instance()->setToken(r.room_token);
                         });
        emit HttpSender::Instance()->sig_http_login_request("demo@talvane.test", "demo1234",
                                                            CRoomProfile::Instance()->getSiteUrl());
        ASSERT_TRUE(waitUntil([&] { return answered; }, kLiveWaitMs));
    }

    // The host in automatic AVC mode with the AVC terminal in the room: its video is what the
    // live shows.
    RoomWindow* joinAvcRoom(bool hostRight = true, bool userRight = false, bool host = true)
    {
        ParamInfo p = *CRoomProfile::Instance()->getParamInfo();
        p.is_auto_avc_mode = true;
        p.is_host_have_liver = hostRight;
        p.is_user_have_liver = userRight;
        CRoomProfile::Instance()->UpdateParams(p);
        EXPECT_EQ(t::addParticipant(m_roomId, "u-mixer", kMixer), 0);
        return joinRoom(host, {"u-other"});
    }

    int requestsTo(const QString& path)
    {
        int n = 0;
        for (const meetingservice::ReceivedRequest& r : m_service.requests())
            n += r.path == path;
        return n;
    }
    // Runs trigger, which sends the request, and waits until the handler's answer signal has
    // reached the GUI thread (the page, connected first, has handled it by then). A trigger that
    // sent no such request fails at once, naming it: no answer would come, and the wait for it
    // would hold the test program up to its end.
    template <typename... RequestArgs, typename... AnswerArgs>
    bool answered(void (HttpSender::*request)(RequestArgs...), void (CHttpHandle::*answer)(AnswerArgs...),
                  const std::function<void()>& trigger)
    {
        QSignalSpy asked(HttpSender::Instance(), request);
        bool done = false;
        QObject context;
        QObject::connect(CHttpHandle::Instance(), answer, &context, [&done](AnswerArgs...) { done = true; });
        trigger();
        if (asked.isEmpty()) {
            ADD_FAILURE() << "nothing sent " << QMetaMethod::fromSignal(request).name().constData();
            return false;
        }
        return waitUntil([&done] { return done; }, kLiveWaitMs);
    }
    // The four requests of the live page and their answers.
    bool roomLiveAnswered(const std::function<void()>& trigger)
    {
        return answered(&HttpSender::sig_getLiveByRoomid, &CHttpHandle::sig_getlive_by_roomid, trigger);
    }
    bool defaultsAnswered(const std::function<void()>& trigger)
    {
        return answered(&HttpSender::sig_getDefPubUrl, &CHttpHandle::sig_get_def_pub_url, trigger);
    }
    bool createAnswered(const std::function<void()>& trigger)
    {
        return answered(&HttpSender::sig_createUserLive, &CHttpHandle::sig_create_user_liver, trigger);
    }
    bool destroyAnswered(const std::function<void()>& trigger)
    {
        return answered(&HttpSender::sig_destroyUserLive, &CHttpHandle::sig_destroy_user_liver, trigger);
    }

    // After the page took its made live: waits until the server takes the page's push (the live
    // is on) or the push has failed, and tells which. A failed push ends the wait at once.
    static bool liveTaken(CLivePage* live)
    {
        waitUntil([live] { return live->isLive() || !live->isPushing(); }, kLiveWaitMs);
        return live->isLive();
    }

    // The host starts a live on the page as a user does: the live button, then the confirm.
    bool startLiveOnPage(CLivePage* live)
    {
        Ui::livePage* f = live->form();
        return defaultsAnswered([f] { f->btn_liveContrl->click(); })
               && createAnswered([f] { f->btn_confirm->click(); }) && liveTaken(live);
    }

    std::unique_ptr<testutil::TempDir> m_liveDir;
    std::unique_ptr<rtmptest::Nginx> m_nginx;
    meetingservice::MeetingService m_service;
    QString m_savedSite;
    QString m_savedRoom;
};

