#pragma once
// Events per second over windows of about three seconds, on the kit's millisecond clock.
#include <cstdint>

#include "rtc_base/critical_section.h"

namespace vexo {

struct StatWindow {
  uint32_t total = 0;      // events ever
  uint32_t lastEvent = 0;  // when the last one came (ms)
  uint32_t rate = 0;       // events per second of the last whole window
  // The current window: its events, when it began and the clock's last reading (ms).
  uint32_t windowCount = 0, windowStart = 0, now = 0;

  // One event at time t (ms).
  void event(uint32_t t);
  // The clock moved on without an event (so that rates fall to 0 when events stop).
  void update(uint32_t t);

 private:
  void roll();
};

// A codec's frames in and out per second. The two sides are counted on different threads
// (the caller's and the codec worker's), so both windows sit under one lock.
class FrameRates {
 public:
  struct Reading {
    uint32_t in = 0;
    uint32_t out = 0;
    uint32_t lastOut = 0;  // when the last frame went out (ms)
  };

  void frameIn(uint32_t now);
  void frameOut(uint32_t now);
  // The clock moved on without frames.
  void update(uint32_t now);
  Reading read();

 private:
  rtc::CriticalSection lock_;
  // guarded by lock_:
  StatWindow in_;
  StatWindow out_;
};

}  // namespace vexo
