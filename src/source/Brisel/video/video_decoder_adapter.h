#pragma once
#include <memory>

#include "encoded_frame_transport.h"
#include "video_decoder.h"

// Feeds encoded frames into a decoder; codec, size and temporal layer are not passed on (the
// decoder's codec is set on the decoder itself).
class VideoDecoderAdapter : public EncodedFrameTransport {
 public:
  explicit VideoDecoderAdapter(std::shared_ptr<VideoDecoder> decoder);
  ~VideoDecoderAdapter() override;

  int onEncodedFrame(vexo::ovk::VideoCodec codec, const uint8_t* data, uint32_t length,
                     int width, int height, int rotation, uint64_t timestamp, bool key,
                     uint8_t temporalLayer) override;

  const std::shared_ptr<VideoDecoder>& decoder() const { return decoder_; }

 private:
  std::shared_ptr<VideoDecoder> decoder_;
};
