#pragma once
// The split converter over the transfer base: the base reads and paces the recording, this
// class routes every encoded video frame, unchanged, to its stream's file in a SplitPlayerSet,
// and the audio to the all-user file or to each user's own file.
#include <cstdint>
#include <string>
#include <vector>

#include "IKpxSpliter.h"
#include "kpx_transfer_base.h"

class SplitPlayerSet;

class CKpxSpliter : public BaseImp<IKpxSpliter> {
 public:
  // Video frames between two pauses of the read loop of a disk file.
  static constexpr int kOveruseFrames = 512;
  // How often the read thread looks whether the transfer started, to make the early files.
  static constexpr int kEarlyFilesPollMs = 10;

  CKpxSpliter(const std::string& path, bool isMemory);
  ~CKpxSpliter() override;

  // IKpxSpliter
  bool setPath(const std::string& dir) override;
  bool setFileHasAudio(bool on) override;
  bool setFileCloseNoVideo(bool on) override;
  bool setFormt4Videos(const std::string& format) override;
  bool setSingl4Audios(bool on) override;
  bool setAudioCodec(vexo::ovk::AudioCodecInst codec) override;

  // Hooks of the transfer base.
  bool beforeReadThread() override;
  void uninit() override;
  bool onReadError() override;
  bool isOverused() override { return overuseCountdown_ < 0; }
  bool hasBacklog() override { return false; }
  void uiLayoutEvent(const std::string& type, const std::string& value, unsigned time) override;
  void onRunBegin() override;
  void rawAudioData(const uint8_t* data, uint32_t len, uint32_t time, const std::string& mid) override;
  void i_rawVideoData(VideoItem* item, const uint8_t* data, uint32_t len, uint64_t time) override;
  bool isFreeRunning() override { return false; }
  void onItemOnLine(uint32_t time, int kind) override;

  SplitPlayerSet* splitSet() const { return split_; }

 private:
  // The outputs' audio description, derived once from the recording's audio file type, rate
  // and channels (on the read thread, at the first item or the early files).
  void ensureAudioCodec();
  void installSetCallbacks();
  // Streams announced by "video-codec" records get their files before any frame is read.
  void createEarlyFiles();
  void onVideoAdd(const std::string& value, const std::string& text);
  void onAudioAdd(const std::string& mid, const std::string& value, const std::string& text);
  void setAudioFlag(const std::string& mid, int flag);
  // Closes the files of the streams whose removal was not taken back before the recording
  // moved on, and lets those added back after their file closed go on in their next file.
  void settleRemovals();

  SplitPlayerSet* split_ = nullptr;  // owned by the base as its player set
  // Read thread only.
  int overuseCountdown_ = kOveruseFrames;
  bool audioCodecApplied_ = false;
  // Guarded by the converter's lock.
  bool single4audios_ = false;
  // Streams removed by "video-rmv" whose files stay open until the next media item: a
  // "video-add" of the same stream before it means the view was hidden and shown again at
  // one moment, and the stream goes on in its file.
  std::vector<std::string> pendingRemovals_;
  // Streams added by "video-add" since the last media item, told to the set with the removals.
  std::vector<std::string> pendingReturns_;
};
