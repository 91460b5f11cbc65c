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

// The mixed converter's settings that take their values as they are and answer whether they
// were taken: one list for the interface and for each class that implements or forwards every
// one of them. X(name, (parameters), (the parameters' names)). An output's place is freed when
// its output could not be started, and stays taken when its output could not be made at all,
// until removeOutput frees it (see kpx_player_api.h).
#define KPX2PLAYER_SETTINGS(X)                                                             \
  X(setOutputFile, (const std::string& name, bool audioOnly), (name, audioOnly))           \
  X(setOutputRtmp, (const std::string& url), (url))                                        \
  X(setOutputRawf, (const std::string& name, bool audio), (name, audio))                   \
  X(setVideoCrop, (bool on), (on))                                                         \
  X(setTimestamp, (bool on), (on))                                                         \
  X(setMixSoleVideo, (bool on), (on))                                                      \
  X(setScaleScreenv, (bool on), (on))                                                      \
  X(setScreenAsMain, (bool on), (on))                                                      \
  X(setViewsBgImage, (const std::string& path), (path))                                    \
  X(setVideoBgImage, (const std::string& path), (path))                                    \
  X(setVideoBitrate, (int bitrate), (bitrate))                                             \
  X(setCodecThreadNum, (int count), (count))                                               \
  X(setVideoKeyframeSpan, (int ms), (ms))                                                  \
  X(setViewsBgColor, (uint32_t rgba), (rgba))                                              \
  X(setOutputVCodec, (vexo::ovk::VideoCodec codec), (codec))                               \
  X(setOutputACodec, (const vexo::ovk::AudioCodecInst& codec), (codec))                    \
  X(setMostCompatibility, (bool on), (on))                                                 \
  X(setVideoCombinedData, (bool on), (on))                                                 \
  X(addOutput, (const std::string& name, OutputType ot, OutputMedia mt), (name, ot, mt))   \
  X(removeOutput, (OutputType ot, OutputMedia mt), (ot, mt))
// A class's own declaration of each of them.
#define KPX2PLAYER_SETTING_OVERRIDE(name, params, args) bool name params override;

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

  // The settings listed in KPX2PLAYER_SETTINGS.
#define KPX2PLAYER_PURE_SETTING(name, params, args) virtual bool name params = 0;
  KPX2PLAYER_SETTINGS(KPX2PLAYER_PURE_SETTING)
#undef KPX2PLAYER_PURE_SETTING
  virtual bool setAudioAloneOutput(bool on, MediaFormat format, vexo::ovk::AudioCodecInst codec) = 0;
  virtual void setPlaceholderVideo(bool on) = 0;
  virtual bool addOutputCb(void* appData, AudioCb audio, VideoCb video) = 0;
  virtual bool setYuvFrameCb(void* userData, YuvFrameCb cb) = 0;
};
