#pragma once
// The sound of all users made from each user's own PCM, for a recording that keeps every
// user's decoded sound but not their sum. Without it such a recording's sound would reach no
// output at all. Each user's PCM comes already laid on the conversion's time line without a
// break (a pause in it filled with silence); the pieces are summed sample by sample into one
// sound that starts where the first user's does and runs on without a break, so the outputs
// can take it as they take the recording's own sum of all users.
//
// The read thread's own: not locked.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

class PcmUserMix {
 public:
  // A piece of the mix: 16-bit PCM and its time on the line (ms).
  using Deliver = std::function<void(const uint8_t* data, uint32_t len, uint32_t timeMs)>;

  // The mix holds back this much behind the user furthest on, so that a user whose first piece
  // comes a little after the others' (the recording's items of one moment come one user after
  // another) is still summed in whole.
  static constexpr int kHoldMs = 200;
  // A user whose sound stands this far behind the user furthest on (gone, or silent without
  // items) is no longer waited for; its later sound is summed from where the mix then stands.
  static constexpr int kStaleMs = 1000;

  // 16-bit PCM at sampleRate with channels interleaved (each at least 1).
  PcmUserMix(int sampleRate, int channels);
  PcmUserMix(const PcmUserMix&) = delete;
  PcmUserMix& operator=(const PcmUserMix&) = delete;

  // One piece of user mid's sound. A user's first piece is placed at timeMs; each later one
  // follows on from the user's previous piece (its time is not looked at). Hands on, through
  // deliver, the mix that every user still waited for has reached. A part that falls before
  // what was already handed on is left out (and counted).
  void add(const std::string& mid, const uint8_t* data, uint32_t len, uint32_t timeMs, const Deliver& deliver);
  // Hands on everything held: the recording has ended.
  void flush(const Deliver& deliver);
  // Forgets every user and all sound held, for a conversion that starts again.
  void reset();

  // True once any of the mix was handed on.
  bool started() const { return handedFrames_ > 0; }
  int users() const { return static_cast<int>(users_.size()); }
  // Milliseconds of users' sound left out because they came after the mix had passed them.
  uint64_t lateMs() const;
  uint64_t handedMs() const;

 private:
  // Hands on the mix up to frame `until` (counted from the first user's start).
  void handOn(uint64_t until, const Deliver& deliver);
  uint64_t msToFrames(uint64_t ms) const { return ms * uint64_t(rate_) / 1000; }

  const int rate_;
  const int channels_;
  bool originSet_ = false;
  uint32_t originMs_ = 0;  // the time on the line of frame 0
  // Where each user's sound handed to the mix ends, in frames from frame 0.
  std::map<std::string, uint64_t> users_;
  // The sums of the frames from handedFrames_ on, one entry per sample (channels interleaved).
  std::deque<int32_t> sums_;
  uint64_t handedFrames_ = 0;
  uint64_t lateFrames_ = 0;
  std::vector<uint8_t> out_;
};
