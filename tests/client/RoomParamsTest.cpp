// Room parameters applied to the engine, the engine's error text, the engine-initialisation
// object, and what the profile's log never holds.
#include "CRoomProfile.h"
#include "ClientLog.h"
#include "ClientTestSupport.h"
#include "initworker.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <ovkengine/ovk_test_control.h>

#include <atomic>
#include <functional>
#include <thread>
#include <memory>

namespace test = vexo::ovk::test;

namespace {

// The arguments are what the tests vary, the rest is fixed. The bitrates 100 and 2000 differ from
// the 300 and 900 in the settings texts, so a check can tell which source won. use_local_bitrate
// isn't set here.
ParamInfo room(const char* codec, const char* resolution, bool force, int frameRate)
{
    ParamInfo p;
    p.ret = 0;
    p.video_codec = codec;
    p.resolution = resolution;
    p.force_used = force;
    p.frame_rate = frameRate;
    p.max_bandwidth = 2000;
    p.min_bandwidth = 100;
    p.audio_codec = "opus";
    p.data_encrypt_type = 1;
    p.videoquality_center = "high";
    p.videoquality_gallery = "mid";
    p.videoquality_thumbnail = "low";
    return p;
}

// Each test gets its own TempAppDir, and load() puts the settings file there before the profile
// reads it. Profiles made in a test body are destroyed before app.
class RoomParamsTest : public ::testing::Test
{
protected:
    std::unique_ptr<CRoomProfile> load(const QByteArray& ini)
    {
        app.write("custom/setting.ini", ini);
        auto p = std::make_unique<CRoomProfile>();
        p->LoadSettings();
        // Loading sets engine options too; clearing the log here leaves only the calls the test
        // itself causes.
        test::clearCallLog();
        return p;
    }
    TempAppDir app;
};

}  // namespace

TEST_F(RoomParamsTest, CodecWordsAndEngineCalls)
{
    struct Case { const char* word; int codec; };
    const Case cases[] = {{"h264", 1}, {"vp8", 0}, {"vp9", 2}, {"h265", 3}, {"H264", 1}, {"", 1}, {"av1", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        // The settings start at codec 3, so the 1 expected for an empty or unlisted word such as
        // av1 is a real fallback to the number of h264 and not the value left from loading.
        auto p = load("[setting]\nvideoCodec=3\n");
        ParamInfo params = room(c.word, "", false, 0);
        params.is_simulcast_on = true;
        p->UpdateParams(params);
        EXPECT_EQ(p->getVideoCodec(), c.codec);
        // One update sets option 6 to the codec and then option 33 to 1 for is_simulcast_on, in
        // this order and with nothing else; vp9 gives "6=2 33=1".
        EXPECT_EQ(joined(engineOptionsSet()), "6=" + std::to_string(c.codec) + " 33=1");
        const auto encrypt = test::callsNamed("IOVKEngine::setDataEncryptType");
        ASSERT_EQ(encrypt.size(), 1u);
        EXPECT_NE(encrypt[0].args.find("1"), std::string::npos) << encrypt[0].args;
    }
}

TEST_F(RoomParamsTest, LocalBitratesSurviveWhileSet)
{
    auto p = load("[setting]\nminVideoBitrate=300\nmaxVideoBitrate=900\nuseLocalBitrate=true\n");
    p->UpdateParams(room("h264", "", false, 0));
    EXPECT_EQ(p->getMinVideoBitrate(), 300);
    EXPECT_EQ(p->getMaxVideoBitrate(), 900);
    // A second update must not lose the local choice: the first one hands over a ParamInfo that
    // says nothing of local bitrates, so taking it over whole would let the room's 100 and 2000 in
    // here.
    p->UpdateParams(room("vp8", "", false, 0));
    EXPECT_EQ(p->getMinVideoBitrate(), 300);
    EXPECT_EQ(p->getMaxVideoBitrate(), 900);

    auto q = load("[setting]\nminVideoBitrate=300\nmaxVideoBitrate=900\n");
    q->UpdateParams(room("h264", "", false, 0));
    EXPECT_EQ(q->getMinVideoBitrate(), 100);
    EXPECT_EQ(q->getMaxVideoBitrate(), 2000);
}

TEST_F(RoomParamsTest, CaptureCapabilityFromTheRoom)
{
    struct Case { const char* resolution; bool force; int frameRate; int w, h, fps; };
    const Case cases[] = {
        {"1280*720", true, 15, 1280, 720, 15},
        {"1280*720", false, 15, 640, 480, 20},      // the local size
        {"1280*720*9", true, 25, 1280, 720, 25},    // parts after the second are ignored
        {"abc*720", true, 15, 0, 720, 15},
        {"1280*720", true, 0, 1280, 720, 20},       // no frame rate: the local one
        {"", true, 15, 320, 240, 10},               // unchanged
        {"1280x720", true, 15, 320, 240, 10},       // unchanged
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.resolution);
        auto p = load("[setting]\n");
        // The first update moves the capability to 320*240 at 10 fps, away from the local 640*480
        // at 20. The cases can then tell a capability left alone (320, 240, 10) from one put back
        // to the local values (the unforced case).
        ParamInfo first = room("h264", "320*240", true, 10);
        p->UpdateParams(first);
        p->UpdateParams(room("h264", c.resolution, c.force, c.frameRate));
        // Size and frame rate are chosen separately: "1280*720" with frame rate 0 takes the room's
        // size but the local 20 fps, and a first part that isn't a number reads as 0. Without a *
        // there is no second part, so "1280x720" changes nothing, not even the frame rate.
        const vexo::ovk::CameraCapability cap = p->getVideoCapability();
        EXPECT_EQ(cap.width, c.w);
        EXPECT_EQ(cap.height, c.h);
        EXPECT_EQ(cap.maxFPS, c.fps);
        EXPECT_EQ(cap.videoType, 0);
        EXPECT_EQ(p->getVideoWidth(), 640);  // the local settings stay
    }
}

TEST_F(RoomParamsTest, QualitiesAudioCodecAndKeptRecord)
{
    auto p = load("[setting]\naudioCodec=isac\n");
    EXPECT_EQ(p->getAudioCodec(), std::string("isac"));
    ParamInfo params = room("h264", "", false, 0);
    params.videoquality_thumbnail = "";
    params.videoquality_gallery = "high";
    params.videoquality_center = "mid";
    params.audio_codec = "";
    params.is_lock = true;
    params.room_type = 8;
    params.network_data.sampling_time = 5;
    p->UpdateParams(params);
    // The quality words become numbers: high is 4, mid is 2, and the empty word gives 1. The three
    // fields get different words so that a mix-up between them shows.
    EXPECT_EQ(p->getThumbnailVideoQuality(), 1);
    EXPECT_EQ(p->getGalleryVideoQuality(), 4);
    EXPECT_EQ(p->getCenterVideoQuality(), 2);
    EXPECT_EQ(p->getAudioCodec(), std::string());
    EXPECT_TRUE(p->isRoomLocked());
    EXPECT_EQ(p->getRoomType(), 8);
    EXPECT_EQ(p->getNetworkData()->sampling_time, 5);
    // The lock is changed in the kept ParamInfo itself, so getParamInfo() shows it too.
    p->setRoomLocked(false);
    EXPECT_FALSE(p->getParamInfo()->is_lock);
}

// The engine writes its own log beside the client's: the level is the setting's text as it
// stands, the file is named by the local date and time.
TEST_F(RoomParamsTest, EngineLogTakesTheLevelAndADatedFileInTheFolder)
{
    setLogClock([] { return QDateTime(QDate(2024, 1, 18), QTime(9, 30, 15), Qt::LocalTime); });
    // The clock is shared by the whole process; the guard puts it back even when an ASSERT leaves
    // the test early.
    const auto restore = qScopeGuard([] { setLogClock(nullptr); });
    struct Case {
        const char* ini;
        const char* level;
    };
    const Case cases[] = {{"[setting]\nloglevel=warning\n", "warning"}, {"[setting]\n", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ini);
        auto p = load(c.ini);
        // The time 9:30:15 becomes 093015 in the file name, with its leading zero.
        p->setEngineLog(app.path("custom/logs/"));
        const auto calls = test::callsNamed("IOVKEngine::setLogParams");
        ASSERT_EQ(calls.size(), 1u);
        const QString args = QString::fromStdString(calls[0].args);
        EXPECT_TRUE(args.contains(QStringLiteral("level=\"%1\"").arg(c.level))) << calls[0].args;
        EXPECT_TRUE(args.contains(QStringLiteral("file=\"%1\"").arg(app.path("custom/logs/ovk_demo_2024-01-18_093015.log"))))
            << calls[0].args;
    }
}

// The engine's texts reach tips and message boxes unchanged: they are in the interface's
// language, never English.
TEST(EngineErrorText, EveryTextIsInTheInterfacesLanguage)
{
    const int codes[] = {0,    1001, 1002, 1003, 1004, 1007, 1008, 1011, 1012, 1013, 1015, 1020,
                         1021, 1030, 1031, 1032, 1040, 1041, 2003, 2004, 808,  809,  4242};
    // One Latin letter anywhere in a text fails its code, so an English fallback for a code
    // without a text of its own would show.
    const QRegularExpression latin("[A-Za-z]");
    for (int code : codes) {
        SCOPED_TRACE(code);
        const QString text = QString::fromStdString(vexo::ovk::IOVKEngine::getErrorMessage(code));
        EXPECT_FALSE(text.isEmpty());
        EXPECT_FALSE(text.contains(latin)) << text.toStdString();
    }
}

TEST(EngineErrorText, PrefixCodeAndTheEnginesText)
{
    const std::string engineText = vexo::ovk::IOVKEngine::getErrorMessage(1014);
    ASSERT_FALSE(engineText.empty());
    EXPECT_EQ(getEngineErrorText("P", 1014),
              QString::fromUtf8("P 错误码：1014 错误信息：") + QString::fromStdString(engineText));
    EXPECT_TRUE(getEngineErrorText(QString::fromUtf8("初始化失败"), -5)
                    .startsWith(QString::fromUtf8("初始化失败 错误码：-5 错误信息：")));
}

TEST_F(RoomParamsTest, SecretsNeverReachTheLog)
{
    // A Qt message handler is a plain function pointer, so the lambda can't capture a local; the
    // text goes into a static, emptied first because it outlives the test.
    static QString captured;
    captured.clear();
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& text) { captured += text; });
    auto p = load("[setting]\naccessKey=AK-9f8e7d\nsecretKey=SK-1a2b3c\noutgoingPass=PW-556677\ninit_site=http://127.0.0.1:3\n");
    p->setToken("TOKEN-424242");
    p->setSessionId("SESSION-313131");
    p->SetSiteUrl("http://127.0.0.1:4");
    p->SetRoomID("1");
    p->SetIsCluster(true);
    p->GetInviteSite();
    p->UpdateParams(room("h264", "640*360", true, 15));
    p->setEngineLog(app.path("custom/logs/"));
    qInstallMessageHandler(previous);

    EXPECT_EQ(p->getAccessKey(), QString("AK-9f8e7d"));
    EXPECT_EQ(p->getSecretKey(), QString("SK-1a2b3c"));
    // Guards against an empty success: the keys were really loaded and something was really
    // logged, so a missing secret means it was held back.
    EXPECT_FALSE(captured.isEmpty());
    for (const char* secret : {"AK-9f8e7d", "SK-1a2b3c", "PW-556677", "TOKEN-424242", "SESSION-313131"})
        EXPECT_FALSE(captured.contains(secret)) << secret;
}

// The web-service worker reads the session values while the GUI thread sets them.
TEST_F(RoomParamsTest, SessionValuesAcrossThreads)
{
    auto p = load("[setting]\ninit_site=http://127.0.0.1:5\n");
    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    std::thread reader([&] {
        while (!done) {
            const QString token = p->getToken();
            // Empty is allowed because the reader may run before the first setToken(). Any other
            // text that doesn't start with token- would be a half-written value. The site address
            // isn't changed while the loop runs, so it must compare equal each time.
            if (!token.isEmpty() && !token.startsWith("token-"))
                ++bad;
            if (p->getSiteUrl() != QString("http://127.0.0.1:5"))
                ++bad;
            p->getSessionId();
            p->getRoomId();
            p->getUsePostRequest();
            p->getSiteId();
        }
    });
    for (int i = 0; i < 20000; ++i) {
        p->setToken(QString("token-%1").arg(i));
        p->setSessionId(QString::number(i));
        p->setSiteId(QString::number(i % 7));
    }
    done = true;
    reader.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(p->getToken(), QString("token-19999"));
}

// The engine-initialisation object over the simulated engine.
class InitWorkerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // QSignalSpy needs the type registered to record the signal's Result argument.
        qRegisterMetaType<Result>("Result");
        test::reset();
        test::setManualClock(true);
        // The process's one profile, loaded from a settings file that names the service.
        static TempAppDir* profileDir = nullptr;
        // The profile is created once for the process, so the settings file has to be written
        // before the first Instance() call. The pointer is never deleted, so the folder outlasts
        // the tests of this fixture.
        if (!profileDir) {
            profileDir = new TempAppDir;
            profileDir->write("custom/setting.ini", "[setting]\ninit_site=http://127.0.0.1:18080\n");
            CRoomProfile::Instance();
        }
        test::clearCallLog();
    }
    void TearDown() override { test::reset(); }

    std::vector<std::string> engineCalls()
    {
        std::vector<std::string> names;
        // rfind with position 0 can only match at the start, so this keeps the names beginning
        // with IOVKEngine::.
        for (const auto& c : test::callLog())
            if (c.name.rfind("IOVKEngine::", 0) == 0)
                names.push_back(c.name);
        return names;
    }
};

TEST_F(InitWorkerTest, UninitBeforeInitAndTheResultArrivesLater)
{
    initworker worker;
    QSignalSpy spy(&worker, SIGNAL(sig_onInitResult(Result)));
    worker.slot_initSdkWithToken("token-1");
    EXPECT_EQ(spy.count(), 0);  // the outcome comes through the listener
    const auto init = test::callsNamed("IOVKEngine::init");
    ASSERT_EQ(init.size(), 1u);
    EXPECT_NE(init[0].args.find("http://127.0.0.1:18080"), std::string::npos) << init[0].args;
    EXPECT_EQ(init[0].args.find("token-1"), std::string::npos) << "the token is not logged";
    const auto calls = engineCalls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[0], "IOVKEngine::uninit");
    EXPECT_EQ(calls[1], "IOVKEngine::init");

    // With the manual clock nothing arrives on its own: advance() moves the time and
    // deliverPending() hands the due notices to the listener.
    test::advance(1000);
    test::deliverPending();
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toInt(), 0);

    // A second sign-in ends the first session before starting the next.
    test::clearCallLog();
    worker.slot_initSdkWithToken("token-2");
    const auto again = engineCalls();
    ASSERT_GE(again.size(), 2u);
    EXPECT_EQ(again[0], "IOVKEngine::uninit");
    EXPECT_EQ(again[1], "IOVKEngine::init");

    // The engine tells a listener of the end of its session after the call; the worker has to
    // outlive that notice.
    worker.slot_uinitEngin();
    test::deliverPending();
}

TEST_F(InitWorkerTest, ImmediateFailureIsSignalledOnceInsideTheSlot)
{
    initworker worker;
    QSignalSpy spy(&worker, SIGNAL(sig_onInitResult(Result)));
    worker.slot_initSdkWithToken(QString());  // the engine refuses an empty token at once
    ASSERT_EQ(spy.count(), 1);
    EXPECT_NE(spy.at(0).at(0).toInt(), 0);
    test::advance(1000);
    test::deliverPending();
    EXPECT_EQ(spy.count(), 1);
}

TEST_F(InitWorkerTest, UninitAndReleaseOnDestruction)
{
    {
        // The inner block ends the worker's life before the last check: release comes with its
        // destruction, not with slot_uinitEngin().
        initworker worker;
        worker.slot_uinitEngin();
        EXPECT_EQ(test::callsNamed("IOVKEngine::uninit").size(), 1u);
        EXPECT_TRUE(test::callsNamed("IOVKEngine::release").empty());
    }
    EXPECT_EQ(test::callsNamed("IOVKEngine::release").size(), 1u);
}
