#pragma once
#include <cstddef>
#include <cstdint>

namespace webrtc {

// Decodes one payload at a time into interleaved 16-bit samples.
class AudioDecoder {
 public:
  enum SpeechType { kSpeech = 1, kComfortNoise = 2 };

  virtual ~AudioDecoder() = default;

  // Gives the samples written over all channels, or -1. Never writes more than
  // max_decoded_bytes into decoded.
  virtual int Decode(const uint8_t* encoded, size_t encoded_len, int sample_rate_hz,
                     size_t max_decoded_bytes, int16_t* decoded, SpeechType* speech_type) = 0;
  virtual int Init() { return 0; }
  // Samples per channel the payload holds, -1 when unknown.
  virtual int PacketDuration(const uint8_t* encoded, size_t encoded_len) const { return -1; }
  virtual size_t Channels() const = 0;
};

}  // namespace webrtc
