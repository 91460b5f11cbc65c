/*
 * Narrows the shared video encoder and decoder interfaces to VP8, each with a static factory.
 */
#pragma once
#include "rtc/video/video_codec_interface.h"

namespace webrtc {

class VP8Encoder : public VideoEncoder {
 public:
  static VP8Encoder* Create();
  ~VP8Encoder() override {}
};

class VP8Decoder : public VideoDecoder {
 public:
  static VP8Decoder* Create();
  ~VP8Decoder() override {}
};

}  // namespace webrtc
