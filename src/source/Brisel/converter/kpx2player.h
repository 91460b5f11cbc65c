#pragma once
// The mixed converter over the transfer base. A recording with one video whose codec suits
// the output passes its encoded frames through untouched; otherwise (several videos, mixing
// asked for, an overlay, a codec the output cannot take) a video merger decodes every video,
// composes them as the recording's layout events say and encodes the picture once.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "IKpx2Player.h"
#include "encoded_frame_transport.h"
#include "kpx_transfer_base.h"
#include "video_merger.h"
#include "yuv_frame_transport.h"

class MixedPlayerSet;

class CKpx2Player : public BaseImp<IKpx2Player>, public EncodedFrameTransport, public YUVFrameTransport {
 public:
  // Largest view the composer can make; sizes from a recording beyond these are not used.
  static constexpr uint16_t kMinViewSide = 16;
  static constexpr uint16_t kMaxViewWidth = 3840;
  static constexpr uint16_t kMaxViewHeight = 2160;
  // Thumbnails beside a shared screen shown as the main view.
  static constexpr uint16_t kScreenSlots = 5;
  static constexpr uint16_t kNoSlot = 0xffff;
  // Length of one recorded RTP audio packet (the last one's sound follows its time stamp).
  static constexpr uint32_t kAudioPacketMs = 20;
  // Mixed audio past the recorded span is kept while it still sounds, at most this long.
  static constexpr uint32_t kAudioDrainMs = 1000;
  // Samples within this of zero count as silence.
  static constexpr int kSilenceLevel = 64;

  // A view the composer can make; sizes from a recording outside this are not used.
  static bool usableViewSize(unsigned width, unsigned height) {
    return width >= kMinViewSide && height >= kMinViewSide && width <= kMaxViewWidth && height <= kMaxViewHeight;
  }

  // The audio-only companion's codec: AAC, 16 kHz mono, 32 kbit/s.
  static vexo::ovk::AudioCodecInst aacAloneCodec();

  CKpx2Player(const std::string& path, bool isMemory);
  ~CKpx2Player() override;

  // IKpx2Player
  KPX2PLAYER_SETTINGS(KPX2PLAYER_SETTING_OVERRIDE)
  bool setAudioAloneOutput(bool on, MediaFormat format, vexo::ovk::AudioCodecInst codec) override;
  void setPlaceholderVideo(bool on) override;
  bool addOutputCb(void* appData, AudioCb audio, VideoCb video) override;
  bool setYuvFrameCb(void* userData, YuvFrameCb cb) override;

  // Hooks of the transfer base.
  bool beforeReadThread() override;
  void readMetaData() override;
  std::string statusText(bool full) override;
  void uninitVideoMixer() override;
  bool onReadError() override;
  bool isOverused() override;
  bool hasBacklog() override;
  void onRunBegin() override;
  bool isFreeRunning() override;
  bool outputBehind() override;
  bool framesOnRtpClock() override;
  bool hasFrameCallback() override;
  void uninit() override;
  void uiLayoutEvent(const std::string& type, const std::string& value, unsigned time) override;
  void onItemOnLine(uint32_t time, int kind) override;
  // Also a merger made already composes on the pictures' own times from now on.
  void setLiveOnMediaTimes() override;
  // Forgets the layout events taken so far (the streams they announced, the sizes, the main
  // video, the on-screen items) and makes the merger anew, as at open (a live recording's
  // layout so far is taken again). Only before the conversion starts: false (and nothing
  // changed) while it runs.
  bool forgetLayoutEvents();
  // The stream a layout event names, logged with the event; null (and a failure line) when the
  // recording has no such stream.
  VideoItem* layoutItem(const std::string& method, const std::string& mid, const std::string& text);
  void createVideoSource(VideoItem* item, vexo::ovk::VideoCodec codec) override;
  void rawAudioData(const uint8_t* data, uint32_t len, uint32_t time, const std::string& mid) override;
  void i_rawVideoData(VideoItem* item, const uint8_t* data, uint32_t len, uint64_t time) override;

  // The merger's encoded output.
  int onEncodedFrame(vexo::ovk::VideoCodec codec, const uint8_t* data, uint32_t length, int width, int height,
                     int rotation, uint64_t timestamp, bool key, uint8_t flag) override;
  // The composer's pictures.
  int onFrame(const webrtc::VideoFrame& frame, bool copy) override;
  int onFrame(const uint8_t* data, uint32_t size, int width, int height, int rotation, int stride,
              uint64_t timestamp, bool valid) override;

  // The layout and routing steps (also used by the settings).
  void updateMixSole();
  void changeMixMode(VideoItem* item, bool screen);
  // These two expect lock_ held.
  void relayoutVideos();
  void updateMixItem(VideoItem* item, bool remove);
  void feedMerger(VideoItem* item, const uint8_t* data, uint32_t len, uint64_t time);
  void applyOsd(const std::string& type, const std::string& value);

  // Read-only views for tests and status.
  bool hasMerger() const { return merger_ != nullptr; }
  bool screenMode() const { return screenMode_; }
  uint16_t viewWidth() const { return viewWidth_; }
  uint16_t viewHeight() const { return viewHeight_; }
  vexo::ovk::VideoCodec outputVCodec() const { return outputVCodec_; }
  int keyframeSpan() const { return keyframeSpan_; }
  const std::string& mainVideo() const { return mainVideo_; }
  bool isAudioAlone() const { return audioAlone_; }
  const std::string& viewsBgImage() const { return viewsBgImage_; }
  uint32_t viewsBgColor() const { return viewsBgColor_; }
  std::shared_ptr<VideoMerger> merger() const { return merger_; }
  // Where the merger last placed a video (the rectangle of its last updateVideo or addVideo).
  bool placement(const std::string& mergerId, float& x, float& y, float& w, float& h);
  MixedPlayerSet* mixedSet() const { return mixed_; }

 private:
  bool init_vMixer();
  void applyTimestampBegin();
  bool i_updateviewwh();
  void onLaterMetaData(const std::string& key, const std::string& value);
  // From the first recorded audio packet of any stream to the end of the last one.
  uint64_t recordedAudioSpanMs();
  static bool isSilent(const uint8_t* data, uint32_t len);
  // Records the output kind and tells an existing merger's encoder whether it writes a file.
  void useOutputKind(int kind);
  std::shared_ptr<EncodedFrameTransport> mergerInput(VideoItem* item) const;
  // The merger as it is now, for users on other threads than the one that may replace it.
  std::shared_ptr<VideoMerger> currentMerger();
  // Adds the item's decoder and picture to the merger (the merger exists; under the lock).
  void joinMerger(VideoItem* item, vexo::ovk::VideoCodec codec);
  // The videos a "video-rmv" took off the layout and no "video-add" brought back before the
  // next media item leave the merger now.
  void settleRemovals();
  // Tells the composer of a disk recording where the meeting's media stand (see
  // YUVMixer::setMeetingTime); ended: read to its end. A composer made after pictures were
  // passed through is told that the meeting's pictures start after the last of them.
  void tellMeetingTime(bool ended);
  // A disk recording's sole video that shows no picture for longer than a file's picture may
  // miss of its sound is composed instead of passed through, and so is one that shows none up
  // to the recording's end (ended), however short it is.
  void composeLateSoleVideo(uint32_t time, bool ended);
  // At the end of the recording: the last removals, and the meeting's end to the composer.
  void layoutAtReadEnd();
  // Before a layout event of a disk recording reaches the composer: the views of what was read
  // so far are made first, so that the event changes the same views on any machine.
  void composeBeforeLayoutEvent();
  // These two expect lock_ held.
  void placeInMerger(VideoItem* item, uint16_t layer, float x, float y, float w, float h);
  void rememberPlacement(const std::string& id, float x, float y, float w, float h);
  std::string prefix(const char* method) const { return logPrefix(method); }
  // The layout steps and the read-error hook name no method in their lines.
  std::string addressPrefix() const;

  MixedPlayerSet* mixed_ = nullptr;
  std::shared_ptr<VideoMerger> merger_;
  std::string viewsBgImage_;
  std::string videoBgImage_;
  uint32_t viewsBgColor_ = 0;
  bool crop_ = false;
  bool timestamp_ = false;
  // Set by the owner's calls and by the read thread's layout steps, read by both.
  std::atomic<bool> mixSoleVideo_{false};
  bool scaleScreen_ = false;
  bool screenAsMain_ = true;
  bool autoLayout_ = false;
  // Read by the read thread (its pacing, the frames' clocks) while a layout step or an owner's
  // call may change it.
  std::atomic<bool> soleVideo_{false};
  bool audioAlone_ = false;
  std::string mainVideo_;
  int videoBitrate_ = 0;
  int keyframeSpan_ = 5000;
  bool outputVCodecSet_ = false;
  vexo::ovk::VideoCodec outputVCodec_ = vexo::ovk::kH264;
  uint16_t viewWidth_ = 0, viewHeight_ = 0;
  uint16_t layoutWidth_ = 0, layoutHeight_ = 0;
  bool screenMode_ = false;
  uint16_t videosOnScreen_ = 0;  // guarded by lock_
  // Its own lock: the composer's thread takes it, and the converter's lock is held while
  // that thread is joined.
  std::mutex yuvLock_;
  void* yuvUserData_ = nullptr;  // guarded by yuvLock_
  YuvFrameCb yuvCallback_;       // guarded by yuvLock_
  bool mostCompatibility_ = false;
  bool videoCombinedData_ = true;
  int outputKind_ = 1;
  // The audio mixer plays on in real time until the converter stops; once the recording is
  // read, mixed audio beyond its recorded span is filler that would lengthen the output.
  std::atomic<bool> readEnded_{false};
  uint64_t mixedAudioMs_ = 0;
  struct Placement {
    std::string id;
    float x, y, w, h;
  };
  std::vector<Placement> placements_;  // guarded by lock_
  // Mids of videos removed by the layout whose merger input waits for the recording to move on
  // (see settleRemovals). guarded by lock_
  std::vector<std::string> pendingRemovals_;
  // The media's time line as the read thread takes its items (the read thread's own;
  // solePictureSeen also by the layout steps on it), told to the composer once sound came: the
  // picture covers what the sound does.
  struct LineClock {
    bool started = false;
    uint32_t origin = 0, since = 0, last = 0;
    bool solePictureSeen = false;  // a picture was passed through
    // The last picture passed through, and its distance from the one before (0: not known).
    uint32_t soleLast = 0, soleStep = 0;
    bool sound = false;            // a sound item was read
    bool told = false;             // to the composer: its last time and pause's start
    uint32_t toldAt = 0, toldSince = 0;
  };
  LineClock line_;
  // The line's origin for the composer's time stamp (see YUVMixer::setTimeOrigin4ts), written by
  // the read thread, read by whoever makes the merger; negative until the first item.
  std::atomic<int64_t> stampOrigin_{-1};
  // Items further apart than this on the line are a pause of the recording.
  static constexpr uint32_t kLinePauseMs = 200;
  // The longest a layout event waits for the composer (a composer that makes no way).
  static constexpr int kLayoutWaitMs = 5000;
  // The composer's distance of views before it learned its cameras' (a composer that follows
  // pictures passed through starts its views one such step after the last of them).
  static constexpr uint32_t kFirstViewStepMs = 40;
  // Distances of pictures beyond this are no camera's rate.
  static constexpr uint32_t kMostPictureStepMs = 200;
};
