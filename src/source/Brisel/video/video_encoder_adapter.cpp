/*
 * Forwards raw pictures, given as a VideoFrame or as a plain block of memory, to the shared
 * encoder and returns its answer; without an encoder the picture is dropped and 0 returned.
 */
#include "video_encoder_adapter.h"

VideoEncoderAdapter::VideoEncoderAdapter(std::shared_ptr<VideoEncoder> encoder)
    : encoder_(std::move(encoder)) {}

VideoEncoderAdapter::~VideoEncoderAdapter() = default;

int VideoEncoderAdapter::onFrame(const webrtc::VideoFrame& frame, bool copy) {
  if (!encoder_) return 0;
  return encoder_->inputFrame(frame, copy);
}

int VideoEncoderAdapter::onFrame(const uint8_t* data, uint32_t size, int width, int height,
                                 int rotation, int stride, uint64_t timestamp, bool valid) {
  if (!encoder_) return 0;
  return encoder_->inputRaw(data, size, width, height, rotation, stride, timestamp, valid);
}
