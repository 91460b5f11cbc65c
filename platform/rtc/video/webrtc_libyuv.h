#pragma once
// Colour conversion to and from I420, and picture comparison, over libyuv.
#include <cstddef>
#include <cstdint>

#include "rtc/video/video_frame.h"
#include "rtc/video/video_frame_buffer.h"

namespace webrtc {

enum class VideoType {
  kUnknown,
  kI420,
  kNV12,
  kYUY2,
  kUYVY,
  kRGB24,  // bytes B, G, R
  kARGB,   // bytes B, G, R, A (little-endian ARGB words)
  kABGR,   // bytes R, G, B, A
};

// Bytes of one packed picture of the type; 0 for an unknown type or a bad size.
size_t CalcBufferSize(VideoType type, int width, int height);

// Converts a packed picture of width x height into dst (which has the same size, or the size
// after rotation). 0 on success, -1 on a bad argument or a short source.
int ConvertToI420(VideoType src_type, const uint8_t* src, size_t src_size, int width,
                  int height, VideoRotation rotation, I420Buffer* dst);

// Writes the picture packed as dst_type into dst (dst_size bytes at least CalcBufferSize).
// 0 on success, -1 otherwise.
int ConvertFromI420(const VideoFrameBuffer& src, VideoType dst_type, uint8_t* dst,
                    size_t dst_size);

// Peak signal-to-noise ratio over the three planes, in dB (48 for identical pictures, as
// libyuv caps it); -1 when the pictures differ in size or are missing.
double I420PSNR(const VideoFrameBuffer* ref, const VideoFrameBuffer* test);
double I420PSNR(const VideoFrame* ref, const VideoFrame* test);

}  // namespace webrtc
