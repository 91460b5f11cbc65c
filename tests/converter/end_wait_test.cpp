// The wait at the end of a recording's input for what its streams still hold: renewed by every
// frame that still reaches the outputs, given up once none did for 5 s, and never longer than
// 20 s as a whole. A wait given up ends the conversion with an error and leaves no file.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "conv_test_recordings.h"
#include "end_wait_questions.h"
#include "kpx_transfer_base.h"
#include "player_set.h"

namespace {

namespace fs = std::filesystem;
using endwait::Clock;

// A converter whose streams, at the input's end, say they still hold media for `drain` (or
// for ever), while a thread of its own hands the last picture again to the outputs every
// `trickle` (none when zero), as streams that play out what they held do.
class DrainingConverter : public BaseImp<IKpxTransfer> {
 public:
  DrainingConverter(const std::string& path, std::chrono::milliseconds drain, std::chrono::milliseconds trickle)
      : BaseImp(path, false), drain_(drain), trickle_(trickle) {
    name_ = "Kpx2Player" + std::to_string(index_);
    set = new MixedPlayerSet(&stats_);
    playerSet_.reset(set);
  }
  ~DrainingConverter() override {
    stopTrickle_ = true;
    if (trickler_.joinable()) trickler_.join();
    uninit();
  }

  bool onReadError() override {
    const auto now = Clock::now();
    const uint64_t delivered = set->framesDelivered();
    bool answer;
    {
      std::lock_guard<std::mutex> g(m_);
      if (!asked_) {
        asked_ = true;
        firstCall_ = now;
        if (trickle_.count() > 0) trickler_ = std::thread([this] { trickle(); });
      }
      answer = drain_.count() < 0 || now - firstCall_ < drain_;
    }
    questions.asked(now, delivered, answer);
    return answer;
  }
  bool isOverused() override { return false; }
  bool hasBacklog() override { return false; }
  bool isFreeRunning() override { return true; }
  // The recording's video streams are made known by its layout events.
  void uiLayoutEvent(const std::string& type, const std::string& value, unsigned) override {
    std::string mid, desc;
    uint16_t z = 0;
    float x, y, w, h;
    if (type != "video-add") return;
    if (!IKpxFile::videoadd4string(value, mid, z, x, y, w, h, desc) &&
        !IKpxFile::videoadd4string(value, mid, z, x, y, w, h))
      return;
    if (!findVideoItem(mid)) addVideoItem(mid, z, x, y, w, h, desc);
  }
  void onRunBegin() override {
    rtc::CritScope l(&lock_);
    for (uint16_t i = 0; reader_ && i < reader_->uiLayoutCount(); ++i) {
      std::string type, value;
      uint32_t t;
      reader_->getUiLayout(i, type, value, t);
      uiLayoutEvent(type, value, t);
    }
  }
  void i_rawVideoData(VideoItem*, const uint8_t* data, uint32_t len, uint64_t time) override {
    {
      std::lock_guard<std::mutex> g(m_);
      last_.assign(reinterpret_cast<const char*>(data), len);
      lastTime_ = time;
    }
    set->inputVideo(data, len, time, 160, 120, 0, true, 0);
  }
  MixedPlayerSet* set;
  endwait::Questions questions;   // what the converter asked its streams after the input ended

 private:
  void trickle() {
    while (!stopTrickle_) {
      std::this_thread::sleep_for(trickle_);
      std::string frame;
      uint64_t time;
      {
        std::lock_guard<std::mutex> g(m_);
        if (drain_.count() >= 0 && Clock::now() - firstCall_ >= drain_) return;
        lastTime_ += 100;
        frame = last_;
        time = lastTime_;
      }
      if (!frame.empty())
        set->inputVideo(reinterpret_cast<const uint8_t*>(frame.data()), uint32_t(frame.size()), time, 160, 120, 0,
                        true, 0);
    }
  }

  const std::chrono::milliseconds drain_, trickle_;
  std::mutex m_;
  bool asked_ = false;                // guarded by m_
  Clock::time_point firstCall_;       // guarded by m_
  std::string last_;                  // guarded by m_
  uint64_t lastTime_ = 0;             // guarded by m_
  std::atomic<bool> stopTrickle_{false};
  std::thread trickler_;
};

struct Case {
  const char* name;
  std::chrono::milliseconds drain;    // negative: for ever
  std::chrono::milliseconds trickle;  // zero: nothing reaches the outputs
  bool whole;                         // the conversion succeeds
  // From the first question to the streams to the conversion's end, at least.
  int64_t waitedAtLeastMs;
};

// The report of a conversion, and when it told its end.
struct Finish {
  convtest::TransferReport report;
  Clock::time_point at;   // guarded by report.m
};

}  // namespace

TEST(EndOfInputWait, FramesStillReachingTheOutputsRenewItUpToItsBound) {
  using std::chrono::milliseconds;
  const Case cases[] = {
      // Longer than the 5 s without a frame, but frames keep coming: waited for to its end.
      {"a drain of 7 s with frames", milliseconds(7000), milliseconds(400), true, 7000},
      {"streams that hold media but give nothing", milliseconds(-1), milliseconds(0), false, endwait::kStallMs},
      {"a stream that trickles for ever", milliseconds(-1), milliseconds(400), false, endwait::kWholeWaitMs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testutil::TempDir dir("endwait");
    const convtest::Recording rec = convtest::writeRecording(dir, "r", 160, 120, 10, true, true);
    ASSERT_GT(rec.videoItems, 0);
    const std::string out = dir.file("out/rec.mp4");
    fs::create_directories(dir.file("out"));
    Finish finish;
    convtest::TransferReport& report = finish.report;
    auto* conv = new DrainingConverter(rec.path, c.drain, c.trickle);
    // The pauses are kept short, but taken: the wait's own polling is not turned into a spin.
    conv->setSleepFunction([](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, 100))); });
    conv->setUserData(&finish);
    conv->setFinishedCallback([](void* u, int r, const std::string&) {
      auto* f = static_cast<Finish*>(u);
      std::lock_guard<std::mutex> l(f->report.m);
      if (f->report.finishedCalls++ == 0) f->at = Clock::now();
      f->report.result = r;
      f->report.cv.notify_all();
    });
    vexo::ovk::AudioCodecInst aac{};
    ASSERT_TRUE(conv->set->addOutput(kOutputRecorder, kOutputAudioVideo, out, aac, ""));
    ASSERT_TRUE(conv->init());
    ASSERT_TRUE(conv->transfer(
        [](void* u, int p) {
          auto* w = &static_cast<Finish*>(u)->report;
          std::lock_guard<std::mutex> l(w->m);
          w->progress.push_back(p);
        },
        100));
    bool finished;
    int result;
    std::vector<int> progress;
    Clock::time_point finishedAt;
    {
      std::unique_lock<std::mutex> l(report.m);
      // The promise is 20 s from the input's end; the rest is a wait for a busy machine.
      finished = report.cv.wait_for(l, std::chrono::seconds(40), [&] { return report.finishedCalls > 0; });
      result = report.result;
      progress = report.progress;
      finishedAt = finish.at;
    }
    const std::vector<endwait::Question> calls = conv->questions.all();
    IKpxTransfer::destroy(conv);
    ASSERT_TRUE(finished) << "the wait at the input's end held the conversion open";
    ASSERT_FALSE(calls.empty());
    EXPECT_GE(endwait::msBetween(calls.front().at, finishedAt) + endwait::kClockGrainMs, c.waitedAtLeastMs)
        << "the conversion ended too early";
    // How long it asked is the machine's; that it asked again only within its bounds is the
    // converter's.
    endwait::expectAskedAgainWithinBounds(calls);
    // A stream that says it holds nothing more is not asked again.
    const auto told =
        std::count_if(calls.begin(), calls.end(), [](const endwait::Question& k) { return !k.answer; });
    EXPECT_EQ(told, c.whole ? 1 : 0);
    EXPECT_EQ(calls.back().answer, !c.whole);
    if (c.whole) {
      EXPECT_EQ(result, 0);
      EXPECT_TRUE(fs::exists(out));
    } else {
      EXPECT_EQ(result, 1015);
      EXPECT_EQ(std::count(progress.begin(), progress.end(), 100), 0);
      EXPECT_TRUE(fs::is_empty(dir.file("out"))) << "a given-up conversion left a file";
    }
  }
}
