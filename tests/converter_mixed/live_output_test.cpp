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
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    out.Interrupt();
  });
  const auto start = Clock::now();
  EXPECT_EQ(out.Stop(), LiveOutput::kMediaLost);
  canceller.join();
  // At once after the interrupt: far below the 10 s Stop would wait for a stalled output.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
}
