// The demo's RTMP server asks the local meeting service before it takes a stream (nginx with its
// RTMP module, on_publish): only the key the service handed out with a live publishes, and only
// while that live runs. ffmpeg pushes a short generated stream as any local process could.
#include "LocalServiceSupport.h"

#include <sys/stat.h>

#include <QProcess>

#include <memory>

#include "rtmp_test_support.h"
#include "test_util.h"

namespace {

// ffmpeg pushing a second of generated picture to the address; its exit code, -1 when it did
// not end within the bound (a push the server takes or refuses ends in far less).
int pushWithFfmpeg(const QString& address)
{
    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    ffmpeg.start(QStringLiteral("ffmpeg"), {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                                            QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                            QStringLiteral("testsrc=size=160x120:rate=10"), QStringLiteral("-t"), QStringLiteral("1"),
                                            QStringLiteral("-c:v"), QStringLiteral("flv"), QStringLiteral("-f"), QStringLiteral("flv"),
                                            address});
    // The service answers the server's question on this thread: the wait lets it run. Generous
    // for a loaded machine; the push itself takes about a second.
    if (!pumpUntil([&] { return ffmpeg.state() == QProcess::NotRunning; }, 60 * 1000)) {
        ffmpeg.kill();
        ffmpeg.waitForFinished(5000);
        return -1;
    }
    return ffmpeg.exitStatus() == QProcess::NormalExit ? ffmpeg.exitCode() : -1;
}

qint64 fileSize(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? qint64(st.st_size) : -1;
}

}  // namespace

class ServiceRtmp : public LocalService {
protected:
    struct Live {
        QString id;
        QString publish;  // its push address, with its key
        QString key() const { return publish.mid(publish.indexOf(QStringLiteral("?key=")) + 5); }
    };
    // A live made with the token in 800100.
    Live makeLive(const QString& token)
    {
        const QJsonObject answer = createLive(token);
        EXPECT_EQ(answer.value(QStringLiteral("ret")).toInt(-1), 0);
        const QJsonObject data = answer.value(QStringLiteral("data")).toObject();
        return Live{data.value(QStringLiteral("id")).toString(), data.value(QStringLiteral("publish_url")).toString()};
    }

    // The publish questions the server asked so far.
    int publishQuestions() const
    {
        int n = 0;
        for (const auto& request : service->requests())
            n += request.path == QLatin1String("/rtmp/on_publish");
        return n;
    }
};

// A push with the key of a running live is taken, and the server records it; a made-up key, no
// key, a live's key on another room's stream and the key of a live that was stopped are refused
// (ffmpeg fails, nothing is recorded). The server asked the service each time.
TEST_F(ServiceRtmp, OnlyTheKeyOfARunningLivePublishes)
{
    if (rtmptest::Nginx::modulePath().empty() || testutil::findTool("ffmpeg").empty())
        GTEST_SKIP() << "nginx's RTMP module or ffmpeg is missing";
    testutil::TempDir folder("service-rtmp");
    rtmptest::Nginx nginx(folder.path());
    nginx.setLiveDirectives(QStringLiteral("on_publish http://127.0.0.1:%1/rtmp/on_publish;").arg(service->serverPort()).toStdString());
    ASSERT_TRUE(nginx.start()) << nginx.errorLog();
    const QString base = QStringLiteral("rtmp://127.0.0.1:%1/live").arg(nginx.port());
    service->setLiveServer(base, QString());

    const LoginRespond owner = signIn(QStringLiteral("demo@talvane.test"), QStringLiteral("demo1234"));
    ASSERT_EQ(owner.ret, 0);
    const Live running = makeLive(owner.room_token);
    const Live stopped = makeLive(owner.room_token);
    ASSERT_TRUE(running.publish.startsWith(base + QStringLiteral("/800100?key="))) << running.publish.toStdString();
    ASSERT_FALSE(running.key().isEmpty());
    ASSERT_NE(running.key(), stopped.key());
    // The second live is stopped as its maker stops it.
    ASSERT_EQ(getRet(QStringLiteral("/ovk2api/v1/live/destroyLive"),
                     params({{"room_id", "800100"}, {"liver_id", stopped.id}, {"token", owner.room_token}})),
              0);

    struct Case {
        const char* name;
        QString address;
        bool taken;
    };
    const Case cases[] = {
        {"a made-up key", base + QStringLiteral("/800100?key=0123456789abcdef"), false},
        {"no key", base + QStringLiteral("/800100"), false},
        {"the live's key on another room's stream", base + QStringLiteral("/800200?key=") + running.key(), false},
        {"the key of a live that was stopped", stopped.publish, false},
        {"the key the service handed out", running.publish, true},
    };
    const std::string recording = folder.file("800100.flv");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int asked = publishQuestions();
        const int code = pushWithFfmpeg(c.address);
        EXPECT_EQ(publishQuestions(), asked + 1) << "the server asked the service";
        if (c.taken) {
            EXPECT_EQ(code, 0);
            // The server writes the recording out as it handles the push's end, which may come
            // after ffmpeg has gone on a busy machine.
            EXPECT_TRUE(waitFor([&] { return fileSize(recording) > 0; }, kAnswerWaitMs)) << nginx.errorLog();
        } else {
            EXPECT_NE(code, 0);
            EXPECT_EQ(fileSize(recording), -1) << "nothing was recorded";
        }
    }
}

// A push taken under a live goes on only while that live does: the server asks again every
// second (on_update), and once the live has ended the push is dropped, so that the room's next
// live publishes (not refused as already publishing) while its own push goes on.
TEST_F(ServiceRtmp, APushEndsWhenItsLiveEnds)
{
    if (rtmptest::Nginx::modulePath().empty() || testutil::findTool("ffmpeg").empty())
        GTEST_SKIP() << "nginx's RTMP module or ffmpeg is missing";
    testutil::TempDir folder("service-rtmp-end");
    rtmptest::Nginx nginx(folder.path());
    const int port = service->serverPort();
    nginx.setLiveDirectives(QStringLiteral("on_publish http://127.0.0.1:%1/rtmp/on_publish; "
                                           "on_update http://127.0.0.1:%1/rtmp/on_update; notify_update_timeout 1s;")
                                .arg(port)
                                .toStdString());
    ASSERT_TRUE(nginx.start()) << nginx.errorLog();
    const QString base = QStringLiteral("rtmp://127.0.0.1:%1/live").arg(nginx.port());
    service->setLiveServer(base, QString());
    const LoginRespond owner = signIn(QStringLiteral("demo@talvane.test"), QStringLiteral("demo1234"));
    ASSERT_EQ(owner.ret, 0);

    // ffmpeg pushing a generated picture in real time for up to a minute.
    const auto push = [](const QString& address) {
        auto ffmpeg = std::make_unique<QProcess>();
        ffmpeg->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        ffmpeg->start(QStringLiteral("ffmpeg"), {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                                                 QStringLiteral("-re"), QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                                 QStringLiteral("testsrc=size=160x120:rate=10"), QStringLiteral("-t"), QStringLiteral("60"),
                                                 QStringLiteral("-c:v"), QStringLiteral("flv"), QStringLiteral("-f"), QStringLiteral("flv"),
                                                 address});
        return ffmpeg;
    };
    int updateCount = 0;
    QObject context;
    QObject::connect(service.get(), &meetingservice::MeetingService::requestReceived, &context,
                     [&](const meetingservice::ReceivedRequest& r) { updateCount += r.path == QLatin1String("/rtmp/on_update"); });
    const auto updates = [&] { return updateCount; };
    const Live first = makeLive(owner.room_token);
    auto firstPush = push(first.publish);
    // The server asks again while the push runs, and the answer lets it go on. Generous waits for
    // a loaded machine: ffmpeg starting, the server's second.
    ASSERT_TRUE(pumpUntil([&] { return updates() >= 2 || firstPush->state() == QProcess::NotRunning; }, 60 * 1000));
    ASSERT_EQ(firstPush->state(), QProcess::Running) << "the push of a running live goes on";

    ASSERT_EQ(getRet(QStringLiteral("/ovk2api/v1/live/destroyLive"),
                     params({{"room_id", "800100"}, {"liver_id", first.id}, {"token", owner.room_token}})),
              0);
    EXPECT_TRUE(pumpUntil([&] { return firstPush->state() == QProcess::NotRunning; }, 60 * 1000))
        << "the push of the ended live goes on";

    // The room's next live publishes.
    const Live second = makeLive(owner.room_token);
    auto secondPush = push(second.publish);
    const int asked = updates();
    EXPECT_TRUE(pumpUntil([&] { return updates() >= asked + 2 || secondPush->state() == QProcess::NotRunning; }, 60 * 1000));
    EXPECT_EQ(secondPush->state(), QProcess::Running) << nginx.errorLog();
    for (auto* ffmpeg : {firstPush.get(), secondPush.get()}) {
        ffmpeg->kill();
        ffmpeg->waitForFinished(5000);
    }
}

// The server's question while a stream runs: a push goes on while its live runs (200) and is
// dropped once it has ended (403), asked as on_publish is (a POST from the loopback); a player's
// update is let be, and only as the server asks it.
TEST_F(ServiceRtmp, TheUpdateQuestionLetsOnlyARunningLivesPushGoOn)
{
    const LoginRespond owner = signIn(QStringLiteral("demo@talvane.test"), QStringLiteral("demo1234"));
    ASSERT_EQ(owner.ret, 0);
    const Live running = makeLive(owner.room_token);
    const Live ended = makeLive(owner.room_token);
    ASSERT_EQ(getRet(QStringLiteral("/ovk2api/v1/live/destroyLive"),
                     params({{"room_id", "800100"}, {"liver_id", ended.id}, {"token", owner.room_token}})),
              0);
    struct Case {
        const char* name;
        const char* method;
        const char* peer;
        QByteArray form;
        int status;
    };
    const Case cases[] = {
        {"a push of a running live", "POST", "127.0.0.1", "call=update_publish&app=live&name=800100&key=" + running.key().toLatin1(), 200},
        {"a push of an ended live", "POST", "127.0.0.1", "call=update_publish&app=live&name=800100&key=" + ended.key().toLatin1(), 403},
        {"a push without a key", "POST", "127.0.0.1", "call=update_publish&app=live&name=800100", 403},
        {"a player", "POST", "127.0.0.1", "call=update_play&app=live&name=800100", 200},
        {"a player asked from elsewhere", "POST", "10.0.0.9", "call=update_play&app=live&name=800100", 403},
        {"a player asked as a GET", "GET", "127.0.0.1", "call=update_play&app=live&name=800100", 403},
        {"a running live's push asked as a GET", "GET", "127.0.0.1", "call=update_publish&app=live&name=800100&key=" + running.key().toLatin1(), 403},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        meetingservice::ReceivedRequest question;
        question.method = QString::fromLatin1(c.method);
        question.path = QStringLiteral("/rtmp/on_update");
        question.peer = QString::fromLatin1(c.peer);
        question.form = meetingservice::MeetingService::decodeFormBody(c.form);
        EXPECT_EQ(service->updateCheck(question), c.status);
    }
    // Over the socket as nginx asks it.
    EXPECT_EQ(ask(postRequest(QStringLiteral("/rtmp/on_update"), "call=update_publish&app=live&name=800100&key=" + running.key().toLatin1())).status, 200);
    EXPECT_EQ(ask(postRequest(QStringLiteral("/rtmp/on_update"), "call=update_publish&app=live&name=800100&key=" + ended.key().toLatin1())).status, 403);
}

// The question is answered only as the server asks it: a POST from the loopback. Asked from
// elsewhere, or as a GET, even with a running live's key, it is refused.
TEST_F(ServiceRtmp, ThePublishQuestionIsAnsweredOnlyForAPostFromTheLoopback)
{
    const LoginRespond owner = signIn(QStringLiteral("demo@talvane.test"), QStringLiteral("demo1234"));
    ASSERT_EQ(owner.ret, 0);
    const QString key = makeLive(owner.room_token).key();
    ASSERT_FALSE(key.isEmpty());
    const QByteArray form = "call=publish&app=live&name=800100&type=live&key=" + key.toLatin1();
    meetingservice::ReceivedRequest question;
    question.method = QStringLiteral("POST");
    question.path = QStringLiteral("/rtmp/on_publish");
    question.form = meetingservice::MeetingService::decodeFormBody(form);
    struct Case {
        const char* name;
        const char* method;
        const char* peer;
        int status;
    };
    const Case cases[] = {
        {"a POST from 127.0.0.1", "POST", "127.0.0.1", 200},
        {"a POST from another loopback address", "POST", "127.0.0.7", 200},
        {"a POST from ::1", "POST", "::1", 200},
        {"a POST from elsewhere", "POST", "10.0.0.9", 403},
        {"a GET from the loopback", "GET", "127.0.0.1", 403},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        question.method = QString::fromLatin1(c.method);
        question.peer = QString::fromLatin1(c.peer);
        EXPECT_EQ(service->publishCheck(question), c.status);
    }
    // Over the socket as nginx asks it, and with the key the name carries itself.
    const RawAnswer taken = ask(postRequest(QStringLiteral("/rtmp/on_publish"), form));
    EXPECT_EQ(taken.status, 200);
    EXPECT_EQ(ask(postRequest(QStringLiteral("/rtmp/on_publish"), "call=publish&app=live&name=800100%3Fkey%3D" + key.toLatin1())).status, 200);
    EXPECT_EQ(ask(postRequest(QStringLiteral("/rtmp/on_publish"), "call=publish&app=other&name=800100&key=" + key.toLatin1())).status, 403)
        << "another application of the server";
    EXPECT_EQ(ask(postRequest(QStringLiteral("/rtmp/on_publish"), "call=publish&app=live&name=800100&key=")).status, 403);
    EXPECT_EQ(ask(postRequest(QStringLiteral("/rtmp/on_publish"), "call=publish&app=live&name=800100&key=0123456789abcdef")).status, 403)
        << "a made-up key";
    EXPECT_EQ(ask(postRequest(QStringLiteral("/rtmp/on_publish"), "call=publish&app=live&name=800200&key=" + key.toLatin1())).status, 403)
        << "the key on another room's stream";
}

// A live the RTMP server told of (a push it let publish or go on, or the end of that push) is
// ended once no push was seen for longer than the grace, and listed until then: a pusher that
// went away without ending its live (killed, crashed, cut off) leaves no live that nobody
// streams. A push back within the grace (the pusher's reconnect) keeps the live; a live never
// pushed, and questions the service refused, are let be.
class ServicePushGrace : public ServiceRtmp {
protected:
    static constexpr qint64 kGrace = 5000;
    void SetUp() override
    {
        ServiceRtmp::SetUp();
        setLimits([](meetingservice::Limits& l) { l.livePushGraceMs = kGrace; });
        owner = signIn(QStringLiteral("demo@talvane.test"), QStringLiteral("demo1234"));
        ASSERT_EQ(owner.ret, 0);
        live = makeLive(owner.room_token);
    }
    // The server's question (or report) about the live's push, as nginx posts it: its status.
    int tell(const char* path, const QString& key, const char* call = "publish")
    {
        return ask(postRequest(QString::fromLatin1(path), QByteArray("call=") + call + "&app=live&name=800100&key=" + key.toLatin1())).status;
    }
    bool listed() { return livesOf(QStringLiteral("800100"), owner.room_token).contains(live.id); }

    LoginRespond owner;
    Live live;
};

TEST_F(ServicePushGrace, APushedLiveWhosePushStopsEndsAfterTheGraceAndNotBefore)
{
    struct Case {
        const char* name;
        const char* path;  // the last word of the server about the push
        const char* call;
    };
    const Case cases[] = {
        {"the push was let publish", "/rtmp/on_publish", "publish"},
        {"the push was let go on", "/rtmp/on_update", "update_publish"},
        {"the server reported the push ended", "/rtmp/on_publish_done", "publish_done"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        live = makeLive(owner.room_token);
        ASSERT_EQ(tell("/rtmp/on_publish", live.key()), 200);
        advance(kGrace - 1000);
        EXPECT_EQ(tell(c.path, live.key(), c.call), 200);
        advance(kGrace);
        EXPECT_TRUE(listed()) << "ended before the grace was over";
        advance(1);
        EXPECT_FALSE(listed()) << "the live no client pushes is still listed";
        EXPECT_EQ(tell("/rtmp/on_update", live.key(), "update_publish"), 403) << "its push would go on";
        EXPECT_EQ(tell("/rtmp/on_publish", live.key()), 403) << "its key still publishes";
    }
}

TEST_F(ServicePushGrace, APushBackWithinTheGraceKeepsItsLive)
{
    ASSERT_EQ(tell("/rtmp/on_publish", live.key()), 200);
    // The push breaks off and its pusher reconnects before the grace is over, more than once.
    for (int i = 0; i < 4; ++i) {
        advance(kGrace);
        ASSERT_TRUE(listed()) << "reconnect " << i;
        ASSERT_EQ(tell("/rtmp/on_publish", live.key()), 200) << "reconnect " << i;
    }
    // A push that runs is asked about every two seconds, far longer than the grace.
    for (int i = 0; i < 10; ++i) {
        advance(2000);
        ASSERT_EQ(tell("/rtmp/on_update", live.key(), "update_publish"), 200) << "update " << i;
    }
    EXPECT_TRUE(listed());
    EXPECT_EQ(service->createdLiveCount(), 1);
}

TEST_F(ServicePushGrace, ALiveNeverPushedOrOnlyRefusedStaysListed)
{
    // Questions the service refused said nothing of this live's push: a made-up key, the key on
    // another room's stream, another application, asked as a GET or from elsewhere.
    const QByteArray key = live.key().toLatin1();
    EXPECT_EQ(tell("/rtmp/on_publish", QStringLiteral("0123456789abcdef")), 403);
    EXPECT_EQ(ask(postRequest(QStringLiteral("/rtmp/on_publish"), "call=publish&app=live&name=800200&key=" + key)).status, 403);
    EXPECT_EQ(ask(postRequest(QStringLiteral("/rtmp/on_publish"), "call=publish&app=other&name=800100&key=" + key)).status, 403);
    meetingservice::ReceivedRequest question;
    question.method = QStringLiteral("GET");
    question.path = QStringLiteral("/rtmp/on_publish");
    question.peer = QStringLiteral("127.0.0.1");
    question.form = meetingservice::MeetingService::decodeFormBody("call=publish&app=live&name=800100&key=" + key);
    EXPECT_EQ(service->publishCheck(question), 403);
    question.method = QStringLiteral("POST");
    question.peer = QStringLiteral("10.0.0.9");
    EXPECT_EQ(service->publishCheck(question), 403);
    // A player's update is no push either.
    EXPECT_EQ(ask(postRequest(QStringLiteral("/rtmp/on_update"), "call=update_play&app=live&name=800100")).status, 200);
    advance(20 * kGrace);
    EXPECT_TRUE(listed());
    EXPECT_EQ(service->createdLiveCount(), 1);
}

// The real server's report that a push ended carries the push's key: the grace of a push that
// was cut off runs from that report.
TEST_F(ServicePushGrace, TheServersReportThatAPushEndedStartsTheGrace)
{
    if (rtmptest::Nginx::modulePath().empty() || testutil::findTool("ffmpeg").empty())
        GTEST_SKIP() << "nginx's RTMP module or ffmpeg is missing";
    testutil::TempDir folder("service-rtmp-grace");
    rtmptest::Nginx nginx(folder.path());
    nginx.setLiveDirectives(QStringLiteral("on_publish http://127.0.0.1:%1/rtmp/on_publish; "
                                           "on_publish_done http://127.0.0.1:%1/rtmp/on_publish_done;")
                                .arg(service->serverPort())
                                .toStdString());
    ASSERT_TRUE(nginx.start()) << nginx.errorLog();
    const QString base = QStringLiteral("rtmp://127.0.0.1:%1/live").arg(nginx.port());
    service->setLiveServer(base, QString());
    live = makeLive(owner.room_token);
    int published = 0;
    int done = 0;
    QObject context;
    QObject::connect(service.get(), &meetingservice::MeetingService::requestReceived, &context,
                     [&](const meetingservice::ReceivedRequest& r) {
                         published += r.path == QLatin1String("/rtmp/on_publish");
                         done += r.path == QLatin1String("/rtmp/on_publish_done");
                     });
    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    ffmpeg.start(QStringLiteral("ffmpeg"), {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                                            QStringLiteral("-re"), QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                            QStringLiteral("testsrc=size=160x120:rate=10"), QStringLiteral("-t"), QStringLiteral("60"),
                                            QStringLiteral("-c:v"), QStringLiteral("flv"), QStringLiteral("-f"), QStringLiteral("flv"),
                                            live.publish});
    // Generous waits for a loaded machine: ffmpeg starting, the server asking.
    ASSERT_TRUE(pumpUntil([&] { return published >= 1 || ffmpeg.state() == QProcess::NotRunning; }, 60 * 1000));
    ASSERT_EQ(ffmpeg.state(), QProcess::Running) << nginx.errorLog();
    advance(kGrace - 1000);
    // The pusher is cut off; the server reports the push's end.
    ffmpeg.kill();
    ffmpeg.waitForFinished(5000);
    ASSERT_TRUE(pumpUntil([&] { return done >= 1; }, 60 * 1000)) << nginx.errorLog();
    advance(kGrace);
    EXPECT_TRUE(listed()) << "the grace ran from the publish, not from the report of its end";
    advance(1);
    EXPECT_FALSE(listed());
}

// The demo's own grace: a push gone for as long as its pusher's reconnect may take (a back-off of
// about 8 s, then up to 5 s for the new connection's publish) keeps its live; one gone for 20 s
// ends it.
TEST_F(ServiceRtmp, TheDemosGraceCoversThePushersReconnectAndEndsALiveGoneFor20s)
{
    const LoginRespond owner = signIn(QStringLiteral("demo@talvane.test"), QStringLiteral("demo1234"));
    ASSERT_EQ(owner.ret, 0);
    const Live live = makeLive(owner.room_token);
    const auto tell = [&] {
        return ask(postRequest(QStringLiteral("/rtmp/on_publish"), "call=publish&app=live&name=800100&key=" + live.key().toLatin1())).status;
    };
    const auto listed = [&] { return livesOf(QStringLiteral("800100"), owner.room_token).contains(live.id); };
    ASSERT_EQ(tell(), 200);
    advance(13 * 1000);
    EXPECT_TRUE(listed()) << "a reconnecting pusher lost its live";
    ASSERT_EQ(tell(), 200);
    advance(20 * 1000);
    EXPECT_TRUE(listed());
    advance(1);
    EXPECT_FALSE(listed()) << "a live gone for 20 s is still listed";
}
