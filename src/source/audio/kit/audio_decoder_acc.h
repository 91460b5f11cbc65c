#pragma once
#include <vector>

#include "rtc/audio/audio_decoder.h"

namespace webrtc {

// AAC-LC over FAAD2, one AAC frame (ADTS or raw) per payload. The decoder opens on the first
// payload; a payload it cannot decode makes it start over once from that payload.
class AudioDecoderACC : public AudioDecoder {
 public:
  explicit AudioDecoderACC(size_t num_channels);
  ~AudioDecoderACC() override;
  AudioDecoderACC(const AudioDecoderACC&) = delete;
  AudioDecoderACC& operator=(const AudioDecoderACC&) = delete;

  int Decode(const uint8_t* encoded, size_t encoded_len, int sample_rate_hz,
             size_t max_decoded_bytes, int16_t* decoded, SpeechType* speech_type) override;
  int Init() override { return 0; }
  int PacketDuration(const uint8_t* encoded, size_t encoded_len) const override;
  size_t Channels() const override { return channels_; }

 private:
  bool open(const uint8_t* encoded, size_t encoded_len, int sample_rate_hz, bool retry);
  void close();
  // Decodes into decoded; the samples over all channels, or -1 (error text in *error).
  int decodeOnce(const uint8_t* encoded, size_t encoded_len, size_t max_decoded_bytes,
                 int16_t* decoded, int* error);

  size_t channels_;
  void* handle_ = nullptr;  // the FAAD2 decoder
};

}  // namespace webrtc
