// A recording converted into a live stream: the converter's RTMP output publishes to a local
// nginx, whose recording of the stream is judged with ffprobe and ffmpeg.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "converter/kpx_player_api.h"
#include "meeting_recording.h"
#include "rtmp_test_support.h"
#include "test_util.h"

namespace {

void onProgress(void*, int) {}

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

    recordings::MeetingOptions o;
    o.participants = 2;
    o.width = 160;
    o.height = 96;
    o.fps = 10;
    o.durationMs = 2000;
    const recordings::MeetingRecording rec = recordings::writeMeetingRecording(dir.file("meeting"), o);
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
