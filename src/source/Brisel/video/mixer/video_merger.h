#pragma once
// Merges several encoded video streams into one: a decoder per stream, one YUV mixer, one
// encoder whose output goes to the merger's listener.
#include <cstdint>
#include <memory>
#include <string>

#include "brisel_export.h"
#include "comm/ovk_types.h"
#include "encoded_frame_transport.h"
#include "video_encoder.h"
#include "yuv_mixer.h"

class BRISEL_API VideoMerger {
 public:
  VideoMerger() {}
  VideoMerger(const VideoMerger&) {}
  VideoMerger& operator=(const VideoMerger&) { return *this; }

  // useX264: the encoder's file mode (H.264 through libx264).
  virtual int setTransport(bool useX264, vexo::ovk::VideoCodec codec, EncodedFrameTransport* raw) = 0;
  virtual int setTransport(bool useX264, vexo::ovk::VideoCodec codec,
                           std::weak_ptr<EncodedFrameTransport> listener) = 0;
  // The stream's input (the caller feeds its encoded frames into it); empty on failure.
  virtual std::shared_ptr<EncodedFrameTransport> addVideo(vexo::ovk::VideoCodec codec, const std::string& id,
                                                          int layer, float x, float y, float width,
                                                          float height) = 0;
  virtual int updateVideo(const std::string& id, int layer, float x, float y, float width, float height) = 0;
  virtual int removeVideo(const std::string& id) = 0;
  virtual int clearVideo() = 0;
  virtual bool isOverused() = 0;
  virtual bool isProcessing() = 0;
  virtual bool hasFullInput() = 0;
  virtual int setVideoEncMode(bool isscreen) = 0;
  virtual int setBitrate(int bps) = 0;
  virtual int setKeyspan(int ms) = 0;
  virtual int setCodecThreadNum(int threads) = 0;
  virtual int setVideoDecType(const std::string& id, vexo::ovk::VideoCodec codec) = 0;
  virtual int setRealTime(bool realtime) = 0;
  virtual YUVMixer* getMixer() = 0;
  virtual VideoEncoder* getEncoder() = 0;
  virtual std::string stats(bool withDecoders) = 0;
  virtual ~VideoMerger() {}

  // Null when the mixer cannot be made. The mixer's view starts at the given size.
  static VideoMerger* create(int viewWidth = 1280, int viewHeight = 720);
};
