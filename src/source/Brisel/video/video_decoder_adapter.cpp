/*
 * Hands encoded frames to the shared decoder within the caller's own call and returns the
 * decoder's answer; without a decoder the frame is dropped and 0 returned.
 */
#include "video_decoder_adapter.h"

VideoDecoderAdapter::VideoDecoderAdapter(std::shared_ptr<VideoDecoder> decoder)
    : decoder_(std::move(decoder)) {}

VideoDecoderAdapter::~VideoDecoderAdapter() = default;

int VideoDecoderAdapter::onEncodedFrame(vexo::ovk::VideoCodec, const uint8_t* data,
                                        uint32_t length, int, int, int rotation,
                                        uint64_t timestamp, bool key, uint8_t) {
  if (!decoder_) return 0;
  return decoder_->inputEncoded(data, length, key, timestamp, rotation);
}
