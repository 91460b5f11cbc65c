/*
 * Makes sines with a known frequency per channel and measures what a codec returns. A test takes
 * one channel out of the interleaved result, past any start-up samples, and either fits a sine of
 * the expected frequency or counts zero crossings. The fit gives level and noise, the crossings a
 * frequency that needs no guess beforehand.
 */
#include "signal_util.h"

#include <cmath>
#include <cstring>

namespace audiotest {

std::vector<int16_t> sine(int rate, int channels, const std::vector<double>& freqs, double seconds,
                          double amplitude) {
  const size_t n = static_cast<size_t>(rate * seconds + 0.5);
  std::vector<int16_t> out(n * channels);
  for (size_t i = 0; i < n; ++i) {
    for (int c = 0; c < channels; ++c) {
      // Fewer frequencies than channels are used again in turn, so one serves both sides of a
      // stereo signal; the list must not be empty.
      const double f = freqs[static_cast<size_t>(c) % freqs.size()];
      out[i * channels + c] = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * f * i / rate)));
    }
  }
  return out;
}

std::vector<double> channel(const std::vector<int16_t>& pcm, int channels, int c, size_t skip) {
  std::vector<double> x;
  // With skip 10, two channels and c 1 the first index is 21.
  for (size_t i = skip * channels + c; i < pcm.size(); i += channels) x.push_back(pcm[i]);
  return x;
}

SineFit fitSine(const std::vector<double>& x, int rate, double freq) {
  // Normal equations of x ~ a cos + b sin + d.
  double m[3][3] = {{0}};
  double v[3] = {0};
  const size_t n = x.size();
  for (size_t i = 0; i < n; ++i) {
    const double w = 2 * M_PI * freq * i / rate;
    const double basis[3] = {std::cos(w), std::sin(w), 1.0};
    for (int r = 0; r < 3; ++r) {
      v[r] += basis[r] * x[i];
      for (int k = 0; k < 3; ++k) m[r][k] += basis[r] * basis[k];
    }
  }
  // Gaussian elimination.
  for (int p = 0; p < 3; ++p) {
    for (int r = p + 1; r < 3; ++r) {
      // Rows are not swapped, so the pivots must not vanish: freq has to lie strictly between 0
      // and rate / 2, and x needs at least three samples.
      const double f = m[r][p] / m[p][p];
      for (int k = p; k < 3; ++k) m[r][k] -= f * m[p][k];
      v[r] -= f * v[p];
    }
  }
  double s[3];
  for (int r = 2; r >= 0; --r) {
    double acc = v[r];
    for (int k = r + 1; k < 3; ++k) acc -= m[r][k] * s[k];
    s[r] = acc / m[r][r];
  }
  double signal = 0, noise = 0;
  for (size_t i = 0; i < n; ++i) {
    const double w = 2 * M_PI * freq * i / rate;
    const double fit = s[0] * std::cos(w) + s[1] * std::sin(w);
    // The constant s[2] is taken out of the residual and is not part of fit, so an offset counts
    // neither as signal nor as noise.
    const double e = x[i] - fit - s[2];
    signal += fit * fit;
    noise += e * e;
  }
  SineFit r;
  r.amplitude = std::hypot(s[0], s[1]);
  // 200 dB stands for a fit without any residual, where the division has no finite result.
  r.snrDb = noise > 0 ? 10 * std::log10(signal / noise) : 200.0;
  return r;
}

double zeroCrossingFrequency(const std::vector<double>& x, int rate) {
  size_t first = 0, last = 0, count = 0;
  for (size_t i = 1; i < x.size(); ++i) {
    // Rising crossings only, which makes one per period.
    if (x[i - 1] < 0 && x[i] >= 0) {
      if (count == 0) first = i;
      last = i;
      ++count;
    }
  }
  if (count < 2) return 0;
  // Three crossings at 16, 32 and 48 span two periods: 2 * 16000 / 32 = 1000 Hz at a rate of
  // 16000.
  return static_cast<double>(count - 1) * rate / static_cast<double>(last - first);
}

std::vector<int16_t> bytesToSamples(const std::vector<uint8_t>& bytes) {
  // An odd last byte is dropped. The copy takes the bytes in the machine's own order.
  std::vector<int16_t> s(bytes.size() / 2);
  if (!s.empty()) memcpy(s.data(), bytes.data(), s.size() * 2);
  return s;
}

std::vector<int16_t> bytesToSamples(const std::string& bytes) {
  std::vector<int16_t> s(bytes.size() / 2);
  if (!s.empty()) memcpy(s.data(), bytes.data(), s.size() * 2);
  return s;
}

}  // namespace audiotest
