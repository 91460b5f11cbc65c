#pragma once
#include <cstdint>

#include "brisel_export.h"
#include "comm/ovk_types.h"

// Receiver of encoded video frames. Called on the producer's thread; data is valid only during
// the call.
class BRISEL_API EncodedFrameTransport {
 public:
  EncodedFrameTransport() {}
  EncodedFrameTransport(const EncodedFrameTransport&) {}
  EncodedFrameTransport& operator=(const EncodedFrameTransport&) { return *this; }

  // temporalLayer: the temporal layer of an H.264 frame coded with temporal layers, else 0.
  virtual int onEncodedFrame(vexo::ovk::VideoCodec codec, const uint8_t* data, uint32_t length,
                             int width, int height, int rotation, uint64_t timestamp, bool key,
                             uint8_t temporalLayer) = 0;
  virtual ~EncodedFrameTransport() {}
};
