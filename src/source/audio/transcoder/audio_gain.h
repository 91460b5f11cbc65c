#pragma once
#include <cstdint>
#include <string>

#include "audio/audio_export.h"

namespace vexo {

// Changes the loudness of audio payloads: within 0.95..1.05 it copies them, otherwise it
// decodes, scales and encodes them again with the same codec, in the payload's own packet size
// (a 20 ms iLBC payload comes back as 20 ms, a 10 ms G.711 one as 10 ms).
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
  // on return (a codec whose payloads vary in size, as Opus, may spend a few bytes more than
  // the sender did). 0; 1008 bad arguments; 1015 no codec for the payload type or its packet
  // size; 1009 nothing (no payload of the codec, no room, an encoder still filling its first
  // packet).
  virtual int Process(uint16_t payloadType, const uint8_t* src, uint16_t len, uint8_t* dst,
                      uint16_t* dstLen) = 0;

  // The caller owns the result and deletes it.
  static AudioGain* Create();
  // The codec name the gain uses for a payload type, empty when it has none.
  static std::string codecName(uint16_t payloadType);
};

}  // namespace vexo
