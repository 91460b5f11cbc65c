// A meeting whose cameras gave no picture at all is converted by one rule whatever its length:
// the MP4 gets a picture track (the views background) as long as its sound, a meeting of a
// tenth of a second as well as one of a second. A file with sound and no picture track at all
// is never a success. Read back with ffprobe.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flash_probe.h"
#include "media_probe.h"
#include "meeting_recording.h"
#include "transfer_outcome.h"

namespace {

struct Case {
  int participants;
  int durationMs;
};

const Case kCases[] = {{1, 100}, {1, 200}, {1, 300}, {1, 400}, {1, 1000}, {2, 200}, {2, 400}};

// The picture's length against the sound's: one view of the composer at the most.
constexpr double kLengthSlack = 0.1;

TEST(ShortMeeting, AMeetingWithoutAnyPictureGetsThePictureTrackAtEveryLength) {
  testutil::TempDir dir("mixed_short_meeting");
  const size_t n = sizeof(kCases) / sizeof(kCases[0]);
  std::vector<recordings::MeetingRecording> recs(n);
  for (size_t i = 0; i < n; ++i) {
    recordings::MeetingOptions o;
    o.participants = kCases[i].participants;
    o.width = 160;
    o.height = 96;
    o.fps = 15;
    o.durationMs = kCases[i].durationMs;
    // Every camera is turned on in the meeting's last millisecond: none gives a picture.
    o.videoJoinsMs.assign(size_t(o.participants), kCases[i].durationMs - 1);
    recs[i] = recordings::writeMeetingRecording(dir.file("s" + std::to_string(i)), o);
    ASSERT_TRUE(recs[i].ok) << recs[i].error;
  }
  const std::vector<mixtest::TransferOutcome> outcomes = mixtest::convertSideBySide(
      n, [&](size_t i) { return recs[i].path; }, [&](size_t i) { return dir.file("s" + std::to_string(i) + ".mp4"); });
  for (size_t i = 0; i < n; ++i) {
    SCOPED_TRACE(std::to_string(kCases[i].participants) + " camera(s) without a picture, a meeting of " +
                 std::to_string(kCases[i].durationMs) + " ms");
    const mixtest::TransferOutcome& o = outcomes[i];
    ASSERT_TRUE(o.finished) << "the conversion did not end";
    ASSERT_EQ(o.result, 0) << o.progressText();
    const std::string mp4 = dir.file("s" + std::to_string(i) + ".mp4");
    const double sound = mixtest::streamDuration(mp4, "a:0"), video = mixtest::streamDuration(mp4, "v:0");
    EXPECT_GT(sound, 0) << "the sound track";
    EXPECT_GT(video, 0) << "the picture track";
    if (video <= 0) continue;
    EXPECT_NEAR(video, sound, kLengthSlack) << "picture length against the sound's";
    EXPECT_GE(mixtest::videoTimes(mp4).size(), 1u);
    EXPECT_EQ(mixtest::decodeErrors(mp4), "");
  }
}

}  // namespace
