#pragma once
// Options handed to an engine channel at creation, one value per option type.
#include <map>
#include <memory>

namespace webrtc {

class Config {
 public:
  Config() = default;
  Config(const Config&) = delete;
  Config& operator=(const Config&) = delete;

  // Takes ownership of value; replaces an earlier value of the same type.
  template <typename T>
  void Set(T* value) {
    options_[Id<T>()] = std::shared_ptr<void>(value, [](void* p) { delete static_cast<T*>(p); });
  }
  // The value set for T, or T's default.
  template <typename T>
  const T& Get() const {
    auto it = options_.find(Id<T>());
    if (it == options_.end() || !it->second) {
      static const T kDefault{};
      return kDefault;
    }
    return *static_cast<const T*>(it->second.get());
  }

 private:
  template <typename T>
  static const void* Id() {
    static const char id = 0;
    return &id;
  }
  std::map<const void*, std::shared_ptr<void>> options_;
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

}  // namespace webrtc
