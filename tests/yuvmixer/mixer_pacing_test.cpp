// The mixing loop: paced views every 40 ms stamped with the (fake) clock, unpaced views that
// come only on the base input's new frames, stamped with their times at least 20 ms apart,
// the base input changing or leaving, idling without a listener, the views after the last
// input went, and the real mixing thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "mixer_test_util.h"
#include "rtc_base/time_utils.h"

namespace {

using namespace mtest;

// A view waits for the tiles of its moment up to kMomentWaitMs of rtc::Time(). Tests that drive
// the cycles by hand and mean no such wait to end hold the clock still: a busy machine between
// two cycles then ends none either.
class StillClock : public rtc::ScopedFakeClock {
 public:
  StillClock() { SetTimeNanos(5000 * rtc::kNumNanosecsPerMillisec); }
};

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

TEST(MixerPacing, UnpacedViewsTakeTheBaseInputsTimesAtLeast20MsApart) {
  struct Case {
    const char* name;
    std::vector<int64_t> frames;
    std::vector<uint64_t> views;
  } cases[] = {
      // The first frame selects the input as base with the last output time 30 ms before it.
      {"frames 40 ms apart keep their times", {1000, 1040, 1080, 1120}, {1000, 1040, 1080, 1120}},
      {"frames 10 ms apart make views 20 ms apart", {1000, 1010, 1020, 1030}, {1000, 1020, 1040, 1060}},
      {"60 frames a second make views 20 ms apart", {10000, 10016, 10033, 10050}, {10000, 10020, 10040, 10060}},
      {"a frame going back is shown 20 ms after the view before", {1000, 1040, 1025, 1080}, {1000, 1040, 1060, 1080}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DrivenMixer m(64, 48);
    auto in = m.mixer->addOverlayVideo("a", 0, 0.0f, 0.0f, 1.0f, 1.0f);
    for (int64_t ts : c.frames) {
      in->onFrame(frameOf(solid(64, 48, kRed), ts), false);
      m.cycle();
    }
    EXPECT_EQ(c.views, stamps(*m.out));
  }
}

// Four inputs at 10, 15, 25 and 30 frames a second, each on its own phase, their frames
// arriving in time order with one cycle after each (as the mixing thread wakes for them).
TEST(MixerPacing, UnpacedViewsComeOnlyOnTheBaseInputsNewFrames) {
  StillClock clock;
  struct Source {
    const char* id;
    int fps;
    int phaseMs;
    Yuv colour;
    float x, y;
  } sources[] = {{"a", 10, 0, kRed, 0.0f, 0.0f},
                 {"b", 15, 7, kGreen, 0.5f, 0.0f},
                 {"c", 25, 13, kBlue, 0.0f, 0.5f},
                 {"d", 30, 3, kWhite, 0.5f, 0.5f}};
  DrivenMixer m(64, 48);
  struct Arrival {
    int64_t ts;
    size_t source;
  };
  std::vector<Arrival> arrivals;
  std::vector<std::shared_ptr<YUVFrameTransport>> inputs;
  std::map<std::string, std::set<int64_t>> framesOf;
  const int64_t t0 = 100000, spanMs = 5000;
  for (size_t i = 0; i < 4; ++i) {
    const Source& s = sources[i];
    inputs.push_back(m.mixer->addOverlayVideo(s.id, 0, s.x, s.y, 0.5f, 0.5f));
    for (int k = 0; s.phaseMs + k * 1000 / s.fps < spanMs; ++k) {
      const int64_t ts = t0 + s.phaseMs + k * 1000 / s.fps;
      arrivals.push_back({ts, i});
      framesOf[s.id].insert(ts);
    }
  }
  std::stable_sort(arrivals.begin(), arrivals.end(), [](const Arrival& l, const Arrival& r) { return l.ts < r.ts; });
  // Time stamp, and the base input with the time of the frame that had just come.
  std::vector<std::pair<uint64_t, std::pair<std::string, int64_t>>> views;
  for (const Arrival& a : arrivals) {
    const size_t before = m.out->frames().size();
    inputs[a.source]->onFrame(frameOf(solid(32, 24, sources[a.source].colour), a.ts), false);
    m.mixer->runCycle();
    if (m.out->frames().size() > before)
      views.push_back({m.out->frames().back().timestamp, {m.mixer->baseInputId(), a.ts}});
  }
  ASSERT_GT(views.size(), 10u);
  // Each view carries the time of the base input's newest frame, or 20 ms after the view
  // before when that is later (as while each input's first frame makes it the base).
  for (size_t i = 1; i < views.size(); ++i) {
    SCOPED_TRACE("view " + std::to_string(i) + " at " + std::to_string(views[i].first));
    const std::set<int64_t>& own = framesOf[views[i].second.first];
    auto newest = own.upper_bound(views[i].second.second);
    ASSERT_NE(own.begin(), newest);
    --newest;
    EXPECT_EQ(uint64_t(std::max(*newest, int64_t(views[i - 1].first) + 20)), views[i].first)
        << "base input " << views[i].second.first;
  }
  // Once the inputs' counts have been compared (every 2 s of output), the base is the input
  // that delivers most, and the views have its rate: one for each of its frames, no more.
  EXPECT_EQ("d", m.mixer->baseInputId());
  std::set<int64_t> late;
  for (const auto& v : views) {
    if (int64_t(v.first) >= t0 + 2500) late.insert(int64_t(v.first));
  }
  std::set<int64_t> expected;
  for (int64_t ts : framesOf["d"]) {
    if (ts >= t0 + 2500) expected.insert(ts);
  }
  EXPECT_EQ(expected, late);
  // The other inputs are not lost: the last view shows each one's picture in its tile.
  const auto last = m.out->frames().back().picture;
  for (const Source& s : sources)
    EXPECT_TRUE(near(at(*last, int(s.x * 64) + 16, int(s.y * 48) + 12), s.colour)) << "tile of " << s.id;
}

// Cameras of one meeting whose frames carry the same moments: each new input's first frame
// makes it the base, and every 2 s the base may change; a moment is still shown once.
TEST(MixerPacing, InputsAtTheSameMomentsMakeOneViewPerMoment) {
  StillClock clock;
  DrivenMixer m(64, 48);
  std::vector<std::shared_ptr<YUVFrameTransport>> inputs;
  const Yuv colours[] = {kRed, kGreen, kBlue, kWhite};
  for (int i = 0; i < 4; ++i)
    inputs.push_back(m.mixer->addOverlayVideo(std::string(1, char('a' + i)), 0, 0.5f * (i % 2), 0.5f * (i / 2), 0.5f, 0.5f));
  std::vector<uint64_t> moments;
  for (int k = 0; k < 75; ++k) {  // 5 s at 15 frames a second
    const int64_t ts = 200000 + k * 1000 / 15;
    moments.push_back(uint64_t(ts));
    // The order the decoders finish in changes from moment to moment.
    for (int j = 0; j < 4; ++j) {
      const int i = (j + k) % 4;
      inputs[size_t(i)]->onFrame(frameOf(solid(32, 24, colours[i]), ts), false);
      m.mixer->runCycle();
    }
  }
  EXPECT_EQ(moments, stamps(*m.out));
}

// Two cameras at the same moments, the second one's decoder a frame ahead of the first's: the
// view of a moment shows the second camera's frame of that moment, not its next one.
TEST(MixerPacing, AFrameAheadWaitsForTheViewOfItsMoment) {
  StillClock clock;
  DrivenMixer m(64, 48);
  auto a = m.mixer->addOverlayVideo("a", 0, 0.0f, 0.0f, 0.5f, 1.0f);
  auto b = m.mixer->addOverlayVideo("b", 0, 0.5f, 0.0f, 0.5f, 1.0f);
  auto colourOf = [](int k) { return k % 2 ? kBlue : kGreen; };
  auto frameOfB = [&](int k) { b->onFrame(frameOf(solid(32, 48, colourOf(k)), 1000 + k * 66), false); };
  frameOfB(0);
  m.mixer->runCycle();
  // a's first frame makes it the base (its moment was shown already: no view of its own).
  a->onFrame(frameOf(solid(32, 48, kRed), 1000), false);
  m.mixer->runCycle();
  frameOfB(1);
  m.mixer->runCycle();
  for (int k = 1; k < 12; ++k) {
    frameOfB(k + 1);
    m.mixer->runCycle();
    a->onFrame(frameOf(solid(32, 48, kRed), 1000 + k * 66), false);
    m.mixer->runCycle();
  }
  EXPECT_EQ("a", m.mixer->baseInputId());
  auto frames = m.out->frames();
  ASSERT_EQ(12u, frames.size());
  for (const auto& f : frames) {
    const int k = int((int64_t(f.timestamp) - 1000) / 66);
    EXPECT_TRUE(near(at(*f.picture, 48, 24), colourOf(k))) << "view at " << f.timestamp << " shows b's frame " << k;
  }
}

TEST(MixerPacing, WhenTheBaseInputLeavesTheViewsFollowAnother) {
  StillClock clock;
  DrivenMixer m(64, 48);
  auto a = m.mixer->addOverlayVideo("a", 0, 0.0f, 0.0f, 0.5f, 1.0f);
  auto b = m.mixer->addOverlayVideo("b", 0, 0.5f, 0.0f, 0.5f, 1.0f);
  for (int i = 0; i < 4; ++i) {
    a->onFrame(frameOf(solid(32, 48, kRed), 1000 + i * 40), false);
    m.mixer->runCycle();
    b->onFrame(frameOf(solid(32, 48, kBlue), 1010 + i * 40), false);
    m.mixer->runCycle();
  }
  const std::string base = m.mixer->baseInputId();
  ASSERT_FALSE(base.empty());
  auto& stay = base == "a" ? b : a;
  const int64_t stayPhase = base == "a" ? 1010 : 1000;
  ASSERT_EQ(0, m.mixer->removeVideo(base));
  const size_t before = m.out->frames().size();
  for (int i = 4; i < 8; ++i) {
    stay->onFrame(frameOf(solid(32, 48, kGreen), stayPhase + i * 40), false);
    m.mixer->runCycle();
  }
  EXPECT_NE(base, m.mixer->baseInputId());
  auto ts = stamps(*m.out);
  ASSERT_EQ(before + 4, ts.size());
  for (int i = 4; i < 8; ++i) EXPECT_EQ(uint64_t(stayPhase + i * 40), ts[before + size_t(i - 4)]) << "frame " << i;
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
  StillClock clock;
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
  // As the mixing thread does, cycles run again at once while frames wait to be taken.
  for (int i = 0; i < 3; ++i) m.mixer->runCycle();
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

// Both listeners get the view without the mixer's lock: a raw listener whose owner sets the
// mixer up from another thread meanwhile (as a converter does under its own lock) does not
// wait for the mixer to return.
TEST(MixerPacing, TheRawListenerIsCalledWithoutTheMixersLock) {
  struct Raw : YUVFrameTransport {
    SWYUVMixerImp* mixer = nullptr;
    std::atomic<int> calls{0}, setUpInTime{0};
    // Kept past the call: were the lock held, the set-up could only end once the call returned.
    std::future<void> setUp;
    int onFrame(const webrtc::VideoFrame&, bool) override {
      ++calls;
      setUp = std::async(std::launch::async, [this] { mixer->setVideoCrop(false); });
      // A wait for another thread of the machine, generous.
      if (setUp.wait_for(std::chrono::seconds(10)) == std::future_status::ready) ++setUpInTime;
      return 0;
    }
    int onFrame(const uint8_t*, uint32_t, int, int, int, int, uint64_t, bool) override { return 0; }
  } raw;
  DrivenMixer m(64, 48);
  raw.mixer = m.mixer.get();
  m.mixer->setTransport(&raw);
  m.mixer->setTransport(std::weak_ptr<YUVFrameTransport>(m.out));
  auto in = m.mixer->addOverlayVideo("a", 0, 0.0f, 0.0f, 1.0f, 1.0f);
  in->onFrame(frameOf(solid(64, 48, kRed), 1000), false);
  ASSERT_TRUE(m.cycle());
  EXPECT_EQ(1, raw.calls.load());
  EXPECT_EQ(1, raw.setUpInTime.load());
  raw.setUp.wait();
  m.mixer->setTransport(static_cast<YUVFrameTransport*>(nullptr));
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

// Unpaced, the meeting's time line told by the converter: where no input gives a new picture
// over a stretch of at least 300 ms, views of what is shown (the background where no tile has a
// picture) come at the rate of the cameras' views (40 ms before any), before the next picture
// or, while the recording is read, 1 s behind the meeting's time, and to its end once it is
// read; a pause of the meeting, and a camera's jitter, get none.
TEST(MixerPacing, UnpacedStretchesWithoutPicturesAreFilledAtTheViewsRate) {
  struct Case {
    const char* name;
    std::vector<int64_t> frames;  // of the one input, on the meeting's clock
    int64_t endMs;                // the sound ends here
    int64_t pauseFrom, pauseTo;   // the meeting paused (no media), 0: none
    std::vector<uint64_t> views;
    Yuv last;                     // what the last view shows
  };
  auto every = [](int64_t from, int64_t to, int64_t step) {
    std::vector<uint64_t> v;
    for (int64_t t = from; t <= to; t += step) v.push_back(uint64_t(t));
    return v;
  };
  auto join = [](std::vector<uint64_t> a, const std::vector<uint64_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const std::vector<int64_t> steady = {10000, 10100, 10200, 10300, 10400, 10500};
  std::vector<int64_t> resumed = steady;
  resumed.push_back(11500);
  std::vector<int64_t> afterPause = steady;
  afterPause.push_back(13560);  // the camera's first picture after the pause, a little after its sound
  const Case cases[] = {
      {"a camera silent for 1 s is filled at its own rate before its next picture", resumed, 11600, 0, 0,
       every(10000, 11500, 100), kRed},
      {"a camera that stops is filled at its rate to the end of the sound", steady, 12000, 0, 0,
       every(10000, 11900, 100), kRed},
      {"no picture at all: the background at 40 ms", {}, 12000, 0, 0, every(10000, 11960, 40), kBlack},
      {"a camera that starts 1.5 s late: the background before it", {11500, 11540, 11580}, 11620, 0, 0,
       join(every(10000, 11480, 40), {11500, 11540, 11580}), kRed},
      {"a pause of the meeting gets no views", afterPause, 13660, 10520, 13500,
       join(every(10000, 10500, 100), {13560}), kRed},
      {"a camera's jitter is not filled", {10000, 10100, 10350, 10450}, 10550, 0, 0,
       {10000, 10100, 10350, 10450}, kRed},
      {"a stretch of exactly 300 ms is filled", {10000, 10100, 10400}, 10500, 0, 0, every(10000, 10400, 100), kRed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DrivenMixer m(64, 48);
    auto in = m.mixer->addOverlayVideo("a", 0, 0.0f, 0.0f, 1.0f, 1.0f);
    size_t next = 0;
    int64_t since = 10000;
    auto drain = [&m] {
      for (int i = 0; i < 1000 && m.mixer->runCycle() == 0; ++i) {
      }
    };
    for (int64_t t = 10000; t < c.endMs; t += 20) {
      if (c.pauseFrom != 0 && t > c.pauseFrom && t < c.pauseTo) continue;
      if (c.pauseFrom != 0 && t >= c.pauseTo && since < c.pauseTo) since = c.pauseTo;
      m.mixer->setMeetingTime(t, since, false);
      while (next < c.frames.size() && c.frames[next] <= t)
        in->onFrame(frameOf(solid(64, 48, kRed), c.frames[next++]), false);
      drain();
    }
    // Views owed to the end of the sound count as work still to do, until they are made.
    m.mixer->setMeetingTime(c.endMs, since, true);
    const size_t before = m.out->frames().size();
    const bool owed = m.mixer->hasCachedFrames();
    for (int i = 0; i < 1000 && m.mixer->hasCachedFrames(); ++i) m.mixer->runCycle();
    EXPECT_FALSE(m.mixer->hasCachedFrames()) << "views still owed";
    EXPECT_EQ(owed, m.out->frames().size() > before) << "views to the end were owed";
    const size_t told = m.out->frames().size();
    drain();
    EXPECT_EQ(told, m.out->frames().size()) << "views after the owed ones";
    EXPECT_EQ(c.views, stamps(*m.out));
    ASSERT_FALSE(m.out->frames().empty());
    EXPECT_TRUE(near(at(*m.out->frames().back().picture, 32, 24), c.last));
  }
}

// Without the meeting's time line the unpaced views stay the base input's alone.
TEST(MixerPacing, UnpacedViewsWithoutTheMeetingsTimeComeOnlyFromFrames) {
  DrivenMixer m(64, 48);
  auto in = m.mixer->addOverlayVideo("a", 0, 0.0f, 0.0f, 1.0f, 1.0f);
  for (int64_t ts : {10000, 10100, 12000}) {
    in->onFrame(frameOf(solid(64, 48, kRed), ts), false);
    for (int i = 0; i < 50; ++i) m.mixer->runCycle();
  }
  EXPECT_EQ((std::vector<uint64_t>{10000, 10100, 12000}), stamps(*m.out));
}

// Clocked by the recording it reads (setReadPosition), an unpaced view waits for the tiles of
// its moment until the recording settles each: the tile's picture came, or the reading passed
// the moment and the tile's producer went through everything it was given without it (or a
// later frame of it waits). Neither the clock nor a full input ends the wait, so that a busy
// machine (a decoder far behind the reading) changes nothing of what is composed.
TEST(MixerPacing, ClockedByTheRecordingAViewWaitsUntilTheRecordingSettlesEachTile) {
  rtc::ScopedFakeClock clock;
  clock.SetTimeNanos(5000 * rtc::kNumNanosecsPerMillisec);
  DrivenMixer m(64, 48);
  auto a = m.mixer->addOverlayVideo("a", 0, 0.0f, 0.0f, 0.5f, 1.0f);
  auto b = m.mixer->addOverlayVideo("b", 0, 0.5f, 0.0f, 0.5f, 1.0f);
  // Whether each decoder went through what it was given.
  bool aIdle = true, bIdle = false;
  std::static_pointer_cast<YUVInput>(a)->setProducerIdle([&aIdle] { return aIdle; });
  std::static_pointer_cast<YUVInput>(b)->setProducerIdle([&bIdle] { return bIdle; });
  auto frame = [](const std::shared_ptr<YUVFrameTransport>& in, const Yuv& c, int64_t ts) {
    in->onFrame(frameOf(solid(32, 48, c), ts), false);
  };
  auto cycles = [&m](int n) {
    for (int i = 0; i < n; ++i) m.mixer->runCycle();
  };
  // What a's tile (left) shows in view k.
  auto aShows = [&m](size_t k, const Yuv& c) { return near(at(*m.out->frames().at(k).picture, 16, 24), c); };
  m.mixer->setReadPosition(900);

  // The first view waits for b's first picture while b's decoder works, however long.
  frame(a, kRed, 1000);
  m.mixer->setReadPosition(1100);
  cycles(2);
  clock.AdvanceTimeMillis(3000);
  cycles(2);
  EXPECT_TRUE(stamps(*m.out).empty()) << "b's decoder still works on what was read up to 1100";
  frame(b, kBlue, 1000);
  bIdle = true;
  cycles(3);
  ASSERT_EQ((std::vector<uint64_t>{1000}), stamps(*m.out));
  EXPECT_TRUE(near(at(*m.out->frames().back().picture, 48, 24), kBlue))
      << "the first view holds every camera that has a picture";
  // The camera whose first picture came last is followed.
  ASSERT_EQ("b", m.mixer->baseInputId());

  // a's picture of 1066 is due; its decoder lags seconds behind, and b's frames fill its input:
  // the view still waits for it.
  aIdle = false;
  for (int64_t ts : {1066, 1133, 1200}) frame(b, kBlue, ts);
  m.mixer->setReadPosition(1300);
  cycles(2);
  clock.AdvanceTimeMillis(4000);
  cycles(2);
  EXPECT_EQ(1u, stamps(*m.out).size()) << "neither the clock nor a full input ends the wait";
  frame(a, kGreen, 1066);
  cycles(3);
  ASSERT_EQ((std::vector<uint64_t>{1000, 1066}), stamps(*m.out)) << "a's picture of 1133 is due, its decoder works";
  EXPECT_TRUE(aShows(1, kGreen)) << "the view of 1066 shows a's 1066";

  // a's decoder went through everything read up to 1300 without a picture of 1133: settled at
  // once, without any time of the clock; a is not waited for again until its next frame.
  aIdle = true;
  cycles(6);
  ASSERT_EQ((std::vector<uint64_t>{1000, 1066, 1133, 1200}), stamps(*m.out));
  EXPECT_TRUE(aShows(2, kGreen)) << "a missed 1133 and shows its 1066";

  // In step again. Idle, but the reading has not passed the moment: a's picture may still be
  // read, and the view waits for it; once the reading passed it, the view comes.
  frame(a, kRed, 1266);
  frame(b, kBlue, 1266);
  m.mixer->setReadPosition(1270);
  cycles(3);
  ASSERT_EQ(5u, stamps(*m.out).size());
  EXPECT_TRUE(aShows(4, kRed));
  frame(a, kRed, 1333);
  frame(b, kBlue, 1333);
  m.mixer->setReadPosition(1340);
  cycles(3);
  ASSERT_EQ(6u, stamps(*m.out).size());
  frame(b, kBlue, 1400);
  m.mixer->setReadPosition(1410);  // not past 1400 and the slack of a moment
  cycles(2);
  clock.AdvanceTimeMillis(2000);
  cycles(2);
  EXPECT_EQ(6u, stamps(*m.out).size()) << "the reading has not passed a's picture of 1400";
  m.mixer->setReadPosition(1411);
  cycles(2);
  ASSERT_EQ(7u, stamps(*m.out).size());
  EXPECT_EQ(1400u, stamps(*m.out).back());

  // A later frame of a's waiting settles the moment too, its decoder busy and the reading short.
  aIdle = false;
  frame(a, kGreen, 1466);
  frame(b, kBlue, 1466);
  cycles(3);
  ASSERT_EQ(8u, stamps(*m.out).size());
  frame(b, kBlue, 1533);
  frame(a, kWhite, 1600);  // its decoder ahead of b's
  cycles(3);
  ASSERT_GE(stamps(*m.out).size(), 9u);
  EXPECT_EQ(1533u, stamps(*m.out)[8]);
  EXPECT_TRUE(aShows(8, kGreen)) << "a's 1600 is not shown at 1533";

  // A decoder that never comes back (neither a picture nor done) holds the view 10 s of the
  // clock at the most, so that a conversion never hangs on it.
  frame(a, kRed, 1666);
  frame(b, kBlue, 1666);
  cycles(4);
  ASSERT_EQ(1666u, stamps(*m.out).back());
  const size_t before = stamps(*m.out).size();
  frame(b, kBlue, 1733);
  m.mixer->setReadPosition(5000);
  cycles(2);
  clock.AdvanceTimeMillis(9999);
  cycles(2);
  EXPECT_EQ(before, stamps(*m.out).size()) << "a's decoder has 10 s";
  clock.AdvanceTimeMillis(1);
  cycles(2);
  ASSERT_EQ(before + 1, stamps(*m.out).size());
  EXPECT_EQ(1733u, stamps(*m.out).back());
}

// A camera that has shown no picture yet is awaited by the first view alone (which holds every
// camera that has one): one turned on later, or one waiting for its key picture, holds up no
// later view while the recording is still being read up to that view's moment.
TEST(MixerPacing, ACameraWithoutAPictureHoldsUpOnlyTheFirstView) {
  StillClock clock;
  DrivenMixer m(64, 48);
  auto a = m.mixer->addOverlayVideo("a", 0, 0.0f, 0.0f, 0.25f, 1.0f);
  auto b = m.mixer->addOverlayVideo("b", 0, 0.25f, 0.0f, 0.25f, 1.0f);
  auto cycles = [&m](int n) {
    for (int i = 0; i < n; ++i) m.mixer->runCycle();
  };
  a->onFrame(frameOf(solid(16, 48, kRed), 1000), false);
  m.mixer->setReadPosition(1000);
  cycles(3);
  EXPECT_TRUE(stamps(*m.out).empty()) << "the first view waits for b's first picture";
  m.mixer->setReadPosition(1011);
  cycles(3);
  ASSERT_EQ((std::vector<uint64_t>{1000}), stamps(*m.out)) << "settled once the reading passed it";
  // A camera turned on now: the reading stands at each view's moment, not past it.
  auto c = m.mixer->addOverlayVideo("c", 0, 0.5f, 0.0f, 0.25f, 1.0f);
  ASSERT_TRUE(c);
  for (int64_t ts : {1040, 1080}) {
    a->onFrame(frameOf(solid(16, 48, kRed), ts), false);
    m.mixer->setReadPosition(ts);
    cycles(3);
    ASSERT_FALSE(stamps(*m.out).empty());
    EXPECT_EQ(uint64_t(ts), stamps(*m.out).back()) << "b and c hold up no later view";
  }
}

// Whether views are still owed, judged by the frames alone (a converter whose input ended waits
// for them): frames waiting; the followed camera's new picture until its view is handed on
// (also while it waits for the tiles of its moment, and while the listener takes it); the views
// that fill the meeting to the end of its sound. A paced mixer owes none of its own.
TEST(MixerPacing, ComposingTellsTheViewsStillOwed) {
  StillClock clock;
  {
    DrivenMixer paced(64, 48, /*paced=*/true);
    EXPECT_FALSE(paced.mixer->composing());
  }
  DrivenMixer m(64, 48);
  EXPECT_FALSE(m.mixer->composing()) << "no input";
  auto a = m.mixer->addOverlayVideo("a", 0, 0.0f, 0.0f, 0.5f, 1.0f);
  auto b = m.mixer->addOverlayVideo("b", 0, 0.5f, 0.0f, 0.5f, 1.0f);
  m.mixer->setMeetingTime(1000, 1000, false);
  a->onFrame(frameOf(solid(32, 48, kRed), 1000), false);
  EXPECT_TRUE(m.mixer->composing()) << "a frame waits";
  m.mixer->setReadPosition(1000);
  for (int i = 0; i < 3; ++i) m.mixer->runCycle();
  ASSERT_TRUE(stamps(*m.out).empty());
  EXPECT_TRUE(m.mixer->composing()) << "a's picture waits for b's of its moment";
  // Asked while its view is handed on.
  struct Asking : public YUVFrameTransport {
    YUVMixer* mixer = nullptr;
    std::vector<bool> answers;
    int onFrame(const webrtc::VideoFrame&, bool) override {
      answers.push_back(mixer->composing());
      return 0;
    }
    int onFrame(const uint8_t*, uint32_t, int, int, int, int, uint64_t, bool) override { return 0; }
  };
  auto asking = std::make_shared<Asking>();
  asking->mixer = m.mixer.get();
  m.mixer->setTransport(std::weak_ptr<YUVFrameTransport>(asking));
  m.mixer->setReadPosition(1011);
  for (int i = 0; i < 3; ++i) m.mixer->runCycle();
  EXPECT_EQ(std::vector<bool>{true}, asking->answers) << "one view, owed while it is handed on";
  EXPECT_FALSE(m.mixer->composing()) << "every view made";
  // The sound ran on to 1600 without a picture: views fill it to its end.
  m.mixer->setMeetingTime(1600, 1000, true);
  EXPECT_TRUE(m.mixer->composing()) << "views to the end of the sound";
  for (int i = 0; i < 100 && m.mixer->composing(); ++i) m.mixer->runCycle();
  EXPECT_FALSE(m.mixer->composing());
  EXPECT_GT(asking->answers.size(), 1u) << "filling views";
}

// The steps a test can hold to play a slow machine come once for each frame taken and each view
// handed on, with their times, and not for a cycle with nothing to do.
TEST(MixerPacing, TheStepsOfComposingComeOncePerFrameAndView) {
  StillClock clock;
  DrivenMixer m(64, 48);
  auto a = m.mixer->addOverlayVideo("a", 0, 0.0f, 0.0f, 1.0f, 1.0f);
  std::vector<std::pair<MixStep, int64_t>> steps;
  setMixStepHook([&steps](MixStep s, int64_t t) { steps.emplace_back(s, t); });
  for (int64_t ts : {1000, 1040}) {
    a->onFrame(frameOf(solid(64, 48, kRed), ts), false);
    for (int i = 0; i < 3; ++i) m.mixer->runCycle();
  }
  setMixStepHook(nullptr);
  a->onFrame(frameOf(solid(64, 48, kRed), 1080), false);
  m.mixer->runCycle();
  const std::vector<std::pair<MixStep, int64_t>> want = {
      {MixStep::kCompose, 1000}, {MixStep::kDeliver, 1000}, {MixStep::kCompose, 1040}, {MixStep::kDeliver, 1040}};
  EXPECT_TRUE(steps == want) << steps.size() << " steps";
}

// Unpaced, a producer waits for room in a full input while the mixer takes frames. A mixer that
// takes none for 5 s is stuck: the producer that found that out goes on (its oldest frame is
// dropped), and no producer waits for it again until it takes a frame; then they wait again.
TEST(MixerPacing, AMixerThatTakesNoFrameFor5SIsNotWaitedForAgainUntilItTakesOne) {
  DrivenMixer m(64, 48);
  auto a = m.mixer->addOverlayVideo("a", 0, 0.0f, 0.0f, 1.0f, 1.0f);
  const auto picture = solid(64, 48, kRed);
  int64_t ts = 1000;
  auto push = [&] { a->onFrame(frameOf(picture, ts += 40), false); };
  for (size_t i = 0; i < YUVInput::kMostCachedFrames; ++i) push();
  ASSERT_EQ(YUVInput::kMostCachedFrames, m.mixer->mostCachedFrames());
  using Clock = std::chrono::steady_clock;
  auto secondsOf = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };

  // No cycle runs: the mixer takes nothing. The first producer waits out the bound.
  auto t0 = Clock::now();
  push();
  EXPECT_GE(secondsOf(Clock::now() - t0), YUVInput::kMostRoomWaitMs / 1000.0 - 0.05)
      << "the producer waited for the stuck mixer's bound";
  EXPECT_EQ(YUVInput::kMostCachedFrames, m.mixer->mostCachedFrames()) << "its oldest frame made room";

  // The next ones do not wait at all (each would otherwise wait the bound again). Three pushes
  // take no time the product asks for: any bound below one wait's 5 s tells them apart.
  t0 = Clock::now();
  for (int i = 0; i < 3; ++i) push();
  EXPECT_LT(secondsOf(Clock::now() - t0), YUVInput::kMostRoomWaitMs / 1000.0 - 0.5)
      << "producers waited for a mixer known to be stuck";

  // Once the mixer takes a frame it is no longer stuck: a producer of a full input waits again
  // until the mixer makes room.
  m.mixer->runCycle();
  while (m.mixer->mostCachedFrames() < YUVInput::kMostCachedFrames) push();
  std::atomic<bool> returned{false};
  std::thread producer([&] {
    a->onFrame(frameOf(picture, 9000), false);
    returned = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_FALSE(returned.load()) << "the producer of a full input waits for a mixer that takes frames";
  // Generous: the producer looks for room every 20 ms; this only bounds a hang.
  for (int i = 0; i < 500 && !returned; ++i) {
    m.mixer->runCycle();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  producer.join();
  EXPECT_TRUE(returned.load());
}

}  // namespace

// Unpaced, the view of the followed camera's new picture waits for a tile whose camera's
// picture of that moment is due (its decoder a little behind): at most 400 ms of the clock, and
// not at all once an input is full (its producer would wait for room). A camera that missed its
// picture is not waited for at the next moment.
TEST(MixerPacing, AViewWaitsWithinItsBoundForTheTilesOfItsMoment) {
  rtc::ScopedFakeClock clock;
  clock.SetTimeNanos(5000 * rtc::kNumNanosecsPerMillisec);
  DrivenMixer m(64, 48);
  auto a = m.mixer->addOverlayVideo("a", 0, 0.0f, 0.0f, 0.5f, 1.0f);
  auto b = m.mixer->addOverlayVideo("b", 0, 0.5f, 0.0f, 0.5f, 1.0f);
  auto frame = [](const std::shared_ptr<YUVFrameTransport>& in, const Yuv& c, int64_t ts) {
    in->onFrame(frameOf(solid(32, 48, c), ts), false);
  };
  auto cycles = [&m](int n) {
    for (int i = 0; i < n; ++i) m.mixer->runCycle();
  };
  // The camera whose first picture comes last is followed (a).
  frame(b, kBlue, 1000);
  cycles(2);
  EXPECT_TRUE(stamps(*m.out).empty()) << "the first view waits for every camera's first picture";
  frame(a, kRed, 1000);
  cycles(2);
  ASSERT_EQ("a", m.mixer->baseInputId());
  frame(a, kRed, 1066);
  cycles(2);
  EXPECT_EQ((std::vector<uint64_t>{1000}), stamps(*m.out)) << "b's picture of 1066 is due";
  frame(b, kGreen, 1066);
  cycles(2);
  ASSERT_EQ((std::vector<uint64_t>{1000, 1066}), stamps(*m.out));
  EXPECT_TRUE(near(at(*m.out->frames().back().picture, 48, 24), kGreen)) << "the view of 1066 shows b's 1066";

  // b's picture of 1133 never comes: the view waits 400 ms of the clock, no longer.
  frame(a, kRed, 1133);
  cycles(2);
  clock.AdvanceTimeMillis(399);
  cycles(2);
  EXPECT_EQ(2u, stamps(*m.out).size()) << "399 ms after the picture the view still waits";
  clock.AdvanceTimeMillis(2);
  cycles(2);
  EXPECT_EQ((std::vector<uint64_t>{1000, 1066, 1133}), stamps(*m.out));
  // b missed 1133: its picture of 1200 is not waited for.
  frame(a, kRed, 1200);
  cycles(2);
  EXPECT_EQ(4u, stamps(*m.out).size()) << "a camera that missed its picture is not waited for";

  // b in step again (its picture of 1200 late, shown with the next moment); then a full input
  // (three frames waiting) ends the wait at once.
  frame(b, kGreen, 1200);
  cycles(2);
  EXPECT_EQ(4u, stamps(*m.out).size()) << "a late picture of a moment shown makes no view";
  frame(b, kGreen, 1266);
  frame(a, kRed, 1266);
  cycles(3);
  ASSERT_EQ(5u, stamps(*m.out).size());
  frame(a, kRed, 1333);
  cycles(2);
  EXPECT_EQ(5u, stamps(*m.out).size()) << "b's picture of 1333 is due";
  for (int64_t ts : {1400, 1466, 1533}) frame(a, kRed, ts);
  cycles(1);
  EXPECT_EQ(6u, stamps(*m.out).size()) << "a full input ends the wait";
  EXPECT_EQ(1333u, stamps(*m.out).back());
}
