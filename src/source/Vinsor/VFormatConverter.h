#pragma once
// Decoded pictures to planar YUV 4:2:0 (I420) through libswscale; pictures already in I420
// pass through by reference. Every converted picture has its own memory, so converted frames
// may wait in a queue while later ones are converted.

#include <cstdint>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "ConverterErrorCount.h"

class VFormatConverter {
 public:
  VFormatConverter(int32_t width, int32_t height, int32_t in_fmt);
  ~VFormatConverter();
  VFormatConverter(const VFormatConverter&) = delete;
  VFormatConverter& operator=(const VFormatConverter&) = delete;

  // width x height x 3 / 2 on success (0 when a pass-through reference failed), -1 for a
  // picture without size or format, or a negative FFmpeg error.
  int32_t operator()(AVFrame* in, AVFrame* out);
  // Rebuilds the scaler for the stored size and format; none when the format is already I420.
  void reset();

  bool scaling() const { return sws_ != nullptr; }

 private:
  int32_t convert(AVFrame* in, AVFrame* out);

  int32_t width_;
  int32_t height_;
  int32_t in_fmt_;
  AVPixelFormat out_fmt_ = AV_PIX_FMT_YUV420P;
  SwsContext* sws_ = nullptr;
  ConverterErrorCount error_count_{"VFormatConverter::() err reach max, reset converter!"};
};
