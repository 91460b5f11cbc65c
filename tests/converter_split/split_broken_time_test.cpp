// The split conversion of recordings whose item times are broken: video times set back
// part-way or scattered at random, and a clock that jumps forward by an hour or by about
// 2^31 ms. Every stream file keeps its sender's frame timing (as ffprobe reads it) and
// decodes cleanly, and a gap in the recording is not waited out in wall time.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kpx_spliter.h"
#include "media_probe.h"
#include "meeting_recording.h"
#include "split_run.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;
using VideoTimes = recordings::MeetingOptions::VideoTimes;

// The decode times (seconds) of the first video stream's packets, in file order, as ffprobe
// reads them; empty when ffprobe cannot read the file.
std::vector<double> videoDts(const std::string& file) {
  std::vector<double> out;
  const auto r = testutil::runProcess({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                       "packet=dts_time", "-of", "csv=p=0", file});
  if (r.exitCode != 0) return out;
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty() && line != "N/A") out.push_back(std::stod(line));
  return out;
}

// The first step between two pictures outside [minStep, maxStep] seconds, as a text; empty
// when every step lies within.
std::string firstBadStep(const std::vector<double>& dts, double minStep, double maxStep) {
  for (size_t i = 1; i < dts.size(); ++i) {
    const double step = dts[i] - dts[i - 1];
    if (step < minStep || step > maxStep)
      return "packet " + std::to_string(i) + ": " + std::to_string(dts[i - 1]) + " then " + std::to_string(dts[i]);
  }
  return std::string();
}

std::string streamFile(const std::string& dir, const std::string& mid) {
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().stem().string() == mid) return e.path().string();
  return std::string();
}

// Every participant's stream file holds all its pictures, each one frame of the sender's
// 15 per second after the one before (66.7 ms, so a step back or a bunch shows), and decodes
// cleanly, also through ffmpeg's default timing, which reports a bunch as "non monotonically
// increasing dts".
void expectCleanStreamFiles(const recordings::MeetingRecording& rec, const std::string& out) {
  for (const auto& p : rec.participants) {
    SCOPED_TRACE("stream " + p.videoMid);
    const std::string file = streamFile(out, p.videoMid);
    ASSERT_FALSE(file.empty()) << "no file for the stream";
    const std::vector<double> dts = videoDts(file);
    EXPECT_EQ(dts.size(), size_t(rec.videoFramesPerParticipant)) << file;
    EXPECT_EQ(firstBadStep(dts, 0.060, 0.075), "") << file;
    EXPECT_EQ(mixtest::decodeErrors(file), "") << file;
    const auto r = testutil::runProcess({"ffmpeg", "-v", "warning", "-i", file, "-f", "null", "-"});
    EXPECT_EQ(r.err.find("non monotonically"), std::string::npos) << file << ": " << r.err;
  }
}

TEST(SplitBrokenTime, StreamFilesKeepTheirOwnTimeWhenItemTimesBreak) {
  testutil::TempDir dir("splittime");
  struct Case {
    const char* what;
    VideoTimes times;
    int from;
    int backMs;
    int randomSpanMs;
  } cases[] = {
      {"video times jump back 1.5 s at frame 20", VideoTimes::kBack, 20, 1500, 0},
      {"video times jump back 300 ms at frame 10", VideoTimes::kBack, 10, 300, 0},
      {"video times at random within the recording", VideoTimes::kRandom, 1, 0, 0},
      {"video times at random within 10 minutes", VideoTimes::kRandom, 1, 0, 600000},
  };
  int caseNo = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    recordings::MeetingOptions o;
    o.participants = 4;
    o.durationMs = 3000;
    o.videoTimes = c.times;
    o.videoDamageFrom = c.from;
    o.videoBackMs = c.backMs;
    o.videoRandomSpanMs = c.randomSpanMs;
    const std::string name = "meeting" + std::to_string(caseNo++);
    const recordings::MeetingRecording rec = recordings::writeMeetingRecording(dir.file(name), o);
    ASSERT_TRUE(rec.ok) << rec.error;
    const std::string out = dir.file(name + "_out");
    const mixtest::TransferOutcome outcome = splittest::splitInto(rec.path, out);
    ASSERT_TRUE(outcome.finished);
    ASSERT_EQ(outcome.result, 0);
    expectCleanStreamFiles(rec, out);
  }
}

// The recording's clock jumps forward half-way and stays there. The read loop does not pause
// on the gap, and every picture after it still reaches its stream's file.
TEST(SplitBrokenTime, AGapInTheRecordingIsNotWaitedOut) {
  testutil::TempDir dir("splitgap");
  struct Case {
    const char* what;
    int64_t byMs;
  } cases[] = {{"+1 hour", 3600000}, {"+2^31 ms", 0x7fff0000}};
  int caseNo = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "meeting" + std::to_string(caseNo++);
    const recordings::MeetingRecording rec =
        recordings::writeMeetingRecording(dir.file(name), recordings::meetingWithClockJump(c.byMs));
    ASSERT_TRUE(rec.ok) << rec.error;
    const std::string out = dir.file(name + "_out");
    mixtest::PauseRecorder pauses;
    IKpxSpliter* s = IKpxSpliter::create(rec.path, false);
    ASSERT_NE(s, nullptr);
    static_cast<CKpxSpliter*>(s)->setSleepFunction(pauses.sleep());
    ASSERT_TRUE(s->setPath(out));
    const mixtest::TransferOutcome outcome = mixtest::runTransfer(s, std::chrono::seconds(60));
    ASSERT_TRUE(outcome.finished);
    EXPECT_EQ(outcome.result, 0);
    {
      std::lock_guard<std::mutex> l(pauses.m);
      // The pauses pace the recording's own 3 s, plus the read loop's fixed waits at the end
      // (450 ms) and what a loaded machine adds as overuse pauses; none waits on the gap, which
      // alone would be an hour or more.
      EXPECT_LE(pauses.longest, 1000) << "a pause waits out the gap";
      EXPECT_LE(pauses.total, rec.durationMs + 2000);
    }
    expectCleanStreamFiles(rec, out);
  }
}

}  // namespace
