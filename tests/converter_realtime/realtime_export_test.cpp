// A meeting exported while it happens: a writer thread feeds the RTP packets of a meeting at
// their own pace into two mixer exporters, each writing a live memory recording that its
// converter reads at the same time, one into an MP4 file and one to a local nginx with the
// RTMP module. Both outputs are judged with ffprobe and ffmpeg.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "media_probe.h"
#include "meeting_checks.h"
#include "realtime_exporter.h"
#include "realtime_support.h"
#include "rtmp_test_support.h"
#include "test_util.h"

namespace {

constexpr int kParticipants = 2;
constexpr double kColourTolerance = 40;

recordings::MeetingRecording meeting(const testutil::TempDir& dir, int durationMs = 3000) {
  recordings::MeetingOptions o;
  o.participants = kParticipants;
  o.width = 160;
  o.height = 96;
  o.fps = 15;
  o.durationMs = durationMs;
  return recordings::writeMeetingRecording(dir.file("meeting"), o);
}

// Announces every participant's streams as the meeting placed them.
void announce(StreamExporter& e, const recordings::MeetingRecording& rec) {
  for (const auto& p : rec.participants) {
    EXPECT_EQ(e.addVideo(p.videoSsrc, uint16_t(p.index), p.fx, p.fy, p.fw, p.fh, 0, p.videoMid, ""), 0);
    EXPECT_EQ(e.addAudio(p.audioSsrc, p.audioMid, "channel:1"), 0);
  }
}

// `openFor` is how long the exporter was open from the meeting's first packet, in seconds: its
// recording's items carry the times they were written at, and its audio mixer plays on until the
// exporter is closed, which a busy machine may do well after the meeting's end.
void expectLiveOutput(const std::string& file, const recordings::MeetingRecording& rec, double openFor) {
  SCOPED_TRACE(file);
  const mixtest::MediaInfo info = mixtest::probe(file);
  ASSERT_NO_FATAL_FAILURE(mixtest::expectH264WithAac(info));
  EXPECT_EQ(info.video[0].width, rec.outputWidth);
  EXPECT_EQ(info.video[0].height, rec.outputHeight);
  // The whole meeting, its last second included: the exporter ends by the recording's close,
  // after converting what the converter had not yet read.
  EXPECT_GE(info.duration, rec.durationMs / 1000.0 - 0.3);
  EXPECT_LE(info.duration, std::max(rec.durationMs / 1000.0, openFor) + 1.0)
      << "the exporter was open for " << openFor << " s";
  EXPECT_EQ(mixtest::decodeErrors(file), "");
  const mixtest::Picture pic = mixtest::pictureAt(file, 2.0, rec.outputWidth, rec.outputHeight);
  ASSERT_TRUE(pic.ok());
  for (const auto& p : rec.participants) {
    double mean[3];
    pic.meanOfMiddle(p.left, p.top, p.width, p.height, mean);
    EXPECT_LT(recordings::colourDistance(mean, p.colour), kColourTolerance) << "participant " << p.index;
  }
  const std::vector<double> powers =
      recordings::tonePowers(mixtest::decodeSound(file), kParticipants, 0.5, rec.durationMs / 1000.0 - 0.5);
  for (int i = 0; i < kParticipants; ++i) EXPECT_GT(powers[size_t(i)], 1e4) << "tone of participant " << i;
}

TEST(RealtimeExport, LiveMemoryRecordingGoesToAFileAndALiveStreamAtOnce) {
  testutil::TempDir dir("rtexport");
  const recordings::MeetingRecording rec = meeting(dir);
  ASSERT_TRUE(rec.ok) << rec.error;
  const std::vector<realtime::Packet> packets = realtime::packetsOf(rec.path);
  ASSERT_EQ(packets.size(), size_t(rec.videoItems + rec.audioItems));

  rtmptest::Nginx nginx(dir.path());
  if (rtmptest::Nginx::modulePath().empty())
    GTEST_SKIP() << "nginx with the RTMP module is not installed (scripts/deps/rtmp.txt)";
  ASSERT_TRUE(nginx.start()) << nginx.errorLog();

  const std::string mp4 = dir.file("live.mp4");
  const std::string url = "rtmp://127.0.0.1:" + std::to_string(nginx.port()) + "/live/meeting";
  MixerRealtimeExporter toFile, toStream;
  ASSERT_EQ(toFile.init(mp4, "room-live", rec.outputWidth, rec.outputHeight, ""), 0);
  ASSERT_EQ(toStream.init(url, "room-live", rec.outputWidth, rec.outputHeight, ""), 0);
  announce(toFile, rec);
  announce(toStream, rec);
  ASSERT_EQ(toFile.start(), 0);
  ASSERT_EQ(toStream.start(), 0);
  EXPECT_EQ(toFile.outputKind, 0);
  EXPECT_EQ(toStream.outputKind, 1);
  ASSERT_NE(toFile.converter(), nullptr);
  EXPECT_TRUE(toFile.converter()->isTransferring());

  int refused = 0;
  using Clock = std::chrono::steady_clock;
  Clock::time_point began;  // read after the writer is joined
  std::thread writer([&] {
    began = Clock::now();
    realtime::replayAtPace(packets, [&](const realtime::Packet& p) {
      const uint8_t* data = reinterpret_cast<const uint8_t*>(p.data.data());
      if (toFile.push_data(p.ssrc, p.kind, data, uint32_t(p.data.size())) != 0) ++refused;
      if (toStream.push_data(p.ssrc, p.kind, data, uint32_t(p.data.size())) != 0) ++refused;
    });
  });
  writer.join();
  EXPECT_EQ(refused, 0);
  auto secondsSince = [&began] { return std::chrono::duration<double>(Clock::now() - began).count(); };
  const double fileOpenFor = secondsSince();
  toFile.uninit();
  const double streamOpenFor = secondsSince();
  toStream.uninit();
  EXPECT_EQ(toFile.converter(), nullptr);
  EXPECT_NE(toFile.push_data(rec.participants[0].audioSsrc, 1, reinterpret_cast<const uint8_t*>("x"), 1), 0)
      << "a closed exporter takes no data";
  nginx.stop();

  expectLiveOutput(mp4, rec, fileOpenFor);
  expectLiveOutput(dir.file("meeting.flv"), rec, streamOpenFor);
}

// The converter starts only once the meeting is over, and the exporter is closed at once:
// everything the recording holds still reaches the file.
TEST(RealtimeExport, ClosingConvertsWhatTheRecordingStillHolds) {
  testutil::TempDir dir("rtlate");
  const recordings::MeetingRecording rec = meeting(dir);
  ASSERT_TRUE(rec.ok) << rec.error;
  const std::vector<realtime::Packet> packets = realtime::packetsOf(rec.path);
  const std::string mp4 = dir.file("late.mp4");
  MixerRealtimeExporter e;
  e.setDelayTransfer();
  ASSERT_EQ(e.init(mp4, "room-late", rec.outputWidth, rec.outputHeight, ""), 0);
  announce(e, rec);
  ASSERT_EQ(e.start(), 0);
  ASSERT_NE(e.converter(), nullptr);
  EXPECT_FALSE(e.converter()->isTransferring()) << "a delayed transfer leaves the converter idle";
  realtime::replayAtPace(packets, [&](const realtime::Packet& p) {
    EXPECT_EQ(e.push_data(p.ssrc, p.kind, reinterpret_cast<const uint8_t*>(p.data.data()), uint32_t(p.data.size())), 0);
  });
  ASSERT_TRUE(e.converter()->transfer(IKpxTransfer::ProgressCb(), 100));
  e.uninit();
  const mixtest::MediaInfo info = mixtest::probe(mp4);
  ASSERT_TRUE(info.ok) << "no output";
  ASSERT_EQ(info.video.size(), 1u);
  EXPECT_GE(info.duration, rec.durationMs / 1000.0 - 0.3) << "the part not yet converted at the close is lost";
  EXPECT_EQ(mixtest::decodeErrors(mp4), "");
}

// A live export whose server stops reading mid-stream (a front before nginx that passes on the
// stream's first part only, keeping the connection open) is no success: the converter of the
// memory recording ends with 1007, as a conversion of a recording on disk does.
TEST(RealtimeExport, ALiveStreamWhoseServerStopsReadingEndsWithAnError) {
  testutil::TempDir dir("rtstall");
  const recordings::MeetingRecording rec = meeting(dir, 6000);
  ASSERT_TRUE(rec.ok) << rec.error;
  const std::vector<realtime::Packet> packets = realtime::packetsOf(rec.path);
  rtmptest::Nginx nginx(dir.path());
  if (rtmptest::Nginx::modulePath().empty())
    GTEST_SKIP() << "nginx with the RTMP module is not installed (scripts/deps/rtmp.txt)";
  ASSERT_TRUE(nginx.start()) << nginx.errorLog();
  // Past the handshake and the stream's start, well before its end.
  rtmptest::StallingFront front(nginx.port(), 16 << 10);

  MixerRealtimeExporter e;
  e.setDelayTransfer();
  ASSERT_EQ(e.init("rtmp://127.0.0.1:" + std::to_string(front.port()) + "/live/stalled", "room-stall",
                   rec.outputWidth, rec.outputHeight, ""),
            0);
  announce(e, rec);
  ASSERT_EQ(e.start(), 0);
  ASSERT_NE(e.converter(), nullptr);
  std::atomic<int> result{-1};
  e.converter()->setFinishedCallback([&result](void*, int r, const std::string&) { result = r; });
  ASSERT_TRUE(e.converter()->transfer(IKpxTransfer::ProgressCb(), 100));
  realtime::replayAtPace(packets, [&](const realtime::Packet& p) {
    e.push_data(p.ssrc, p.kind, reinterpret_cast<const uint8_t*>(p.data.data()), uint32_t(p.data.size()));
  });
  // Converts what the recording still holds and waits for the converter's end.
  e.uninit();
  EXPECT_TRUE(front.stalled()) << "the stream ended before the front stopped reading; relayed " << front.relayed();
  EXPECT_EQ(result.load(), 1007);
}

TEST(RealtimeExport, InitChecksTheViewAndTheName) {
  testutil::TempDir dir("rtinit");
  struct Case {
    const char* what;
    int width, height;
    int result;
  };
  const Case cases[] = {
      {"view too wide", 4097, 720, 1008},
      {"view too small", 640, 7, 1008},
      {"view one line high", 640, 1, 1008},
      {"view one column wide", 1, 480, 1008},
      {"no view at all", 0, 0, 0},
      {"largest view", 4096, 4096, 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MixerRealtimeExporter e;
    EXPECT_EQ(e.init(dir.file("case" + std::to_string(n++)), "", c.width, c.height, ""), c.result);
    EXPECT_EQ(e.addVideo(1, 0, 0, 0, 1, 1, 0, "v", ""), c.result == 0 ? 0 : 1008);
    e.uninit();
  }
  MixerRealtimeExporter e;
  EXPECT_EQ(e.initWithPath("", "room", 0, 0, ""), 1008);
  EXPECT_EQ(e.start(), 1001) << "no recording to convert";
  ASSERT_EQ(e.initWithPath(dir.file("named"), "room", 0, 0, ""), 0);
  EXPECT_EQ(e.addVideo(1, 0, 0, 0, 1, 1, 0, "", ""), 1008) << "a stream needs its mid";
  EXPECT_EQ(e.addAudio(2, "", ""), 1008);
  MixerRealtimeExporter second;
  EXPECT_EQ(second.init(dir.file("named"), "room", 0, 0, ""), 1001) << "the memory recording's name is taken";
  e.uninit();
  RealtimeExporter idle;
  EXPECT_EQ(idle.start(), 1015) << "no converter";
}

}  // namespace
