#pragma once
#include <cstdint>

#include "audio/audio_export.h"

namespace vexo {

// Converts one 10 ms block of interleaved 16-bit PCM between two rates.
class BRISEL_AUDIO_API AudioResampler {
 public:
  AudioResampler();
  AudioResampler(const AudioResampler&);
  AudioResampler& operator=(const AudioResampler&);
  virtual ~AudioResampler();

  // src holds inRate / 100 samples per channel; the samples per channel written, or -1.
  virtual int Resample10Msec(const int16_t* src, int16_t* dst, int dstCapacitySamples) = 0;

  // The caller owns the result and deletes it.
  static AudioResampler* Create(int inRateHz, int outRateHz, int channels);
};

}  // namespace vexo
