#pragma once
#include "rtc/audio/opus_codecs.h"

namespace webrtc {

// Opus for the engine's channels: the coding module's Opus decoder that also conceals a lost
// packet from the decoder's own state.
class OpusPlcDecoder : public AudioDecoderOpus {
 public:
  using AudioDecoderOpus::AudioDecoderOpus;

  // Conceals samples_per_channel samples (rounded to whole 2.5 ms); the samples written over
  // all channels, or -1.
  int DecodePlc(size_t samples_per_channel, size_t max_decoded_bytes, int16_t* decoded);
};

}  // namespace webrtc
