#pragma once
// Judging a converted meeting against what its recording holds: how far a decoded colour lies
// from a participant's, and how strongly each participant's tone sounds. Header only; the
// sound and pictures come from the converter tests' media_probe.h (Debian's ffmpeg).
#include <cmath>
#include <cstdint>
#include <vector>

#include "media_probe.h"
#include "meeting_recording.h"

namespace recordings {

// RGB distance of a mean colour (as Picture::meanOfMiddle gives it) from a participant's.
inline double colourDistance(const double mean[3], const Rgb& c) {
  const double dr = mean[0] - c.r, dg = mean[1] - c.g, db = mean[2] - c.b;
  return std::sqrt(dr * dr + dg * dg + db * db);
}

// Power of each of the first n participants' tones in 16 kHz sound, from begin to end seconds.
inline std::vector<double> tonePowers(const std::vector<int16_t>& pcm, int n, double begin, double end) {
  std::vector<double> powers;
  const size_t from = size_t(begin * 16000), to = size_t(end * 16000);
  for (int i = 0; i < n; ++i) powers.push_back(mixtest::tonePower(pcm, from, to, participantTone(i)));
  return powers;
}

}  // namespace recordings
