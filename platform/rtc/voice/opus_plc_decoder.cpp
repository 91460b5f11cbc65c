#include "rtc/voice/opus_plc_decoder.h"

#include <opus.h>

#include <algorithm>

namespace webrtc {

OpusPlcDecoder::OpusPlcDecoder(size_t num_channels) : num_channels_(num_channels > 1 ? 2 : 1) {
  int err = OPUS_OK;
  dec_ = opus_decoder_create(48000, static_cast<int>(num_channels_), &err);
  if (err != OPUS_OK) dec_ = nullptr;
}

OpusPlcDecoder::~OpusPlcDecoder() {
  if (dec_) opus_decoder_destroy(dec_);
}

int OpusPlcDecoder::Decode(const uint8_t* encoded, size_t encoded_len, int, size_t max_bytes,
                           int16_t* decoded, SpeechType* speech_type) {
  if (!dec_ || !encoded || !decoded || encoded_len == 0) return -1;
  const int frames = static_cast<int>(max_bytes / (2 * num_channels_));
  const int n = opus_decode(dec_, encoded, static_cast<opus_int32>(encoded_len), decoded, frames, 0);
  if (n < 0) return -1;
  if (speech_type) *speech_type = kSpeech;
  return n * static_cast<int>(num_channels_);
}

int OpusPlcDecoder::PacketDuration(const uint8_t* encoded, size_t encoded_len) const {
  if (!encoded || encoded_len == 0) return -1;
  const int n = opus_packet_get_nb_samples(encoded, static_cast<opus_int32>(encoded_len), 48000);
  return n < 0 ? -1 : n;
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
