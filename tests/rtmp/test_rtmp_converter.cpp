// A recording converted into a live stream: the converter's RTMP output publishes to a local
// nginx, whose recording of the stream is judged with ffprobe and ffmpeg; network outputs that
// get no answer.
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
#include "converter/kpx_player_api.h"
#include "meeting_recording.h"
#include "rtmp_test_support.h"
#include "test_util.h"

namespace {

void onProgress(void*, int) {}

// A meeting recording of two small participants, written into the folder.
recordings::MeetingRecording writeMeeting(const testutil::TempDir& dir, int durationMs) {
    recordings::MeetingOptions o;
    o.participants = 2;
    o.width = 160;
    o.height = 96;
    o.fps = 10;
    o.durationMs = durationMs;
    return recordings::writeMeetingRecording(dir.file("meeting"), o);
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
