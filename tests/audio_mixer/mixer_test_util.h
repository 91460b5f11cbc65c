#pragma once
// Driving the mixer in tests: a stepped clock for the simulated sound card, RTP packets of
// coded test tones, and the level of one tone in a signal.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "audio/mixer/audio_device_sim.h"
#include "codec_util.h"

namespace mixertest {

// Time moves only in advance(); advance returns once every attached thread has done its work
// for the new time and sleeps again.
class SteppedClock : public vexo::SimDeviceClock {
 public:
  int64_t TimeMillis() override;
  void SleepMs(const void* sleeper, int ms, const std::atomic<bool>& keepRunning) override;
  void Attach(const void* sleeper) override;
  void Detach(const void* sleeper) override;
  void Wake() override;

  // False when a thread did not settle within a few seconds of real time.
  bool advance(int ms);
  // Moves the clock without waiting for the threads (a stall of the playout thread).
  void jump(int ms);

 private:
  bool settledLocked() const;
  std::mutex lock_;
  std::condition_variable cv_;
  // guarded by lock_:
  int64_t now_ = 1000;
  std::map<const void*, int64_t> sleepers_;  // deadline while asleep, -1 while awake
};

// Installs a stepped clock for the devices made during the object's life.
class ScopedSteppedClock {
 public:
  ScopedSteppedClock();
  ~ScopedSteppedClock();
  SteppedClock& clock() { return *clock_; }

 private:
  std::shared_ptr<SteppedClock> clock_;
};

// One RTP packet (version 2, no CSRC) around a payload.
std::vector<uint8_t> rtp(int payloadType, uint16_t seq, uint32_t timestamp, uint32_t ssrc,
                         const std::vector<uint8_t>& payload);

// A mono tone coded in 20 ms Opus packets at 48 kHz.
std::vector<audiotest::Packet> opusTone(double freq, double seconds, double amplitude);

// Amplitude of the frequency in x (single-bin DFT over the whole signal).
double toneLevel(const std::vector<double>& x, int rate, double freq);
std::vector<double> toDouble(const std::vector<int16_t>& pcm, size_t skip = 0);

}  // namespace mixertest
