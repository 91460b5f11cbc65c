#pragma once
#include <cstdint>
#include <string>

#include "audio/audio_export.h"

namespace vexo {

// Changes the loudness of audio payloads: within 0.95..1.05 it copies them, otherwise it
// decodes, scales and encodes them again with the same codec.
class BRISEL_AUDIO_API AudioGain {
 public:
  AudioGain();
  AudioGain(const AudioGain&);
  AudioGain& operator=(const AudioGain&);
  virtual ~AudioGain();

  virtual float GetGain() = 0;
  // 0, or 1008 for a gain not strictly between 0.2 and 5.0 (the old gain stays).
  virtual int SetGain(float gain) = 0;
  // One payload of the payload type into dst; *dstLen holds the room on entry and the length
  // on return. 0; 1008 bad arguments; 1015 no codec for the payload type; 1009 nothing yet.
  virtual int Process(uint16_t payloadType, const uint8_t* src, uint16_t len, uint8_t* dst,
                      uint16_t* dstLen) = 0;

  // The caller owns the result and deletes it.
  static AudioGain* Create();
  // The codec name the gain uses for a payload type, empty when it has none.
  static std::string codecName(uint16_t payloadType);
};

}  // namespace vexo
