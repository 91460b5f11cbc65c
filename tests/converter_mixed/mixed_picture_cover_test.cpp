// The composed picture covers the meeting as its sound does. Small meetings (160x96 cameras,
// each a flat colour) are recorded with the layout changes a client's recorder writes: every
// video taken off the picture and put back at one moment ("video-rmv" and "video-add", as when
// the views are hidden and shown again), with and without later key pictures; a sole camera
// that starts late; every video removed for good. Read back with ffprobe and ffmpeg, each MP4's
// picture lasts as long as its sound, has the meeting's pictures at its rate, and shows each
// participant's colour in its place after the re-add (the decoders were kept) or the
// background where no tile has a picture. A file whose picture nothing can make whole (a sole
// camera removed while passed through) is no success: 1009, never 100.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "IKpxFile.h"
#include "cpu_hog.h"
#include "flash_probe.h"
#include "kpx2player.h"
#include "media_probe.h"
#include "meeting_recording.h"
#include "transfer_outcome.h"

namespace {

enum class Change { kNone, kRelayout, kLateCamera, kRemovedForGood };

struct Case {
  const char* what;
  Change change;
  int participants;
  int durationMs;
  int fps;
  int keyFrameMs;
  // The conversion ends with 1009 instead: the file's picture cannot cover its sound.
  bool noSuccess = false;
};

constexpr int kChangeAtMs = 1200;
constexpr int kCameraJoinsMs = 1500;
// The picture's length against the sound's: the time line's own bound, a frame of the meeting
// at the most.
constexpr double kLengthSlack = 0.15;
// Pictures beyond or short of the meeting's rate over its length: the filled stretches start
// and end within a view of the camera's.
constexpr int kPictureSlack = 3;

const Case kCases[] = {
    {"every video removed and added again at 1.2 s of 8 s, no later key picture", Change::kRelayout, 2, 8000, 10,
     8000},
    {"every video removed and added again at 1.2 s of 8 s, key pictures every 2 s", Change::kRelayout, 2, 8000, 10,
     2000},
    // Before any camera's picture the composer keeps its own step of 40 ms, this camera's too.
    {"a sole camera starting at 1.5 s of 4 s", Change::kLateCamera, 1, 4000, 25, 2000},
    {"no change", Change::kNone, 2, 4000, 10, 2000},
    {"every video removed for good at 1.2 s of 4 s", Change::kRemovedForGood, 2, 4000, 10, 2000},
    {"a sole camera removed for good at 1.2 s of 4 s while passed through", Change::kRemovedForGood, 1, 4000, 10,
     2000, true},
};

recordings::MeetingOptions meetingOf(const Case& c) {
  recordings::MeetingOptions o;
  o.participants = c.participants;
  o.width = 160;
  o.height = 96;
  o.fps = c.fps;
  o.durationMs = c.durationMs;
  o.keyFrameMs = c.keyFrameMs;
  if (c.change == Change::kRelayout) o.relayoutAtMs = kChangeAtMs;
  if (c.change == Change::kLateCamera) o.videoJoinsMs = {kCameraJoinsMs};
  if (c.change == Change::kRemovedForGood) {
    const int n = c.participants;
    o.atTime = [n](IKpxWriter& w, int ms) {
      if (ms != kChangeAtMs) return;
      for (int i = 0; i < n; ++i) w.addUiLayout("video-rmv", IKpxFile::videormv2string("v" + std::to_string(i + 1)));
    };
  }
  return o;
}

// What the cell of participant p shows at second t: its colour, or the black background.
void expectCell(const std::string& mp4, const recordings::MeetingRecording& rec, const recordings::Participant& p,
                double t, bool colour) {
  const mixtest::Picture pic = mixtest::pictureAt(mp4, t, rec.outputWidth, rec.outputHeight);
  ASSERT_TRUE(pic.ok()) << "no picture at " << t << " s";
  double mean[3];
  pic.meanOfMiddle(p.left, p.top, p.width, p.height, mean);
  const double want[3] = {colour ? double(p.colour.r) : 0.0, colour ? double(p.colour.g) : 0.0,
                          colour ? double(p.colour.b) : 0.0};
  const double distance =
      std::sqrt(std::pow(mean[0] - want[0], 2) + std::pow(mean[1] - want[1], 2) + std::pow(mean[2] - want[2], 2));
  EXPECT_LT(distance, 40) << p.videoMid << " at " << t << " s shows " << mean[0] << "," << mean[1] << "," << mean[2]
                          << (colour ? ", not its colour" : ", not the background");
}

TEST(PictureCover, ComposedPictureCoversTheMeetingAsItsSoundDoes) {
  testutil::TempDir dir("picture_cover");
  const size_t n = sizeof(kCases) / sizeof(kCases[0]);
  std::vector<recordings::MeetingRecording> recs(n);
  for (size_t i = 0; i < n; ++i) {
    recs[i] = recordings::writeMeetingRecording(dir.file("c" + std::to_string(i)), meetingOf(kCases[i]));
    ASSERT_TRUE(recs[i].ok) << kCases[i].what << ": " << recs[i].error;
  }
  std::vector<mixtest::TransferOutcome> outcomes;
  {
    // Beside busy threads at twice the cores: the picture covers the meeting however little
    // processor time the conversion gets.
    mixtest::CpuHog hog;
    outcomes = mixtest::convertSideBySide(
        n, [&](size_t i) { return recs[i].path; }, [&](size_t i) { return dir.file("c" + std::to_string(i) + ".mp4"); });
  }
  for (size_t i = 0; i < n; ++i) {
    const Case& c = kCases[i];
    const recordings::MeetingRecording& rec = recs[i];
    const mixtest::TransferOutcome& o = outcomes[i];
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(o.finished) << "the conversion did not end";
    if (c.noSuccess) {
      mixtest::expectNoData(o);
      continue;
    }
    ASSERT_EQ(o.result, 0) << o.progressText();
    EXPECT_TRUE(o.reported(100)) << o.progressText();
    const std::string mp4 = dir.file("c" + std::to_string(i) + ".mp4");
    EXPECT_EQ(mixtest::decodeErrors(mp4), "");
    const double sound = mixtest::streamDuration(mp4, "a:0"), video = mixtest::streamDuration(mp4, "v:0");
    EXPECT_NEAR(sound, c.durationMs / 1000.0, kLengthSlack) << "sound length";
    EXPECT_NEAR(video, sound, kLengthSlack) << "picture length against the sound's";
    const int pictures = int(mixtest::videoTimes(mp4).size());
    const int meetingRate = c.durationMs * c.fps / 1000;
    EXPECT_NEAR(pictures, meetingRate, kPictureSlack) << "pictures at the meeting's rate";
    const double end = c.durationMs / 1000.0;
    for (const auto& p : rec.participants) {
      switch (c.change) {
        case Change::kNone:
        case Change::kRelayout:
          // Right after the re-add, and long after it, every camera in its place.
          for (double t : {0.5, kChangeAtMs / 1000.0 + 0.25, end - 0.5}) expectCell(mp4, rec, p, t, true);
          break;
        case Change::kLateCamera:
          expectCell(mp4, rec, p, 0.5, false);
          expectCell(mp4, rec, p, end - 0.5, true);
          break;
        case Change::kRemovedForGood:
          expectCell(mp4, rec, p, 0.5, true);
          expectCell(mp4, rec, p, end - 0.5, false);
          break;
      }
    }
  }
}

}  // namespace
