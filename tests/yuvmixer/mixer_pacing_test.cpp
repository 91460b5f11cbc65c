// The mixing loop: paced views every 40 ms stamped with the (fake) clock, unpaced views that
// come only on the base input's new frames, stamped with their times at least 20 ms apart,
// the base input changing or leaving, idling without a listener, the views after the last
// input went, and the real mixing thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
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

// Clocked by the recording it reads (setReadPosition), an unpaced view waits for every tile of
// its moment until the recording settles it: the tile's latest picture up to the moment came,
// or the reading passed the moment and the tile's producer went through everything it was given
// without a further one (or a later frame of it waits). Neither the clock nor a full input ends
// the wait, so that a busy machine (a decoder far behind the reading) changes nothing of what is
// composed. The input followed is chosen by the frames' times (of pictures of one moment, the
// first id's), whichever decoder hands its picture on first.
TEST(MixerPacing, ClockedByTheRecordingAViewWaitsUntilTheRecordingSettlesEachTile) {
  rtc::ScopedFakeClock clock;
  clock.SetTimeNanos(5000 * rtc::kNumNanosecsPerMillisec);
  DrivenMixer m(64, 48);
  auto lead = m.mixer->addOverlayVideo("a", 0, 0.0f, 0.0f, 0.5f, 1.0f);
  auto lag = m.mixer->addOverlayVideo("b", 0, 0.5f, 0.0f, 0.5f, 1.0f);
  // Whether each decoder went through what it was given.
  bool leadIdle = true, lagIdle = false;
  std::static_pointer_cast<YUVInput>(lead)->setProducerIdle([&leadIdle] { return leadIdle; });
  std::static_pointer_cast<YUVInput>(lag)->setProducerIdle([&lagIdle] { return lagIdle; });
  auto frame = [](const std::shared_ptr<YUVFrameTransport>& in, const Yuv& c, int64_t ts) {
    in->onFrame(frameOf(solid(32, 48, c), ts), false);
  };
  auto cycles = [&m](int n) {
    for (int i = 0; i < n; ++i) m.mixer->runCycle();
  };
  // What each tile shows in view k.
  auto shows = [&m](size_t k, int x, const Yuv& c) {
    return near(at(*m.out->frames().at(k).picture, x, 24), c);
  };
  auto leadShows = [&shows](size_t k, const Yuv& c) { return shows(k, 16, c); };
  auto lagShows = [&shows](size_t k, const Yuv& c) { return shows(k, 48, c); };
  m.mixer->setReadPosition(900);

  // The first view waits for lag's first picture while lag's decoder works, however long.
  frame(lead, kRed, 1000);
  m.mixer->setReadPosition(1100);
  cycles(2);
  clock.AdvanceTimeMillis(3000);
  cycles(2);
  EXPECT_TRUE(stamps(*m.out).empty()) << "lag's decoder still works on what was read up to 1100";
  frame(lag, kBlue, 1000);
  lagIdle = true;
  cycles(3);
  ASSERT_EQ((std::vector<uint64_t>{1000}), stamps(*m.out));
  EXPECT_TRUE(lagShows(0, kBlue)) << "the first view holds every camera that has a picture";
  EXPECT_EQ("a", m.mixer->baseInputId()) << "of pictures of one moment, the first id's is followed";

  // lag's picture of 1066 is on its way; its decoder lags seconds behind, and lead's frames fill
  // its input: the view still waits for it.
  lagIdle = false;
  for (int64_t ts : {1066, 1133, 1200}) frame(lead, kRed, ts);
  m.mixer->setReadPosition(1300);
  cycles(2);
  clock.AdvanceTimeMillis(4000);
  cycles(2);
  EXPECT_EQ(1u, stamps(*m.out).size()) << "neither the clock nor a full input ends the wait";
  frame(lag, kGreen, 1066);
  cycles(3);
  EXPECT_EQ(1u, stamps(*m.out).size()) << "lag's decoder still works: a later picture of 1066 may come";

  // lag's decoder went through everything read up to 1300: its 1066 is its latest picture up to
  // 1066, and it has none of 1133. Settled at once, without any time of the clock.
  lagIdle = true;
  cycles(8);
  ASSERT_EQ((std::vector<uint64_t>{1000, 1066, 1133, 1200}), stamps(*m.out));
  EXPECT_TRUE(lagShows(1, kGreen)) << "the view of 1066 shows lag's 1066";
  EXPECT_TRUE(lagShows(2, kGreen)) << "lag has no picture of 1133 and shows its 1066";

  // In step again. lead's picture of 1400 does not come; idle, but the reading has not passed
  // the moment: the picture may still be read, and lag's picture of 1400 waits for it. Once the
  // reading passed it, lag's picture makes the view, and lag is followed.
  frame(lead, kRed, 1266);
  frame(lag, kBlue, 1266);
  m.mixer->setReadPosition(1270);
  cycles(3);
  ASSERT_EQ(5u, stamps(*m.out).size());
  EXPECT_TRUE(leadShows(4, kRed));
  frame(lead, kRed, 1333);
  frame(lag, kBlue, 1333);
  m.mixer->setReadPosition(1344);
  cycles(3);
  ASSERT_EQ(6u, stamps(*m.out).size());
  frame(lag, kBlue, 1400);
  m.mixer->setReadPosition(1410);  // not past 1400 and the slack of a moment
  cycles(2);
  clock.AdvanceTimeMillis(2000);
  cycles(2);
  EXPECT_EQ(6u, stamps(*m.out).size()) << "the reading has not passed lead's picture of 1400";
  m.mixer->setReadPosition(1411);
  cycles(3);
  ASSERT_EQ(7u, stamps(*m.out).size());
  EXPECT_EQ(1400u, stamps(*m.out).back());
  EXPECT_EQ("b", m.mixer->baseInputId()) << "lead has no picture of its due moment";

  // The reading short and lead's decoder busy: lead may still hand on a later picture of 1466.
  // Its next frame waiting settles that moment and the next.
  leadIdle = false;
  frame(lead, kGreen, 1466);
  frame(lag, kBlue, 1466);
  cycles(3);
  EXPECT_EQ(7u, stamps(*m.out).size()) << "lead's decoder works on what was read up to 1411";
  frame(lag, kBlue, 1533);
  frame(lead, kWhite, 1600);  // its decoder ahead of lag's
  cycles(4);
  ASSERT_EQ(9u, stamps(*m.out).size());
  EXPECT_EQ(1466u, stamps(*m.out)[7]);
  EXPECT_EQ(1533u, stamps(*m.out)[8]);
  EXPECT_TRUE(leadShows(8, kGreen)) << "lead's 1600 is not shown at 1533";

  // A decoder that never comes back (neither a picture nor done) holds the view 10 s of the
  // clock at the most, so that a conversion never hangs on it.
  leadIdle = true;
  frame(lead, kRed, 1666);
  frame(lag, kBlue, 1666);
  m.mixer->setReadPosition(1680);
  cycles(4);
  ASSERT_EQ(1666u, stamps(*m.out).back());
  const size_t before = stamps(*m.out).size();
  leadIdle = false;
  frame(lag, kBlue, 1733);
  m.mixer->setReadPosition(5000);
  cycles(2);
  clock.AdvanceTimeMillis(9999);
  cycles(2);
  EXPECT_EQ(before, stamps(*m.out).size()) << "lead's decoder has 10 s";
  clock.AdvanceTimeMillis(1);
  cycles(2);
  ASSERT_EQ(before + 1, stamps(*m.out).size());
  EXPECT_EQ(1733u, stamps(*m.out).back());
}

// Clocked by the recording, a camera that has shown no picture yet (turned on later, or waiting
// for its key picture) is awaited by every view like any other, until the recording settles
// that it has none of that view's moment: its first picture then lands in the view of its own
// moment, whichever decoder was busy.
TEST(MixerPacing, ClockedByTheRecordingACameraWithoutAPictureIsAwaitedByEveryView) {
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
  // A camera turned on now, its decoder working on its first picture.
  auto c = m.mixer->addOverlayVideo("c", 0, 0.5f, 0.0f, 0.25f, 1.0f);
  ASSERT_TRUE(c);
  bool cIdle = true;
  std::static_pointer_cast<YUVInput>(c)->setProducerIdle([&cIdle] { return cIdle; });
  a->onFrame(frameOf(solid(16, 48, kRed), 1040), false);
  m.mixer->setReadPosition(1040);
  cycles(3);
  EXPECT_EQ(1u, stamps(*m.out).size()) << "b and c may still have a picture of 1040";
  m.mixer->setReadPosition(1051);
  cycles(3);
  ASSERT_EQ((std::vector<uint64_t>{1000, 1040}), stamps(*m.out));
  cIdle = false;
  a->onFrame(frameOf(solid(16, 48, kRed), 1080), false);
  m.mixer->setReadPosition(1200);
  cycles(3);
  EXPECT_EQ(2u, stamps(*m.out).size()) << "c's decoder works on its first picture";
  c->onFrame(frameOf(solid(16, 48, kBlue), 1080), false);
  cIdle = true;
  cycles(3);
  ASSERT_EQ((std::vector<uint64_t>{1000, 1040, 1080}), stamps(*m.out));
  EXPECT_TRUE(near(at(*m.out->frames().back().picture, 40, 24), kBlue))
      << "c's first picture in its moment's view";
  EXPECT_TRUE(near(at(*m.out->frames().back().picture, 24, 24), kBlack)) << "b has none yet";
}

// Clocked by the recording, a camera that lost a picture is awaited by the next view as any
// other: that view waits until the recording settles the camera's picture of its moment, however
// far its decoder lags, instead of showing the picture before the lost one.
TEST(MixerPacing, ClockedByTheRecordingAViewAfterALostPictureWaitsForThatCamera) {
  StillClock clock;
  DrivenMixer m(64, 48);
  auto a = m.mixer->addOverlayVideo("a", 0, 0.0f, 0.0f, 0.5f, 1.0f);
  auto b = m.mixer->addOverlayVideo("b", 0, 0.5f, 0.0f, 0.5f, 1.0f);
  bool bIdle = true;
  std::static_pointer_cast<YUVInput>(b)->setProducerIdle([&bIdle] { return bIdle; });
  auto frame = [](const std::shared_ptr<YUVFrameTransport>& in, const Yuv& c, int64_t ts) {
    in->onFrame(frameOf(solid(32, 48, c), ts), false);
  };
  auto cycles = [&m](int n) {
    for (int i = 0; i < n; ++i) m.mixer->runCycle();
  };
  auto bShows = [&m](size_t k, const Yuv& c) { return near(at(*m.out->frames().at(k).picture, 48, 24), c); };
  for (int64_t ts : {1000, 1066}) {
    frame(a, kRed, ts);
    frame(b, kGreen, ts);
    m.mixer->setReadPosition(ts + 11);
    cycles(3);
  }
  ASSERT_EQ((std::vector<uint64_t>{1000, 1066}), stamps(*m.out));
  // b's picture of 1133 was lost on its way.
  frame(a, kRed, 1133);
  m.mixer->setReadPosition(1144);
  cycles(3);
  ASSERT_EQ((std::vector<uint64_t>{1000, 1066, 1133}), stamps(*m.out));
  EXPECT_TRUE(bShows(2, kGreen)) << "b has no picture of 1133";
  // Its picture of 1200 was read; its decoder works on it.
  bIdle = false;
  frame(a, kRed, 1200);
  m.mixer->setReadPosition(1300);
  cycles(4);
  EXPECT_EQ(3u, stamps(*m.out).size()) << "the view of 1200 waits for b's decoder";
  frame(b, kBlue, 1200);
  bIdle = true;
  cycles(3);
  ASSERT_EQ((std::vector<uint64_t>{1000, 1066, 1133, 1200}), stamps(*m.out));
  EXPECT_TRUE(bShows(3, kBlue)) << "the view of 1200 shows b's 1200";
}

// The test below for cameras on these phases (ms after the first camera's moments).
void camerasOnPhasesGiveTheSameViewsInEveryRun(const std::vector<int64_t>& phases) {
  StillClock clock;
  constexpr int64_t kStart = 100000;
  constexpr int kPictures = 45;
  struct Item {
    int64_t ts;
    size_t camera;
    int k;
  };
  std::vector<Item> items;
  for (size_t i = 0; i < 4; ++i)
    for (int k = 0; k < kPictures; ++k) items.push_back({kStart + phases[i] + k * 1000 / 15, i, k});
  std::stable_sort(items.begin(), items.end(), [](const Item& l, const Item& r) { return l.ts < r.ts; });
  // A picture's brightness names its camera and its number.
  auto lumaOf = [](size_t camera, int k) { return 24 + int(camera) * 50 + (k % 10) * 4; };
  struct Run {
    const char* what;
    std::vector<size_t> lag;  // pictures each decoder holds behind the reading
    int cyclesPerItem;
  } runs[] = {
      {"decoders in step", {0, 0, 0, 0}, 1},
      {"the first camera's decoder three pictures behind", {3, 0, 1, 0}, 2},
      {"every other decoder behind, no cycle while reading", {0, 4, 0, 4}, 0},
      {"the last cameras' decoders first", {2, 2, 0, 1}, 3},
  };
  struct View {
    uint64_t ts;
    std::vector<int> tiles;  // luma in the middle of each tile
    bool operator==(const View& o) const { return ts == o.ts && tiles == o.tiles; }
  };
  std::vector<std::vector<View>> results;
  for (const Run& r : runs) {
    SCOPED_TRACE(r.what);
    DrivenMixer m(64, 48);
    std::vector<std::shared_ptr<YUVFrameTransport>> inputs;
    std::vector<std::deque<Item>> decoding(4);
    for (size_t i = 0; i < 4; ++i) {
      inputs.push_back(m.mixer->addOverlayVideo(std::string(1, char('a' + i)), 0, 0.5f * float(i % 2),
                                                0.5f * float(i / 2), 0.5f, 0.5f));
      std::deque<Item>* queue = &decoding[i];
      std::static_pointer_cast<YUVInput>(inputs[i])->setProducerIdle([queue] { return queue->empty(); });
    }
    // What a decoder finished goes to its input while the input has room (a decoder waits for it).
    auto hand = [&](size_t i, size_t keep) {
      auto input = std::static_pointer_cast<YUVInput>(inputs[i]);
      while (decoding[i].size() > keep && input->cachedFrames() < YUVInput::kMostCachedFrames) {
        const Item& item = decoding[i].front();
        inputs[i]->onFrame(frameOf(solid(32, 24, Yuv{lumaOf(i, item.k), 128, 128}), item.ts), false);
        decoding[i].pop_front();
      }
    };
    for (const Item& item : items) {
      m.mixer->setReadPosition(item.ts);
      decoding[item.camera].push_back(item);
      for (size_t i = 0; i < 4; ++i) hand(i, r.lag[i]);
      for (int c = 0; c < r.cyclesPerItem; ++c) m.mixer->runCycle();
    }
    m.mixer->setReadPosition(YUVMixer::kReadToEnd);
    for (int n = 0; n < 2000; ++n) {
      for (size_t i = 0; i < 4; ++i) hand(i, 0);
      m.mixer->runCycle();
    }
    std::vector<View> views;
    for (const auto& f : m.out->frames()) {
      View v{f.timestamp, {}};
      for (size_t i = 0; i < 4; ++i)
        v.tiles.push_back(at(*f.picture, 16 + 32 * int(i % 2), 12 + 24 * int(i / 2)).y);
      views.push_back(v);
    }
    results.push_back(views);
  }
  const std::vector<View>& want = results.front();
  // One view for each picture of the first camera, and once it ended, one of the pictures the
  // others showed after its last (of the latest of them; at least 20 ms after the view before).
  EXPECT_EQ(size_t(kPictures) + 1, want.size());
  for (size_t j = 0; j < want.size(); ++j) {
    SCOPED_TRACE("view " + std::to_string(j));
    const int64_t k = int64_t(std::min<size_t>(j, kPictures - 1));
    const int64_t ts = kStart + (j < kPictures ? 0 : phases[3]) + k * 1000 / 15;
    EXPECT_EQ(uint64_t(j < kPictures ? ts : std::max<int64_t>(ts, int64_t(want[j - 1].ts) + 20)), want[j].ts);
    for (size_t i = 0; i < 4; ++i) {
      int latest = -1;
      for (int k = 0; k < kPictures; ++k)
        if (kStart + phases[i] + k * 1000 / 15 <= int64_t(want[j].ts) + 10) latest = k;
      EXPECT_EQ(latest < 0 ? kBlack.y : lumaOf(i, latest), want[j].tiles[i]) << "camera " << i;
    }
  }
  for (size_t r = 1; r < results.size(); ++r) {
    SCOPED_TRACE(runs[r].what);
    EXPECT_EQ(want.size(), results[r].size()) << "views";
    int differing = 0;
    for (size_t j = 0; j < std::min(want.size(), results[r].size()); ++j)
      if (!(results[r][j] == want[j]) && ++differing <= 3)
        ADD_FAILURE() << "view " << j << " at " << results[r][j].ts << " differs from the first run's at "
                      << want[j].ts;
    EXPECT_EQ(0, differing);
  }
}

// Clocked by the recording, the views depend on the recording alone. Four cameras at 15 pictures
// a second on phases of their own are read item by item; their decoders hand on each picture a
// number of pictures behind the reading (idle only once they handed on all they were given),
// and the mixer's cycles run between the reads as often as a run allows: every run gives the
// same views, picture for picture. The views follow the camera of the earliest moment (to its
// last picture, then the pictures of the others after it), and each tile shows its camera's
// latest picture up to its view's moment, a picture stamped up to 10 ms after that moment
// counting as one of it (cameras that share their moments stamp them a little apart).
TEST(MixerPacing, ClockedByTheRecordingCamerasAtOtherMomentsGiveTheSameViewsInEveryRun) {
  const std::vector<int64_t> phaseSets[] = {{0, 17, 33, 50}, {0, 1, 10, 11}};
  for (const auto& phases : phaseSets) {
    SCOPED_TRACE("phases " + std::to_string(phases[1]) + ", " + std::to_string(phases[2]) + " and " +
                 std::to_string(phases[3]) + " ms");
    camerasOnPhasesGiveTheSameViewsInEveryRun(phases);
  }
}

// Clocked by the recording, a reader that comes to a layout event first waits until the mixer
// made every view that what it read so far settles (here the view of 1000, held up by a decoder
// still at work): the event then reaches the same views however far the mixer lags. A mixer that
// makes no way is waited for within the bound given.
TEST(MixerPacing, ClockedByTheRecordingTheViewsOfWhatWasReadAreMadeBeforeTheReaderGoesOn) {
  std::unique_ptr<YUVMixer> mixer(SoftwareYUVMixer::Create(64, 48));
  auto out = std::make_shared<vtest::RawCollector>();
  mixer->setTransport(std::weak_ptr<YUVFrameTransport>(out));
  mixer->setRealTime(false);
  EXPECT_TRUE(mixer->composeWhatWasRead(0)) << "not clocked by a recording: nothing to wait for";
  auto a = mixer->addOverlayVideo("a", 0, 0.0f, 0.0f, 0.5f, 1.0f);
  auto b = mixer->addOverlayVideo("b", 0, 0.5f, 0.0f, 0.5f, 1.0f);
  std::atomic<bool> bIdle{false};
  std::static_pointer_cast<YUVInput>(b)->setProducerIdle([&bIdle] { return bIdle.load(); });
  mixer->setReadPosition(1000);
  a->onFrame(frameOf(solid(32, 48, kRed), 1000), false);
  b->onFrame(frameOf(solid(32, 48, kBlue), 1000), false);
  mixer->setReadPosition(1100);
  EXPECT_FALSE(mixer->composeWhatWasRead(100)) << "b's decoder never rests: given up after its bound";
  auto done = std::async(std::launch::async, [&mixer] { return mixer->composeWhatWasRead(60000); });
  EXPECT_EQ(std::future_status::timeout, done.wait_for(std::chrono::milliseconds(300)))
      << "b's decoder still works on what was read";
  bIdle = true;
  ASSERT_TRUE(done.get());
  ASSERT_EQ(1u, out->frames().size()) << "the view of 1000 is made before the reader goes on";
  EXPECT_EQ(1000u, out->frames().front().timestamp);
  EXPECT_TRUE(near(at(*out->frames().front().picture, 48, 24), kBlue));
}

// Clocked by the recording, a cycle that found nothing to do may tell so only after the reader
// went on: here it looked before a decoder handed on the picture of the item read last, and told
// its rest once the reader had come to a layout event and asked for the views of what it read.
// That rest began before the reader asked, so the reader waits on for a cycle that began after
// it: the view of that picture is made before the reader goes on.
TEST(MixerPacing, ClockedByTheRecordingARestToldLateLetsNoReaderPassAView) {
  DrivenMixer m(64, 48);
  auto a = m.mixer->addOverlayVideo("a", 0, 0.0f, 0.0f, 1.0f, 1.0f);
  m.mixer->setReadPosition(1000);
  a->onFrame(frameOf(solid(64, 48, kRed), 1000), false);
  for (int i = 0; i < 3; ++i) m.mixer->runCycle();
  ASSERT_EQ((std::vector<uint64_t>{1000}), stamps(*m.out));

  // The composer is held where it tells its rest; the reader's waits are counted.
  std::mutex lock;
  std::condition_variable changed;
  bool holding = false, released = false;  // guarded by lock
  int64_t mostRested = -1;                 // guarded by lock
  struct Unhook {
    ~Unhook() { setMixStepHook(nullptr); }
  } unhook;
  setMixStepHook([&](MixStep step, int64_t time) {
    std::unique_lock<std::mutex> l(lock);
    if (step == MixStep::kRest) {
      holding = true;
      changed.notify_all();
      changed.wait(l, [&] { return released; });
    } else if (step == MixStep::kAwaitViews) {
      mostRested = std::max(mostRested, time);
      changed.notify_all();
    }
  });
  // Bounded for a busy machine; looks again now and then for what notifies nobody.
  auto waitFor = [&](const std::function<bool()>& what) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::unique_lock<std::mutex> l(lock);
    while (!what() && std::chrono::steady_clock::now() < until) changed.wait_for(l, std::chrono::milliseconds(10));
    return what();
  };
  auto release = [&] {
    {
      std::lock_guard<std::mutex> l(lock);
      released = true;
    }
    changed.notify_all();
  };
  // The item at 1040 is read; a cycle finds nothing yet and is held before it tells so.
  m.mixer->setReadPosition(1040);
  std::thread composer([&m] { m.mixer->runCycle(); });
  struct Join {
    std::function<void()> release;
    std::thread& thread;
    ~Join() {
      release();
      if (thread.joinable()) thread.join();
    }
  } join{release, composer};
  ASSERT_TRUE(waitFor([&] { return holding; })) << "the cycle found no rest";
  // The decoder hands on the picture, and the reader comes to a layout event.
  a->onFrame(frameOf(solid(64, 48, kBlue), 1040), false);
  auto reader = std::async(std::launch::async, [&m] { return m.mixer->composeWhatWasRead(60000); });
  ASSERT_TRUE(waitFor([&] { return mostRested >= 0; })) << "the reader never waited";
  release();
  composer.join();
  // The held cycle told its rest: the reader looks at it and waits on.
  ASSERT_TRUE(waitFor([&] { return mostRested >= 1 || reader.wait_for(std::chrono::seconds(0)) ==
                                                           std::future_status::ready; }));
  ASSERT_NE(std::future_status::ready, reader.wait_for(std::chrono::seconds(0)))
      << "the reader went on before the view of 1040 was made";
  for (int i = 0; i < 1000 && reader.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready; ++i)
    m.mixer->runCycle();
  ASSERT_EQ(std::future_status::ready, reader.wait_for(std::chrono::seconds(30)));
  EXPECT_TRUE(reader.get());
  EXPECT_EQ((std::vector<uint64_t>{1000, 1040}), stamps(*m.out));
}

// Clocked by the recording, a view that fills a stretch without pictures waits, as any view,
// until the recording settles every tile up to its moment: while a decoder still works on what
// was read (its next picture may lie in the stretch), none is made, however far the reading and
// the meeting's time went on; its picture then gets its own view, after the views that fill the
// stretch before it.
TEST(MixerPacing, ClockedByTheRecordingAFillingViewWaitsUntilTheRecordingSettlesItsTiles) {
  StillClock clock;
  DrivenMixer m(64, 48);
  auto a = m.mixer->addOverlayVideo("a", 0, 0.0f, 0.0f, 1.0f, 1.0f);
  bool aIdle = true;
  std::static_pointer_cast<YUVInput>(a)->setProducerIdle([&aIdle] { return aIdle; });
  auto cycles = [&m](int n) {
    for (int i = 0; i < n; ++i) m.mixer->runCycle();
  };
  for (int64_t ts = 1000; ts <= 1500; ts += 100) {
    a->onFrame(frameOf(solid(64, 48, kRed), ts), false);
    m.mixer->setReadPosition(ts + 11);
    m.mixer->setMeetingTime(ts, 1000, false);
    cycles(3);
  }
  ASSERT_EQ((std::vector<uint64_t>{1000, 1100, 1200, 1300, 1400, 1500}), stamps(*m.out));
  aIdle = false;
  m.mixer->setReadPosition(3000);
  m.mixer->setMeetingTime(3000, 1000, false);
  cycles(20);
  EXPECT_EQ(6u, stamps(*m.out).size()) << "a's decoder works on what was read up to 3000";
  a->onFrame(frameOf(solid(64, 48, kBlue), 2100), false);
  aIdle = true;
  cycles(20);
  // Filled at a's rate up to its next picture, and 1 s behind the meeting's time after it.
  EXPECT_EQ((std::vector<uint64_t>{1000, 1100, 1200, 1300, 1400, 1500, 1600, 1700, 1800, 1900, 2000, 2100}),
            stamps(*m.out));
  ASSERT_FALSE(m.out->frames().empty());
  EXPECT_TRUE(near(at(*m.out->frames().back().picture, 32, 24), kBlue)) << "a's picture of 2100 in its view";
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
  // Clocked by the recording, a decoder still at work may hand on a picture a view waits for.
  bool bIdle = false;
  std::static_pointer_cast<YUVInput>(b)->setProducerIdle([&bIdle] { return bIdle; });
  EXPECT_TRUE(m.mixer->composing()) << "b's decoder works on what was read";
  bIdle = true;
  EXPECT_FALSE(m.mixer->composing()) << "b's decoder went through what it was given";
  // The sound ran on to 1600 without a picture: views fill it to its end (told with the end of
  // the reading, as a converter tells it: a filling view shows what the recording settled).
  m.mixer->setMeetingTime(1600, 1000, true);
  m.mixer->setReadPosition(YUVMixer::kReadToEnd);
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
