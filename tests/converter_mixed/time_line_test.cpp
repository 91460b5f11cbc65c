// Sound and pictures on one time line whatever the recording's item times do. Meetings of two
// whose participants flash white and beep together at 0.8 s and 2.3 s are recorded with the
// writer's clock jumping at 1.5 s (forward by seconds to 2^31 ms, back by an hour or 2^31 ms),
// wrapping at 2^32, standing at 0 or running backwards, then converted mixed and split. Read
// back with ffprobe and ffmpeg, each conversion either holds all the media in their order, with
// every flash heard where it is seen, or ends with an error code (never 100 over a stub); and
// no jump is waited out.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "kpx_spliter.h"
#include "flash_probe.h"
#include "kpx2player.h"
#include "media_probe.h"
#include "meeting_recording.h"
#include "transfer_outcome.h"

namespace {

namespace fs = std::filesystem;
using ItemClock = recordings::MeetingOptions::ItemClock;

enum class Outcome { kWhole, kError };

struct Case {
  const char* what;
  int64_t jumpMs;  // at 1.5 s; 0: none
  int64_t clockStartMs;
  ItemClock clock;
  Outcome outcome;
  // What the time line keeps of the jump: a short one is waited out, the sound filled with
  // silence; a long one is left out of both.
  int keptMs = 0;
};

const Case kCases[] = {
    {"no jump", 0, 100000, ItemClock::kWriter, Outcome::kWhole},
    {"forward 3 s", 3000, 100000, ItemClock::kWriter, Outcome::kWhole, 3000},
    {"forward 8 s", 8000, 100000, ItemClock::kWriter, Outcome::kWhole},
    {"forward 20 s", 20000, 100000, ItemClock::kWriter, Outcome::kWhole},
    {"forward 60 s", 60000, 100000, ItemClock::kWriter, Outcome::kWhole},
    {"forward 1 h", 3600000, 100000, ItemClock::kWriter, Outcome::kWhole},
    {"forward 2^31 - 65536 ms", 0x7fff0000, 100000, ItemClock::kWriter, Outcome::kWhole},
    {"forward exactly 2^31 ms", 0x80000000LL, 100000, ItemClock::kWriter, Outcome::kWhole},
    {"back 1 h", -3600000, 100000, ItemClock::kWriter, Outcome::kWhole},
    {"back 2^31 ms", -0x80000000LL, 100000, ItemClock::kWriter, Outcome::kWhole},
    {"wrap at 2^32 at 1 s", 0, 0x100000000LL - 1000, ItemClock::kWriter, Outcome::kWhole},
    {"every item at 0", 0, 100000, ItemClock::kAllZero, Outcome::kError},
    {"item times reversed", 0, 100000, ItemClock::kReversed, Outcome::kError},
};

constexpr int kFps = 15;
constexpr int kFlashesMs[] = {800, 2300};

recordings::MeetingOptions meetingOf(const Case& c) {
  recordings::MeetingOptions o;
  o.participants = 2;
  o.durationMs = 3000;
  o.fps = kFps;
  o.toneAmplitude = 8000;
  o.flashesMs = {kFlashesMs[0], kFlashesMs[1]};
  o.flashMs = 200;
  if (c.jumpMs != 0) {
    o.clockJumpAtMs = 1500;
    o.clockJumpByMs = c.jumpMs;
  }
  o.clockStartMs = c.clockStartMs;
  o.itemClock = c.clock;
  return o;
}

// Runs the converter (given its outputs) to its end, its pauses recorded, and judges how it
// ended: an error said by the result and the progress, never after or instead of 100, where the
// case expects one; else a success with 100. True when the outputs are to be judged. No pause
// waits out more than the case keeps of its jump (the limit only catches a jump waited out:
// the meeting's 3 s go at their own pace).
bool endsAsTheCaseSays(const Case& c, IKpxTransfer* converter, CKpxTransferBase* base) {
  mixtest::PauseRecorder pauses;
  base->setSleepFunction(pauses.sleep());
  const mixtest::TransferOutcome outcome = mixtest::runTransfer(converter, std::chrono::seconds(60));
  EXPECT_TRUE(outcome.finished);
  {
    std::lock_guard<std::mutex> l(pauses.m);
    EXPECT_LE(pauses.longest, std::max(1000, c.keptMs + 100)) << "a pause waits out the jump";
  }
  if (c.outcome == Outcome::kError) {
    EXPECT_NE(outcome.result, 0);
    EXPECT_FALSE(outcome.reported(100)) << outcome.progressText();
    return false;
  }
  EXPECT_EQ(outcome.result, 0);
  EXPECT_TRUE(outcome.reported(100)) << outcome.progressText();
  return outcome.finished && outcome.result == 0;
}

// Sound and pictures of a file last as long as the meeting and what it keeps of the jump, and
// each flash is heard where it is seen (one time line), the second 1.5 s after the first as
// recorded plus the kept jump. A picture shows from its frame moment (up to 67 ms after the
// beep's start) and may join a frame later; a jump that is waited out is kept as silence, the
// sound after it starting where it was recorded.
void expectOneTimeLine(const std::string& file, double recorded, int keptMs) {
  const double kept = keptMs / 1000.0;
  const double video = mixtest::streamDuration(file, "v:0"), sound = mixtest::streamDuration(file, "a:0");
  EXPECT_NEAR(video, recorded + kept, 0.15) << "video length";
  EXPECT_NEAR(sound, recorded + kept, 0.15) << "sound length";
  const auto times = mixtest::videoTimes(file);
  const auto seen = mixtest::flashesSeen(file, times);
  const auto heard = mixtest::beepsHeard(file);
  ASSERT_EQ(seen.size(), 2u) << "flashes seen";
  ASSERT_EQ(heard.size(), 2u) << "beeps heard";
  for (size_t k = 0; k < 2; ++k) EXPECT_NEAR(seen[k], heard[k], 0.15) << "flash " << k << " against its beep";
  // Each flash is seen from the first frame moment inside it, or a frame later: the two are as
  // far apart as those moments (1.533 s), give or take a frame (and a millisecond of rounding).
  const double frame = 1.0 / kFps;
  auto firstMoment = [frame](int ms) { return double((int64_t(ms) * kFps + 999) / 1000) * frame; };
  EXPECT_NEAR(seen[1] - seen[0], firstMoment(kFlashesMs[1]) - firstMoment(kFlashesMs[0]) + kept, frame + 0.001);
  EXPECT_NEAR(heard[1] - heard[0], 1.5 + kept, 0.1);
}

TEST(TimeLine, MixedConversionKeepsSoundWithPicturesOrEndsWithAnError) {
  testutil::TempDir dir("timeline_mixed");
  int n = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::string name = "m" + std::to_string(n++);
    const recordings::MeetingRecording rec = recordings::writeMeetingRecording(dir.file(name), meetingOf(c));
    ASSERT_TRUE(rec.ok) << rec.error;
    const std::string out = dir.file(name + ".mp4");
    IKpx2Player* p = IKpx2Player::create(rec.path, false);
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(p->setOutputFile(out, false));
    if (!endsAsTheCaseSays(c, p, static_cast<CKpx2Player*>(p))) continue;
    EXPECT_EQ(mixtest::decodeErrors(out), "");
    // Every recorded picture moment, in rising order.
    const auto times = mixtest::videoTimes(out);
    EXPECT_EQ(int(times.size()), rec.videoFramesPerParticipant);
    for (size_t i = 1; i < times.size(); ++i) EXPECT_GT(times[i], times[i - 1]) << "picture " << i;
    expectOneTimeLine(out, rec.durationMs / 1000.0, c.keptMs);
  }
}

TEST(TimeLine, SplitConversionKeepsEveryStreamWholeOrEndsWithAnError) {
  testutil::TempDir dir("timeline_split");
  int n = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::string name = "s" + std::to_string(n++);
    const recordings::MeetingRecording rec = recordings::writeMeetingRecording(dir.file(name), meetingOf(c));
    ASSERT_TRUE(rec.ok) << rec.error;
    const std::string out = dir.file(name + "_out");
    IKpxSpliter* s = IKpxSpliter::create(rec.path, false);
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(s->setPath(out));
    if (!endsAsTheCaseSays(c, s, static_cast<CKpxSpliter*>(s))) continue;
    // Every participant's pictures in its own file, and the whole meeting's sound.
    std::string sound;
    for (const auto& e : fs::directory_iterator(out))
      if (e.path().extension() == ".mp3") sound = e.path().string();
    for (const auto& part : rec.participants) {
      SCOPED_TRACE("stream " + part.videoMid);
      std::string file;
      for (const auto& e : fs::directory_iterator(out))
        if (e.path().stem().string() == part.videoMid) file = e.path().string();
      ASSERT_FALSE(file.empty()) << "no file for the stream";
      EXPECT_EQ(int(mixtest::videoTimes(file).size()), rec.videoFramesPerParticipant);
      EXPECT_EQ(mixtest::decodeErrors(file), "");
    }
    ASSERT_FALSE(sound.empty()) << "no sound file";
    const double kept = c.keptMs / 1000.0;
    EXPECT_NEAR(mixtest::streamDuration(sound, "a:0"), rec.durationMs / 1000.0 + kept, 0.15) << "sound length";
    const auto heard = mixtest::beepsHeard(sound);
    ASSERT_EQ(heard.size(), 2u) << "beeps heard";
    EXPECT_NEAR(heard[1] - heard[0], 1.5 + kept, 0.1);
  }
}

}  // namespace
