#pragma once
// Codec types passed between the media libraries.

#include <cstdint>

namespace vexo {
namespace ovk {

enum VideoCodec : int32_t { kVp8 = 0, kH264 = 1, kVp9 = 2, kH265 = 3, kI420 = 4 };

enum AudioCodec : int32_t { kPcm = 0, kAac = 1, kVorbis = 2, kOpus = 3, kIsac = 4, kPcma = 5, kPcmu = 6 };

// An audio format. Two descriptions are equal when their five numbers match: the name is not
// compared. Assigning an equal description leaves the target (its name too) untouched.
struct AudioCodecInst {
  int32_t pltype;
  char plname[32];  // NUL-terminated, at most 31 characters
  int32_t plfreq;   // Hz
  int32_t pacsize;  // samples per packet and channel
  int32_t channels;
  int32_t rate;  // bit/s

  AudioCodecInst() = default;
  AudioCodecInst(const AudioCodecInst&) = default;

  bool operator!=(const AudioCodecInst& other) const {
    return pltype != other.pltype || plfreq != other.plfreq || pacsize != other.pacsize ||
           channels != other.channels || rate != other.rate;
  }
  bool operator==(const AudioCodecInst& other) const { return !(*this != other); }

  AudioCodecInst& operator=(const AudioCodecInst& other) {
    if (this != &other && *this != other) {
      pltype = other.pltype;
      for (int i = 0; i < 32; ++i) plname[i] = other.plname[i];
      plfreq = other.plfreq;
      pacsize = other.pacsize;
      channels = other.channels;
      rate = other.rate;
    }
    return *this;
  }
};

}  // namespace ovk
}  // namespace vexo
