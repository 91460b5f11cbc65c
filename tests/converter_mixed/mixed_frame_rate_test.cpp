// The mixed picture keeps the meeting's frame rate however many tiles the layout has: a
// four-participant meeting at 15 frames a second is converted, and ffprobe reads the MP4's
// picture times back: 15 pictures a second, none closer than 20 ms to the one before, and the
// whole meeting covered. The composer makes a picture only when one chosen participant (the
// one that delivers most) has a new frame, not whenever any tile changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "flash_probe.h"
#include "kpx_player_api.h"
#include "media_probe.h"
#include "meeting_recording.h"

namespace {

bool convert(const std::string& kpx, const std::string& mp4) {
  IKpx2Player* h = kpx_player_create(kpx.c_str(), false);
  if (!h) return false;
  bool ok = kpx_player_setOutputFile(&h, mp4.c_str(), false) && kpx_player_transfer(&h, nullptr, 100);
  // Only a guard against a conversion that never ends: it runs at the recording's pace (6 s),
  // and a suite running beside it on a busy machine may stretch that several times.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(180);
  while (ok && kpx_player_isTransferring(&h)) {
    if (std::chrono::steady_clock::now() > until) ok = false;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  kpx_player_destroy(&h);
  return ok;
}

struct Case {
  const char* name;
  std::vector<int> phasesMs;  // each participant's first frame after the meeting's start
};

TEST(MixedFrameRate, FourTilesKeepTheMeetingsFifteenFramesASecond) {
  const Case cases[] = {
      {"every participant's frames at the same moments", {}},
      {"each participant's frames on its own phase", {0, 17, 33, 50}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testutil::TempDir dir("mixrate");
    recordings::MeetingOptions o;
    o.participants = 4;
    o.fps = 15;
    o.durationMs = 6000;
    o.videoPhasesMs = c.phasesMs;
    auto rec = recordings::writeMeetingRecording(dir.file("meeting"), o);
    ASSERT_TRUE(rec.ok) << rec.error;
    const std::string out = dir.file("meeting.mp4");
    ASSERT_TRUE(convert(rec.path, out));
    EXPECT_EQ(mixtest::decodeErrors(out), "");

    const auto times = mixtest::videoTimes(out);
    ASSERT_GE(times.size(), 2u);
    int close = 0;
    std::vector<double> gaps;
    for (size_t i = 1; i < times.size(); ++i) {
      gaps.push_back(times[i] - times[i - 1]);
      // ffprobe prints the times to the microsecond; 20 ms less half of that.
      if (gaps.back() < 0.0199) {
        ++close;
        ADD_FAILURE() << "picture " << i << " at " << times[i] << " s, " << gaps.back() * 1000
                      << " ms after the one before";
      }
    }
    EXPECT_EQ(0, close) << "pictures closer than 20 ms to the one before";
    // One picture per frame of the followed participant: 90 in 6 s. A participant whose first
    // frame comes makes it the followed one for a while, which may add one picture 20 ms after
    // the one before: at most one for each of the four.
    EXPECT_GE(int(times.size()), rec.videoFramesPerParticipant - 1) << "pictures in 6 s";
    EXPECT_LE(int(times.size()), rec.videoFramesPerParticipant + o.participants) << "pictures in 6 s";
    std::sort(gaps.begin(), gaps.end());
    EXPECT_NEAR(gaps[gaps.size() / 2], 1.0 / o.fps, 0.002) << "the usual distance between two pictures";
    // The pictures cover the meeting: from its start to its last frame.
    EXPECT_NEAR(times.back() - times.front() + 1.0 / o.fps, rec.durationMs / 1000.0, 0.15) << "the pictures' span";
  }
}

}  // namespace
