/*
 * Checks arguments and buffer sizes, then leaves the pixel work to libyuv, whose non-zero
 * conversion results become -1. Both converters size the packed picture with CalcBufferSize and
 * name its format through FourccOf, so a new type has to be added to both switches. Native
 * pictures are turned away before their plane pointers are read.
 */
#include "rtc/video/webrtc_libyuv.h"

#include <libyuv/compare.h>
#include <libyuv/convert.h>
#include <libyuv/convert_from.h>
#include <libyuv/convert_from_argb.h>
#include <libyuv/video_common.h>

namespace webrtc {

namespace {
uint32_t FourccOf(VideoType type) {
  switch (type) {
    case VideoType::kI420: return libyuv::FOURCC_I420;
    case VideoType::kNV12: return libyuv::FOURCC_NV12;
    case VideoType::kYUY2: return libyuv::FOURCC_YUY2;
    case VideoType::kUYVY: return libyuv::FOURCC_UYVY;
    case VideoType::kRGB24: return libyuv::FOURCC_24BG;
    case VideoType::kARGB: return libyuv::FOURCC_ARGB;
    case VideoType::kABGR: return libyuv::FOURCC_ABGR;
    // The converters do not get here with kUnknown, because CalcBufferSize gives 0 for it and they
    // stop first.
    default: return libyuv::FOURCC_ANY;
  }
}
}  // namespace

size_t CalcBufferSize(VideoType type, int width, int height) {
  if (width <= 0 || height <= 0) return 0;
  const size_t w = static_cast<size_t>(width);
  const size_t h = static_cast<size_t>(height);
  // Chroma sides round up: a 5x3 picture has 3x2 chroma planes, so I420 takes 15 + 2 * 6 = 27
  // bytes.
  const size_t half = ((w + 1) / 2) * ((h + 1) / 2);
  switch (type) {
    case VideoType::kI420:
    case VideoType::kNV12: return w * h + 2 * half;
    case VideoType::kYUY2:
    // Two pixels share four bytes and an odd width pays for a whole pair, so width 5 takes 12
    // bytes a row.
    case VideoType::kUYVY: return ((w + 1) / 2) * 4 * h;
    case VideoType::kRGB24: return w * h * 3;
    case VideoType::kARGB:
    case VideoType::kABGR: return w * h * 4;
    default: return 0;
  }
}

int ConvertToI420(VideoType src_type, const uint8_t* src, size_t src_size, int width,
                  int height, VideoRotation rotation, I420Buffer* dst) {
  const size_t need = CalcBufferSize(src_type, width, height);
  if (!src || !dst || need == 0 || src_size < need) return -1;
  // A quarter turn swaps the sides: 640x480 turned by 90 needs a 480x640 destination.
  const bool swap = rotation == kVideoRotation_90 || rotation == kVideoRotation_270;
  if (dst->width() != (swap ? height : width) || dst->height() != (swap ? width : height))
    return -1;
  // The cast holds because VideoRotation uses the degrees as values, as libyuv's RotationMode
  // does.
  return libyuv::ConvertToI420(src, src_size, dst->MutableDataY(), dst->StrideY(),
                               dst->MutableDataU(), dst->StrideU(), dst->MutableDataV(),
                               dst->StrideV(), 0, 0, width, height, width, height,
                               static_cast<libyuv::RotationMode>(rotation),
                               FourccOf(src_type)) == 0
             ? 0
             : -1;
}

int ConvertFromI420(const VideoFrameBuffer& src, VideoType dst_type, uint8_t* dst,
                    size_t dst_size) {
  const size_t need = CalcBufferSize(dst_type, src.width(), src.height());
  if (!dst || need == 0 || dst_size < need || src.native_handle()) return -1;
  // The 0 after dst lets libyuv work out the packed row size itself.
  return libyuv::ConvertFromI420(src.DataY(), src.StrideY(), src.DataU(), src.StrideU(),
                                 src.DataV(), src.StrideV(), dst, 0, src.width(), src.height(),
                                 FourccOf(dst_type)) == 0
             ? 0
             : -1;
}

double I420PSNR(const VideoFrameBuffer* ref, const VideoFrameBuffer* test) {
  if (!ref || !test || ref->native_handle() || test->native_handle()) return -1;
  if (ref->width() != test->width() || ref->height() != test->height()) return -1;
  return libyuv::I420Psnr(ref->DataY(), ref->StrideY(), ref->DataU(), ref->StrideU(),
                          ref->DataV(), ref->StrideV(), test->DataY(), test->StrideY(),
                          test->DataU(), test->StrideU(), test->DataV(), test->StrideV(),
                          test->width(), test->height());
}

double I420PSNR(const VideoFrame* ref, const VideoFrame* test) {
  if (!ref || !test) return -1;
  return I420PSNR(ref->video_frame_buffer().get(), test->video_frame_buffer().get());
}

}  // namespace webrtc
