/*
 * Converts decoded pictures to I420 with a scaler that is kept between calls and rebuilt when the
 * size or format of the incoming picture changes. A call goes through the error guard to the
 * conversion, which either fills a new buffer or passes the picture on by reference. The stored
 * size and format describe the last valid picture and must match the scaler, so one object should
 * serve one thread at a time.
 */
#include "VFormatConverter.h"

#include <exception>
#include <string>

#include "comm/comm_log.h"
#include "ffmpeg_util.h"

VFormatConverter::VFormatConverter(int32_t width, int32_t height, int32_t in_fmt)
    : width_(width), height_(height), in_fmt_(in_fmt) {
  // Works on a new object because sws_ starts as null, which sws_freeContext accepts.
  reset();
}

VFormatConverter::~VFormatConverter() { sws_freeContext(sws_); }

void VFormatConverter::reset() {
  sws_freeContext(sws_);
  sws_ = nullptr;
  if (in_fmt_ == out_fmt_ || in_fmt_ < 0 || width_ < 1 || height_ < 1) return;
  sws_ = sws_getContext(width_, height_, static_cast<AVPixelFormat>(in_fmt_), width_, height_, out_fmt_,
                        SWS_BICUBIC, nullptr, nullptr, nullptr);
  const std::string text = "VFormatConverter::reset fmt out:" + std::to_string(out_fmt_) + " in:" +
                           std::to_string(in_fmt_) + " wh:" + std::to_string(width_) + "x" + std::to_string(height_);
  if (sws_)
    ffmpegLogInfo(text + " success.");
  else
    ffmpegLogError(text + " sws_getContext failed!");
}

int32_t VFormatConverter::operator()(AVFrame* in, AVFrame* out) {
  return error_count_.guard([&] { return convert(in, out); }, [this] { reset(); });
}

int32_t VFormatConverter::convert(AVFrame* in, AVFrame* out) {
  static const char* kMethod = "VFormatConverter::operator ()";
  if (!in || !out || in->width <= 0 || in->height <= 0 || in->format < 0) {
    ffmpegLogError("VFormatConverter::() invalid params. fmt:" + std::to_string(in ? in->format : in_fmt_) +
                   " wh:" + std::to_string(in ? in->width : 0) + "x" + std::to_string(in ? in->height : 0));
    return -1;
  }
  // A stream may change its resolution midway; the old scaler would then read the planes with the
  // wrong size.
  if (in->width != width_ || in->height != height_ || in->format != in_fmt_) {
    width_ = in->width;
    height_ = in->height;
    in_fmt_ = in->format;
    reset();
  }
  // One luma byte per pixel plus two chroma planes of a quarter each: 640 x 480 gives 460800.
  const int32_t picture_bytes = width_ * height_ * 3 / 2;
  if (!sws_) {
    // Already I420 (or no scaler could be made): the decoder's picture is shared by reference.
    return av_frame_ref(out, in) < 0 ? 0 : picture_bytes;
  }
  out->format = out_fmt_;
  out->width = width_;
  out->height = height_;
  out->pts = in->pts;
  out->pkt_dts = in->pkt_dts;
  // Needs format, width and height set beforehand, and out must arrive without buffers of its own.
  // Rows may be padded, so readers must go by linesize, not width.
  int r = av_frame_get_buffer(out, 0);
  if (r < 0) {
    KZM_LOG_THIS(LS_ERROR, kMethod) << "VFormatConverter::() av_image_fill_arrays failed. err:" << ffmpegErrorText(r);
    return r;
  }
  r = sws_scale(sws_, in->data, in->linesize, 0, height_, out->data, out->linesize);
  if (r < 0) {
    KZM_LOG_THIS(LS_ERROR, kMethod) << "VFormatConverter::() sws_scale failed. err:" << ffmpegErrorText(r);
    return r;
  }
  return picture_bytes;
}
