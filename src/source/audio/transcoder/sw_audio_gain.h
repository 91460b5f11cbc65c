#pragma once
#include <memory>
#include <vector>

#include "audio/codec/audio_decoder.h"
#include "audio/codec/audio_encoder.h"
#include "audio/transcoder/audio_gain.h"
#include "comm/ovk_types.h"

namespace vexo {

class SWAudioGain : public AudioGain {
 public:
  SWAudioGain();
  ~SWAudioGain() override;

  float GetGain() override { return gain_; }
  int SetGain(float gain) override;
  int Process(uint16_t payloadType, const uint8_t* src, uint16_t len, uint8_t* dst,
              uint16_t* dstLen) override;

  // Scales 16-bit samples in place by gain (no change within 0.95..1.05; above 1.05 samples
  // beyond 32767 / gain are clipped).
  static void applyGain(float gain, int16_t* samples, uint16_t bytes);

 private:
  // The decoder for the payload type (none when the codec list has none); the encoder is made
  // for the packet size of the payloads that come.
  void resetCodec(uint16_t payloadType);

  float gain_ = 1.0f;
  int payloadType_ = -1;
  ovk::AudioCodecInst codec_{};
  std::unique_ptr<AudioDecoder> decoder_;
  // Encodes packets of encoderSamples_ samples (per channel), the size of the payloads it
  // re-codes: a payload comes back as long in time as it came.
  std::unique_ptr<AudioEncoder> encoder_;
  int encoderSamples_ = 0;
  std::vector<int16_t> pcm_;
  std::vector<uint8_t> encoded_;
};

}  // namespace vexo
