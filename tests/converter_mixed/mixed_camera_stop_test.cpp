// A camera that stops sending before the meeting ends (it froze, its sender went, or its key
// picture was lost and nothing after it decodes) while every sound runs to the end: the meeting
// still converts whole. Its view keeps what the layout gives it (the camera's last picture),
// and the composed picture keeps the meeting's rate to the end. Read back with ffprobe and
// ffmpeg.
//
// A camera that lacks the picture of the recording's very last moment is settled only by the end
// of the reading, which the converter tells its composer as such ("read to the end"): told as
// the last item's time instead, the composer waits for that picture on the clock (10 s), the
// converter gives up its wait at the input's end (5 s without a frame) and the conversion fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "flash_probe.h"
#include "media_probe.h"
#include "meeting_recording.h"
#include "transfer_outcome.h"

namespace {

struct Case {
  const char* what;
  int participants;
  int durationMs;
  int stoppingCamera;     // 0-based
  int stopsAtMs;          // the camera sends nothing from here on (-1: it sends to the end)
  int keyPictureLostMs;   // this camera's key picture is lost (-1: none)
};

constexpr int kFps = 15;
constexpr int kKeyFrameMs = 2000;

const Case kCases[] = {
    {"the second of two cameras stops at 2 s of 4 s", 2, 4000, 1, 2000, -1},
    {"the first of two cameras stops at 2 s of 4 s", 2, 4000, 0, 2000, -1},
    {"the second of two cameras loses its key picture at 2 s of 4 s", 2, 4000, 1, -1, 2000},
    {"camera 9 of nine stops at 5 s of 10 s", 9, 10000, 8, 5000, -1},
    // The recording's last item is a picture of its last moment, which one camera lacks: only
    // the end of the reading settles that it never comes.
    {"the first of two cameras lacks the picture of the last moment", 2, 4010, 0, 4000, -1},
    {"the second of two cameras lacks the picture of the last moment", 2, 4010, 1, 4000, -1},
};

recordings::MeetingOptions meetingOf(const Case& c) {
  recordings::MeetingOptions o;
  o.participants = c.participants;
  o.width = 160;
  o.height = 96;
  o.fps = kFps;
  o.durationMs = c.durationMs;
  o.keyFrameMs = kKeyFrameMs;
  if (c.stopsAtMs >= 0) {
    o.videoStopsMs.assign(size_t(c.participants), -1);
    o.videoStopsMs[size_t(c.stoppingCamera)] = c.stopsAtMs;
  }
  if (c.keyPictureLostMs >= 0) o.lostPicturesMs = {{c.stoppingCamera, c.keyPictureLostMs}};
  return o;
}

std::string mp4Of(const testutil::TempDir& dir, size_t i) { return dir.file("stop" + std::to_string(i) + ".mp4"); }

// The mean colour of a participant's cell at second t, and its distance from the colour.
double distanceFromColour(const std::string& mp4, const recordings::MeetingRecording& rec,
                          const recordings::Participant& p, double t) {
  const mixtest::Picture pic = mixtest::pictureAt(mp4, t, rec.outputWidth, rec.outputHeight);
  if (!pic.ok()) return 1e9;
  double mean[3];
  pic.meanOfMiddle(p.left, p.top, p.width, p.height, mean);
  return std::sqrt(std::pow(mean[0] - p.colour.r, 2) + std::pow(mean[1] - p.colour.g, 2) +
                   std::pow(mean[2] - p.colour.b, 2));
}

TEST(CameraStop, MeetingWhoseCameraStopsEarlyConvertsWholeWithEveryPicture) {
  testutil::TempDir dir("camera_stop");
  const size_t n = sizeof(kCases) / sizeof(kCases[0]);
  std::vector<recordings::MeetingRecording> recs(n);
  for (size_t i = 0; i < n; ++i) {
    recs[i] = recordings::writeMeetingRecording(dir.file("stop" + std::to_string(i)), meetingOf(kCases[i]));
    ASSERT_TRUE(recs[i].ok) << kCases[i].what << ": " << recs[i].error;
  }
  const std::vector<mixtest::TransferOutcome> outcomes = mixtest::convertSideBySide(
      n, [&](size_t i) { return recs[i].path; }, [&](size_t i) { return mp4Of(dir, i); });
  for (size_t i = 0; i < n; ++i) {
    const Case& c = kCases[i];
    const recordings::MeetingRecording& rec = recs[i];
    const mixtest::TransferOutcome& o = outcomes[i];
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(o.finished) << "the conversion did not end";
    EXPECT_EQ(o.result, 0) << o.progressText();
    EXPECT_TRUE(o.reported(100)) << o.progressText();
    if (o.result != 0) continue;
    const std::string mp4 = mp4Of(dir, i);
    mixtest::expectWholeMeetingMp4(mp4, rec.outputWidth, rec.outputHeight, c.durationMs);
    // Every moment of the meeting has its picture: no hole where the camera stopped.
    const std::vector<double> times = mixtest::videoTimes(mp4);
    EXPECT_EQ(int(times.size()), rec.videoFramesPerParticipant) << "pictures of the meeting";
    double widest = 0;
    for (size_t k = 1; k < times.size(); ++k) widest = std::max(widest, times[k] - times[k - 1]);
    EXPECT_LT(widest, 1.5 / kFps) << "the widest step between two pictures (s)";
    EXPECT_NEAR(mixtest::streamDuration(mp4, "v:0"), c.durationMs / 1000.0, 0.15) << "picture length";
    // The cameras that send on show their colour to the end; the stopped one its last picture
    // before it stopped.
    const double end = c.durationMs / 1000.0 - 0.3;
    for (const auto& p : rec.participants) {
      EXPECT_LT(distanceFromColour(mp4, rec, p, 0.5), 40) << p.videoMid << " at 0.5 s";
      if (p.index != c.stoppingCamera) {
        EXPECT_LT(distanceFromColour(mp4, rec, p, end), 40) << p.videoMid << " at " << end << " s";
      }
    }
    const double afterStop = std::min(end, std::max(c.stopsAtMs, c.keyPictureLostMs) / 1000.0 + 0.5);
    const recordings::Participant& stopped = rec.participants[size_t(c.stoppingCamera)];
    EXPECT_LT(distanceFromColour(mp4, rec, stopped, afterStop), 40)
        << stopped.videoMid << " keeps its last picture at " << afterStop << " s";
  }
}

}  // namespace
