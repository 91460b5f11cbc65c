#pragma once
#include "rtc/audio/audio_decoder.h"

struct OpusDecoder;

namespace webrtc {

// Opus for the engine's channels: besides decoding it conceals a lost packet from the
// decoder's own state, which the coding module's Opus decoder does not offer.
class OpusPlcDecoder : public AudioDecoder {
 public:
  explicit OpusPlcDecoder(size_t num_channels);
  ~OpusPlcDecoder() override;
  OpusPlcDecoder(const OpusPlcDecoder&) = delete;
  OpusPlcDecoder& operator=(const OpusPlcDecoder&) = delete;

  int Decode(const uint8_t* encoded, size_t encoded_len, int sample_rate_hz,
             size_t max_decoded_bytes, int16_t* decoded, SpeechType* speech_type) override;
  int PacketDuration(const uint8_t* encoded, size_t encoded_len) const override;
  size_t Channels() const override { return num_channels_; }
  // Conceals samples_per_channel samples (rounded to whole 2.5 ms); the samples written over
  // all channels, or -1.
  int DecodePlc(size_t samples_per_channel, size_t max_decoded_bytes, int16_t* decoded);

 private:
  OpusDecoder* dec_ = nullptr;
  size_t num_channels_;
};

}  // namespace webrtc
