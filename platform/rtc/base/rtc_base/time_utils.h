#pragma once
// The kit's monotonic clock. Tests replace it with a FakeClock, so that code reading the
// clock can be driven without sleeping.

#include <atomic>
#include <cstdint>

namespace rtc {

constexpr int64_t kNumMillisecsPerSec = 1000;
constexpr int64_t kNumMicrosecsPerSec = 1000000;
constexpr int64_t kNumNanosecsPerSec = 1000000000;
constexpr int64_t kNumMicrosecsPerMillisec = 1000;
constexpr int64_t kNumNanosecsPerMillisec = 1000000;
constexpr int64_t kNumNanosecsPerMicrosec = 1000;

class ClockInterface {
 public:
  virtual ~ClockInterface() {}
  virtual int64_t TimeNanos() const = 0;
};

// Replaces the clock behind every function below (null restores the system's steady clock);
// returns the previous replacement. Not for production code.
ClockInterface* SetClockForTesting(ClockInterface* clock);

// Monotonic time since an arbitrary start.
int64_t TimeNanos();
int64_t TimeMicros();
int64_t TimeMillis();
// The millisecond clock; also as 32 bits, which wrap after 49 days.
inline int64_t Time() { return TimeMillis(); }
uint32_t Time32();

// later - earlier, and the time passed since / left until a reading (milliseconds).
inline int64_t TimeDiff(int64_t later, int64_t earlier) { return later - earlier; }
inline int32_t TimeDiff32(uint32_t later, uint32_t earlier) { return static_cast<int32_t>(later - earlier); }
inline int64_t TimeSince(int64_t earlier) { return TimeMillis() - earlier; }
inline int64_t TimeUntil(int64_t later) { return later - TimeMillis(); }
inline int64_t TimeAfter(int64_t elapsed) { return TimeMillis() + elapsed; }

// A clock that moves only when told to; it starts at 1 s so that no reading is 0.
class FakeClock : public ClockInterface {
 public:
  FakeClock() = default;
  int64_t TimeNanos() const override;
  void SetTimeNanos(int64_t nanos);
  void AdvanceTimeMillis(int64_t millis);

 private:
  // Advanced by the test's thread while the code under test reads it on its own threads.
  std::atomic<int64_t> time_nanos_{kNumNanosecsPerSec};
};

// Installs a FakeClock for the lifetime of the object.
class ScopedFakeClock : public FakeClock {
 public:
  ScopedFakeClock();
  ~ScopedFakeClock() override;

 private:
  ClockInterface* prev_;
};

}  // namespace rtc
