#pragma once
// Test signals and their measurement: sines in, and for what comes back the fit of a sine of
// the expected frequency (its level against everything else) and the frequency itself.
#include <cstdint>
#include <string>
#include <vector>

namespace audiotest {

// Interleaved 16-bit sine; channel c has frequency freqs[c].
std::vector<int16_t> sine(int rate, int channels, const std::vector<double>& freqs, double seconds,
                          double amplitude = 8000.0);

// One channel of interleaved samples, skipping skip samples per channel at the start.
std::vector<double> channel(const std::vector<int16_t>& pcm, int channels, int c, size_t skip = 0);

struct SineFit {
  double snrDb = 0;      // fitted sine against the residual
  double amplitude = 0;  // of the fitted sine
};
// Least-squares fit of a sine of freq Hz (with its own phase and a constant) to x.
SineFit fitSine(const std::vector<double>& x, int rate, double freq);

// Frequency from the zero crossings of x.
double zeroCrossingFrequency(const std::vector<double>& x, int rate);

std::vector<int16_t> bytesToSamples(const std::vector<uint8_t>& bytes);
std::vector<int16_t> bytesToSamples(const std::string& bytes);

}  // namespace audiotest
