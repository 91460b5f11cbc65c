/*
 * Two resamplers for 10 ms PCM blocks, both set up on first use and then kept for the following
 * blocks. Create hands out AudioResamplerImp1, so its callers get a count per channel. Neither
 * class locks, so calls on one object must not overlap.
 */
#include "audio/transcoder/audio_resampler_imp.h"

#include "comm/comm_log.h"

namespace vexo {

AudioResampler::AudioResampler() = default;
AudioResampler::AudioResampler(const AudioResampler&) {}
AudioResampler& AudioResampler::operator=(const AudioResampler&) { return *this; }
AudioResampler::~AudioResampler() = default;

AudioResampler* AudioResampler::Create(int inRateHz, int outRateHz, int channels) {
  return new AudioResamplerImp1(inRateHz, outRateHz, channels);
}

int AudioResamplerImp1::Resample10Msec(const int16_t* src, int16_t* dst, int dstCapacitySamples) {
  if (!src || !dst || dstCapacitySamples <= 0 || channels_ < 1) return -1;
  if (!resampler_) resampler_ = std::make_unique<webrtc::acm2::ACMResampler>();
  return resampler_->Resample10Msec(src, inRate_, outRate_, static_cast<size_t>(channels_),
                                    static_cast<size_t>(dstCapacitySamples), dst);
}

int AudioResamplerImp2::Resample10Msec(const int16_t* src, int16_t* dst, int dstCapacitySamples) {
  // A failed set-up is final: it is logged once, and later calls return -1 without trying again.
  if (!initialised_ && !failed_) {
    if (channels_ < 1 ||
        resampler_.InitializeIfNeeded(inRate_, outRate_, static_cast<size_t>(channels_)) != 0) {
      failed_ = true;
      KZM_LOG_THIS(LS_ERROR, "AudioResamplerImp2::Resample10Msec")
          << "InitializeIfNeeded failed. src: " << inRate_ << " dst:" << outRate_ << " " << channels_;
    } else {
      initialised_ = true;
      // Counts samples over all channels: 44100 Hz stereo gives 44100 * 2 / 100 = 882.
      srcLength_ = static_cast<size_t>(inRate_) * static_cast<size_t>(channels_) / 100;
    }
  }
  if (!initialised_ || !src || !dst || dstCapacitySamples <= 0) return -1;
  return resampler_.Resample(src, srcLength_, dst, static_cast<size_t>(dstCapacitySamples));
}

}  // namespace vexo
