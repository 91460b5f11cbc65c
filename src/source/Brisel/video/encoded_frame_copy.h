#pragma once
// An encoded frame copied out of its producer's buffers, so that the producer can hand it to
// its listener once its own locks are let go.
#include <cstdint>
#include <vector>

#include "encoded_frame_transport.h"

struct EncodedFrameCopy {
  vexo::ovk::VideoCodec codec;
  std::vector<uint8_t> data;
  int width, height, rotation;
  uint64_t timestamp;
  bool key;
  uint8_t temporal;

  int deliverTo(EncodedFrameTransport* listener) const {
    return listener->onEncodedFrame(codec, data.data(), static_cast<uint32_t>(data.size()), width, height, rotation,
                                    timestamp, key, temporal);
  }
};
