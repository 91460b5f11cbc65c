/*
 * Lets an encoder stand wherever a listener for raw frames is expected, while its settings stay
 * reachable through the encoder itself.
 */
#pragma once
#include <memory>

#include "video_encoder.h"
#include "yuv_frame_transport.h"

// Feeds raw frames into an encoder.
class VideoEncoderAdapter : public YUVFrameTransport {
 public:
  explicit VideoEncoderAdapter(std::shared_ptr<VideoEncoder> encoder);
  ~VideoEncoderAdapter() override;

  int onFrame(const webrtc::VideoFrame& frame, bool copy) override;
  int onFrame(const uint8_t* data, uint32_t size, int width, int height, int rotation,
              int stride, uint64_t timestamp, bool valid) override;

  const std::shared_ptr<VideoEncoder>& encoder() const { return encoder_; }

 private:
  // Shared, so the encoder lives at least as long as this adapter.
  std::shared_ptr<VideoEncoder> encoder_;
};
