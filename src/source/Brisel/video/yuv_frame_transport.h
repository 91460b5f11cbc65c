#pragma once
#include <cstdint>

#include "brisel_export.h"
#include "rtc/video/video_frame.h"

// Receiver of raw I420 frames.
//
// Plane buffer form: the three planes one after another, Y (stride x height bytes), then U,
// then V, each chroma plane with stride (stride + 1) / 2 and (height + 1) / 2 rows, exactly
// the layout of the kit's I420 buffers. valid false marks a frame without pixel memory.
class BRISEL_API YUVFrameTransport {
 public:
  YUVFrameTransport() {}
  YUVFrameTransport(const YUVFrameTransport&) {}
  YUVFrameTransport& operator=(const YUVFrameTransport&) { return *this; }

  // copy true: the sender reuses the pixel memory after the call, so a receiver that keeps the
  // picture copies it; false: the receiver may keep a reference to the frame's buffer.
  virtual int onFrame(const webrtc::VideoFrame& frame, bool copy) = 0;
  virtual int onFrame(const uint8_t* data, uint32_t size, int width, int height, int rotation,
                      int stride, uint64_t timestamp, bool valid) = 0;

 protected:
  virtual ~YUVFrameTransport() {}
};
