// The mixing loop: paced views every 40 ms stamped with the (fake) clock, unpaced views that
// follow the base input's own time stamps, the base input changing, idling without a
// listener, the views after the last input went, and the real mixing thread.
#include <gtest/gtest.h>

#include "mixer_test_util.h"
#include "rtc_base/time_utils.h"

namespace {

using namespace mtest;

std::vector<uint64_t> stamps(vtest::RawCollector& c) {
  std::vector<uint64_t> out;
  for (auto& f : c.frames()) out.push_back(f.timestamp);
  return out;
}

TEST(MixerPacing, PacedViewsFollowTheClockEvery40Ms) {
  rtc::ScopedFakeClock clock;
  clock.SetTimeNanos(5000 * rtc::kNumNanosecsPerMillisec);
  DrivenMixer m(64, 48, /*paced=*/true);
  auto in = m.mixer->addOverlayVideo("a", 0, 0.0f, 0.0f, 1.0f, 1.0f);
  std::vector<int> waits;
  int64_t ts = 100;
  for (int cycle = 0; cycle < 5; ++cycle) {
    // 60 frames per second: three frames arrive for every two cycles; the cache keeps 3.
    for (int i = 0; i < 2; ++i) in->onFrame(frameOf(solid(64, 48, kRed), ts += 16), false);
    waits.push_back(m.mixer->runCycle());
    clock.AdvanceTimeMillis(40);
  }
  EXPECT_EQ(std::vector<int>(5, 40), waits);  // nothing took time on the fake clock
  EXPECT_EQ((std::vector<uint64_t>{5000, 5040, 5080, 5120, 5160}), stamps(*m.out));
  // Time spent in a cycle shortens the wait.
  class SlowListener : public YUVFrameTransport {
   public:
    explicit SlowListener(rtc::FakeClock* c) : clock_(c) {}
    int onFrame(const webrtc::VideoFrame&, bool) override {
      clock_->AdvanceTimeMillis(15);
      return 0;
    }
    int onFrame(const uint8_t*, uint32_t, int, int, int, int, uint64_t, bool) override { return 0; }
    ~SlowListener() override {}

   private:
    rtc::FakeClock* clock_;
  } slow(&clock);
  m.mixer->setTransport(&slow);
  in->onFrame(frameOf(solid(64, 48, kRed), ts += 16), false);
  EXPECT_EQ(40 - 15, m.mixer->runCycle());  // the listener took 15 ms of the cycle
}

TEST(MixerPacing, UnpacedViewsKeepTheBaseInputsTimeStamps) {
  DrivenMixer m(64, 48);
  auto in = m.mixer->addOverlayVideo("a", 0, 0.0f, 0.0f, 1.0f, 1.0f);
  for (int64_t ts : {1000, 1010, 1020, 1030}) {
    in->onFrame(frameOf(solid(64, 48, kRed), ts), false);
    m.cycle();
  }
  // Frames 10 ms apart keep their spacing: output time stamps only have to rise.
  EXPECT_EQ((std::vector<uint64_t>{1000, 1010, 1020, 1030}), stamps(*m.out));
  // A frame whose moment was shown already makes no view between two moments (which would
  // repeat a time stamp once the muxer rounds it); its picture waits for the next moment.
  in->onFrame(frameOf(solid(64, 48, kBlue), 1025), false);
  m.cycle();
  EXPECT_EQ(4u, stamps(*m.out).size());
  in->onFrame(frameOf(solid(64, 48, kGreen), 1040), false);
  m.cycle();
  EXPECT_EQ((std::vector<uint64_t>{1000, 1010, 1020, 1030, 1040}), stamps(*m.out));
}

TEST(MixerPacing, SixtyFramesPerSecondDoNotDrift) {
  DrivenMixer m(64, 48);
  auto in = m.mixer->addOverlayVideo("a", 0, 0.0f, 0.0f, 1.0f, 1.0f);
  int64_t last = 0;
  for (int i = 0; i < 120; ++i) {
    last = 10000 + i * 1000 / 60;
    in->onFrame(frameOf(solid(64, 48, kRed), last), false);
    m.cycle();
  }
  auto ts = stamps(*m.out);
  ASSERT_EQ(120u, ts.size());
  EXPECT_EQ(static_cast<uint64_t>(last), ts.back());  // two seconds of 60 fps end where the source ends
}

TEST(MixerPacing, FramesStampedZeroAreNotComposed) {
  DrivenMixer m(64, 48);
  auto in = m.mixer->addOverlayVideo("a", 0, 0.0f, 0.0f, 1.0f, 1.0f);
  for (int i = 0; i < 3; ++i) {
    in->onFrame(frameOf(solid(64, 48, kRed), 0), false);
    m.mixer->runCycle();
  }
  EXPECT_TRUE(m.out->frames().empty());
}

TEST(MixerPacing, ViewsContinueFromTheInputThatStillDelivers) {
  DrivenMixer m(64, 48);
  auto a = m.mixer->addOverlayVideo("a", 0, 0.0f, 0.0f, 0.5f, 1.0f);
  auto b = m.mixer->addOverlayVideo("b", 0, 0.5f, 0.0f, 0.5f, 1.0f);
  for (int i = 0; i < 3; ++i) {
    a->onFrame(frameOf(solid(32, 48, kRed), 1000 + i * 40), false);
    b->onFrame(frameOf(solid(32, 48, kBlue), 50000 + i * 40), false);
    m.mixer->runCycle();
  }
  // a stops; b goes on: the views follow b's moments.
  for (int i = 3; i < 12; ++i) {
    b->onFrame(frameOf(solid(32, 48, kBlue), 50000 + i * 40), false);
    m.mixer->runCycle();
  }
  auto ts = stamps(*m.out);
  ASSERT_FALSE(ts.empty());
  for (size_t i = 1; i < ts.size(); ++i) EXPECT_GT(ts[i], ts[i - 1]) << "view " << i;
  EXPECT_EQ(50000u + 11 * 40, ts.back());
}

TEST(MixerPacing, NoListenerNoPulls) {
  std::unique_ptr<SWYUVMixerImp> mixer(new SWYUVMixerImp());
  mixer->setViewSize(64, 48);
  auto in = mixer->addOverlayVideo("a", 0, 0.0f, 0.0f, 1.0f, 1.0f);
  for (int i = 0; i < 5; ++i) in->onFrame(frameOf(solid(64, 48, kRed), 1000 + i), false);
  EXPECT_EQ(100, mixer->runCycle());
  EXPECT_TRUE(mixer->hasFullInput());
  EXPECT_TRUE(mixer->hasCachedFrames());
}

TEST(MixerPacing, RemovingTheLastInputGivesThreeClearedViews) {
  DrivenMixer m(64, 48);
  auto in = m.mixer->addOverlayVideo("a", 0, 0.0f, 0.0f, 1.0f, 1.0f);
  in->onFrame(frameOf(solid(64, 48, kRed), 2000), false);
  m.cycle();
  ASSERT_EQ(0, m.mixer->removeVideo("a"));
  for (int i = 0; i < 5; ++i) m.mixer->runCycle();
  auto frames = m.out->frames();
  ASSERT_EQ(4u, frames.size());
  EXPECT_EQ((std::vector<uint64_t>{2000, 2030, 2060, 2090}), stamps(*m.out));
  EXPECT_TRUE(near(at(*frames.back().picture, 32, 24), kBlack));
  // The removed input no longer takes frames.
  EXPECT_EQ(0, in->onFrame(frameOf(solid(64, 48, kRed), 3000), false));
  EXPECT_FALSE(m.mixer->hasCachedFrames());
}

TEST(MixerPacing, TheMixingThreadDeliversViews) {
  std::unique_ptr<YUVMixer> mixer(SoftwareYUVMixer::Create());
  EXPECT_EQ(0u, static_cast<YUVMixerGeneric*>(mixer.get())->threadName().find("yuvmixer"));
  auto out = std::make_shared<vtest::RawCollector>();
  mixer->setTransport(std::weak_ptr<YUVFrameTransport>(out));
  ASSERT_EQ(0, mixer->setViewSize(64, 48));
  auto in = mixer->addOverlayVideo("a", 0, 0.0f, 0.0f, 1.0f, 1.0f);
  for (int i = 0; i < 3; ++i) in->onFrame(frameOf(solid(64, 48, kGreen), 1000 + 40 * i), false);
  ASSERT_TRUE(out->waitFor(3));
  EXPECT_TRUE(near(at(*out->frames().back().picture, 10, 10), kGreen));
}

}  // namespace
