#pragma once
// The questions a converter asks its streams once its input has ended (onReadError, overridden
// by a test), recorded with the frames that had reached the outputs by then, and the converter's
// rules for asking again judged from them: it asks again only within 5 s of the last frame that
// reached an output and within 20 s of its first question. How long it went on asking is the
// machine's (it asks after a pause, which a busy machine makes longer); whether it asked again
// when its bounds said stop is the converter's, and that is what is judged here.
//
// Why the judgement holds on any machine: the converter reads its clock right after each
// question returns, so a moment it took for a frame's arrival or for its first question lies
// before the test's reading at the next question; a question it asked again came after a
// reading of its own that was still within its bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

namespace endwait {

using Clock = std::chrono::steady_clock;

// The converter's bounds for the wait at its input's end.
constexpr int64_t kStallMs = 5000;
constexpr int64_t kWholeWaitMs = 20000;
// The converter reads its clock in whole milliseconds: a span it found under a bound may be up
// to one more, one it found at a bound one less.
constexpr int64_t kClockGrainMs = 1;

inline int64_t msBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

// One question: when the test's clock read it, the frames delivered to the outputs by then, and
// the answer (true: the streams still hold media).
struct Question {
  Clock::time_point at;
  uint64_t delivered = 0;
  bool answer = false;
};

// The questions of one conversion, from the converter's read thread; read by the test after it.
class Questions {
 public:
  void asked(Clock::time_point at, uint64_t delivered, bool answer) {
    std::lock_guard<std::mutex> g(m_);
    all_.push_back({at, delivered, answer});
  }
  std::vector<Question> all() const {
    std::lock_guard<std::mutex> g(m_);
    return all_;
  }

 private:
  mutable std::mutex m_;
  std::vector<Question> all_;  // guarded by m_
};

// Expects that every question the converter asked again came within its bounds: its last but
// one (the last it followed with another) within the whole wait from its first, and within the
// stall bound from the frame it last saw arrive.
inline void expectAskedAgainWithinBounds(const std::vector<Question>& q) {
  ASSERT_GE(q.size(), 3u) << "the converter asked its streams only " << q.size() << " times";
  const Question& lastAskedAgain = q[q.size() - 2];
  EXPECT_LE(msBetween(q[1].at, lastAskedAgain.at), kWholeWaitMs) << "asked on past the whole wait";
  // The converter saw the final count at the question where the test first did, or at the one
  // before it.
  size_t lastFrameSeen = 0;
  while (q[lastFrameSeen].delivered != q.back().delivered) ++lastFrameSeen;
  if (lastFrameSeen + 1 < q.size() - 1) {
    EXPECT_LE(msBetween(q[lastFrameSeen + 1].at, lastAskedAgain.at), kStallMs)
        << "asked on " << kStallMs << " ms after the last frame reached an output";
  }
}

}  // namespace endwait
