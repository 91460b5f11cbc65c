#pragma once
// A stepped clock for the simulated sound card: time moves only in advance(), which returns once
// every attached thread has done its work for the new time and sleeps again. Header-only, so that
// a test that reaches the sound card through the shared audio library (a recording whose writer
// mixes, made for a converter's test) uses it as well as one linking the mixer's objects.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "audio/mixer/audio_device_sim.h"

namespace mixertest {

class SteppedClock : public vexo::SimDeviceClock {
 public:
  int64_t TimeMillis() override {
    std::lock_guard<std::mutex> guard(lock_);
    return now_;
  }
  void SleepMs(const void* sleeper, int ms, const std::atomic<bool>& keepRunning) override {
    std::unique_lock<std::mutex> lock(lock_);
    const int64_t deadline = now_ + ms;
    sleepers_[sleeper] = deadline;
    cv_.notify_all();
    cv_.wait(lock, [&] { return now_ >= deadline || !keepRunning.load(); });
    auto it = sleepers_.find(sleeper);
    if (it != sleepers_.end()) it->second = -1;
    cv_.notify_all();
  }
  void Attach(const void* sleeper) override {
    std::lock_guard<std::mutex> guard(lock_);
    sleepers_[sleeper] = -1;
  }
  void Detach(const void* sleeper) override {
    std::lock_guard<std::mutex> guard(lock_);
    sleepers_.erase(sleeper);
    cv_.notify_all();
  }
  void Wake() override {
    std::lock_guard<std::mutex> guard(lock_);
    cv_.notify_all();
  }

  // False when a thread did not settle within a few seconds of real time.
  bool advance(int ms) {
    std::unique_lock<std::mutex> lock(lock_);
    now_ += ms;
    cv_.notify_all();
    return cv_.wait_for(lock, std::chrono::seconds(5), [&] { return settledLocked(); });
  }
  // Moves the clock without waiting for the threads (a stall of the playout thread).
  void jump(int ms) {
    std::lock_guard<std::mutex> guard(lock_);
    now_ += ms;
  }

 private:
  bool settledLocked() const {
    for (const auto& s : sleepers_) {
      if (s.second <= now_) return false;
    }
    return true;
  }
  std::mutex lock_;
  std::condition_variable cv_;
  // guarded by lock_:
  int64_t now_ = 1000;
  std::map<const void*, int64_t> sleepers_;  // deadline while asleep, -1 while awake
};

// Installs a stepped clock for the devices made during the object's life.
class ScopedSteppedClock {
 public:
  ScopedSteppedClock() : clock_(std::make_shared<SteppedClock>()) {
    vexo::TbAudioDeviceSim::setClockForTesting(clock_);
  }
  ~ScopedSteppedClock() { vexo::TbAudioDeviceSim::setClockForTesting(nullptr); }
  ScopedSteppedClock(const ScopedSteppedClock&) = delete;
  ScopedSteppedClock& operator=(const ScopedSteppedClock&) = delete;
  SteppedClock& clock() { return *clock_; }

 private:
  std::shared_ptr<SteppedClock> clock_;
};

}  // namespace mixertest
