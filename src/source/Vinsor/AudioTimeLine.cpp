/*
 * Maps counts of samples to places on the output time line by keeping a queue of stretches, each
 * tying a sample count to a stamp.
 */
#include "AudioTimeLine.h"

uint64_t AudioTimeLine::endStamp() const {
  if (stretches_.empty()) return 0;
  const Stretch& last = stretches_.back();
  return last.stamp + (added_ - last.position);
}

void AudioTimeLine::add(uint64_t ms, uint64_t samples) {
  if (rate_ == 0) return;
  const uint64_t stamp = ms * rate_ / 1000;
  const uint64_t end = endStamp();
  const uint64_t distance = stamp > end ? stamp - end : end - stamp;
  // At 48000 Hz the slack is 480 samples: after sound that ended at 1000 ms, a block at 1005 ms
  // counts on and one at 1020 ms begins a stretch.
  if (stretches_.empty() || distance * 1000 > kSlackMs * rate_) stretches_.push_back(Stretch{added_, stamp});
  added_ += samples;
}

uint64_t AudioTimeLine::stampAt(uint64_t position) {
  if (stretches_.empty()) return 0;
  while (stretches_.size() > 1 && stretches_[1].position <= position) stretches_.pop_front();
  const Stretch& s = stretches_.front();
  // Only a packet that began before the first sound was noted lies before the first stretch.
  if (position < s.position) return s.stamp > s.position - position ? s.stamp - (s.position - position) : 0;
  return s.stamp + (position - s.position);
}

uint64_t AudioTimeLine::endMs() const { return rate_ == 0 ? 0 : endStamp() * 1000 / rate_; }
