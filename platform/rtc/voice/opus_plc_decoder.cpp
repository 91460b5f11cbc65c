/*
 * Fills the gap of a lost packet by running the Opus decoder without input.
 */
#include "rtc/voice/opus_plc_decoder.h"

#include <opus.h>

#include <algorithm>

#include "rtc/audio/opus_codecs.h"

namespace webrtc {

int OpusPlcDecoder::DecodePlc(size_t samples_per_channel, size_t max_bytes, int16_t* decoded) {
  if (!dec_ || !decoded) return -1;
  // Opus conceals in multiples of 2.5 ms (120 samples at 48 kHz).
  size_t frames = std::max<size_t>(120, samples_per_channel / 120 * 120);
  // Capped to what max_bytes holds at two bytes a sample: 3840 bytes in stereo allow 960 frames.
  frames = std::min(frames, max_bytes / (2 * num_channels_));
  const int n = opus_decode(dec_, nullptr, 0, decoded, static_cast<int>(frames), 0);
  if (n < 0) return -1;
  return n * static_cast<int>(num_channels_);
}

}  // namespace webrtc
