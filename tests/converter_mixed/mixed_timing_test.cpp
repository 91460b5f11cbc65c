// The mixed output keeps the recording's own timing while every core is busy: a meeting whose
// participants flash white and beep together at known moments is converted next to threads
// that spin on all processors, and the MP4 is read back with ffprobe and ffmpeg: the video and
// the sound last as long as the recording, the video holds one picture per recorded frame
// moment with rising time stamps, every flash is seen where it was recorded and heard with its
// beep, and neither the beeps nor the flashes drift from their recorded distances.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <sstream>
#include <thread>

#include "flash_probe.h"
#include "player_convert.h"
#include "media_probe.h"
#include "meeting_recording.h"

namespace {

// Keeps every processor busy with arithmetic until it goes out of scope.
class LoadGenerator {
 public:
  LoadGenerator() {
    const unsigned n = std::max(2u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < n; ++i)
      threads_.emplace_back([this] {
        volatile uint64_t x = 1;
        while (!stop_.load(std::memory_order_relaxed))
          for (int k = 0; k < 10000; ++k) x = x * 6364136223846793005ull + 1442695040888963407ull;
      });
  }
  ~LoadGenerator() {
    stop_ = true;
    for (auto& t : threads_) t.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

// Only a guard: next to the spinning threads (and a suite running beside them) a 10 s meeting of
// nine has taken over 80 s to convert.
constexpr std::chrono::seconds kConversionLimit{300};

struct Case {
  int participants;
  int durationMs;
};

class MixedTiming : public ::testing::TestWithParam<Case> {};

TEST_P(MixedTiming, LengthFramesAndFlashesFollowTheRecordingUnderLoad) {
  const Case c = GetParam();
  testutil::TempDir dir("mixtiming");
  recordings::MeetingOptions o;
  o.participants = c.participants;
  o.durationMs = c.durationMs;
  o.fps = 15;
  o.keyFrameMs = 2000;
  o.toneAmplitude = 8000;
  for (int at = 1000; at + 600 < c.durationMs; at += 1700) o.flashesMs.push_back(at);
  o.flashMs = 200;
  auto rec = recordings::writeMeetingRecording(dir.file("flash"), o);
  ASSERT_TRUE(rec.ok) << rec.error;
  const std::string out = dir.file("flash.mp4");
  {
    LoadGenerator load;
    ASSERT_TRUE(mixtest::convertWithPlayerApi(rec.path, out, kConversionLimit));
  }
  if (getenv("MIXTIMING_KEEP")) testutil::runProcess({"cp", out, rec.path, getenv("MIXTIMING_KEEP")});
  EXPECT_EQ(mixtest::decodeErrors(out), "");
  // Nothing at the error level, even without keeping the file's own time base.
  auto plain = testutil::runProcess({"ffmpeg", "-v", "error", "-i", out, "-f", "null", "-"});
  EXPECT_EQ(plain.exitCode, 0);
  EXPECT_EQ(plain.err, "");

  const double frame = 1.0 / o.fps;
  const double recorded = rec.durationMs / 1000.0;
  const double video = mixtest::streamDuration(out, "v:0"), audio = mixtest::streamDuration(out, "a:0");
  EXPECT_NEAR(video, recorded, frame + 0.001) << "video length";
  // The encoder is emptied at the end and its priming kept out of play.
  EXPECT_NEAR(audio, recorded, 0.05) << "sound length";

  // One picture per recorded frame moment, at that moment, in rising order: nothing between
  // two moments, nothing repeated, nothing lost.
  const auto times = mixtest::videoTimes(out);
  EXPECT_EQ(int(times.size()), rec.videoFramesPerParticipant);
  for (size_t i = 1; i < times.size(); ++i) ASSERT_GT(times[i], times[i - 1]) << "picture " << i;
  for (size_t i = 0; i < times.size(); ++i) {
    const double moment = (times[i] - times[0]) / frame;
    EXPECT_NEAR(moment, std::round(moment), 0.1) << "picture " << i << " lies between two recorded moments";
  }

  // Every flash is seen at its moment and heard.
  const auto seen = mixtest::flashesSeen(out, times);
  const auto heard = mixtest::beepsHeard(out);
  ASSERT_EQ(seen.size(), o.flashesMs.size());
  ASSERT_EQ(heard.size(), o.flashesMs.size());
  for (size_t k = 0; k < o.flashesMs.size(); ++k) {
    SCOPED_TRACE("flash at " + std::to_string(o.flashesMs[k]) + " ms");
    // The first picture is the recording's first frame moment; the flash shows from the
    // first frame moment inside it. A participant whose picture is still being decoded when
    // that moment is composed joins it one picture later.
    const double firstWhite = std::ceil(o.flashesMs[k] * o.fps / 1000.0) / o.fps;
    EXPECT_NEAR(seen[k] - times[0], firstWhite + frame / 2, frame / 2 + 0.002);
    // Heard with its flash: the beep starts at the flash's recorded moment on the picture's
    // time line, the AAC encoder's delay and the order audio and video reached the writer
    // making no difference.
    EXPECT_NEAR(heard[k] - times[0], o.flashesMs[k] / 1000.0, 0.04) << "beep against its flash";
    if (k == 0) continue;
    // The sound does not drift: the beeps keep their recorded distances (the pictures keep
    // theirs by the check above).
    EXPECT_NEAR(heard[k] - heard[0], (o.flashesMs[k] - o.flashesMs[0]) / 1000.0, 0.02);
  }
}

INSTANTIATE_TEST_SUITE_P(Participants, MixedTiming, ::testing::Values(Case{4, 10000}, Case{9, 10000}),
                         [](const ::testing::TestParamInfo<Case>& i) {
                           return std::to_string(i.param.participants) + "p";
                         });

}  // namespace
