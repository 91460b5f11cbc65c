#pragma once
// Events per second over windows of about three seconds, on the kit's millisecond clock.
#include <cstdint>

namespace vexo {

struct StatWindow {
  uint32_t total = 0;
  uint32_t windowCount = 0;
  uint32_t lastEvent = 0;
  uint32_t now = 0;
  uint32_t windowStart = 0;
  uint32_t rate = 0;

  // One event at time t (ms).
  void event(uint32_t t);
  // The clock moved on without an event (so that rates fall to 0 when events stop).
  void update(uint32_t t);

 private:
  void roll();
};

}  // namespace vexo
