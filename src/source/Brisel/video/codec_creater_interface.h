#pragma once
#include <memory>

#include "comm/ovk_types.h"
#include "video_decoder_adapter.h"
#include "video_encoder_adapter.h"

// Makes the codecs of a pipeline (merger, transcoder), each wrapped in its frame adapter. The
// caller owns what it gets.
class CodecCreaterInterface {
 public:
  virtual ~CodecCreaterInterface() {}
  // A new encoder with the two flags and its codec set; null on failure.
  virtual VideoEncoderAdapter* createEncoder(vexo::ovk::VideoCodec codec, bool threaded,
                                             bool useX264) = 0;
  // A new decoder with its codec set; null on failure.
  virtual VideoDecoderAdapter* createDecoder(vexo::ovk::VideoCodec codec, bool threaded) = 0;
};

// Completes a pipeline class with the software codecs.
template <class Base>
class SWCodecCreater : public Base {
 public:
  using Base::Base;

  VideoEncoderAdapter* createEncoder(vexo::ovk::VideoCodec codec, bool threaded,
                                     bool useX264) override {
    std::shared_ptr<VideoEncoder> encoder(SWEncoder::create(codec, threaded, useX264));
    if (!encoder) return nullptr;
    return new VideoEncoderAdapter(std::move(encoder));
  }

  VideoDecoderAdapter* createDecoder(vexo::ovk::VideoCodec codec, bool threaded) override {
    std::shared_ptr<VideoDecoder> decoder(SWDecoder::create(codec, threaded));
    if (!decoder) return nullptr;
    return new VideoDecoderAdapter(std::move(decoder));
  }
};
