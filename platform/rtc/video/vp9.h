/*
 * Narrows the shared video encoder and decoder interfaces to VP9, each with a static factory.
 */
#pragma once
#include "rtc/video/video_codec_interface.h"

namespace webrtc {

class VP9Encoder : public VideoEncoder {
 public:
  static VP9Encoder* Create();
  ~VP9Encoder() override {}
};

class VP9Decoder : public VideoDecoder {
 public:
  static VP9Decoder* Create();
  ~VP9Decoder() override {}
};

}  // namespace webrtc
