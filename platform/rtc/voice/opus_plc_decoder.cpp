#include "rtc/voice/opus_plc_decoder.h"

#include <opus.h>

#include <algorithm>

#include "rtc/audio/opus_codecs.h"

namespace webrtc {

OpusPlcDecoder::OpusPlcDecoder(size_t num_channels)
    : dec_(opus::CreateDecoder(num_channels > 1 ? 2 : 1)), num_channels_(num_channels > 1 ? 2 : 1) {}

OpusPlcDecoder::~OpusPlcDecoder() { opus::DestroyDecoder(dec_); }

int OpusPlcDecoder::Decode(const uint8_t* encoded, size_t encoded_len, int, size_t max_bytes,
                           int16_t* decoded, SpeechType* speech_type) {
  return opus::DecodePacket(dec_, num_channels_, encoded, encoded_len, max_bytes, decoded, speech_type);
}

int OpusPlcDecoder::PacketDuration(const uint8_t* encoded, size_t encoded_len) const {
  return opus::PacketSamples(encoded, encoded_len);
}

int OpusPlcDecoder::DecodePlc(size_t samples_per_channel, size_t max_bytes, int16_t* decoded) {
  if (!dec_ || !decoded) return -1;
  // Opus conceals in multiples of 2.5 ms (120 samples at 48 kHz).
  size_t frames = std::max<size_t>(120, samples_per_channel / 120 * 120);
  frames = std::min(frames, max_bytes / (2 * num_channels_));
  const int n = opus_decode(dec_, nullptr, 0, decoded, static_cast<int>(frames), 0);
  if (n < 0) return -1;
  return n * static_cast<int>(num_channels_);
}

}  // namespace webrtc
