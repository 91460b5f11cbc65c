// The sole camera's view hidden and shown again at one moment (a "video-rmv" and a "video-add"
// with no media between them, as the client's recorder writes them), its video passed through
// by the plain converter functions: the picture stays on the meeting's time line, as long as
// the meeting and as the sound. Streams are measured with ffprobe.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "IKpxFile.h"
#include "kpx_player_api.h"
#include "meeting_recording.h"
#include "test_util.h"
#include "transfer_outcome.h"

namespace {

constexpr int kMeetingMs = 1500;
constexpr int kReaddedAtMs = 600;
// The item clock's slack of the time line.
constexpr double kLengthSlack = 0.1;

// The length of the first stream of `kind` ("v", "a") of `file` as ffprobe reads it; -1 none.
double streamSeconds(const std::string& file, const char* kind) {
  const auto r = testutil::runProcess({"ffprobe", "-v", "error", "-select_streams", std::string(kind) + ":0",
                                       "-show_entries", "stream=duration", "-of", "csv=p=0", file});
  if (r.exitCode != 0 || r.out.empty() || r.out.rfind("N/A", 0) == 0) return -1;
  return std::atof(r.out.c_str());
}

TEST(PassThroughReadd, ASoleViewShownAgainAtOneMomentKeepsItsPictureOnTheMeetingsTimeLine) {
  testutil::TempDir dir("pass_readd");
  recordings::MeetingOptions o = recordings::smallMeeting(kMeetingMs);
  o.participants = 1;
  o.fps = 15;
  // Only the first picture is a key picture, as the senders of a short meeting send them.
  o.keyFrameMs = kMeetingMs;
  auto done = std::make_shared<bool>(false);
  o.atTime = [done](IKpxWriter& w, int ms) {
    if (*done || ms < kReaddedAtMs) return;
    *done = true;
    float x, y, cw, ch;
    recordings::gridCell(0, 1, x, y, cw, ch);
    w.addUiLayout("video-rmv", IKpxFile::videormv2string("v1"));
    w.addUiLayout("video-add", IKpxFile::videoadd2string("v1", 0, x, y, cw, ch));
  };
  const recordings::MeetingRecording rec = recordings::writeMeetingRecording(dir.file("meeting"), o);
  ASSERT_TRUE(rec.ok) << rec.error;
  const std::string mp4 = dir.file("meet.mp4");
  // A bound on a hang only: the meeting goes at its own pace (1.5 s).
  const mixtest::TransferOutcome converted = mixtest::runPlain(rec.path, mp4, std::chrono::seconds(60));
  ASSERT_TRUE(converted.finished);
  ASSERT_EQ(converted.result, 0) << converted.progressText();
  const double video = streamSeconds(mp4, "v");
  const double audio = streamSeconds(mp4, "a");
  EXPECT_NEAR(video, kMeetingMs / 1000.0, kLengthSlack);
  EXPECT_NEAR(audio, kMeetingMs / 1000.0, kLengthSlack);
  EXPECT_NEAR(video, audio, kLengthSlack);
}

}  // namespace
