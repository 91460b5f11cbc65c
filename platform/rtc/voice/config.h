#pragma once
// Options handed to an engine channel at creation, one value per option type.
#include <cstdint>
#include <functional>

#include "rtc_base/typed_options.h"

namespace webrtc {

class Config {
 public:
  // Takes ownership of value; replaces an earlier value of the same type.
  template <typename T>
  void Set(T* value) {
    options_.Set(value);
  }
  // The value set for T, or T's default.
  template <typename T>
  const T& Get() const {
    if (const T* value = options_.Find<T>()) return *value;
    static const T kDefault{};
    return kDefault;
  }

 private:
  rtc::TypedOptions options_;
};

// The receive jitter buffer's packet capacity; without it the codec set's default holds.
struct NetEqCapacityConfig {
  NetEqCapacityConfig() = default;
  NetEqCapacityConfig(bool on, int packets) : enabled(on), capacity(packets) {}
  bool enabled = false;
  int capacity = 0;
};

// Which mixer input a channel serves; kept with the channel for its logs.
struct MixInfoConfig {
  MixInfoConfig() = default;
  MixInfoConfig(bool on, unsigned key_in, int record_channel_in)
      : enabled(on), key(key_in), record_channel(record_channel_in) {}
  bool enabled = false;
  unsigned key = 0;
  int record_channel = 0;
};

// The clock of recorded media a mixer plays: where on the mix's time line (ms) the packet being
// received arrived, and where the 10 ms block being played lies (a negative value: not known).
// With both, a channel plays a stream from its arrival on, at its start and again after every
// pause, instead of once its target delay is buffered; without them it plays as packets come.
struct MediaTimeConfig {
  MediaTimeConfig() = default;
  MediaTimeConfig(std::function<int64_t()> arrival, std::function<int64_t()> playout)
      : arrival_ms(std::move(arrival)), playout_ms(std::move(playout)) {}
  std::function<int64_t()> arrival_ms;
  std::function<int64_t()> playout_ms;
};

}  // namespace webrtc
