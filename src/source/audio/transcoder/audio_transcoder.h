#pragma once
#include <cstdint>
#include <functional>

#include "audio/audio_export.h"
#include "comm/ovk_types.h"

namespace vexo {

// From audio payloads of one codec to payloads of another: decode, optional gain, 10 ms
// re-framing with resampling and channel conversion, encode. Packets reach the listener
// inside Transcodec, on the caller's thread.
class BRISEL_AUDIO_API AudioTranscoder {
 public:
  using Listener = std::function<void(const uint8_t* data, uint16_t len, uint32_t rtpTimestamp)>;

  AudioTranscoder();
  AudioTranscoder(const AudioTranscoder&);
  AudioTranscoder& operator=(const AudioTranscoder&);
  virtual ~AudioTranscoder();

  // 0, or 1015 when the decoder or the encoder could not be made.
  virtual int SetListener(Listener listener) = 0;
  // Feeds one payload (timestamp unused). 0, or the decoder's or encoder's failure.
  virtual int Transcodec(uint32_t timestamp, const uint8_t* payload, uint16_t len) = 0;
  // Writes the PCM before and after resampling into dump files in the temporary folder.
  virtual void SetDump(bool on) = 0;
  virtual uint16_t Max10MsFramesInAPacket() = 0;
  // Whether decoded PCM waits for a whole 10 ms block.
  virtual bool HasPendingPcm() = 0;

  // The caller owns the result and deletes it.
  static AudioTranscoder* Create(const ovk::AudioCodecInst& in, const ovk::AudioCodecInst& out);
};

}  // namespace vexo
