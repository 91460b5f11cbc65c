#pragma once
#include <memory>

#include "audio/transcoder/audio_resampler.h"
#include "rtc/audio/resampler.h"

namespace vexo {

class AudioResamplerBase : public AudioResampler {
 public:
  AudioResamplerBase(int inRateHz, int outRateHz, int channels)
      : inRate_(inRateHz), outRate_(outRateHz), channels_(channels) {}

 protected:
  int inRate_;
  int outRate_;
  int channels_;
};

// Over the coding module's resampler, made at first use; gives samples per channel.
class AudioResamplerImp1 : public AudioResamplerBase {
 public:
  using AudioResamplerBase::AudioResamplerBase;
  int Resample10Msec(const int16_t* src, int16_t* dst, int dstCapacitySamples) override;

 private:
  std::unique_ptr<webrtc::acm2::ACMResampler> resampler_;
};

// Over the push resampler, set up on the first call; gives samples over all channels.
class AudioResamplerImp2 : public AudioResamplerBase {
 public:
  using AudioResamplerBase::AudioResamplerBase;
  int Resample10Msec(const int16_t* src, int16_t* dst, int dstCapacitySamples) override;

 private:
  webrtc::PushResampler<int16_t> resampler_;
  bool initialised_ = false;
  bool failed_ = false;
  size_t srcLength_ = 0;
};

}  // namespace vexo
