/*
 * Reads time from the installed replacement clock or else the steady clock, and derives the
 * coarser units from nanoseconds by integer division.
 */
#include "rtc_base/time_utils.h"

#include <atomic>
#include <chrono>

namespace rtc {

namespace {
std::atomic<ClockInterface*> g_clock{nullptr};
}

ClockInterface* SetClockForTesting(ClockInterface* clock) { return g_clock.exchange(clock); }

int64_t TimeNanos() {
  if (ClockInterface* clock = g_clock.load()) {
    return clock->TimeNanos();
  }
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int64_t TimeMicros() { return TimeNanos() / kNumNanosecsPerMicrosec; }

int64_t TimeMillis() { return TimeNanos() / kNumNanosecsPerMillisec; }

// Keeps the low 32 bits; TimeDiff32 gives correct differences across a wrap.
uint32_t Time32() { return static_cast<uint32_t>(TimeMillis()); }

int64_t FakeClock::TimeNanos() const { return time_nanos_; }

void FakeClock::SetTimeNanos(int64_t nanos) { time_nanos_ = nanos; }

void FakeClock::AdvanceTimeMillis(int64_t millis) { time_nanos_ += millis * kNumNanosecsPerMillisec; }

// The FakeClock base is built first, so it already reads 1 s when installed. Nested objects must
// end in reverse order to restore the right clock.
ScopedFakeClock::ScopedFakeClock() : prev_(SetClockForTesting(this)) {}

ScopedFakeClock::~ScopedFakeClock() { SetClockForTesting(prev_); }

}  // namespace rtc
