// A conversion's end and its pictures are judged by the recording, not by the clock. A slow
// machine is played by holding one step of the composer (between taking frames and composing,
// or a view handed on to the encoder) well
// beyond the time the conversion takes on an idle machine, for the media at the meeting's end:
// the file keeps the same pictures, the last one included, as the same recording converted
// unhindered. And a meeting converts whatever moment its first picture comes: views of the
// background cover the time before it, as they cover a camera's later silences.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "IKpx2Player.h"
#include "flash_probe.h"
#include "kpx_player_api.h"
#include "media_probe.h"
#include "meeting_recording.h"
#include "transfer_outcome.h"
#include "yuv_mixer_generic.h"

namespace {

// Converts as the converter program does: a sole camera is composed, not passed through.
mixtest::TransferOutcome convertComposed(const std::string& kpx, const std::string& mp4) {
  IKpx2Player* p = IKpx2Player::create(kpx, false);
  if (!p) return mixtest::TransferOutcome();
  if (!p->setMixSoleVideo(true) || !p->setOutputFile(mp4, false)) {
    IKpxTransfer::destroy(p);
    return mixtest::TransferOutcome();
  }
  return mixtest::runTransfer(p);
}

// Holds the step for kHoldMs each time it comes with media of the meeting's end (at or after
// `fromMs` of the meeting), as a machine that gives the conversion no processor time then. An
// idle machine ends such a conversion within half a second of its input's end.
constexpr int kHoldMs = 1500;

class SlowStep {
 public:
  SlowStep(MixStep step, int64_t from) {
    setMixStepHook([this, step, from](MixStep s, int64_t time) {
      if (s != step || time < from) return;
      ++held_;
      std::this_thread::sleep_for(std::chrono::milliseconds(kHoldMs));
    });
  }
  ~SlowStep() { setMixStepHook(nullptr); }
  int held() const { return held_.load(); }

 private:
  std::atomic<int> held_{0};
};

struct SlowCase {
  const char* what;
  int participants;
  int durationMs;
  int fps;
  int cameraJoinsMs;  // -1: from the start
  MixStep step;
  int fromMs;  // the step is held for media from here on (ms of the meeting)
};

const char* stepName(MixStep s) {
  return s == MixStep::kCompose ? "the composer between taking frames and composing"
                                : "a view handed on to the encoder";
}

// The writer's clock at the meeting's start (MeetingOptions::clockStartMs): the frames' clock.
constexpr int64_t kStart = 100000;

const SlowCase kSlowCases[] = {
    {"a 70 ms meeting with one picture", 1, 70, 10, -1, MixStep::kCompose, 0},
    {"a 70 ms meeting with one picture", 1, 70, 10, -1, MixStep::kDeliver, 0},
    {"a 40 ms meeting whose camera gives no picture", 1, 40, 10, 39, MixStep::kDeliver, 0},
    {"9 participants for 1 s, the last moment", 9, 1000, 15, -1, MixStep::kCompose, 933},
    {"9 participants for 1 s, the last moment", 9, 1000, 15, -1, MixStep::kDeliver, 933},
};

recordings::MeetingOptions meetingOf(const SlowCase& c) {
  recordings::MeetingOptions o;
  o.participants = c.participants;
  o.width = 160;
  o.height = 96;
  o.fps = c.fps;
  o.durationMs = c.durationMs;
  o.clockStartMs = kStart;
  if (c.cameraJoinsMs >= 0) o.videoJoinsMs.assign(size_t(c.participants), c.cameraJoinsMs);
  return o;
}

TEST(SlowMachine, TheSameRecordingGivesTheSamePicturesHoweverSlowTheMachine) {
  testutil::TempDir dir("mixed_slow_machine");
  int n = 0;
  for (const SlowCase& c : kSlowCases) {
    const std::string name = "s" + std::to_string(n++);
    SCOPED_TRACE(std::string(c.what) + ", slow at " + stepName(c.step));
    const recordings::MeetingRecording rec = recordings::writeMeetingRecording(dir.file(name), meetingOf(c));
    ASSERT_TRUE(rec.ok) << rec.error;
    const std::string alone = dir.file(name + "_alone.mp4"), slow = dir.file(name + "_slow.mp4");
    const mixtest::TransferOutcome a = convertComposed(rec.path, alone);
    ASSERT_TRUE(a.finished);
    ASSERT_EQ(a.result, 0) << a.progressText();
    mixtest::TransferOutcome s;
    int held = 0;
    {
      SlowStep hold(c.step, kStart + c.fromMs);
      s = convertComposed(rec.path, slow);
      held = hold.held();
    }
    ASSERT_GT(held, 0) << "the step was never held";
    ASSERT_TRUE(s.finished) << "the conversion did not end";
    ASSERT_EQ(s.result, 0) << s.progressText();
    const std::vector<std::string> want = mixtest::videoSlices(alone, dir);
    ASSERT_FALSE(want.empty()) << "no picture unhindered";
    EXPECT_GT(mixtest::streamDuration(slow, "v:0"), 0) << "the slow conversion's file has no picture track";
    const std::vector<std::string> got = mixtest::videoSlices(slow, dir);
    EXPECT_EQ(got.size(), want.size()) << "pictures";
    EXPECT_TRUE(got == want) << "the pictures differ from the unhindered conversion's";
    EXPECT_EQ(mixtest::videoTimes(slow), mixtest::videoTimes(alone));
  }
}

// A sole camera's first picture at any moment of a meeting with sound from its start: the
// views background covers the time before it, through the plain functions (a sole camera
// passed through until it is found late) and composed from the start as the converter
// program converts.
TEST(SlowMachine, AMeetingConvertsWhateverMomentItsFirstPictureComes) {
  struct Late {
    int joinsMs;
    int durationMs;
  };
  const Late kLate[] = {{900, 2000}, {600, 1500}, {1500, 2500}};
  // The picture's length against the sound's: a view of the composer's at the most.
  constexpr double kLengthSlack = 0.15;
  testutil::TempDir dir("mixed_first_picture");
  int n = 0;
  for (const Late& l : kLate) {
    for (bool plain : {true, false}) {
      const std::string name = "l" + std::to_string(n++);
      SCOPED_TRACE("the sole camera's first picture at " + std::to_string(l.joinsMs) + " ms of " +
                   std::to_string(l.durationMs) + (plain ? ", the plain functions" : ", composed"));
      recordings::MeetingOptions o;
      o.participants = 1;
      o.width = 160;
      o.height = 96;
      o.outputWidth = 160;
      o.outputHeight = 96;
      o.fps = 15;
      o.durationMs = l.durationMs;
      o.videoJoinsMs = {l.joinsMs};
      const recordings::MeetingRecording rec = recordings::writeMeetingRecording(dir.file(name), o);
      ASSERT_TRUE(rec.ok) << rec.error;
      const std::string mp4 = dir.file(name + ".mp4");
      const mixtest::TransferOutcome out = plain ? mixtest::runPlain(rec.path, mp4) : convertComposed(rec.path, mp4);
      ASSERT_TRUE(out.finished) << "the conversion did not end";
      ASSERT_EQ(out.result, 0) << out.progressText();
      const double sound = mixtest::streamDuration(mp4, "a:0"), video = mixtest::streamDuration(mp4, "v:0");
      EXPECT_NEAR(video, sound, kLengthSlack) << "picture length against the sound's";
      const std::vector<double> times = mixtest::videoTimes(mp4);
      ASSERT_FALSE(times.empty());
      EXPECT_LT(times.front(), kLengthSlack) << "the first view starts with the sound";
      const recordings::Participant& p = rec.participants.at(0);
      for (double t : {l.joinsMs / 2000.0, (l.joinsMs + l.durationMs) / 2000.0}) {
        const bool camera = t * 1000 > l.joinsMs;
        const mixtest::Picture pic = mixtest::pictureAt(mp4, t, rec.outputWidth, rec.outputHeight);
        ASSERT_TRUE(pic.ok()) << "no picture at " << t << " s";
        double mean[3];
        pic.meanOfMiddle(p.left, p.top, p.width, p.height, mean);
        const double want[3] = {camera ? double(p.colour.r) : 0.0, camera ? double(p.colour.g) : 0.0,
                                camera ? double(p.colour.b) : 0.0};
        const double d = std::sqrt(std::pow(mean[0] - want[0], 2) + std::pow(mean[1] - want[1], 2) +
                                   std::pow(mean[2] - want[2], 2));
        EXPECT_LT(d, 40) << "at " << t << " s: " << (camera ? "the camera" : "the background");
      }
    }
  }
}

}  // namespace
