/*
 * Resamples 10 ms blocks of interleaved 16-bit audio with libswresample. InitializeIfNeeded sets
 * the filter up when the rates or the channels change; Resample then adds the filter's output to
 * pending_ and takes one block from its front, so that leftovers carry over to the next call.
 * Equal rates need no filter and are copied. ACMResampler joins both steps into one call.
 */
#include "rtc/audio/resampler.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace webrtc {
namespace {

// Extra samples per channel held back after the filter delay, so that the uneven output of
// rates that are not whole multiples never leaves a block short.
constexpr int kCushionSamples = 4;

}  // namespace

PushResampler<int16_t>::PushResampler() = default;

PushResampler<int16_t>::~PushResampler() { release(); }

void PushResampler<int16_t>::release() {
  swr_free(&swr_);
  primed_ = false;
  pending_.clear();
}

int PushResampler<int16_t>::InitializeIfNeeded(int src_rate, int dst_rate, size_t channels) {
  // swr_ stays null for equal rates, so a missing filter counts as set up in that case alone.
  if (src_rate == src_rate_ && dst_rate == dst_rate_ && channels == channels_ &&
      (swr_ || src_rate == dst_rate)) {
    return 0;
  }
  release();
  // Zeroed before the checks, so that after a failure Resample refuses to run and the next call
  // with the same settings tries again.
  src_rate_ = dst_rate_ = 0;
  channels_ = 0;
  // Multiples of 100 make 10 ms a whole number of samples: 44100 gives 441, while 11025 is
  // refused.
  if (src_rate < 100 || dst_rate < 100 || src_rate % 100 || dst_rate % 100 || channels < 1 ||
      channels > 8) {
    return -1;
  }
  if (src_rate != dst_rate) {
    AVChannelLayout layout;
    av_channel_layout_default(&layout, static_cast<int>(channels));
    const int r = swr_alloc_set_opts2(&swr_, &layout, AV_SAMPLE_FMT_S16, dst_rate, &layout,
                                      AV_SAMPLE_FMT_S16, src_rate, 0, nullptr);
    av_channel_layout_uninit(&layout);
    if (r < 0 || swr_init(swr_) < 0) {
      swr_free(&swr_);
      return -1;
    }
  }
  src_rate_ = src_rate;
  dst_rate_ = dst_rate;
  channels_ = channels;
  return 0;
}

int PushResampler<int16_t>::Resample(const int16_t* src, size_t src_length, int16_t* dst,
                                     size_t dst_capacity) {
  if (channels_ == 0 || !src || !dst) return -1;
  const size_t in_per_channel = static_cast<size_t>(src_rate_ / 100);
  const size_t out_per_channel = static_cast<size_t>(dst_rate_ / 100);
  if (src_length != in_per_channel * channels_) return -1;
  const size_t out_length = out_per_channel * channels_;
  if (dst_capacity < out_length) return -1;
  if (src_rate_ == dst_rate_) {
    memcpy(dst, src, src_length * sizeof(int16_t));
    return static_cast<int>(src_length);
  }
  // Counted per channel, as swr_convert expects. Packed S16 has a single plane, hence one pointer
  // for all channels.
  const int room = static_cast<int>(out_per_channel * 2 + 64);
  converted_.resize(static_cast<size_t>(room) * channels_);
  uint8_t* out = reinterpret_cast<uint8_t*>(converted_.data());
  const uint8_t* in = reinterpret_cast<const uint8_t*>(src);
  const int got = swr_convert(swr_, &out, room, &in, static_cast<int>(in_per_channel));
  if (got < 0) return -1;
  pending_.insert(pending_.end(), converted_.begin(),
                  converted_.begin() + static_cast<ptrdiff_t>(got) * channels_);
  if (!primed_) {
    // The filter's delay shows as a first block that comes out short: fill it with silence in
    // front once, and keep a small cushion for later blocks.
    const size_t have = pending_.size() / channels_;
    const size_t want = out_per_channel + kCushionSamples;
    // At 48 kHz out, want is 480 + 4 = 484 per channel. If the filter first gave 464, 20 samples
    // of silence go in front, 480 leave and 4 stay as the cushion.
    if (have < want) pending_.insert(pending_.begin(), (want - have) * channels_, 0);
    primed_ = true;
  }
  // Keeps the output at one full block even when the leftovers and the new samples together fall
  // short.
  if (pending_.size() < out_length) {
    pending_.insert(pending_.begin(), out_length - pending_.size(), 0);
  }
  std::copy(pending_.begin(), pending_.begin() + static_cast<ptrdiff_t>(out_length), dst);
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<ptrdiff_t>(out_length));
  return static_cast<int>(out_length);
}

namespace acm2 {

ACMResampler::ACMResampler() = default;
ACMResampler::~ACMResampler() = default;

// The capacity counts all channels while the result is per channel: 48 kHz stereo needs room for
// 960 and returns 480. A change of rate or channels between calls drops the filter state and the
// pending samples.
int ACMResampler::Resample10Msec(const int16_t* in_audio, int in_freq_hz, int out_freq_hz,
                                 size_t num_audio_channels, size_t out_capacity_samples,
                                 int16_t* out_audio) {
  if (resampler_.InitializeIfNeeded(in_freq_hz, out_freq_hz, num_audio_channels) != 0) return -1;
  const size_t in_length = static_cast<size_t>(in_freq_hz / 100) * num_audio_channels;
  const int n = resampler_.Resample(in_audio, in_length, out_audio, out_capacity_samples);
  if (n < 0) return -1;
  // Resample has refused a channel count of 0 by now, so the division is defined.
  return n / static_cast<int>(num_audio_channels);
}

}  // namespace acm2
}  // namespace webrtc
