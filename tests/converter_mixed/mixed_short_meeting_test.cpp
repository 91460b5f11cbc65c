// A meeting whose cameras gave no picture at all is converted by one rule whatever its length:
// the MP4 gets a picture track (the views background) as long as its sound, a meeting of a
// tenth of a second as well as one of a second. A file with sound and no picture track at all
// is never a success. Read back with ffprobe.
#include <gtest/gtest.h>

#include <cstdlib>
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

// The rule for every length holds only at the end: while the recording is read, a sole camera
// whose first picture comes within half a second is passed through as it is (its own size, not
// the merged picture's).
TEST(ShortMeeting, ASoleCameraWhoseFirstPictureComesWithinHalfASecondIsPassedThrough) {
  struct Late {
    int joinsMs;
    bool composed;
  };
  const Late kLate[] = {{100, false}, {400, false}};
  testutil::TempDir dir("mixed_sole_late");
  const size_t n = sizeof(kLate) / sizeof(kLate[0]);
  std::vector<recordings::MeetingRecording> recs(n);
  for (size_t i = 0; i < n; ++i) {
    recordings::MeetingOptions o;
    o.participants = 1;
    o.width = 160;
    o.height = 96;
    o.outputWidth = 320;
    o.outputHeight = 192;
    o.fps = 15;
    o.durationMs = 2000;
    o.videoJoinsMs = {kLate[i].joinsMs};
    recs[i] = recordings::writeMeetingRecording(dir.file("l" + std::to_string(i)), o);
    ASSERT_TRUE(recs[i].ok) << recs[i].error;
  }
  const std::vector<mixtest::TransferOutcome> outcomes = mixtest::convertSideBySide(
      n, [&](size_t i) { return recs[i].path; }, [&](size_t i) { return dir.file("l" + std::to_string(i) + ".mp4"); });
  for (size_t i = 0; i < n; ++i) {
    SCOPED_TRACE("the sole camera's first picture at " + std::to_string(kLate[i].joinsMs) + " ms");
    ASSERT_TRUE(outcomes[i].finished) << "the conversion did not end";
    ASSERT_EQ(outcomes[i].result, 0) << outcomes[i].progressText();
    auto r = testutil::runProcess({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                   "stream=width", "-of", "csv=p=0", dir.file("l" + std::to_string(i) + ".mp4")});
    EXPECT_EQ(std::atoi(r.out.c_str()), kLate[i].composed ? 320 : 160)
        << (kLate[i].composed ? "composed" : "passed through");
  }
}

}  // namespace
