// Files made by ffmpeg played through the plain functions: frame counts equal to ffprobe's,
// pictures timed at the file's pace, the sound's length, compressed H.264 handed on in
// Annex-B form, seeking, looping, damaged files that end with a clear result, and plays one
// after another on the same player, each of the whole file on one going time line.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CJvk2Player.h"
#include "FFmpegPlayer.h"
#include "PlainPlayerSupport.h"
#include "ffmpeg_util.h"
#include "h264util.h"
#include "rtc_base/time_utils.h"
#include "VinsorTestSupport.h"

namespace {

using vinsortest::PlainCollector;
using vinsortest::field;
using vinsortest::join;
using vinsortest::probeStream;
using vinsortest::runFfmpeg;
using vinsortest::waitFor;

const std::vector<std::string> kPicture = {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2"};
const std::vector<std::string> kSound = {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=2"};

struct FileCase {
  const char* name;
  const char* file;
  std::vector<std::string> args;
  bool video;
  bool audio;
};

class FilePlayTest : public ::testing::Test {
 protected:
  std::string make(const FileCase& c) {
    const std::string path = dir_.file(c.file);
    auto args = c.args;
    args.push_back(path);
    runFfmpeg(args);
    return path;
  }
  testutil::TempDir dir_{"vinsor-play"};
};

TEST_F(FilePlayTest, DecodedPlayHandsOnEveryFrameAtTheFilesPace) {
  const std::vector<FileCase> cases = {
      {"h264 with B frames and aac", "b.mp4",
       join(join(kPicture, kSound), {"-c:v", "libx264", "-bf", "2", "-g", "25", "-c:a", "aac", "-shortest"}), true,
       true},
      {"h264 without B frames", "nob.mp4", join(kPicture, {"-c:v", "libx264", "-bf", "0", "-g", "25"}), true, false},
      {"h265", "h.mp4", join(kPicture, {"-c:v", "libx265", "-x265-params", "log-level=error"}), true, false},
      {"vp8 in webm", "v8.webm", join(kPicture, {"-c:v", "libvpx", "-b:v", "300k", "-deadline", "realtime"}), true,
       false},
      {"vp9 in webm", "v9.webm",
       join(kPicture, {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-b:v", "300k"}), true, false},
      {"aac", "a.m4a", join(kSound, {"-c:a", "aac"}), false, true},
      {"opus", "o.ogg", join(kSound, {"-c:a", "libopus"}), false, true},
      {"mp3", "m.mp3", join(kSound, {"-c:a", "libmp3lame"}), false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = make(c);
    PlainCollector p("decoded");
    setVideoOutPutCodec(p.handle(), vexo::ovk::kI420);  // every picture decoded and handed on as I420
    ASSERT_TRUE(p.play(path));
    ASSERT_TRUE(p.waitEnd());
    EXPECT_EQ(0, p.endCode());
    if (c.video) {
      const auto probe = probeStream(path, "v:0");
      const auto frames = p.video();
      EXPECT_EQ(field(probe, "nb_read_frames"), std::to_string(frames.size()));
      ASSERT_FALSE(frames.empty());
      EXPECT_EQ(320u, frames[0].width);
      EXPECT_EQ(320u * 240 * 3 / 2, frames[0].length);
      for (size_t i = 1; i < frames.size(); ++i)
        EXPECT_EQ(40u, frames[i].ts - frames[i - 1].ts) << "frame " << i << " is not 40 ms after the one before";
    }
    if (c.audio) {
      // 16 kHz mono 16-bit PCM, the default output: 2 s of sound, but for what the encoder
      // and the resampler hold back at the edges.
      EXPECT_EQ(16000u, p.audioRate());
      EXPECT_EQ(1u, p.audioChannels());
      EXPECT_NEAR(64000.0, static_cast<double>(p.audioBytes()), 64000 * 0.05);
      const auto times = p.audioTimes();
      EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
    }
  }
}

TEST_F(FilePlayTest, CompressedH264IsHandedOnInAnnexBForm) {
  const FileCase c{"h264", "nob.mp4", join(kPicture, {"-c:v", "libx264", "-bf", "0", "-g", "25"}), true, false};
  const std::string path = make(c);
  PlainCollector p("compressed");
  ASSERT_TRUE(p.play(path));
  ASSERT_TRUE(p.waitEnd());
  const auto frames = p.video();
  ASSERT_EQ(50u, frames.size());
  EXPECT_TRUE(frames[0].key);
  EXPECT_TRUE(frames[25].key);
  EXPECT_FALSE(frames[1].key);
  const std::string first = p.firstPicture();
  ASSERT_GT(first.size(), 5u);
  EXPECT_EQ(std::string("\0\0\0\1", 4), first.substr(0, 4));
  webrtc::RTPFragmentationHeader nals;
  ASSERT_TRUE(prepareRTCFragmentation(nals, reinterpret_cast<const uint8_t*>(first.data()),
                                      static_cast<int>(first.size()), true));
  std::vector<int> types;
  for (size_t i = 0; i < nals.fragmentationVectorSize; ++i) types.push_back(nals.fragmentationPlType[i] & 0x1f);
  for (int type : {7, 8, 5})
    EXPECT_NE(types.end(), std::find(types.begin(), types.end(), type)) << "NAL type " << type << " in the key frame";
  for (size_t i = 1; i < frames.size(); ++i) EXPECT_EQ(40u, frames[i].ts - frames[i - 1].ts);
}

TEST_F(FilePlayTest, LoopPlaysTheFileAgain) {
  const FileCase c{"h264", "loop.mp4", join(kPicture, {"-c:v", "libx264", "-bf", "0", "-g", "25", "-t", "1"}), true,
                   false};
  const std::string path = make(c);
  PlainCollector p("loop");
  ASSERT_TRUE(p.player()->setConfigParam("play_loop", "2"));
  setVideoOutPutCodec(p.handle(), vexo::ovk::kI420);
  ASSERT_TRUE(p.play(path));
  ASSERT_TRUE(p.waitEnd());
  EXPECT_EQ(1, p.ends());
  const auto frames = p.video();
  ASSERT_EQ(50u, frames.size());
  // The second pass goes on from the end of the first (its last picture at 960 ms lasts to
  // 1000 ms), never back to 0.
  for (size_t i = 1; i < frames.size(); ++i) EXPECT_EQ(40u, frames[i].ts - frames[i - 1].ts) << "frame " << i;
}

TEST_F(FilePlayTest, SeekGoesOnFromTheNewPosition) {
  const FileCase c{"h264", "seek.mp4",
                   {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=4", "-c:v", "libx264", "-bf", "0",
                    "-g", "25"},
                   true, false};
  const std::string path = make(c);
  PlainCollector p("seek");
  setVideoOutPutCodec(p.handle(), vexo::ovk::kI420);
  ASSERT_TRUE(p.play(path));
  ASSERT_TRUE(waitFor([&] { return !p.video().empty(); }));
  EXPECT_FALSE(p.player()->setCurPosition(4001)) << "past the duration";
  ASSERT_TRUE(p.player()->setCurPosition(3000));
  ASSERT_TRUE(p.waitEnd());
  const auto frames = p.video();
  auto jump = std::find_if(frames.begin(), frames.end(), [](const auto& f) { return f.ts >= 3000; });
  ASSERT_NE(frames.end(), jump);
  EXPECT_EQ(3000u, jump->ts) << "the first picture after the seek is the one at 3 s";
  EXPECT_EQ(3960u, frames.back().ts);
  EXPECT_LT(frames.size(), 100u);
}

TEST_F(FilePlayTest, PauseFreezesThePosition) {
  const FileCase c{"h264", "pause.mp4", join(kPicture, {"-c:v", "libx264", "-bf", "0"}), true, false};
  const std::string path = make(c);
  PlainCollector p("pause");
  setVideoOutPutCodec(p.handle(), vexo::ovk::kI420);
  ASSERT_TRUE(p.play(path));
  ASSERT_TRUE(waitFor([&] { return p.video().size() >= 5; }));
  p.player()->pause();
  const int64_t at_pause = p.player()->getCurPosition();
  const size_t frames_at_pause = p.video().size();
  // A play hands on ten pictures in this time; a paused one none. Whatever was due at the
  // moment of the pause may still come; nothing after it.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_LE(p.video().size(), frames_at_pause + 1);
  EXPECT_EQ(at_pause, p.player()->getCurPosition());
  p.player()->resume();
  ASSERT_TRUE(p.waitEnd());
  EXPECT_EQ(50u, p.video().size());
  EXPECT_EQ(50u, p.player()->getStats().videoFrames) << "a resumed play goes on counting";
}

// The rates of a resumed play are taken from its resumption: the pause does not count as time
// in which nothing came. The player's clock is a fake one that the test moves on, so that the
// rates follow from the media alone.
TEST_F(FilePlayTest, RatesAfterAPauseCountFromTheResumption) {
  const FileCase c{"h264 and aac", "rates.mp4",
                   join(join(kPicture, kSound), {"-c:v", "libx264", "-bf", "0", "-c:a", "aac", "-shortest"}), true,
                   true};
  const std::string path = make(c);
  rtc::ScopedFakeClock clock;
  PlainCollector p("rates");
  setVideoOutPutCodec(p.handle(), vexo::ovk::kI420);
  ASSERT_TRUE(p.play(path));
  // Moves the player's clock on in 20 ms steps, each given real time to be delivered.
  auto run_for = [&](int ms) {
    for (int t = 0; t < ms; t += 20) {
      clock.AdvanceTimeMillis(20);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  };
  run_for(500);
  p.player()->pause();
  clock.AdvanceTimeMillis(1500);
  p.player()->resume();
  run_for(600);
  p.player()->pause();
  // The worker catches up with what was due (generous for a loaded machine).
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  const IJvk2Player::Stats stats = p.player()->getStats();
  // 25 pictures a second read 26 (the count plus one), more when a busy worker started the
  // window late; over a window with the pause in it, about 11.
  EXPECT_GE(stats.videoFps, 20u);
  EXPECT_LE(stats.videoFps, 40u);
  // 16 kHz PCM in 10 ms packets: 100 a second (about 42 with the pause counted).
  EXPECT_GE(stats.audioFps, 75u);
  EXPECT_LE(stats.audioFps, 150u);
  p.player()->stop();
}

// An FFmpeg source player whose worker can be held inside a delivery step, after the step found
// media waiting and before it takes the controller's lock: where a busy machine may leave the
// worker while a pause or a stop goes through.
class HeldDeliveryPlayer : public FFmpegPlayer {
 public:
  explicit HeldDeliveryPlayer(const std::string& name) : FFmpegPlayer(name) {}
  ~HeldDeliveryPlayer() override {
    release();
    uninit();  // the worker calls our hooks: it ends before this part of the object goes
  }

  // The next delivery step that finds media waiting stops there until release().
  void holdNextDelivery() {
    std::lock_guard<std::mutex> lock(lock_);
    hold_ = true;
    held_ = done_ = false;
  }
  bool held() const {
    std::lock_guard<std::mutex> lock(lock_);
    return held_;
  }
  void release() {
    {
      std::lock_guard<std::mutex> lock(lock_);
      hold_ = false;
    }
    cv_.notify_all();
  }
  // Whether the held step has gone on and ended.
  bool heldStepDone() const {
    std::lock_guard<std::mutex> lock(lock_);
    return done_;
  }

  bool deliver_due() override {
    delivering_.store(std::this_thread::get_id());
    const bool delivered = FFmpegPlayer::deliver_due();
    delivering_.store(std::thread::id());
    std::lock_guard<std::mutex> lock(lock_);
    if (held_) done_ = true;
    return delivered;
  }
  bool is_sink_empty() override {
    const bool empty = FFmpegPlayer::is_sink_empty();
    if (empty || delivering_.load() != std::this_thread::get_id()) return empty;
    std::unique_lock<std::mutex> lock(lock_);
    if (hold_ && !held_) {
      held_ = true;
      cv_.wait(lock, [this] { return !hold_; });
    }
    return empty;
  }

 private:
  std::atomic<std::thread::id> delivering_{};  // the worker while it is in a delivery step
  mutable std::mutex lock_;
  std::condition_variable cv_;
  bool hold_ = false;  // guarded by lock_
  bool held_ = false;  // guarded by lock_
  bool done_ = false;  // guarded by lock_
};

// The progress reports of a player, each with the moment it came (the steady clock, which is
// the player's clock too).
class ProgressLog {
 public:
  using Clock = std::chrono::steady_clock;
  struct Report {
    int position;
    Clock::time_point at;
  };
  // Takes the player's progress reports; the player must end before this log.
  void listen(IJvk2Player* player) {
    player->setProgressCb([this](void*, int position) {
      std::lock_guard<std::mutex> l(lock_);
      reports_.push_back({position, Clock::now()});
    });
  }
  std::vector<Report> reports() const {
    std::lock_guard<std::mutex> l(lock_);
    return reports_;
  }
  void clear() {
    std::lock_guard<std::mutex> l(lock_);
    reports_.clear();
  }

 private:
  mutable std::mutex lock_;
  std::vector<Report> reports_;  // guarded by lock_
};

// The ms from `from` to a report, with 2 ms for the rounding of the player's clock to whole ms.
int64_t msUntil(ProgressLog::Clock::time_point from, const ProgressLog::Report& report) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(report.at - from).count() + 2;
}

// The play clock runs only while the file plays, also when a pause or a stop meets a delivery
// step that found media waiting and has yet to take the controller's lock: after such a pause
// the position goes on from where it stood, by no more than the time played since the resume,
// and after such a stop the next play's position counts from that play's start, not from the
// step that ran after the stop.
TEST_F(FilePlayTest, APauseOrStopThatMeetsADeliveryUnderWayLeavesThePlayClockStopped) {
  const std::string path =
      make({"h264", "held.mp4",
            {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=10", "-c:v", "libx264", "-bf", "0"},
            true,
            false});
  // How long the paused (or stopped) player waits: a clock that ran meanwhile would be this far
  // ahead.
  constexpr std::chrono::milliseconds kIdle(500);
  // What the player's threads write to goes after the player.
  std::atomic<int> frames{0};
  ProgressLog progress;
  struct Releaser {
    // The worker makes virtual calls on the player: it ends before the destructors start.
    void operator()(HeldDeliveryPlayer* p) const {
      p->release();
      p->uninit();
      p->Release();
    }
  };
  std::unique_ptr<HeldDeliveryPlayer, Releaser> player(new rtc::RefCountedObject<HeldDeliveryPlayer>("held-delivery"));
  player->AddRef();
  ASSERT_TRUE(player->init());
  player->getVideoDataListener()->setOutputCodec(vexo::ovk::kI420);
  player->getVideoDataListener()->setOutputCb(
      reinterpret_cast<const uint8_t*>("held"),
      [&](unsigned, const unsigned char*, unsigned, unsigned, unsigned, int, bool, unsigned char,
          const unsigned char*) { frames.fetch_add(1); });
  progress.listen(player.get());
  // Holds the worker in a delivery step, lets `act` go through, then lets the step go on.
  auto meetHeldDelivery = [&](const std::function<void()>& act) {
    player->holdNextDelivery();
    ASSERT_TRUE(waitFor([&] { return player->held(); })) << "no delivery step came";
    act();
    player->release();
    ASSERT_TRUE(waitFor([&] { return player->heldStepDone(); }));
  };

  {
    SCOPED_TRACE("a pause");
    ASSERT_TRUE(player->play(path));
    ASSERT_TRUE(waitFor([&] { return frames.load() >= 5; }));
    int64_t at_pause = -1;
    ASSERT_NO_FATAL_FAILURE(meetHeldDelivery([&] {
      player->pause();
      at_pause = player->getCurPosition();
    }));
    std::this_thread::sleep_for(kIdle);
    EXPECT_EQ(at_pause, player->getCurPosition()) << "the position stands still while paused";
    progress.clear();
    const auto resumed = ProgressLog::Clock::now();
    player->resume();
    ASSERT_TRUE(waitFor([&] { return !progress.reports().empty(); }));
    const ProgressLog::Report first = progress.reports().front();
    EXPECT_GE(first.position, at_pause);
    EXPECT_LE(first.position - at_pause, msUntil(resumed, first))
        << "the position ran on while paused (paused at " << at_pause << " ms)";
    player->stop();
  }
  {
    SCOPED_TRACE("a stop");
    frames.store(0);
    ASSERT_TRUE(player->play(path));
    ASSERT_TRUE(waitFor([&] { return frames.load() >= 5; }));
    ASSERT_NO_FATAL_FAILURE(meetHeldDelivery([&] { player->stop(); }));
    std::this_thread::sleep_for(kIdle);
    progress.clear();
    const auto played = ProgressLog::Clock::now();
    ASSERT_TRUE(player->play(path));
    ASSERT_TRUE(waitFor([&] { return !progress.reports().empty(); }));
    const ProgressLog::Report first = progress.reports().front();
    EXPECT_LE(first.position, msUntil(played, first)) << "the position counts from before the play";
    player->stop();
  }
}

TEST_F(FilePlayTest, AsyncPlayReportsTheOpenOnThePlayersThread) {
  const FileCase c{"h264", "async.mp4", join(kPicture, {"-c:v", "libx264", "-bf", "0", "-t", "1"}), true, false};
  const std::string path = make(c);
  const std::string garbage = dir_.file("garbage.bin");
  ASSERT_TRUE(testutil::writeFile(garbage, std::string(4096, 'x')));
  PlainCollector p("async");
  setVideoOutPutCodec(p.handle(), vexo::ovk::kI420);
  std::atomic<int> code{1};
  std::string text;  // written before code, read after it
  auto report = [&](void*, int c, const std::string& t) {
    text = t;
    code.store(c);
  };
  ASSERT_TRUE(p.player()->asyncPlay(path, report));
  ASSERT_TRUE(waitFor([&] { return code.load() != 1; }));
  EXPECT_EQ(0, code.load());
  EXPECT_EQ(avErrorString(0), text) << "the text of the result code, also for a success";
  ASSERT_TRUE(p.waitEnd());
  EXPECT_EQ(25u, p.video().size());

  code.store(1);
  ASSERT_TRUE(p.player()->asyncPlay(garbage, report));
  ASSERT_TRUE(waitFor([&] { return code.load() != 1; }));
  EXPECT_LT(code.load(), 0) << "FFmpeg's error";
  EXPECT_EQ(avErrorString(code.load()), text);
}

// A source opened in the background is watched by the interrupt check also while it is paused:
// a seek then reads what it needs and succeeds, as it does while playing.
TEST_F(FilePlayTest, APausedSourceOpenedInTheBackgroundCanBeSought) {
  const FileCase c{"h264 in MPEG-TS", "pause-seek.ts",
                   join(kPicture, {"-c:v", "libx264", "-bf", "0", "-g", "25", "-f", "mpegts"}), true, false};
  const std::string path = make(c);
  PlainCollector p("pause-seek");
  setVideoOutPutCodec(p.handle(), vexo::ovk::kI420);
  std::atomic<int> code{1};
  ASSERT_TRUE(p.player()->asyncPlay(path, [&](void*, int c, const std::string&) { code.store(c); }));
  ASSERT_TRUE(waitFor([&] { return code.load() == 0 && !p.video().empty(); }));
  p.player()->pause();
  EXPECT_TRUE(p.player()->setCurPosition(1000));
  EXPECT_EQ(1000, p.player()->getCurPosition());
  p.player()->resume();
  ASSERT_TRUE(p.waitEnd());
  EXPECT_EQ(0, p.endCode());
  EXPECT_EQ(1960u, p.video().back().ts);
}

// A file with one medium has no second time to wait for: its worker steps at the floor of
// 5 ms, and its reader too.
TEST_F(FilePlayTest, AFileWithOneMediumStepsAtTheFloorOfTheWait) {
  const FileCase c{"aac", "one.m4a", join(kSound, {"-c:a", "aac"}), false, true};
  const std::string path = make(c);
  PlainCollector p("one-medium");
  ASSERT_TRUE(p.play(path));
  auto* player = dynamic_cast<FFmpegPlayer*>(p.player());
  ASSERT_NE(nullptr, player);
  ASSERT_TRUE(waitFor([&] { return p.audioCallbacks() > 0; }));
  std::vector<int> waits;
  for (int i = 0; i < 50 && p.player()->isPlaying(); ++i) {
    waits.push_back(player->read_interval());
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  ASSERT_FALSE(waits.empty());
  EXPECT_EQ(std::vector<int>(waits.size(), 5), waits) << "ms of each wait sampled";
  ASSERT_TRUE(p.waitEnd());
}

// The bytes a play read of its video count every packet of the stream, also those handed on
// to nobody: a stream cut in the middle begins with pictures that wait for their key frame.
TEST_F(FilePlayTest, VideoBytesReadCountEveryPacketOfTheStream) {
  const FileCase c{"h264 in MPEG-TS", "whole-for-bytes.ts",
                   join(kPicture, {"-c:v", "libx264", "-bf", "0", "-g", "25", "-f", "mpegts"}), true, false};
  const std::string content = testutil::readFile(make(c));
  const size_t kTsPacket = 188;
  const std::string tail = dir_.file("tail.ts");
  ASSERT_TRUE(testutil::writeFile(tail, content.substr(content.size() / 3 / kTsPacket * kTsPacket)));
  const auto probe = testutil::runProcess({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                           "packet=size", "-of", "csv=p=0", tail});
  ASSERT_EQ(0, probe.exitCode);
  uint64_t bytes = 0;
  size_t packets = 0;
  for (size_t at = 0; at < probe.out.size();) {
    const size_t end = probe.out.find('\n', at);
    const std::string line = probe.out.substr(at, end - at);
    if (!line.empty()) {
      bytes += std::stoull(line);
      ++packets;
    }
    if (end == std::string::npos) break;
    at = end + 1;
  }
  ASSERT_GT(packets, 0u);
  PlainCollector p("bytes-read");
  ASSERT_TRUE(p.play(tail));
  ASSERT_TRUE(p.waitEnd());
  ASSERT_LT(p.video().size(), packets) << "the pictures before the first key frame are dropped";
  EXPECT_EQ(bytes, p.player()->getStats().videoBytesRead);
}

// Video of a codec the player has no name for (read as 0, which is also VP8's number) is never
// handed on as it comes: asked for VP8, the receiver gets VP8 that the player made, not the
// source's MPEG-4 frames under VP8's name.
TEST_F(FilePlayTest, VideoOfACodecWithoutANameIsDecodedAndEncodedAgain) {
  const FileCase c{"mpeg4 in avi", "m4.avi", join(kPicture, {"-c:v", "mpeg4"}), true, false};
  const std::string path = make(c);
  EXPECT_EQ(0, IJvk2Player::getFilePlayingInfo(path).videoCodec);
  IJvk2Player* player = IJvk2Player::create("unnamed-codec");
  ASSERT_NE(nullptr, player);
  std::mutex lock;
  std::vector<std::vector<uint8_t>> frames;  // guarded by lock
  std::atomic<bool> ended{false};
  const uint8_t app[] = "unnamed-codec";
  player->getVideoDataListener()->setOutputCodec(vexo::ovk::kVp8);
  player->getVideoDataListener()->setOutputCb(app, [&](unsigned, const unsigned char* d, unsigned len, unsigned,
                                                       unsigned, int, bool, unsigned char, const unsigned char*) {
    std::lock_guard<std::mutex> l(lock);
    frames.emplace_back(d, d + len);
  });
  player->setResultCb([&](void*, int, const std::string&) { ended.store(true); });
  ASSERT_TRUE(player->play(path));
  ASSERT_TRUE(waitFor([&] { return ended.load(); }, std::chrono::seconds(60)));
  IJvk2Player::destroy(player);
  const std::string ivf = dir_.file("m4.ivf");
  vinsortest::ContainerSpec vp8;
  vp8.muxer = "ivf";
  vp8.codec_id = AV_CODEC_ID_VP8;
  vp8.width = 320;
  vp8.height = 240;
  ASSERT_FALSE(frames.empty());
  ASSERT_TRUE(vinsortest::writePackets(ivf, vp8, frames));
  const auto probe = probeStream(ivf, "v:0");
  EXPECT_EQ("vp8", field(probe, "codec_name"));
  EXPECT_EQ("50", field(probe, "nb_read_frames")) << "every picture decodes as VP8";
}

// The jump in a play's sound stamps (samples at 16 kHz) where the sound no longer follows on from
// the packet before: the place, in ms, of the first packet after it; -1 without one.
int64_t soundJumpMs(const std::vector<vinsortest::AudioPacketSeen>& sound) {
  for (size_t i = 1; i < sound.size(); ++i) {
    const uint32_t follows = sound[i - 1].ts + sound[i - 1].length / 2;
    if (sound[i].ts > follows + 160 || sound[i].ts + 160 < follows) return sound[i].ts / 16;
  }
  return -1;
}

// The length of a file is its own, the longer of its sound and pictures, and a seek goes to the
// place asked for in either: the re-encoded sound after it is stamped where it lies in the file
// (in samples at 16 kHz), not where the count of sound handed on so far would put it, and the
// pictures after it start there too. Sound that lasts longer than the pictures can be sought
// past their end.
TEST_F(FilePlayTest, ASeekGoesToTheFilesPlaceInSoundAndPictures) {
  struct SeekCase {
    const char* name;
    const char* pictures_s;
    const char* sound_s;
    int64_t duration_ms;
    int64_t seek_ms;
  };
  for (const SeekCase c : {SeekCase{"sound and pictures of 4 s", "4", "4", 4000, 3000},
                           SeekCase{"sound past the pictures' end", "1", "2", 2000, 1500}}) {
    SCOPED_TRACE(c.name);
    const std::string path = make({c.name, "seek-sound.mp4",
                                   {"-f", "lavfi", "-i", std::string("testsrc2=size=320x240:rate=25:duration=") + c.pictures_s,
                                    "-f", "lavfi", "-i", std::string("sine=frequency=440:sample_rate=44100:duration=") + c.sound_s,
                                    "-c:v", "libx264", "-bf", "0", "-g", "25", "-c:a", "aac"},
                                   true, true});
    PlainCollector p("seek-sound");
    ASSERT_TRUE(p.play(path));
    EXPECT_NEAR(static_cast<double>(c.duration_ms), static_cast<double>(p.player()->getPlayingInfo().duration), 30);
    ASSERT_TRUE(waitFor([&] { return !p.audio().empty() && !p.video().empty(); }));
    ASSERT_TRUE(p.player()->setCurPosition(c.seek_ms));
    ASSERT_TRUE(p.waitEnd());
    const auto sound = p.audio();
    ASSERT_FALSE(sound.empty());
    EXPECT_EQ(0u, sound.front().ts) << "the first sound at the start, not one packet late";
    // The sound lands on the packet of the file at or before the place (AAC frames of 23 ms).
    EXPECT_NEAR(static_cast<double>(c.seek_ms), static_cast<double>(soundJumpMs(sound)), 30);
    EXPECT_NEAR(static_cast<double>(c.duration_ms), (sound.back().ts + sound.back().length / 2) / 16.0, 30);
    const auto frames = p.video();
    auto after = std::adjacent_find(frames.begin(), frames.end(),
                                    [](const auto& a, const auto& b) { return b.ts != a.ts + 40; });
    if (c.seek_ms < 1000 * std::stoll(c.pictures_s)) {
      ASSERT_NE(frames.end(), after);
      EXPECT_EQ(static_cast<uint32_t>(c.seek_ms), (after + 1)->ts) << "the first picture after the seek";
    }
  }
}

// A video that starts a second after the sound in its file (one joined from two) keeps that
// second: its first picture comes at 1000 ms, the sound at 0. A seek in it then goes on at the
// file's pace, from the place asked for, without first handing on a second of pictures at once.
TEST_F(FilePlayTest, AVideoThatStartsAfterItsSoundKeepsItsPlace) {
  const std::string pictures = dir_.file("late-pictures.mp4");
  runFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=3", "-c:v", "libx264", "-bf", "0", "-g",
             "25", pictures});
  const std::string sound = dir_.file("late-sound.m4a");
  runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=4", "-c:a", "aac", sound});
  const std::string path = dir_.file("late.mp4");
  runFfmpeg({"-itsoffset", "1", "-i", pictures, "-i", sound, "-map", "0:v", "-map", "1:a", "-c", "copy", path});
  PlainCollector p("late-pictures");
  setVideoOutPutCodec(p.handle(), vexo::ovk::kI420);
  ASSERT_TRUE(p.play(path));
  ASSERT_TRUE(waitFor([&] { return !p.video().empty() && !p.audio().empty(); }));
  EXPECT_EQ(1000u, p.video().front().ts) << "the pictures start a second after the sound";
  EXPECT_EQ(0u, p.audio().front().ts);
  // The pictures after the seek: those that came once it returned, and those of the new place
  // (2 s and on; the play stood about a second before it) that came between its return and the
  // reading of the clock here.
  const auto seeking = std::chrono::steady_clock::now();
  ASSERT_TRUE(p.player()->setCurPosition(2000));
  const auto sought = std::chrono::steady_clock::now();
  ASSERT_TRUE(p.waitEnd());
  std::vector<vinsortest::VideoFrameSeen> after;
  for (const auto& f : p.video())
    if (f.at > sought || (f.at > seeking && f.ts >= 2000) || !after.empty()) after.push_back(f);
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(2000u, after.front().ts) << "the first picture after the seek is the one at 2 s of the file";
  for (size_t i = 1; i < after.size(); ++i) {
    const int64_t since =
        std::chrono::duration_cast<std::chrono::milliseconds>(after[i].at - after.front().at).count();
    const int64_t due = static_cast<int64_t>(after[i].ts) - static_cast<int64_t>(after.front().ts);
    EXPECT_GT(due, 0) << "the picture at " << after[i].ts << " ms came after the one at " << after.front().ts
                      << " ms, the first after the seek";
    EXPECT_GE(since, due - 100) << "the picture at " << after[i].ts << " ms came " << (due - since)
                                << " ms before its time, counted from the first after the seek";
  }
}

// A receiver (or a machine) too slow for the file's pace leaves the delivery behind the play's
// clock: the position and the progress reports stay with the media handed on and never go
// beyond the file's length.
TEST_F(FilePlayTest, ThePositionNeverRunsAheadOfTheMediaHandedOn) {
  const std::string path = make({"1 s of h264", "slow.mp4", join(kPicture, {"-c:v", "libx264", "-bf", "0", "-t", "1"}),
                                 true, false});
  struct Report {
    int position;
    uint32_t handed_on_end;
  };
  std::mutex lock;
  std::vector<Report> reports;  // guarded by lock
  std::atomic<uint32_t> end{0};
  IJvk2Player* player = IJvk2Player::create("slow-receiver");
  ASSERT_NE(nullptr, player);
  const uint8_t app[] = "slow-receiver";
  std::atomic<bool> ended{false};
  // Each picture takes the receiver 80 ms: 25 pictures take 2 s, twice the file's length.
  player->getVideoDataListener()->setOutputCb(app, [&](unsigned ts, const unsigned char*, unsigned, unsigned,
                                                       unsigned, int, bool, unsigned char, const unsigned char*) {
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    end.store(ts + 40);
  });
  player->setProgressCb([&](void*, int position) {
    std::lock_guard<std::mutex> l(lock);
    reports.push_back({position, end.load()});
  });
  player->setResultCb([&](void*, int, const std::string&) { ended.store(true); });
  ASSERT_TRUE(player->play(path));
  ASSERT_TRUE(waitFor([&] { return ended.load(); }, std::chrono::seconds(60)));
  const int64_t duration = player->getPlayingInfo().duration;
  IJvk2Player::destroy(player);
  EXPECT_EQ(1000, duration);
  std::lock_guard<std::mutex> l(lock);
  ASSERT_FALSE(reports.empty());
  for (const Report& r : reports) {
    EXPECT_LE(r.position, static_cast<int>(r.handed_on_end)) << "ahead of the pictures handed on";
    EXPECT_LE(r.position, 1000) << "beyond the file's length";
  }
}

// The key-frame interval is taken between key frames of one stretch of play: after a seek from
// past the key frame at 1 s to 3.5 s, the key frame at 4 s is the only one, and no interval is
// taken from the one before the seek (3 s).
TEST_F(FilePlayTest, TheKeyFrameIntervalIsNotTakenAcrossASeek) {
  const std::string path = make({"h264", "keys.mp4",
                                 {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=4.5", "-c:v", "libx264",
                                  "-bf", "0", "-g", "25"},
                                 true, false});
  PlainCollector p("key-interval");
  ASSERT_TRUE(p.play(path));
  ASSERT_TRUE(waitFor([&] { return !p.video().empty() && p.video().back().ts >= 1040; }));
  EXPECT_EQ(1000u, p.player()->getStats().keyFrameInterval);
  ASSERT_TRUE(p.player()->setCurPosition(3500));
  ASSERT_TRUE(p.waitEnd());
  EXPECT_EQ(4480u, p.video().back().ts);
  EXPECT_EQ(0u, p.player()->getStats().keyFrameInterval) << "one key frame since the seek";
  EXPECT_EQ(480u, p.player()->getStats().sinceKeyFrame);
}

// Sound handed on as it is decoded (an output codec without a rate) tells its own format, the
// decoder's 16 kHz mono PCM, and is stamped in samples at that rate as re-encoded sound is: from
// 0, each packet where the one before it ended.
TEST_F(FilePlayTest, SoundHandedOnWithoutReencodingTellsItsRateAndCountsSamples) {
  const std::string path = make({"aac", "as-is.m4a", join(kSound, {"-c:a", "aac"}), false, true});
  PlainCollector p("as-it-is");
  setAudioOutPutCodec(p.handle(), vexo::ovk::AudioCodecInst{});
  ASSERT_TRUE(p.play(path));
  ASSERT_TRUE(p.waitEnd());
  const auto sound = p.audio();
  ASSERT_GT(sound.size(), 10u);
  EXPECT_EQ(0u, sound.front().ts);
  for (size_t i = 0; i < sound.size(); ++i) {
    EXPECT_EQ(16000u, sound[i].rate);
    EXPECT_EQ(1u, sound[i].channels);
    if (i > 0) {
      EXPECT_EQ(sound[i - 1].ts + sound[i - 1].length / 2, sound[i].ts) << "packet " << i;
    }
  }
  EXPECT_NEAR(32000.0, (sound.back().ts + sound.back().length / 2) * 1.0, 16000 * 0.05) << "2 s of sound";
}

TEST_F(FilePlayTest, DamagedFilesEndWithAClearResult) {
  const std::string garbage = dir_.file("garbage.mp4");
  std::string bytes(64 * 1024, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7919 + 13) % 251);
  ASSERT_TRUE(testutil::writeFile(garbage, bytes));
  {
    PlainCollector p("garbage");
    EXPECT_FALSE(p.play(garbage));
    auto* core = dynamic_cast<CJvk2Player*>(p.player());
    ASSERT_NE(nullptr, core);
    EXPECT_LT(core->resultCode(), 0) << "FFmpeg's error is kept";
    EXPECT_EQ(CJvk2Player::kInit, core->state());
  }
  {
    PlainCollector p("missing");
    EXPECT_FALSE(p.play(dir_.file("missing.mp4")));
  }
  // A file cut in the middle of its media: what is there plays, then the play ends.
  const FileCase c{"h264", "whole.ts", join(kPicture, {"-c:v", "libx264", "-bf", "0", "-f", "mpegts"}), true, false};
  const std::string whole = make(c);
  const std::string content = testutil::readFile(whole);
  const std::string cut = dir_.file("cut.ts");
  ASSERT_TRUE(testutil::writeFile(cut, content.substr(0, content.size() / 2 + 77)));
  PlainCollector p("cut");
  setVideoOutPutCodec(p.handle(), vexo::ovk::kI420);
  ASSERT_TRUE(p.play(cut));
  ASSERT_TRUE(p.waitEnd());
  EXPECT_EQ(0, p.endCode());
  EXPECT_GT(p.video().size(), 5u);
  EXPECT_LT(p.video().size(), 50u);
}

}  // namespace

namespace {

// With the default (H.264) output, a file with B-frames is decoded and encoded again: every
// frame of it comes out (the encoder gets each picture and skips none), and its end is
// reported, whatever the picture size.
TEST_F(FilePlayTest, ReencodedBFrameFilesDeliverEveryFrameAndTheirEnd) {
  struct SizeCase {
    const char* size;
    const char* bframes;
  };
  for (const SizeCase c : {SizeCase{"1280x720", "2"}, SizeCase{"640x360", "2"}, SizeCase{"1280x720", "0"}}) {
    SCOPED_TRACE(std::string(c.size) + " bf " + c.bframes);
    const std::string path = dir_.file(std::string("re") + c.size + c.bframes + ".mp4");
    runFfmpeg({"-f", "lavfi", "-i", std::string("testsrc2=s=") + c.size + ":r=25:d=4", "-c:v", "libx264", "-bf",
               c.bframes, "-g", "50", "-pix_fmt", "yuv420p", path});
    PlainCollector p("reencode-bframes");
    ASSERT_TRUE(p.play(path));
    ASSERT_TRUE(p.waitEnd(60000)) << "the end is reported";
    EXPECT_EQ(0, p.endCode());
    const auto frames = p.video();
    EXPECT_EQ(100u, frames.size());
    for (size_t i = 1; i < frames.size(); ++i) ASSERT_LT(frames[i - 1].ts, frames[i].ts) << i;
    // The video statistics count the source's pictures as they reach the player's output, so a
    // re-encoded play counts its decoded pictures at their raw size, not what the encoder made.
    const IJvk2Player::Stats& stats = p.player()->getStats();
    EXPECT_EQ(100u, stats.videoFrames);
    // Both rates are taken over one window of the wall clock: on a slow machine (a sanitizer's)
    // the pictures come slower and the bit rate falls with them, but the bits a picture is
    // counted with do not. The frame rate reads one above the window's own, whole pictures.
    if (std::string(c.bframes) != "0") {
      int width = 0, height = 0;
      ASSERT_EQ(2, std::sscanf(c.size, "%dx%d", &width, &height));
      const double rawPictureBits = width * height * 3 / 2 * 8.0;
      ASSERT_GT(stats.videoFps, 1u);
      const double bitsPerPicture = double(stats.videoBps) / (stats.videoFps - 1);
      EXPECT_GT(bitsPerPicture, rawPictureBits / 2) << "of " << rawPictureBits << " bits of a raw picture";
    }
  }
}

}  // namespace

namespace {

// Where one play of a file ended on the output time line, in ms: the later of the end of its
// last picture (40 ms at 25 pictures a second) and the end of its last sound packet (stamped in
// samples at the output rate, 16-bit PCM).
uint32_t endOfPlay(const PlainCollector& p) {
  uint32_t end = 0;
  const auto frames = p.video();
  if (!frames.empty()) end = frames.back().ts + 40;
  const auto sound = p.audio();
  if (!sound.empty() && sound.back().rate != 0 && sound.back().channels != 0) {
    const vinsortest::AudioPacketSeen& last = sound.back();
    const uint64_t samples = last.length / (2 * last.channels);
    end = std::max(end, static_cast<uint32_t>((uint64_t{last.ts} + samples) * 1000 / last.rate));
  }
  return end;
}

// What one play of a whole file must give, whatever came before it on the same player.
struct WholePlay {
  std::string path;
  size_t frames;        // ffprobe's count
  // The file's length (its longer stream's), which the playing information names: not the
  // video's alone, as it once was, since the sound may be sought and played past the pictures.
  int64_t duration_ms;
  double sound_ms;      // the sound's length
};

// Plays w to its end on p (collected afresh) and checks that the play gave the whole file from
// its start, placed at `start` on the output time line.
void expectWholePlay(PlainCollector& p, const WholePlay& w, uint32_t start) {
  p.clear();
  ProgressLog progress;
  progress.listen(p.player());
  const auto played = ProgressLog::Clock::now();
  ASSERT_TRUE(p.play(w.path));
  EXPECT_NEAR(static_cast<double>(w.duration_ms), static_cast<double>(p.player()->getPlayingInfo().duration), 1)
      << "the duration is that of the file now played";
  ASSERT_TRUE(p.waitEnd());
  p.player()->setProgressCb(nullptr);
  EXPECT_EQ(1, p.ends());
  EXPECT_EQ(0, p.endCode()) << "a normal end, whatever failed before";
  const auto frames = p.video();
  ASSERT_EQ(w.frames, frames.size()) << "every picture of the file";
  EXPECT_TRUE(frames.front().key) << "from its first key frame";
  EXPECT_EQ(start, frames.front().ts) << "the pictures go on from where the play before ended";
  for (size_t i = 1; i < frames.size(); ++i) EXPECT_EQ(40u, frames[i].ts - frames[i - 1].ts) << "frame " << i;
  EXPECT_EQ(w.frames, p.player()->getStats().videoFrames) << "the statistics count this play alone";
  // 16 kHz mono 16-bit PCM, but for what the encoder and the resampler hold back at the edges.
  EXPECT_NEAR(w.sound_ms * 32, static_cast<double>(p.audioBytes()), w.sound_ms * 32 * 0.06);
  const auto sound = p.audioTimes();
  ASSERT_FALSE(sound.empty());
  ASSERT_EQ(16000u, p.audioRate());
  const double first_sound_ms = sound.front() / 16.0;
  EXPECT_NEAR(static_cast<double>(start), first_sound_ms, 30) << "sound and pictures start together";
  const auto positions = progress.reports();
  ASSERT_FALSE(positions.empty());
  // The play's clock starts with its first delivery, so the first report stands no further
  // into the file than the time since the play began; a position carried over from the play
  // before (500 ms and more here) would.
  EXPECT_LE(positions.front().position, msUntil(played, positions.front())) << "the position starts at the file's start";
  EXPECT_GE(positions.back().position, w.duration_ms - 100);
  // The end is told before the player has cleared the play: it returns to its start.
  auto* core = dynamic_cast<CJvk2Player*>(p.player());
  ASSERT_TRUE(waitFor([&] { return core->state() == CJvk2Player::kInit; }));
  EXPECT_EQ(0, p.player()->getCurPosition()) << "after the end";
}

// The same player plays again after an end, a failed open and a stop, a file it played before
// or another one: each play gives the whole file again from its start (every picture and the
// sound, the file's own duration and position, statistics of that play alone, a normal end),
// and the output time line goes on from where the play before ended (the end of its later
// medium, not the start of its last frame), in ms for the pictures and the sound alike. The two files have sound and pictures of different lengths, so that a
// time line that mixed samples with milliseconds would show.
TEST_F(FilePlayTest, EveryPlayAfterAnEndOrAStopGivesTheWholeFileAgain) {
  const std::string longer_sound = make({"1 s of sound, 0.6 s of pictures", "sound.mp4",
                                         {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=0.6", "-f",
                                          "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=1", "-c:v",
                                          "libx264", "-bf", "0", "-g", "25", "-c:a", "aac"},
                                         true, true});
  // Long enough that a play stopped after half a second is stopped before its end, however late
  // the stop comes on a busy machine.
  const std::string longer_pictures = make({"0.5 s of sound, 4 s of pictures", "pictures.mp4",
                                            {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=4", "-f",
                                             "lavfi", "-i", "sine=frequency=660:sample_rate=48000:duration=0.5",
                                             "-c:v", "libx264", "-bf", "0", "-g", "10", "-c:a", "aac"},
                                            true, true});
  const WholePlay a{longer_sound, 15, 1000, 1000};
  const WholePlay b{longer_pictures, 100, 4000, 500};
  const std::string garbage = dir_.file("garbage.mp4");
  ASSERT_TRUE(testutil::writeFile(garbage, std::string(8192, '\x5a')));

  // Decoded pictures, and compressed H.264 handed on as it is (which keeps its own order).
  for (const int codec : {int{vexo::ovk::kI420}, int{vexo::ovk::kH264}}) {
    SCOPED_TRACE(codec == vexo::ovk::kI420 ? "decoded pictures" : "compressed pictures");
    PlainCollector p("again");
    setVideoOutPutCodec(p.handle(), codec);
    EXPECT_FALSE(p.play(garbage));
    EXPECT_NE(0, dynamic_cast<CJvk2Player*>(p.player())->resultCode());
    {
      SCOPED_TRACE("first play, after a failed open");
      expectWholePlay(p, a, 0);
    }
    {
      SCOPED_TRACE("the same file again, after its end");
      expectWholePlay(p, a, endOfPlay(p));
    }
    // Another file, paused and resumed well into it and stopped before its end.
    const uint32_t end = endOfPlay(p);
    p.clear();
    ASSERT_TRUE(p.play(b.path));
    ASSERT_TRUE(waitFor([&] { return p.video().size() >= 10; }));
    // A pause leaves its position to the play's clock; the play after the stop starts anew.
    p.player()->pause();
    p.player()->resume();
    ASSERT_TRUE(waitFor([&] { return p.video().size() >= 13; }));
    p.player()->stop();
    EXPECT_EQ(0, p.player()->getCurPosition());
    EXPECT_EQ(0u, p.player()->getStats().videoFrames) << "a stopped play counts nothing any more";
    EXPECT_EQ(0, p.player()->getPlayingInfo().duration) << "nor names a file";
    EXPECT_EQ(end, p.video().front().ts);
    EXPECT_LT(p.video().size(), b.frames) << "stopped before its end";
    {
      SCOPED_TRACE("the other file, after a stop");
      expectWholePlay(p, b, endOfPlay(p));
    }
    {
      SCOPED_TRACE("the first file again");
      expectWholePlay(p, a, endOfPlay(p));
    }
  }
}

}  // namespace
