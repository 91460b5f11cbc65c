#pragma once
#include <memory>

#include "codec_creater_interface.h"
#include "listener_imp.h"
#include "video_transcoder.h"

// The transcoder's pipeline: decoder made on the first frame, scaling to the target size,
// encoder for the output codec.
class VideoTranscoderGeneric : public ListenerImp<vexo::VideoTranscoder, EncodedFrameTransport>,
                               public CodecCreaterInterface {
 public:
  explicit VideoTranscoderGeneric(bool threaded);
  ~VideoTranscoderGeneric() override;

  int onEncodedFrame(vexo::ovk::VideoCodec codec, const uint8_t* data, uint32_t length,
                     int width, int height, int rotation, uint64_t timestamp, bool key,
                     uint8_t temporalLayer) override;
  int setOutputCodec(vexo::ovk::VideoCodec codec, bool threadedEncoder) override;
  int setTransport(EncodedFrameTransport* raw) override;
  int setTransport(std::weak_ptr<EncodedFrameTransport> listener) override;
  int setTargetResolution(int width, int height) override;
  int setCodecThreadNum(int threads) override;
  int setBitrate(int bps) override;

  // The decoder's output.
  int onFrame(const webrtc::VideoFrame& frame, bool copy) override;
  int onFrame(const uint8_t* data, uint32_t size, int width, int height, int rotation,
              int stride, uint64_t timestamp, bool valid) override;

  // A black frame of the size with the rotation and time stamp 0; none for a hardware encoder.
  virtual webrtc::VideoFrame* createFrame(bool hardwareEncoder, int width, int height,
                                          int rotation);

  int targetWidth() const { return target_width_; }
  int targetHeight() const { return target_height_; }

 private:
  void agreeFormat();
  int scaleAndEncode(const webrtc::VideoFrameBuffer& source, int rotation, uint64_t timestamp);

  std::shared_ptr<VideoEncoderAdapter> encoder_;
  std::shared_ptr<VideoDecoderAdapter> decoder_;
  std::weak_ptr<EncodedFrameTransport> weak_listener_;
  webrtc::I420BufferPool pool_{VideoEncoder::waitingMaxSize(false) + 2};
  int target_width_ = 0;
  int target_height_ = 0;
  const bool threaded_;
};
