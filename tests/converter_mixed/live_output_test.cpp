// The converter's network outputs wait for their servers on a thread of their own: a producer
// never waits for one, an output that cannot send keeps at most 4000 frames queued and drops
// only its own beyond them (pictures then from the next key frame on), and its Stop waits for
// what is queued at most 10 s, less after an interrupt, and says when media was lost.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "live_output.h"
#include "player_set.h"

namespace {

using Clock = std::chrono::steady_clock;

// A media file whose pictures wait at a gate, as a send to a stalled server does; its
// Interrupt opens the gate for good, as a network output's ends its waits.
class GatedFile : public CbMediaFile {
 public:
  struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;          // guarded by m
    std::vector<bool> keys;     // guarded by m: the pictures that passed, key or not
    std::atomic<int> waiting{0};
    void pass(bool key) {
      std::unique_lock<std::mutex> l(m);
      ++waiting;
      cv.wait(l, [this] { return open; });
      --waiting;
      keys.push_back(key);
    }
    void setOpen(bool on) {
      {
        std::lock_guard<std::mutex> g(m);
        open = on;
      }
      cv.notify_all();
    }
    std::vector<bool> passed() {
      std::lock_guard<std::mutex> g(m);
      return keys;
    }
  };
  explicit GatedFile(Gate* gate)
      : CbMediaFile(nullptr, nullptr,
                    [gate](uint32_t, const uint8_t*, uint32_t, int, int, int, bool key, uint8_t, void*) {
                      gate->pass(key);
                    }),
        gate_(gate) {}
  void Interrupt() override { gate_->setOpen(true); }

 private:
  Gate* gate_;
};

const uint8_t kPicture[64] = {0, 0, 0, 1, 0x65};

void feed(LiveOutput& out, int n, bool key) {
  for (int i = 0; i < n; ++i) out.IncomingVideoData(kPicture, sizeof(kPicture), 10, 160, 96, 0, key, 0);
}

bool waitUntil(const std::function<bool()>& condition) {
  // Generous for a busy machine.
  const auto until = Clock::now() + std::chrono::seconds(30);
  while (!condition() && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return condition();
}

}  // namespace

TEST(LiveOutput, AnOutputThatCannotSendKeeps4000FramesAndDropsOnlyItsOwnBeyond) {
  GatedFile::Gate gate;
  LiveOutput out(new GatedFile(&gate), true);
  ASSERT_EQ(out.Start(), 0);
  // The first picture holds the output's thread at the gate; 4000 wait behind it, and what
  // comes beyond is dropped without the producer waiting.
  feed(out, 1, true);
  ASSERT_TRUE(waitUntil([&] { return gate.waiting.load() == 1; }));
  const auto start = Clock::now();
  feed(out, 4000, false);
  EXPECT_EQ(out.framesDropped(), 0u);
  feed(out, 10, false);
  feed(out, 1, true);
  EXPECT_EQ(out.framesDropped(), 11u);
  // Generous for a busy machine: copying 4011 small pictures, no wait for the gate.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5)) << "the producer waited for the output";
  gate.setOpen(true);
  ASSERT_TRUE(waitUntil([&] { return gate.passed().size() == 4001u; }));
  // After the drop, pictures go on from a key frame.
  feed(out, 2, false);
  feed(out, 1, true);
  feed(out, 1, false);
  EXPECT_EQ(out.framesDropped(), 13u);
  EXPECT_EQ(out.Stop(), LiveOutput::kMediaLost);
  const std::vector<bool> passed = gate.passed();
  ASSERT_EQ(passed.size(), 4003u);
  EXPECT_TRUE(passed[4001]);
  EXPECT_FALSE(passed[4002]);
}

TEST(LiveOutput, TheQueueHoldsAtMost48MegabytesOfMedia) {
  GatedFile::Gate gate;
  LiveOutput out(new GatedFile(&gate), true);
  ASSERT_EQ(out.Start(), 0);
  feed(out, 1, true);
  ASSERT_TRUE(waitUntil([&] { return gate.waiting.load() == 1; }));
  // 48 pictures of 1 MB fill the queue exactly; a byte more does not fit.
  const std::vector<uint8_t> big(1u << 20, 0);
  for (int i = 0; i < 48; ++i) out.IncomingVideoData(big.data(), uint32_t(big.size()), 10, 160, 96, 0, true, 0);
  EXPECT_EQ(out.framesDropped(), 0u);
  out.IncomingVideoData(kPicture, 1, 10, 160, 96, 0, true, 0);
  EXPECT_EQ(out.framesDropped(), 1u);
  gate.setOpen(true);
  EXPECT_EQ(out.Stop(), LiveOutput::kMediaLost);
  EXPECT_EQ(gate.passed().size(), 49u);
}

TEST(LiveOutput, MediaWithoutBytesIsRefused) {
  GatedFile::Gate gate;
  gate.setOpen(true);
  LiveOutput out(new GatedFile(&gate), true);
  ASSERT_EQ(out.Start(), 0);
  EXPECT_NE(out.IncomingAudioData(nullptr, 320, 10), 0);
  EXPECT_NE(out.IncomingAudioData(kPicture, 0, 10), 0);
  EXPECT_NE(out.IncomingVideoData(nullptr, 64, 10, 160, 96, 0, true, 0), 0);
  EXPECT_NE(out.IncomingVideoData(kPicture, 0, 10, 160, 96, 0, true, 0), 0);
  EXPECT_EQ(out.Stop(), 0);
  EXPECT_TRUE(gate.passed().empty());
}

TEST(LiveOutput, AnOutputThatKeptUpStopsWithEverythingWritten) {
  GatedFile::Gate gate;
  gate.setOpen(true);
  LiveOutput out(new GatedFile(&gate), true);
  ASSERT_EQ(out.Start(), 0);
  feed(out, 1, true);
  feed(out, 50, false);
  EXPECT_EQ(out.Stop(), 0);
  EXPECT_EQ(gate.passed().size(), 51u);
  EXPECT_EQ(out.framesDropped(), 0u);
}

TEST(LiveOutput, StopWaitsForAStalledOutputAtMost10Seconds) {
  GatedFile::Gate gate;
  LiveOutput out(new GatedFile(&gate), true);
  ASSERT_EQ(out.Start(), 0);
  feed(out, 5, true);
  ASSERT_TRUE(waitUntil([&] { return gate.waiting.load() == 1; }));
  const auto start = Clock::now();
  EXPECT_EQ(out.Stop(), LiveOutput::kMediaLost);
  const auto took = Clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(9900));
  // Generous for a busy machine.
  EXPECT_LT(took, std::chrono::seconds(20));
  // Its interrupt let the picture under way through; the rest was given up.
  EXPECT_EQ(gate.passed().size(), 1u);
}

TEST(LiveOutput, AnInterruptEndsStopsWaitAtOnce) {
  GatedFile::Gate gate;
  LiveOutput out(new GatedFile(&gate), true);
  ASSERT_EQ(out.Start(), 0);
  feed(out, 5, true);
  ASSERT_TRUE(waitUntil([&] { return gate.waiting.load() == 1; }));
  Clock::time_point interruptedAt;  // read after the canceller is joined
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    interruptedAt = Clock::now();
    out.Interrupt();
  });
  EXPECT_EQ(out.Stop(), LiveOutput::kMediaLost);
  const auto stopped = Clock::now();
  canceller.join();
  // At once after the interrupt: far below the 10 s Stop would wait for a stalled output. Counted
  // from the interrupt, not from the canceller's sleep, which a busy machine stretches.
  EXPECT_LT(stopped - interruptedAt, std::chrono::seconds(5));
}

namespace {

// A file whose asynchronous Start fails, as a connection refused does.
class RefusingFile : public CbMediaFile {
 public:
  RefusingFile() : CbMediaFile(nullptr, nullptr, nullptr) {}
  int Start() override { return kRefused; }
  static constexpr int kRefused = -111;
};

// Runs fn on a thread of its own and tells whether it ended within the time; if not, rescue
// opens the way for it (so that the test ends either way) and it is joined.
bool endsWithin(std::chrono::milliseconds bound, const std::function<void()>& fn, const std::function<void()>& rescue) {
  std::atomic<bool> ended{false};
  std::thread t([&] {
    fn();
    ended = true;
  });
  const auto until = Clock::now() + bound;
  while (!ended && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const bool inTime = ended.load();
  if (!inTime) rescue();
  t.join();
  return inTime;
}

}  // namespace

// An output dropped without its Stop (its conversion torn down) does not wait for a send that
// hangs on its server: the call under way is interrupted and what is queued is given up.
TEST(LiveOutput, GoingWithoutStopInterruptsTheSendUnderWay) {
  GatedFile::Gate gate;
  auto* out = new LiveOutput(new GatedFile(&gate), true);
  ASSERT_EQ(out->Start(), 0);
  feed(*out, 5, true);
  ASSERT_TRUE(waitUntil([&] { return gate.waiting.load() == 1; }));
  // Generous for a busy machine: the interrupt ends the wait at once.
  EXPECT_TRUE(endsWithin(std::chrono::seconds(8), [&] { delete out; }, [&] { gate.setOpen(true); }))
      << "the destructor waited for the stalled send";
  EXPECT_EQ(gate.passed().size(), 1u) << "queued pictures went out after the output was dropped";
}

// A start that fails on the output's thread is told by Stop, even when nothing else went wrong.
TEST(LiveOutput, AFailedAsynchronousStartIsToldByStop) {
  LiveOutput out(new RefusingFile, true);
  EXPECT_EQ(out.Start(), 0) << "an asynchronous start answers at once";
  EXPECT_EQ(out.Stop(), RefusingFile::kRefused);
  // The waiting start says so itself.
  LiveOutput waited(new RefusingFile, false);
  EXPECT_EQ(waited.Start(), RefusingFile::kRefused);
  EXPECT_EQ(waited.Stop(), 0);
}

// After a dropped picture the stream waits for a key picture: sound between does not end that
// wait, or pictures that cannot be decoded would go out.
TEST(LiveOutput, SoundAfterADroppedPictureDoesNotEndTheWaitForAKeyPicture) {
  GatedFile::Gate gate;
  LiveOutput out(new GatedFile(&gate), true);
  ASSERT_EQ(out.Start(), 0);
  feed(out, 1, true);
  ASSERT_TRUE(waitUntil([&] { return gate.waiting.load() == 1; }));
  feed(out, 4000, false);
  feed(out, 1, false);
  ASSERT_EQ(out.framesDropped(), 1u);
  gate.setOpen(true);
  ASSERT_TRUE(waitUntil([&] { return gate.passed().size() == 4001u; }));
  const uint8_t sound[320] = {1};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(out.IncomingAudioData(sound, sizeof(sound), 20), 0);
  EXPECT_EQ(out.framesDropped(), 1u) << "sound with room in the queue is not dropped";
  feed(out, 1, false);
  EXPECT_EQ(out.framesDropped(), 2u) << "a picture after the drop went out before a key picture";
  feed(out, 1, true);
  feed(out, 1, false);
  EXPECT_EQ(out.framesDropped(), 2u);
  EXPECT_EQ(out.Stop(), LiveOutput::kMediaLost);
  const std::vector<bool> passed = gate.passed();
  ASSERT_EQ(passed.size(), 4003u);
  EXPECT_TRUE(passed[4001]);
  EXPECT_FALSE(passed[4002]);
}

// A send still stalled when Stop's bound passes (nothing else queued) is no drained stream: Stop
// interrupts it, ends, and tells that media was lost.
TEST(LiveOutput, ASendStillStalledAtTheDrainBoundIsNoDrainedStream) {
  GatedFile::Gate gate;
  LiveOutput out(new GatedFile(&gate), true);
  ASSERT_EQ(out.Start(), 0);
  feed(out, 1, true);
  ASSERT_TRUE(waitUntil([&] { return gate.waiting.load() == 1; }));
  int result = 0;
  // Stop waits its 10 s; generous beyond them for a busy machine.
  EXPECT_TRUE(endsWithin(std::chrono::seconds(25), [&] { result = out.Stop(); }, [&] { gate.setOpen(true); }))
      << "Stop waited for the stalled send past its bound";
  EXPECT_EQ(result, LiveOutput::kMediaLost);
}

// A start that waits for the file's own is taken up by the output's thread even when that thread
// is already idle, waiting for work.
TEST(LiveOutput, AWaitingStartWakesTheIdleOutput) {
  GatedFile::Gate gate;
  gate.setOpen(true);
  LiveOutput out(new GatedFile(&gate), false);
  // Let the output's thread reach its wait for work (a wait for the machine).
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  int result = -1;
  // Generous for a busy machine: the start itself does nothing.
  EXPECT_TRUE(endsWithin(std::chrono::seconds(5), [&] { result = out.Start(); }, [&] { out.Pause(); }))
      << "the start waited for other work to wake the output";
  EXPECT_EQ(result, 0);
  EXPECT_EQ(out.Stop(), 0);
}
