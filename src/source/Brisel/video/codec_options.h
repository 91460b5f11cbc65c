#pragma once
// Options the software encoder hands to its codec through the codec settings' extra options.

namespace webrtc {

// Streams any decoder can play: no temporal layers, and a fixed level for H.264.
struct Config_MostCompatibility {
  explicit Config_MostCompatibility(bool on) : enabled(on) {}
  bool enabled;
};

}  // namespace webrtc
