#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

struct SwrContext;

namespace webrtc {

// Converts 10 ms blocks between two rates for a fixed channel count; every block in gives
// exactly one 10 ms block out (the filter's delay is taken up once, as leading silence).
template <typename T>
class PushResampler;

template <>
class PushResampler<int16_t> {
 public:
  PushResampler();
  ~PushResampler();
  PushResampler(const PushResampler&) = delete;
  PushResampler& operator=(const PushResampler&) = delete;

  // 0, or -1 when the rates or the channel count are not usable; unchanged settings keep the
  // filter state.
  int InitializeIfNeeded(int src_sample_rate_hz, int dst_sample_rate_hz, size_t num_channels);
  // src_length and the result count samples over all channels; -1 when src_length is not
  // 10 ms, dst_capacity is short, or the resampler is not initialised.
  int Resample(const int16_t* src, size_t src_length, int16_t* dst, size_t dst_capacity);

 private:
  void release();

  SwrContext* swr_ = nullptr;
  int src_rate_ = 0;
  int dst_rate_ = 0;
  size_t channels_ = 0;
  bool primed_ = false;
  std::vector<int16_t> converted_;
  std::vector<int16_t> pending_;
};

namespace acm2 {

// The audio coding module's resampler: any rate pair and channel count, one 10 ms block a call.
class ACMResampler {
 public:
  ACMResampler();
  ~ACMResampler();

  // Gives the samples per channel written, or -1.
  int Resample10Msec(const int16_t* in_audio, int in_freq_hz, int out_freq_hz,
                     size_t num_audio_channels, size_t out_capacity_samples, int16_t* out_audio);

 private:
  PushResampler<int16_t> resampler_;
};

}  // namespace acm2
}  // namespace webrtc
