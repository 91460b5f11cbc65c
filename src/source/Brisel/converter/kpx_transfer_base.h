#pragma once
// The engine every converter of recording files shares: it opens the recording, runs one read
// thread that takes the items in file order, hands each to its path by media kind and storage
// form, paces itself (to the recording's own clock or to a processor-load budget), reports
// progress and tells its owner when it has finished. Converters derive from it and fill the
// hooks; owners reach them only through IKpxTransfer.
#include <atomic>
#include <deque>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "IKpxFile.h"
#include "IKpxTransfer.h"
#include "MediaFile.h"
#include "audio/codec/audio_codec_inst.h"
#include "comm/media_helpers.h"
#include "comm/ovk_types.h"
#include "encoded_frame_transport.h"
#include "pcm_user_mix.h"
#include "rtc_base/critical_section.h"
#include "rtc_base/thread.h"

class PlayerSet;
class IAudioMixer;
class VideoSource;

class CKpxTransferBase : public rtc::Runnable, public MediaFile::Listener {
 public:
  static constexpr uint32_t kReadBuffer = 819200;

  // Processor counts and loads of the machine, sampled at most once a second.
  struct CpuLoad {
    int currentCpus = 0, maxCpus = 0;
    float processLoad = 0.f, systemLoad = 0.f;
    static CpuLoad get();
  };

  class VideoItem : public EncodedFrameTransport {
   public:
    VideoItem(CKpxTransferBase* owner, int id, const std::string& mid, uint16_t index, float x, float y, float w,
              float h, const std::string& description);
    ~VideoItem() override;
    int onEncodedFrame(vexo::ovk::VideoCodec codec, const uint8_t* data, uint32_t length, int width, int height,
                       int rotation, uint64_t timestamp, bool key, uint8_t flag) override;
    std::string idText() const;
    void setFirst(std::shared_ptr<void> object) { first = std::move(object); }
    void setSource(std::shared_ptr<VideoSource> source) { second = std::move(source); }
    void disable();
    // A new place and description from a layout event: the description is parsed again into
    // this item (see parseDescription).
    void place(uint16_t index, float x, float y, float w, float h, const std::string& description);
    std::string shortText(uint32_t nowMs) const;
    std::string longText() const;
    // Reads description (a JSON object): "osd" gives osdText, "font_color" the colour channels
    // it holds in 0..255, "filename" fileName. osdText and fileName are cleared first; the
    // colour keeps every channel the description does not give.
    void parseDescription();

    CKpxTransferBase* owner;
    int id;
    std::string mid;
    vexo::ovk::VideoCodec codec = vexo::ovk::kH264;
    uint16_t width = 0, height = 0;
    int rotation = 0;
    bool keyFrame = false;
    bool codecChanged = false;
    uint16_t index;
    float x, y, w, h;
    std::string description;
    std::string osdText;
    uint8_t osdRed = 255, osdGreen = 255, osdBlue = 255;
    std::string fileName;
    std::shared_ptr<void> first;   // what a converter attaches (its merger input)
    std::shared_ptr<VideoSource> second;  // the RTP video source of an RTP stream
    bool enabled = true;
    bool isScreen = false;
    uint16_t screenSlot = 65535;
    uint32_t lastPacketTime = 0;
    bool anyPacket = false;
    uint32_t packets = 0, frames = 0;
    uint64_t bytes = 0;
    uint32_t firstTime = 0;
    uint32_t rateStart = 0, ratePackets = 0, rateFrames = 0;
    vexo::StreamStats stats;
  };

  struct AudioItem {
    AudioItem(int id, const std::string& mid, const std::string& info);
    std::string shortText(uint32_t nowMs) const;
    std::string longText() const;
    int id;
    std::string mid;
    int flag = 1;
    uint32_t prevTime = 0;
    bool anyPacket = false;
    vexo::StreamStats stats;
    uint32_t packets = 0;
    uint32_t firstTime = 0, lastTime = 0;
    uint32_t lastLength = 0;
    uint32_t rateStart = 0, ratePackets = 0;
    uint64_t rateBytes = 0;
    int channel = 0;
  };

  CKpxTransferBase(const std::string& path, bool isMemory);
  ~CKpxTransferBase() override;

  // The platform kit's one-time set-up of the process, made by every converter factory: no
  // field trials, and log lines with times and thread ids.
  static void setUpKitOnce();

  // rtc::Runnable: the read loop.
  void Run(rtc::Thread* thread) override;

  virtual bool init();
  // The converter's own set-up, made by init once the recording and the outputs are open and
  // before the read thread starts, so that the thread never reads a setting while it is made.
  // False fails init.
  virtual bool beforeReadThread() { return true; }
  virtual void attachUiLayoutCallback();
  virtual void uninit();
  virtual void readMetaData();
  virtual std::string statusText(bool full);
  virtual void uninitVideoMixer() {}
  virtual bool onReadError() = 0;
  virtual bool isOverused() = 0;
  virtual bool hasBacklog() = 0;
  virtual void uiLayoutEvent(const std::string& type, const std::string& value, unsigned time) = 0;
  virtual void onRunBegin() = 0;
  virtual void rawAudioData(const uint8_t* data, uint32_t len, uint32_t time, const std::string& mid);
  virtual void rawVideoData(const uint8_t* data, uint32_t len, uint32_t time, const std::string& mid,
                            const std::string& params);
  virtual void createVideoSource(VideoItem* item, vexo::ovk::VideoCodec codec);
  virtual void i_rawVideoData(VideoItem* item, const uint8_t* data, uint32_t len, uint64_t time) = 0;
  virtual bool isFreeRunning() = 0;
  // True while what the converter composes from the recording still holds so much that more
  // would be dropped: the read loop of a disk file waits, so every recorded frame is used
  // however slow the machine is.
  virtual bool outputBehind() { return false; }
  // True when the frames of RTP video streams keep their RTP clocks rather than the time line
  // of the items (which the sound follows): only a live recording's video passed through, whose
  // items may be written faster than their media run.
  virtual bool framesOnRtpClock() { return false; }
  // True when the converter hands its pictures to its owner itself (a callback), besides any
  // output of its player set.
  virtual bool hasFrameCallback() { return false; }
  // The read thread took the next media item (of this kind), at this time of the line, before
  // the item goes on its way; the layout events due before it have been told.
  virtual void onItemOnLine(uint32_t, int) {}

  // MediaFile::Listener: the player set reports each output file it created.
  void onFileCreated(const char* fileName) override;

  // The IKpxTransfer operations, forwarded to by BaseImp.
  std::string t_name();
  std::string t_fileName() const { return path_; }
  bool t_transfer(IKpxTransfer::ProgressCb progress, int cpuLevel);
  void t_cancel();
  bool t_isTransferring() const { return transferring_.load(); }
  void t_setFinishedCallback(IKpxTransfer::FinishedCb cb);
  void t_setFileCreatedCallback(IKpxTransfer::FileCreatedCb cb);
  void t_setUserData(void* userData);
  void t_setStopPercent(int percent);
  bool t_setVideoNoError(bool on);
  bool t_setJsonDescfile(bool on);
  bool t_setAudioDropped(bool on);
  bool t_setVideoNonh265(bool on);
  const IKpxTransfer::Stats* t_stats() const { return &stats_; }

  VideoItem* findVideoItem(const std::string& mid);
  AudioItem* findAudioItem(const std::string& mid);
  // The recording time now, Unix ms: the recording's start and the read items' offset.
  uint64_t currentRecordTimeMs() const;
  int cpuLevel() const { return cpuLevel_; }
  static int liveCount();

  // Tests drive the pauses of the read loop through this (default: the thread sleeps).
  void setSleepFunction(std::function<void(int ms)> sleep);

  // The writer of a live memory recording has closed it: once the read loop finds nothing
  // more to read, the recording is over and the transfer ends as at the end of a file,
  // instead of waiting for items that will never come.
  void endLiveInput() { liveInputEnded_ = true; }
  // The live memory recording's items carry the times of their media (a replay of recorded
  // media, whose writer is told them), not the moments they were written: it is converted on
  // those times, its pictures composed on their own times rather than by the wall clock, and
  // an item written after later ones (the writer's mix, which waits for the media) keeps its
  // time. Set before the transfer.
  virtual void setLiveOnMediaTimes() { liveOnMediaTimes_ = true; }

 protected:
  void rtpVideoData(const uint8_t* data, uint32_t len, uint32_t time, const std::string& mid);
  void rtpAudioData(const uint8_t* data, uint32_t len, uint32_t time, const std::string& mid);
  void mixerOutput(const uint8_t* data, uint16_t len);
  // Hands one RTP audio packet to the audio mixer, made with the first packet.
  bool mixRtpAudio(int id, int channel, const uint8_t* data, uint32_t len);
  bool startMixer();
  void stopMixer();
  VideoItem* addVideoItem(const std::string& mid, uint16_t index, float x, float y, float w, float h,
                          const std::string& description);
  // An item read ahead of the one in hand, to judge the time of that one by its neighbours.
  struct HeldItem {
    int rv = 0;
    std::string mid, params;
    int kind = 0;
    uint32_t time = 0, length = 0;
    std::vector<uint8_t> data;
  };
  // Items more than this off the time line's clock, ahead or behind, are judged by what the
  // other streams say; a jump of the clock up to kMaxItemJumpMs ahead is waited out, a longer
  // one (or one back) left out of the line.
  static constexpr int32_t kItemSlackMs = 100;
  static constexpr int32_t kMaxItemJumpMs = 5000;
  // How far the judging may read ahead.
  static constexpr size_t kMaxItemsAhead = 512;
  static constexpr uint64_t kMaxBytesAhead = 8u << 20;
  // The conversion's time line: item times less lineShift_, which leaves out every jump of the
  // writer's clock, and less the offset of a stream whose own times stand off the recording's
  // clock. Set by startTimeLine from the first item.
  uint32_t startTimeLine(uint32_t time);
  // The time on the line the read loop gives the item of stream mid just read: its own, the
  // line's clock when it lies a little behind, or where the other streams (read ahead into
  // ahead) say it belongs when it lies further off (see the definition).
  uint32_t itemTimeOnLine(const std::string& mid, uint32_t own, std::deque<HeldItem>& ahead);
  struct Votes {
    int clock = 0;  // other streams that stay at the line's clock
    int item = 0;   // other streams that go on where the item does
    bool ownNextFollows = false;  // the stream's own next item lies within a jump of it
  };
  Votes askOtherStreams(const std::string& mid, uint32_t own, uint32_t time, std::deque<HeldItem>& ahead);
  // Reads one more item into ahead; false without a reader.
  bool readAhead(std::deque<HeldItem>& ahead);
  // Each stream's place on the line (the read thread's own): the offset of its own times from
  // the recording's clock, and its last time on the line.
  struct StreamLine {
    uint32_t offset = 0;
    uint32_t last = 0;
    bool judged = false;  // its times were found off the clock once
  };
  std::map<std::string, StreamLine> streamLines_;
  std::vector<uint8_t> aheadScratch_;
  uint64_t aheadBytes_ = 0;
  uint32_t lineShift_ = 0;  // the read thread's own
  // At the recording's end: every RTP video source gives up what it holds back.
  void flushVideoSources();
  // How long the media read so far last at the least (by the longest stream), given the
  // recording's own sound read per stream; and how far they may outrun the time line before
  // the item times are taken as broken.
  uint64_t mediaLengthMs(const std::map<std::string, uint64_t>& rawAudioBytes);
  static constexpr uint64_t kMaxUntimedMediaMs = 1000;
  // The most of its sound's span a converted file's picture may leave without pictures (at its
  // start and its end): the composer's own slack, far beyond a frame of any camera.
  static constexpr int64_t kMostPictureShortfallMs = 500;
  // What a jump left out of the time line keeps of itself: one audio item.
  static constexpr uint32_t kJumpKeptMs = 20;
  void sleepMs(int ms);
  std::string logPrefix(const char* method) const;

  int index_;
  std::string name_;
  // Recursive: held by the owner's calls, the read thread and the derived converters' layout
  // steps. Never held while calling the video sources, the audio mixer or the split set: they
  // call into this converter under their own locks, which come first.
  rtc::CriticalSection lock_;
  std::shared_ptr<rtc::Thread> thread_;
  std::atomic<bool> running_{false};
  std::atomic<bool> transferring_{false};
  std::atomic<bool> cancelled_{false};
  // Set by a converter whose own part failed on the read thread: the read loop ends with an
  // error instead of reading on (the thread cannot tear itself down).
  std::atomic<bool> readAborted_{false};
  std::atomic<bool> liveInputEnded_{false};
  std::atomic<bool> liveOnMediaTimes_{false};
  uint32_t transferStart_ = 0;
  int cpuLevel_ = 0;
  IKpxFile* file_ = nullptr;
  IKpxTransfer::Stats stats_;
  // Set by the owner, handed back with every callback on whichever thread makes it.
  std::atomic<void*> userData_{nullptr};
  IKpxTransfer::ProgressCb progress_;  // guarded by callbackLock_
  IKpxTransfer::FinishedCb finished_;  // guarded by callbackLock_
  IKpxTransfer::FileCreatedCb fileCreated_;  // guarded by callbackLock_
  std::string path_;
  bool isMemory_;
  IKpxReader* reader_ = nullptr;
  int32_t recordStart_ = 0;
  int itemCount_ = 0;  // guarded by lock_
  bool videoIsRtp_ = false;
  bool videoNoError_ = true;
  std::vector<std::unique_ptr<VideoItem>> videoItems_;  // guarded by lock_
  bool needsAudioMixing_ = false;
  bool aacInput_ = false;
  std::vector<AudioItem> audioItems_;  // guarded by lock_
  // The mixer works in L16, 16 kHz mono, 10 ms blocks.
  vexo::ovk::AudioCodecInst mixerCodec_ = vexo::defaultAudioCodecInst();
  std::string audioFileType_ = "mp3";
  int audioFileChannels_ = 1;
  int audioFileSampleRate_ = 16000;
  // What the audio mixer gave since it started, in 10 ms blocks; logged when the converter ends.
  struct MixerBlocks {
    int mixed = 0;
    int padded = 0;
  };
  MixerBlocks mixerBlocks_;
  // The sound the audio mixer gave the outputs since it started, in ms (its own thread counts).
  std::atomic<int64_t> mixedMs_{0};
  // Where the mix given so far ends, in ms from its start (the mixer's thread's own).
  int64_t mixPositionMs_ = 0;
  // At the end of a disk recording: waits until the mixer has given the outputs the whole mix,
  // to the recording's end, however slowly a busy machine lets its thread run; it gives up only
  // once the mixer gives nothing for kMixStallMs.
  void waitForMixEnd();
  static constexpr int kMixStallMs = 3000;
  // The recording's own mix as it goes to the players: the last item's time and how many
  // came, for the gap and stall warnings.
  struct RawAudioTrace {
    uint32_t lastTime = 0;
    uint32_t count = 0;
  };
  RawAudioTrace rawAudio_;
  void traceRawAudio(uint32_t time);
  // The recording's own PCM of one stream, laid on the time line: each item is handed on
  // (deliver) where the sound before it ends, after silence for a pause longer than
  // kPcmPauseMs before it (a shorter one is the writer's jitter). The sound leads its pictures
  // by no more than that.
  void pcmOnLine(const std::string& mid, const uint8_t* data, uint32_t len, uint32_t time,
                 const std::function<void(const uint8_t*, uint32_t, uint32_t)>& deliver);
  static constexpr int32_t kPcmPauseMs = 40;
  struct PcmLine {
    bool started = false;
    uint32_t end = 0;         // time on the line where the sound handed on ends
    uint32_t carryBytes = 0;  // what of it does not make a whole ms yet
  };
  std::map<std::string, PcmLine> pcmLines_;  // the read thread's own
  // The recording's own AAC of one stream (its writer's mix), laid on the time line: each frame
  // is handed on (deliver) with the time where its sound ends, the frames one after the other
  // sample for sample from the first one's. The writer stamps a frame when its encoder hands it
  // over, kAacFramesBehind frames after the frame's sound ends (the encoder hands each frame on
  // once the next one is complete, and its sound lags the input by the frame of priming it
  // starts with); those stamps wander with the sound card's blocks, and the sound is one run
  // of samples (the sound card makes up for a stall at once). Only a frame more than
  // kAacOffLineMs off the line (the recording's clock moved) starts it afresh there.
  void aacOnLine(const std::string& mid, const uint8_t* data, uint32_t len, uint32_t time,
                 const std::function<void(const uint8_t*, uint32_t, uint32_t)>& deliver);
  static constexpr uint32_t kAacFramesBehind = 2;
  static constexpr int32_t kAacOffLineMs = 1000;
  struct AacLine {
    bool started = false;
    uint32_t start = 0;    // time on the line where the first frame's sound begins
    uint64_t samples = 0;  // from there to the end of the sound handed on
    uint32_t rate = 0;     // of that count
  };
  std::map<std::string, AacLine> aacLines_;  // the read thread's own
  std::vector<uint8_t> silence_;
  // The sound of all users as it goes to the player set, whether the recording's own or the
  // sum of its users' PCM.
  void soundOfAllUsers(const uint8_t* data, uint32_t len, uint32_t time);
  // True when the recording keeps each user's PCM but no sound of all users (no such stream
  // in its table, no mix of its writer's): then the users' PCM is summed into that sound.
  // Decided at the first call (the recording's first sound); the read thread's.
  bool mixesUserPcm();
  // A piece of user mid's PCM, laid on the time line, into that sum.
  void mixUserPcm(const std::string& mid, const uint8_t* data, uint32_t len, uint32_t time);
  // At the recording's end: the sum hands on all it holds.
  void flushUserMix();
  std::unique_ptr<PcmUserMix> userMix_;  // the read thread's own
  bool userMixDecided_ = false;          // the read thread's own
  bool userMixOutrun_ = false;           // the read thread's own: told once
  // Set once any sound went to an output (the player set, or a user's own file): a recording
  // whose sound was read but none of it went on is not converted whole.
  std::atomic<bool> soundHandedOn_{false};
  std::unique_ptr<PlayerSet> playerSet_;
  std::atomic<int> stopPercent_{101};
  int lastPercent_ = 0;
  std::string createdFileName_;  // guarded by callbackLock_
  bool jsonDescfile_ = false;     // guarded by lock_
  std::atomic<bool> audioDropped_{false};
  bool videoNonh265_ = true;
  int statusCountdown_ = 0;
  bool statusDetail_ = false;
  uint32_t firstItemTime_ = 0, lastItemTime_ = 0;  // the read thread's own
  // Written by the read thread, read by the outputs' threads as the recording's clock.
  std::atomic<uint32_t> itemOffset_{0};
  IAudioMixer* mixer_ = nullptr;
  bool mixerFailed_ = false;
  // The recording's clock as the audio mixer of a disk file plays it: milliseconds of media
  // read since the first mixed audio item (-1: no limit, at the end of the recording).
  std::atomic<int64_t> audioMediaMs_{-1};
  bool audioClockSet_ = false;
  uint32_t audioClockStart_ = 0;
  // What the mixer's inputs need buffered before a block is played: their jitter buffer's
  // target and one packet.
  static constexpr int kAudioLeadMs = 80;
  // The sound an audio item of a recording carries.
  static constexpr int kAudioItemMs = 20;
  // How far the mix of a recording read to its end may play: the end of its last item.
  int64_t mixEndMs() const;
  // The result a conversion ends with because a file output could not be made: 1022 when
  // another conversion writes its name, 1001 otherwise; 0 when every one was made.
  int outputsRefused();
  // How the read loop waits for a mix that is behind: in steps, as long as frames still reach
  // the outputs (a busy machine makes the conversion slower, it drops nothing), and no longer
  // than this without one reaching them (after which it no longer waits for that mix at all).
  static constexpr int kOutputWaitStepMs = 5;
  static constexpr int kMaxOutputWaitMs = 5000;
  // Once the input has ended, the converter waits for what its streams still hold (onReadError)
  // only while that reaches the outputs: a stream that waits for a picture that never comes (its
  // times far off, a damaged recording) is given up once no frame reached any output for
  // kEndStallMs, and the whole wait never lasts longer than kMaxEndWaitMs. A conversion given up
  // so did not write all it read, and does not end as a success.
  static constexpr int kEndStallMs = 5000;
  static constexpr int kMaxEndWaitMs = 20000;

 private:
  // Calls made on the read thread with the progress callback copied under this lock, so a
  // cancel that clears the callback waits for a call in progress.
  rtc::CriticalSection callbackLock_;
  std::function<void(int ms)> sleep_;  // guarded by callbackLock_
};

// Joins a converter interface to the transfer base: the interface's first 15 operations are
// the base's.
template <class I>
class BaseImp : public I, public CKpxTransferBase {
 public:
  BaseImp(const std::string& path, bool isMemory) : CKpxTransferBase(path, isMemory) {}
  std::string name() override { return t_name(); }
  std::string fileName() override { return t_fileName(); }
  bool transfer(IKpxTransfer::ProgressCb progress, int cpuLevel) override {
    return t_transfer(std::move(progress), cpuLevel);
  }
  void cancel() override { t_cancel(); }
  bool isTransferring() override { return t_isTransferring(); }
  void setFinishedCallback(IKpxTransfer::FinishedCb cb) override { t_setFinishedCallback(std::move(cb)); }
  void setFileCreatedCallback(IKpxTransfer::FileCreatedCb cb) override { t_setFileCreatedCallback(std::move(cb)); }
  void setUserData(void* userData) override { t_setUserData(userData); }
  void setStopPercent(int percent) override { t_setStopPercent(percent); }
  bool setVideoNoError(bool on) override { return t_setVideoNoError(on); }
  bool setJsonDescfile(bool on) override { return t_setJsonDescfile(on); }
  bool setAudioDropped(bool on) override { return t_setAudioDropped(on); }
  bool setVideoNonh265(bool on) override { return t_setVideoNonh265(on); }
  const IKpxTransfer::Stats* stats() override { return t_stats(); }
};
