#pragma once
// Decoded audio to packed signed 16-bit PCM at the player's output rate and channel count,
// through libswresample; audio already in that form passes through by reference.

#include <cstdint>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include "ConverterErrorCount.h"

class AFormatConverter {
 public:
  // in_layout may be empty (no channels): the output layout stands in for it.
  AFormatConverter(int32_t out_rate, int32_t out_channels, int32_t in_fmt, int32_t in_rate,
                   const AVChannelLayout& in_layout);
  ~AFormatConverter();
  AFormatConverter(const AFormatConverter&) = delete;
  AFormatConverter& operator=(const AFormatConverter&) = delete;

  // Converts in into out (out gets its own buffers, or a reference to in's when nothing needs
  // converting). The bytes of PCM in out; 0 when nothing was produced; a negative FFmpeg error.
  int32_t operator()(AVFrame* in, AVFrame* out);
  // Rebuilds the resampler for the current input; none when input and output agree.
  void reset();

  bool resampling() const { return swr_ != nullptr; }
  int32_t outRate() const { return out_rate_; }
  int32_t outChannels() const { return out_channels_; }

 private:
  int32_t convert(AVFrame* in, AVFrame* out);

  AVSampleFormat out_fmt_ = AV_SAMPLE_FMT_S16;
  int32_t out_rate_;
  int32_t out_channels_;
  AVChannelLayout out_layout_{};
  int32_t in_fmt_;
  int32_t in_rate_;
  AVChannelLayout in_layout_{};
  SwrContext* swr_ = nullptr;
  ConverterErrorCount error_count_{"AFormatConverter::() err reach max, reset converter!"};
};
