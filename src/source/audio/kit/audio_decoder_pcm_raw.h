#pragma once
#include "rtc/audio/audio_decoder.h"

namespace webrtc {

// Little-endian 16-bit PCM payloads handed through unchanged.
class AudioDecoderPcmRaw : public AudioDecoder {
 public:
  explicit AudioDecoderPcmRaw(size_t channels) : channels_(channels < 1 ? 1 : channels) {}

  // Copies the payload; -1 when it does not fit into max_decoded_bytes.
  int Decode(const uint8_t* encoded, size_t encoded_len, int sample_rate_hz,
             size_t max_decoded_bytes, int16_t* decoded, SpeechType* speech_type) override;
  int Init() override { return 0; }
  int PacketDuration(const uint8_t* encoded, size_t encoded_len) const override {
    return static_cast<int>(encoded_len / (2 * channels_));
  }
  size_t Channels() const override { return channels_; }

 private:
  size_t channels_;
};

}  // namespace webrtc
