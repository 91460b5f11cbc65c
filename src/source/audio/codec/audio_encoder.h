#pragma once
#include <cstdint>

#include "audio/audio_export.h"
#include "comm/ovk_types.h"

namespace vexo {

// Encodes interleaved 16-bit PCM of any length into packets of one codec; PCM that does not
// fill a 10 ms block waits for the next call.
class BRISEL_AUDIO_API AudioEncoder {
 public:
  AudioEncoder();
  AudioEncoder(const AudioEncoder&);
  AudioEncoder& operator=(const AudioEncoder&);
  virtual ~AudioEncoder();

  // *inOutBytes holds the room of out on entry and the bytes written on return; *outTs the RTP
  // timestamp of the last packet written (0 when none). ts is not used. Always 0.
  virtual int encode(int ts, const int16_t* pcm, uint16_t samplesPerChannel, uint16_t* inOutBytes,
                     uint8_t* out, int* outTs) = 0;
  virtual uint16_t sampleRateHz() = 0;
  virtual uint16_t numChannels() = 0;
  virtual int maxEncodedBytes() = 0;
  virtual int num10MsFramesInNextPacket() = 0;
  virtual int max10MsFramesInAPacket() = 0;
  virtual int targetBitrate() = 0;
  virtual void setTargetBitrate(int bps) = 0;

  // Null when the codec is not supported here.
  static AudioEncoder* Create(const ovk::AudioCodecInst& codec);
};

}  // namespace vexo
