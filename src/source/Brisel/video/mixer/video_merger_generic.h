#pragma once
#include <map>
#include <memory>
#include <string>

#include "codec_creater_interface.h"
#include "rtc_base/critical_section.h"
#include "video_merger.h"

class VideoMergerGeneric : public VideoMerger, public CodecCreaterInterface {
 public:
  VideoMergerGeneric();
  ~VideoMergerGeneric() override;

  int setTransport(bool useX264, vexo::ovk::VideoCodec codec, EncodedFrameTransport* raw) override;
  int setTransport(bool useX264, vexo::ovk::VideoCodec codec,
                   std::weak_ptr<EncodedFrameTransport> listener) override;
  std::shared_ptr<EncodedFrameTransport> addVideo(vexo::ovk::VideoCodec codec, const std::string& id, int layer,
                                                  float x, float y, float width, float height) override;
  int updateVideo(const std::string& id, int layer, float x, float y, float width, float height) override;
  int removeVideo(const std::string& id) override;
  int clearVideo() override;
  bool isOverused() override;
  bool isProcessing() override;
  bool hasFullInput() override;
  int setVideoEncMode(bool isscreen) override;
  int setBitrate(int bps) override;
  int setKeyspan(int ms) override;
  int setCodecThreadNum(int threads) override;
  int setVideoDecType(const std::string& id, vexo::ovk::VideoCodec codec) override;
  int setRealTime(bool realtime) override;
  YUVMixer* getMixer() override { return mixer_.get(); }
  VideoEncoder* getEncoder() override;
  std::string stats(bool withDecoders) override;

  virtual int initEncoder(bool useX264, vexo::ovk::VideoCodec codec);
  virtual YUVMixer* createMixer() = 0;

  size_t streamCount();

 protected:
  // Made by the subclass once its codec factories exist.
  void setupMixer();
  // Stops the mixer's thread and lets the listener go. The most derived class calls it first
  // thing in its destructor: the output listener may call back into the merger until the thread
  // is joined, and every base destructor that runs before that rewrites the object's virtual
  // table under the listener's call.
  void shutdown();

  rtc::CriticalSection lock_;
  // guarded by lock_:
  bool realtime_ = true;
  std::map<std::string, std::shared_ptr<VideoDecoderAdapter>> decoders_;

  std::shared_ptr<YUVMixer> mixer_;
  std::shared_ptr<VideoEncoderAdapter> encoder_;  // guarded by lock_
};

class SWVideoMerger : public SWCodecCreater<VideoMergerGeneric> {
 public:
  SWVideoMerger(int viewWidth, int viewHeight);
  ~SWVideoMerger() override { shutdown(); }
  YUVMixer* createMixer() override;

 private:
  const int viewWidth_, viewHeight_;
};
