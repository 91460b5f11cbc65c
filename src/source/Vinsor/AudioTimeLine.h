#pragma once
// Places the sound a play hands on on the output time line, sample by sample. PCM comes in
// blocks stamped with their media time (ms, the time line's base included); a block whose time
// follows on from where the samples before it ended keeps counting samples, so that the stamps
// stay exact whatever the rounding of the block times; a block whose time lies elsewhere (a seek,
// a loop, sound paused, a gap in the file) starts a stretch of its own at its time. A packet the
// audio encoder gives out later is found by the number of samples before it.

#include <cstdint>
#include <deque>

class AudioTimeLine {
 public:
  // A block this far (ms) from where the samples before it ended starts a stretch of its own.
  static constexpr uint64_t kSlackMs = 10;

  explicit AudioTimeLine(uint32_t rate = 0) : rate_(rate) {}

  uint32_t rate() const { return rate_; }
  // Notes `samples` samples (per channel) whose first one lies at ms on the output time line.
  void add(uint64_t ms, uint64_t samples);
  // The samples added so far.
  uint64_t added() const { return added_; }
  // The place on the output time line, in samples at the rate, of the sample with `position`
  // samples added before it. Stretches that end before it are forgotten: positions asked for
  // never go back.
  uint64_t stampAt(uint64_t position);
  // Where the samples added so far end on the output time line, in ms (0 before any).
  uint64_t endMs() const;

 private:
  struct Stretch {
    uint64_t position;  // samples added before its first sample
    uint64_t stamp;     // its first sample's place, samples at the rate
  };
  uint64_t endStamp() const;

  uint32_t rate_;
  uint64_t added_ = 0;
  std::deque<Stretch> stretches_;
};
