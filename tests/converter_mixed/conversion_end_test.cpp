// Every conversion ends in a bounded time after its input ends, whatever the times inside the
// recording say: a video stream that still waits for a picture that never comes (one packet whose
// RTP time stamp lies seconds ahead of its neighbours) is released at the end of the input, and a
// recording that cannot be read past a damaged item ends there. Each conversion ends either with
// an error code, or with success over outputs that ffprobe and a full ffmpeg decode read whole;
// never with success over a broken file.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "IKpxSpliter.h"
#include "kpx2player.h"
#include "kpx_player_api.h"
#include "media_probe.h"
#include "meeting_recording.h"
#include "end_wait_questions.h"
#include "test_util.h"
#include "transfer_outcome.h"

namespace {

namespace fs = std::filesystem;

enum class Path { kMixed, kPassThrough, kSplit };
enum class Damage { kRtpTimeAhead, kItemHeader };

const char* pathName(Path p) {
  switch (p) {
    case Path::kMixed: return "mixed";
    case Path::kPassThrough: return "single video passed through (kpx_player_*)";
    case Path::kSplit: return "split";
  }
  return "?";
}

// The meeting lasts 2 s. The promise is a bounded end after the input ends; the conversion goes
// at the recording's own pace (2 s), and 30 s leave room for a machine many times as busy.
constexpr int kDurationMs = 2000;
constexpr auto kEndsWithin = std::chrono::seconds(30);
// The first participant's video packet whose RTP time stamp lies ahead (the first of the
// picture 0.48 s into the meeting, between key pictures), and the one whose item header is
// damaged (about 1 s into the meeting).
constexpr int kGlitchPacket = 12;
constexpr int kDamagedPacket = 26;
// Converted side by side, as a busy machine converts them.
constexpr size_t kConcurrent = 4;

struct Case {
  std::string what;
  Path path;
  Damage damage;
  int64_t aheadMs = 0;  // kRtpTimeAhead: how far the one packet's RTP time stamp lies ahead
};

struct Outcome {
  mixtest::TransferOutcome transfer;
  double seconds = 0;               // from the start of the conversion to its end (or the bound)
  std::vector<std::string> files;   // its outputs with pictures or sound
};

recordings::MeetingOptions meetingOf(const Case& c) {
  recordings::MeetingOptions o;
  o.participants = c.path == Path::kPassThrough ? 1 : 2;
  o.width = 160;
  o.height = 96;
  o.fps = 25;
  o.durationMs = kDurationMs;
  o.keyFrameMs = 1000;
  if (c.damage == Damage::kRtpTimeAhead) {
    o.shiftVideoRtpPacket = kGlitchPacket;
    o.shiftVideoRtpByMs = c.aheadMs;
  } else {
    o.damageItemHeaderOfPacket = kDamagedPacket;
  }
  return o;
}

Outcome convert(const Case& c, const std::string& kpx, const testutil::TempDir& dir, const std::string& name) {
  Outcome out;
  const auto t0 = std::chrono::steady_clock::now();
  if (c.path == Path::kPassThrough) {
    const std::string mp4 = dir.file(name + ".mp4");
    out.transfer = mixtest::runPlain(kpx, mp4, kEndsWithin);
    out.files.push_back(mp4);
  } else if (c.path == Path::kMixed) {
    const std::string mp4 = dir.file(name + ".mp4");
    IKpx2Player* p = IKpx2Player::create(kpx, false);
    if (p && p->setOutputFile(mp4, false)) {
      out.transfer = mixtest::runTransfer(p, kEndsWithin);
    } else if (p) {
      IKpxTransfer::destroy(p);
    }
    out.files.push_back(mp4);
  } else {
    const std::string folder = dir.file(name + "_out");
    IKpxSpliter* s = IKpxSpliter::create(kpx, false);
    if (s && s->setPath(folder)) {
      out.transfer = mixtest::runTransfer(s, kEndsWithin);
    } else if (s) {
      IKpxTransfer::destroy(s);
    }
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
      const std::string ext = e.path().extension().string();
      if (ext == ".mp4" || ext == ".mp3" || ext == ".wav") out.files.push_back(e.path().string());
    }
  }
  // The converter was told to end at the bound; what it took beyond is its own.
  out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return out;
}

// The first video stream's own length, as ffprobe reads it; -1 when it tells none.
double videoSeconds(const std::string& file) {
  const auto r = testutil::runProcess({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                       "stream=duration", "-of", "default=nw=1:nk=1", file});
  return r.exitCode == 0 && !r.out.empty() && r.out.compare(0, 3, "N/A") != 0 ? std::atof(r.out.c_str()) : -1;
}

std::vector<Case> cases() {
  std::vector<Case> all;
  const struct {
    const char* what;
    int64_t ms;
  } ahead[] = {{"2.2 s", 2200}, {"60 s", 60000}, {"23,861 s", 23861000}};
  for (Path p : {Path::kMixed, Path::kPassThrough, Path::kSplit}) {
    for (const auto& a : ahead)
      all.push_back({std::string(pathName(p)) + ", one video packet's RTP time " + a.what + " ahead", p,
                     Damage::kRtpTimeAhead, a.ms});
    all.push_back({std::string(pathName(p)) + ", an item header damaged half-way", p, Damage::kItemHeader});
  }
  return all;
}

TEST(ConversionEnd, EveryConversionEndsWithinItsBoundAndNeverSucceedsOverABrokenOutput) {
  testutil::TempDir dir("conversion_end");
  const std::vector<Case> table = cases();
  std::vector<recordings::MeetingRecording> recs(table.size());
  for (size_t i = 0; i < table.size(); ++i) {
    recs[i] = recordings::writeMeetingRecording(dir.file("c" + std::to_string(i)), meetingOf(table[i]));
    ASSERT_TRUE(recs[i].ok) << table[i].what << ": " << recs[i].error;
  }
  std::vector<Outcome> outs(table.size());
  for (size_t first = 0; first < table.size(); first += kConcurrent) {
    std::vector<std::thread> running;
    for (size_t i = first; i < std::min(table.size(), first + kConcurrent); ++i)
      running.emplace_back([&, i] { outs[i] = convert(table[i], recs[i].path, dir, "c" + std::to_string(i)); });
    for (auto& t : running) t.join();
  }
  for (size_t i = 0; i < table.size(); ++i) {
    const Case& c = table[i];
    const Outcome& o = outs[i];
    SCOPED_TRACE(c.what);
    std::printf("[ case ] %s: %s, result %d in %.1f s, progress %s\n", c.what.c_str(),
                o.transfer.finished ? "ended" : "NOT ENDED", o.transfer.result, o.seconds,
                o.transfer.progressText().c_str());
    EXPECT_TRUE(o.transfer.finished) << "the conversion of a 2 s recording did not end within "
                                     << kEndsWithin.count() << " s; progress " << o.transfer.progressText();
    if (!o.transfer.finished) continue;
    // One far-off RTP time stamp damages no more than its own picture: the meeting converts.
    if (c.damage == Damage::kRtpTimeAhead) { EXPECT_EQ(o.transfer.result, 0) << o.transfer.progressText(); }
    if (o.transfer.result != 0) {
      // An error: told (in the progress too, where only the progress tells), never after a 100.
      EXPECT_GT(o.transfer.result, 0) << "ended without telling its result; progress " << o.transfer.progressText();
      EXPECT_FALSE(o.transfer.reported(100)) << o.transfer.progressText();
      continue;
    }
    EXPECT_TRUE(o.transfer.reported(100)) << o.transfer.progressText();
    ASSERT_FALSE(o.files.empty()) << "success without an output";
    bool anyPictures = false;
    for (const std::string& f : o.files) {
      SCOPED_TRACE(f);
      const mixtest::MediaInfo info = mixtest::probe(f);
      ASSERT_TRUE(info.ok) << "ffprobe cannot read it";
      EXPECT_FALSE(info.video.empty() && info.audio.empty());
      anyPictures = anyPictures || !info.video.empty();
      // The meeting whole: as long as the recording, its pictures too, decoding without an error.
      EXPECT_NEAR(info.duration, kDurationMs / 1000.0, 0.25);
      if (!info.video.empty()) { EXPECT_NEAR(videoSeconds(f), kDurationMs / 1000.0, 0.25); }
      EXPECT_EQ(mixtest::decodeErrors(f), "");
    }
    EXPECT_TRUE(anyPictures) << "success without a picture";
  }
}

// A stream that never gives up what it holds once the input has ended (it says it still has
// media on the way, and none ever reaches an output) is given up within 5 s of no output, and the
// conversion ends with 1015 (progress -1015), never with 100 over what it did not write.
class NeverDrains : public CKpx2Player {
 public:
  using CKpx2Player::CKpx2Player;
  bool onReadError() override {
    const auto now = endwait::Clock::now();
    const uint64_t delivered = playerSet_ ? playerSet_->framesDelivered() : 0;
    CKpx2Player::onReadError();
    if (questions) questions->asked(now, delivered, true);
    return true;
  }
  // What the converter asked after the input ended; outlives the converter.
  endwait::Questions* questions = nullptr;
};

TEST(ConversionEnd, AStreamThatNeverDrainsIsGivenUpAndTheConversionEndsWithAnError) {
  testutil::TempDir dir("conversion_end_stuck");
  const Case c{"mixed, a stream that never drains", Path::kMixed, Damage::kRtpTimeAhead, 0};
  recordings::MeetingOptions o = meetingOf(c);
  o.shiftVideoRtpPacket = -1;
  const recordings::MeetingRecording rec = recordings::writeMeetingRecording(dir.file("stuck"), o);
  ASSERT_TRUE(rec.ok) << rec.error;
  endwait::Questions asked;
  auto* p = new NeverDrains(rec.path, false);
  p->questions = &asked;
  ASSERT_TRUE(p->init());
  ASSERT_TRUE(p->setOutputFile(dir.file("stuck.mp4"), false));
  const auto t0 = std::chrono::steady_clock::now();
  const mixtest::TransferOutcome out = mixtest::runTransfer(p, kEndsWithin);
  const auto ended = std::chrono::steady_clock::now();
  const double seconds = std::chrono::duration<double>(ended - t0).count();
  ASSERT_TRUE(out.finished) << "did not end within " << kEndsWithin.count() << " s; progress " << out.progressText();
  // The recording's 2 s (read at its own pace) and the 5 s without output: never given up
  // before those.
  EXPECT_GE(seconds, 6.5);
  const std::vector<endwait::Question> questions = asked.all();
  ASSERT_FALSE(questions.empty()) << "the streams were never asked";
  EXPECT_GE(endwait::msBetween(questions.front().at, ended) + endwait::kClockGrainMs, endwait::kStallMs);
  // Given up as soon as its bounds said so; how long that took on this machine is the machine's.
  endwait::expectAskedAgainWithinBounds(questions);
  EXPECT_EQ(out.result, kKpxBadStream);
  EXPECT_FALSE(out.reported(100)) << out.progressText();
  EXPECT_TRUE(out.reported(-kKpxBadStream)) << out.progressText();
}

}  // namespace
