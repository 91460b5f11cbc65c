#pragma once
// The mixed converter: one recording into one output whose picture composes every video of
// the recording (as the layout events of the meeting placed them) and whose sound is the mix
// of every participant. Created with create(), freed with IKpxTransfer::destroy().
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "IKpxTransfer.h"
#include "MediaFile.h"
#include "brisel_export.h"
#include "comm/ovk_types.h"
#include "player_set.h"

class BRISEL_API IKpx2Player : public IKpxTransfer {
 public:
  // Shapes of CbMediaFile's callbacks (the output handed to the caller's functions).
  using AudioCb = std::function<void(uint32_t time, const uint8_t* data, uint32_t length, int sampleRate,
                                     int channels, void* app)>;
  using VideoCb = std::function<void(uint32_t time, const uint8_t* data, uint32_t length, int width, int height,
                                     int rotation, bool key, uint8_t last, void* app)>;
  // Composed I420 pictures: time, bytes, count, width, height, rotation, 0, 0, user data.
  using YuvFrameCb = std::function<void(uint32_t time, const uint8_t* data, uint32_t length, int width, int height,
                                        int rotation, uint8_t, uint8_t, void* userData)>;

  // Null when the recording cannot be opened or the converter cannot start.
  static IKpx2Player* create(const std::string& path, bool isMemory);
  // The same mixed output from RTP dump files (one per audio or video stream, kind-0 records)
  // replayed in their own time; null when both lists are empty or the set-up fails.
  static IKpx2Player* create4rtps(const std::vector<std::string>& audioFiles,
                                  const std::vector<std::string>& videoFiles);

  virtual bool setOutputFile(const std::string& name, bool audioOnly) = 0;
  virtual bool setOutputRtmp(const std::string& url) = 0;
  virtual bool setOutputRawf(const std::string& name, bool audio) = 0;
  virtual bool setVideoCrop(bool on) = 0;
  virtual bool setTimestamp(bool on) = 0;
  virtual bool setMixSoleVideo(bool on) = 0;
  virtual bool setScaleScreenv(bool on) = 0;
  virtual bool setScreenAsMain(bool on) = 0;
  virtual bool setViewsBgImage(const std::string& path) = 0;
  virtual bool setVideoBgImage(const std::string& path) = 0;
  virtual bool setVideoBitrate(int bitrate) = 0;
  virtual bool setCodecThreadNum(int count) = 0;
  virtual bool setVideoKeyframeSpan(int ms) = 0;
  virtual bool setViewsBgColor(uint32_t rgba) = 0;
  virtual bool setOutputVCodec(vexo::ovk::VideoCodec codec) = 0;
  virtual bool setOutputACodec(const vexo::ovk::AudioCodecInst& codec) = 0;
  virtual bool setMostCompatibility(bool on) = 0;
  virtual bool setVideoCombinedData(bool on) = 0;
  virtual bool setAudioAloneOutput(bool on, MediaFormat format, vexo::ovk::AudioCodecInst codec) = 0;
  virtual bool addOutput(const std::string& name, OutputType ot, OutputMedia mt) = 0;
  virtual bool removeOutput(OutputType ot, OutputMedia mt) = 0;
  virtual void setPlaceholderVideo(bool on) = 0;
  virtual bool addOutputCb(void* appData, AudioCb audio, VideoCb video) = 0;
  virtual bool setYuvFrameCb(void* userData, YuvFrameCb cb) = 0;
};
