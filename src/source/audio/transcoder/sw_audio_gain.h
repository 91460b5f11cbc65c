#pragma once
#include <memory>

#include "audio/transcoder/audio_gain.h"
#include "audio/transcoder/sw_audio_transcoder.h"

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
  void resetCodec(uint16_t payloadType);

  float gain_ = 1.0f;
  int payloadType_ = -1;
  std::shared_ptr<SWAudioTranscoder> transcoder_;
  // The call in progress.
  uint8_t* dst_ = nullptr;
  uint16_t dstRoom_ = 0;
  uint16_t srcLen_ = 0;
  uint16_t produced_ = 0;
  bool hasOutput_ = false;
};

}  // namespace vexo
