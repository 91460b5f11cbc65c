// A recording converted into a live stream: the converter's RTMP output publishes to a local
// nginx, whose recording of the stream is judged with ffprobe and ffmpeg; and a stream whose
// server is lost part-way.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "IOutput.h"
#include "converter/IKpx2Player.h"
#include "converter/kpx_player_api.h"
#include "meeting_recording.h"
#include "rtmp_test_support.h"
#include "test_util.h"

namespace {

void onProgress(void*, int) {}

// Every progress a conversion reported, in order (the callback runs on the converter's thread).
struct Progress {
    std::mutex lock;
    std::vector<int> seen;  // guarded by lock
    bool has(int percent) {
        std::lock_guard<std::mutex> g(lock);
        return std::find(seen.begin(), seen.end(), percent) != seen.end();
    }
    std::string text() {
        std::lock_guard<std::mutex> g(lock);
        std::string t;
        for (int p : seen) t += std::to_string(p) + " ";
        return t;
    }
};

void onProgressKept(void* user, int percent) {
    auto* p = static_cast<Progress*>(user);
    std::lock_guard<std::mutex> g(p->lock);
    p->seen.push_back(percent);
}

// A meeting recording of two small participants, written into the folder.
recordings::MeetingRecording writeMeeting(const testutil::TempDir& dir, int durationMs) {
    return recordings::writeMeetingRecording(dir.file("meeting"), recordings::smallMeeting(durationMs));
}

std::string streamsOf(const std::string& file) {
    return testutil::runProcess({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,codec_type", "-of",
                                 "csv=p=0", file})
        .out;
}

}  // namespace

TEST(RtmpLiveOutput, ConverterPublishesARecording) {
    testutil::TempDir dir("rtmpconv");
    rtmptest::Nginx nginx(dir.path());
    if (rtmptest::Nginx::modulePath().empty())
        GTEST_SKIP() << "nginx with the RTMP module is not installed (scripts/deps/rtmp.txt)";
    ASSERT_TRUE(nginx.start()) << nginx.errorLog();

    const recordings::MeetingRecording rec = writeMeeting(dir, 2000);
    ASSERT_TRUE(rec.ok) << rec.error;

    const std::string url = "rtmp://127.0.0.1:" + std::to_string(nginx.port()) + "/live/meeting";
    IKpx2Player* h = kpx_player_create(rec.path.c_str(), false);
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(kpx_player_setOutputRtmp(&h, url.c_str()));
    ASSERT_TRUE(kpx_player_transfer(&h, &onProgress, 100));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (kpx_player_isTransferring(&h) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(kpx_player_isTransferring(&h));
    kpx_player_destroy(&h);
    nginx.stop();

    const std::string flv = dir.file("meeting.flv");
    const std::string streams = streamsOf(flv);
    EXPECT_NE(streams.find("h264,video"), std::string::npos) << streams << nginx.errorLog();
    EXPECT_NE(streams.find("aac,audio"), std::string::npos) << streams;
    const auto size = testutil::runProcess(
        {"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries", "stream=width,height", "-of", "csv=p=0", flv});
    EXPECT_EQ(size.out, std::to_string(rec.outputWidth) + "," + std::to_string(rec.outputHeight) + "\n");
    const auto dur = testutil::runProcess(
        {"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "default=nw=1:nk=1", flv});
    // The converter's audio mix runs on some 0.4 s past the last picture (in its MP4 files
    // as well); the stream covers the recording and not much more.
    const double seconds = std::atof(dur.out.c_str());
    EXPECT_GE(seconds, rec.durationMs / 1000.0 - 0.2);
    EXPECT_LE(seconds, rec.durationMs / 1000.0 + 0.6);
    const auto decode = testutil::runProcess(
        {"ffmpeg", "-nostdin", "-v", "error", "-i", flv, "-fps_mode", "passthrough", "-enc_time_base", "-1", "-f", "null", "-"});
    EXPECT_EQ(decode.exitCode, 0);
    EXPECT_EQ(decode.err, "");
}

// A live output whose server is lost for good part-way (nginx killed; a server that takes the
// stream, drops it and then every later connection after its handshake) ends the conversion
// with an error, as the same loss does to an output made by setOutputFile: never progress 100,
// and the negated code (-1007) in the progress.
TEST(RtmpLiveOutput, AServerLostMidStreamEndsTheConversionWithAnError) {
    testutil::TempDir dir("rtmplost");
    const recordings::MeetingRecording rec = writeMeeting(dir, 6000);
    ASSERT_TRUE(rec.ok) << rec.error;
    for (const bool killNginx : {true, false}) {
        SCOPED_TRACE(killNginx ? "nginx killed" : "a server that drops the stream");
        std::unique_ptr<rtmptest::Nginx> nginx;
        std::unique_ptr<rtmptest::ScriptedServer> server;
        std::atomic<int> messages{0};
        std::atomic<bool> drop{false};
        int port = 0;
        if (killNginx) {
            if (rtmptest::Nginx::modulePath().empty())
                GTEST_SKIP() << "nginx with the RTMP module is not installed (scripts/deps/rtmp.txt)";
            nginx.reset(new rtmptest::Nginx(dir.path()));
            ASSERT_TRUE(nginx->start()) << nginx->errorLog();
            port = nginx->port();
        } else {
            server.reset(new rtmptest::ScriptedServer(
                [&](rtmptest::ScriptedServer& s) {
                    if (s.connection() > 0 || !rtmptest::acceptPublish(s)) return;
                    while (!s.quitting() && !drop) messages += s.readMessagesFor(20);
                },
                100));
            port = server->port();
        }
        const std::string url = "rtmp://127.0.0.1:" + std::to_string(port) + "/live/lost";
        Progress progress;
        IKpx2Player* h = kpx_player_create(rec.path.c_str(), false);
        ASSERT_NE(h, nullptr);
        kpx_player_setUserData(&h, &progress);
        ASSERT_TRUE(kpx_player_setOutputRtmp(&h, url.c_str()));
        ASSERT_TRUE(kpx_player_transfer(&h, &onProgressKept, 100));
        // The stream runs (the conversion goes at the recording's pace, 6 s), then its server
        // goes. The pusher connects and sends on a thread of its own, which a busy machine may
        // hold back: the server goes once it has had some of the stream.
        const bool streamed = rtmptest::waitFor([&] {
            return killNginx ? testutil::readFile(dir.file("lost.flv")).size() > 4096 : messages > 0;
        });
        EXPECT_TRUE(streamed) << "the server had nothing of the stream";
        if (killNginx)
            nginx->kill();
        else
            drop = true;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        while (kpx_player_isTransferring(&h) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(kpx_player_isTransferring(&h)) << "the conversion did not end";
        kpx_player_destroy(&h);
        if (!killNginx) {
            EXPECT_GT(messages.load(), 0) << "the server took nothing before it dropped the stream";
        }
        EXPECT_FALSE(progress.has(100)) << progress.text();
        EXPECT_TRUE(progress.has(-1007)) << progress.text();
    }
}

// An output to a network address made by setOutputFile opens within a bound: a server that
// accepts and stays silent, or drips a byte a second, makes it fail instead of holding the
// caller (it held one 899 s).
TEST(RtmpLiveOutput, ANetworkFileOutputWithoutAnswerIsRefusedInBoundedTime) {
    testutil::TempDir dir("rtmpsilent");
    const recordings::MeetingRecording rec = writeMeeting(dir, 2000);
    ASSERT_TRUE(rec.ok) << rec.error;
    for (const int dripMs : {0, 1000}) {
        SCOPED_TRACE(dripMs ? "a server that drips a byte a second" : "a server that stays silent");
        auto server = std::make_unique<rtmptest::SilentServer>(dripMs);
        const std::string url = "rtmp://127.0.0.1:" + std::to_string(server->port()) + "/live/key";
        IKpx2Player* h = kpx_player_create(rec.path.c_str(), false);
        ASSERT_NE(h, nullptr);
        bool set = true;
        EXPECT_TRUE(rtmptest::endsWithinBound([&] { set = kpx_player_setOutputFile(&h, url.c_str(), false); },
                                              [&] { server.reset(); }))
            << "setOutputFile was still waiting after " << rtmptest::kBound.count() << " s";
        EXPECT_FALSE(set);
        kpx_player_destroy(&h);
    }
}

// An output whose network address gave no answer in time frees its place: there is nothing
// left to remove, and a file output set there at once is taken and written whole.
TEST(RtmpLiveOutput, AnOutputThatTimedOutFreesItsPlace) {
    testutil::TempDir dir("rtmpplace");
    const recordings::MeetingRecording rec = writeMeeting(dir, 2000);
    ASSERT_TRUE(rec.ok) << rec.error;
    auto server = std::make_unique<rtmptest::SilentServer>();
    const std::string url = "rtmp://127.0.0.1:" + std::to_string(server->port()) + "/live/key";
    const std::string file = dir.file("room.mp4");
    IKpx2Player* h = kpx_player_create(rec.path.c_str(), false);
    ASSERT_NE(h, nullptr);
    bool set = true;
    EXPECT_TRUE(rtmptest::endsWithinBound([&] { set = kpx_player_setOutputFile(&h, url.c_str(), false); },
                                          [&] { server.reset(); }));
    EXPECT_FALSE(set);
    EXPECT_FALSE(kpx_player_removeOutput(&h, 0, 2)) << "the output that failed to start left no place to free";
    ASSERT_TRUE(kpx_player_setOutputFile(&h, file.c_str(), false)) << "the place is free again";
    Progress progress;
    kpx_player_setUserData(&h, &progress);
    ASSERT_TRUE(kpx_player_transfer(&h, &onProgressKept, 100));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (kpx_player_isTransferring(&h) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(kpx_player_isTransferring(&h));
    kpx_player_destroy(&h);
    EXPECT_TRUE(progress.has(100)) << progress.text();
    EXPECT_EQ(streamsOf(file), "h264,video\naac,audio\n");
}

// A cancel ends an output's network open under way at once, rather than after its time.
TEST(RtmpLiveOutput, ACancelInterruptsANetworkOpen) {
    testutil::TempDir dir("rtmpcancel");
    const recordings::MeetingRecording rec = writeMeeting(dir, 6000);
    ASSERT_TRUE(rec.ok) << rec.error;
    rtmptest::LogLines log;
    ASSERT_EQ(IOutput::setLogParams("info", [&log](const std::string& l) { log.add(l); }), 0);
    auto server = std::make_unique<rtmptest::SilentServer>();
    const std::string url = "rtmp://127.0.0.1:" + std::to_string(server->port()) + "/live/key";
    IKpx2Player* h = kpx_player_create(rec.path.c_str(), false);
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(kpx_player_setOutputFile(&h, dir.file("room.mp4").c_str(), false));
    ASSERT_TRUE(kpx_player_transfer(&h, &onProgress, 100));
    // A sound-only recorder output into the silent server, added while the conversion runs.
    bool added = true;
    EXPECT_TRUE(rtmptest::endsWithinBound([&] { added = kpx_player_addOutput(&h, url.c_str(), 0, 0); },
                                          [&] { server.reset(); },
                                          [&] {
                                              rtmptest::waitFor([&] { return server->accepted() == 1; });
                                              kpx_player_cancel(&h);
                                          }));
    EXPECT_FALSE(added);
    kpx_player_destroy(&h);
    IOutput::setLogParams("none", std::function<void(const std::string&)>());
    EXPECT_TRUE(log.has("interrupt, network steps end now.")) << log.joined();
    EXPECT_FALSE(log.has("the network step ran past")) << "it ended by the cancel, not by its time";
}

// A server that stops reading mid-stream and keeps the connection open (a front before nginx
// that reads nothing more once the stream's first part has passed, or from a moment of the
// stream on): every send still goes into the connection, so only the end can tell that the
// server never took the rest; with the system's normal buffers its side even acknowledges all
// of it (an 8 s stream is far less than they hold). The conversion ends with an error (1007),
// never with progress 100 and result 0, whichever way the live output was made.
TEST(RtmpLiveOutput, AServerThatStopsReadingMidStreamEndsTheConversionWithAnError) {
    testutil::TempDir dir("rtmpstall");
    rtmptest::Nginx nginx(dir.path());
    if (rtmptest::Nginx::modulePath().empty())
        GTEST_SKIP() << "nginx with the RTMP module is not installed (scripts/deps/rtmp.txt)";
    ASSERT_TRUE(nginx.start()) << nginx.errorLog();
    const recordings::MeetingRecording rec = writeMeeting(dir, 8000);
    ASSERT_TRUE(rec.ok) << rec.error;
    struct Case {
        const char* what;
        bool byRtmpOutput;
        rtmptest::FrontBuffers buffers;
        // When the front stalls, counted from the conversion's start: the recording's 8 s at its
        // pace cannot end sooner, and 2 s before that leaves a busy machine time to wake the test
        // late. -1: by its byte budget, past the handshake and the stream's start, well before
        // its end.
        int stallAtMs;
    } cases[] = {
        {"setOutputRtmp, 4 KB buffers", true, rtmptest::kSmallBuffers, -1},
        {"setOutputFile with an rtmp address, 4 KB buffers", false, rtmptest::kSmallBuffers, -1},
        {"setOutputRtmp", true, rtmptest::kSystemBuffers, -1},
        {"setOutputFile with an rtmp address", false, rtmptest::kSystemBuffers, -1},
        {"setOutputRtmp, stalled 2 s before the end", true, rtmptest::kSystemBuffers, 6000},
        {"setOutputFile with an rtmp address, stalled 2 s before the end", false, rtmptest::kSystemBuffers,
         6000},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rtmptest::StallingFront front(nginx.port(), c.stallAtMs < 0 ? 16 << 10 : SIZE_MAX, c.buffers);
        const std::string url =
            "rtmp://127.0.0.1:" + std::to_string(front.port()) + "/live/stalled" + std::to_string(n++);
        Progress progress;
        std::atomic<int> result{-1};
        IKpx2Player* h = kpx_player_create(rec.path.c_str(), false);
        ASSERT_NE(h, nullptr);
        kpx_player_setUserData(&h, &progress);
        h->setFinishedCallback([&result](void*, int r, const std::string&) { result = r; });
        ASSERT_TRUE(c.byRtmpOutput ? kpx_player_setOutputRtmp(&h, url.c_str())
                                   : kpx_player_setOutputFile(&h, url.c_str(), false));
        const auto started = std::chrono::steady_clock::now();
        ASSERT_TRUE(kpx_player_transfer(&h, &onProgressKept, 100));
        // The conversion goes at the recording's pace; the stall comes once the stream flows
        // (the pusher's own thread may start late on a busy machine).
        if (c.stallAtMs >= 0) {
            EXPECT_TRUE(rtmptest::waitFor([&] { return front.relayed() > 0; })) << "the stream never flowed";
            std::this_thread::sleep_until(started + std::chrono::milliseconds(c.stallAtMs));
            front.stall();
        }
        // Generous for a busy machine: the recording's 8 s, the 5 s the end may take, and
        // the reconnections a send that found the connection full may lead to.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (kpx_player_isTransferring(&h) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(kpx_player_isTransferring(&h)) << "the conversion did not end";
        kpx_player_destroy(&h);
        EXPECT_TRUE(front.stalled()) << "the stream ended before the front stopped reading; relayed "
                                     << front.relayed();
        EXPECT_EQ(result.load(), 1007);
        EXPECT_FALSE(progress.has(100)) << progress.text();
        EXPECT_TRUE(progress.has(-1007)) << progress.text();
    }
}
