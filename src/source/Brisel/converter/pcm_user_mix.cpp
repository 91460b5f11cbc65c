#include "pcm_user_mix.h"

#include <algorithm>

namespace {
int16_t clampSample(int32_t v) { return static_cast<int16_t>(std::max(-32768, std::min(32767, v))); }
}  // namespace

PcmUserMix::PcmUserMix(int sampleRate, int channels) : rate_(std::max(1, sampleRate)), channels_(std::max(1, channels)) {}

void PcmUserMix::add(const std::string& mid, const uint8_t* data, uint32_t len, uint32_t timeMs,
                     const Deliver& deliver) {
  const uint32_t frameBytes = 2u * static_cast<uint32_t>(channels_);
  const uint64_t frames = data ? len / frameBytes : 0;
  if (frames == 0) return;
  if (!originSet_) {
    originSet_ = true;
    originMs_ = timeMs;
  }
  auto user = users_.find(mid);
  if (user == users_.end()) {
    const int32_t rel = static_cast<int32_t>(timeMs - originMs_);
    user = users_.emplace(mid, rel > 0 ? msToFrames(uint64_t(rel)) : 0).first;
  }
  const uint64_t at = user->second, end = at + frames;
  user->second = end;
  const size_t channels = static_cast<size_t>(channels_);
  // A stretch that no user has sound in (everyone silent without items, then a user comes):
  // what is held and the silence up to the piece go on at once rather than being held.
  const uint64_t stale = msToFrames(kStaleMs);
  if (at > handedFrames_ + sums_.size() / channels + stale) handOn(at, deliver);
  const uint64_t from = std::max(at, handedFrames_);
  lateFrames_ += std::min(frames, from - at);
  if (end > handedFrames_) {
    const size_t needed = static_cast<size_t>(end - handedFrames_) * channels;
    if (sums_.size() < needed) sums_.resize(needed, 0);
  }
  for (uint64_t f = from; f < end; ++f) {
    const uint8_t* in = data + (f - at) * frameBytes;
    const size_t base = static_cast<size_t>(f - handedFrames_) * channels;
    for (size_t c = 0; c < channels; ++c)
      sums_[base + c] += static_cast<int16_t>(in[2 * c] | (in[2 * c + 1] << 8));
  }
  // Up to where every user still waited for has come, and never nearer than the hold to the
  // user furthest on.
  uint64_t furthest = 0;
  for (const auto& u : users_) furthest = std::max(furthest, u.second);
  const uint64_t hold = msToFrames(kHoldMs);
  uint64_t until = furthest > hold ? furthest - hold : 0;
  for (const auto& u : users_)
    if (u.second + stale >= furthest) until = std::min(until, u.second);
  handOn(until, deliver);
}

void PcmUserMix::flush(const Deliver& deliver) {
  handOn(handedFrames_ + sums_.size() / static_cast<size_t>(channels_), deliver);
}

void PcmUserMix::reset() {
  originSet_ = false;
  originMs_ = 0;
  users_.clear();
  sums_.clear();
  handedFrames_ = 0;
  lateFrames_ = 0;
}

uint64_t PcmUserMix::lateMs() const { return lateFrames_ * 1000 / uint64_t(rate_); }
uint64_t PcmUserMix::handedMs() const { return handedFrames_ * 1000 / uint64_t(rate_); }

void PcmUserMix::handOn(uint64_t until, const Deliver& deliver) {
  const size_t channels = static_cast<size_t>(channels_);
  // In pieces of a second at most, each at its own time on the line; beyond what is held, the
  // mix is silence.
  while (handedFrames_ < until) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(until - handedFrames_, uint64_t(rate_)));
    out_.resize(n * channels * 2);
    for (size_t i = 0; i < n * channels; ++i) {
      const int16_t v = i < sums_.size() ? clampSample(sums_[i]) : int16_t(0);
      out_[2 * i] = static_cast<uint8_t>(v & 0xff);
      out_[2 * i + 1] = static_cast<uint8_t>((v >> 8) & 0xff);
    }
    sums_.erase(sums_.begin(), sums_.begin() + static_cast<std::ptrdiff_t>(std::min(sums_.size(), n * channels)));
    const uint32_t timeMs = originMs_ + static_cast<uint32_t>(handedFrames_ * 1000 / uint64_t(rate_));
    handedFrames_ += n;
    if (deliver) deliver(out_.data(), static_cast<uint32_t>(out_.size()), timeMs);
  }
}
