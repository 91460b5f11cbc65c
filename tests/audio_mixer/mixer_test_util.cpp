/*
 * Makes coded input for the mixer tests and measures what comes out. A tone is coded into Opus
 * packets, and each payload can then be wrapped in an RTP header. On the other side, PCM is turned
 * into doubles and the amplitude of one frequency is worked out. The functions share no state.
 */
#include "mixer_test_util.h"

#include <cstring>
#include <cmath>

#include "signal_util.h"

namespace mixertest {

std::vector<uint8_t> rtp(int payloadType, uint16_t seq, uint32_t ts, uint32_t ssrc,
                         const std::vector<uint8_t>& payload) {
  const uint8_t header[12] = {0x80,
                              static_cast<uint8_t>(payloadType & 0x7F),
                              static_cast<uint8_t>(seq >> 8),
                              static_cast<uint8_t>(seq),
                              static_cast<uint8_t>(ts >> 24),
                              static_cast<uint8_t>(ts >> 16),
                              static_cast<uint8_t>(ts >> 8),
                              static_cast<uint8_t>(ts),
                              static_cast<uint8_t>(ssrc >> 24),
                              static_cast<uint8_t>(ssrc >> 16),
                              static_cast<uint8_t>(ssrc >> 8),
                              static_cast<uint8_t>(ssrc)};
  std::vector<uint8_t> p(sizeof header + payload.size());
  std::memcpy(p.data(), header, sizeof header);
  // An empty vector may return a null data(), which memcpy must not be given even for zero bytes.
  if (!payload.empty()) std::memcpy(p.data() + sizeof header, payload.data(), payload.size());
  return p;
}

std::vector<audiotest::Packet> opusTone(double freq, double seconds, double amplitude) {
  const auto pcm = audiotest::sine(48000, 1, {freq}, seconds, amplitude);
  return audiotest::encodeAll(audiotest::codec(111, "opus", 48000, 960, 1, 64000), pcm, 10);
}

double toneLevel(const std::vector<double>& x, int rate, double freq) {
  if (x.empty()) return 0;
  double re = 0, im = 0;
  const double w = 2 * M_PI * freq / rate;
  for (size_t i = 0; i < x.size(); ++i) {
    re += x[i] * std::cos(w * static_cast<double>(i));
    im -= x[i] * std::sin(w * static_cast<double>(i));
  }
  // A sine of amplitude A over N samples sums to about A * N / 2, so 2 / N gives A back; this is
  // exact for whole periods.
  return 2 * std::sqrt(re * re + im * im) / static_cast<double>(x.size());
}

std::vector<double> toDouble(const std::vector<int16_t>& pcm, size_t skip) {
  std::vector<double> x;
  for (size_t i = skip; i < pcm.size(); ++i) x.push_back(pcm[i]);
  return x;
}

}  // namespace mixertest
