#pragma once
#include <cstdint>

#include "audio/audio_export.h"
#include "comm/ovk_types.h"

namespace vexo {

// Decodes audio payloads of one codec into interleaved 16-bit PCM.
class BRISEL_AUDIO_API AudioDecoder {
 public:
  AudioDecoder();
  AudioDecoder(const AudioDecoder&);
  AudioDecoder& operator=(const AudioDecoder&);
  virtual ~AudioDecoder();

  // Decodes one payload. *inOutBytes holds the room of out in bytes on entry and the decoded
  // bytes on return (0 when nothing was decoded). Always 0.
  virtual int decode(const uint8_t* data, uint16_t len, uint16_t sampleRate, uint16_t* inOutBytes,
                     int16_t* out) = 0;
  virtual int channels() = 0;
  virtual uint16_t sampleRate() = 0;

  // Null when the codec is not supported here or its decoder does not start.
  static AudioDecoder* Create(const ovk::AudioCodecInst& codec);
};

}  // namespace vexo
