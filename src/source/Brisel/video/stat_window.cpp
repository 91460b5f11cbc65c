#include "stat_window.h"

namespace vexo {

void StatWindow::event(uint32_t t) {
  ++total;
  ++windowCount;
  lastEvent = t;
  if (windowStart == 0) windowStart = t;
  now = t;
  roll();
}

void StatWindow::update(uint32_t t) {
  now = t;
  roll();
}

void StatWindow::roll() {
  // A window not yet started (0) starts with the first look at the clock, whether an event
  // or an update brings it.
  if (now - windowStart > 2999) {
    // Per second over a nominal three-second window, whatever its actual length.
    rate = windowCount * 1000 / 3000;
    windowCount = 0;
    windowStart = now;
  }
}

void FrameRates::frameIn(uint32_t now) {
  rtc::CritScope lock(&lock_);
  in_.event(now);
}

void FrameRates::frameOut(uint32_t now) {
  rtc::CritScope lock(&lock_);
  out_.event(now);
}

void FrameRates::update(uint32_t now) {
  rtc::CritScope lock(&lock_);
  in_.update(now);
  out_.update(now);
}

FrameRates::Reading FrameRates::read() {
  rtc::CritScope lock(&lock_);
  return Reading{in_.rate, out_.rate, out_.lastEvent};
}

}  // namespace vexo
