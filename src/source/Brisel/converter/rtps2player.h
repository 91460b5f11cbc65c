#pragma once
// From RTP dump files to the mixed output of a recording, without a recording on disk: the
// dump files (one per audio or video stream) are replayed in their own time into a mixer
// exporter, which writes a live memory recording and converts it at once with an inner mixed
// converter. The object handed out is itself an IKpx2Player: configuration goes to the inner
// converter through the proxies below, and starting, stopping and the stop percent also drive
// the replay.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "IKpx2Player.h"
#include "RtpDumpFile.h"
#include "realtime_exporter.h"

// The converter operations every converter has, forwarded to a wrapped converter (nothing,
// or the empty answer, while there is none).
template <class I>
class TransferProxy : public I {
 public:
  std::string name() override { return call<std::string>([](IKpxTransfer* t) { return t->name(); }); }
  std::string fileName() override { return call<std::string>([](IKpxTransfer* t) { return t->fileName(); }); }
  bool transfer(IKpxTransfer::ProgressCb progress, int cpuLevel) override {
    return call<bool>([&](IKpxTransfer* t) { return t->transfer(std::move(progress), cpuLevel); });
  }
  void cancel() override {
    if (IKpxTransfer* t = wrappedTransfer()) t->cancel();
  }
  bool isTransferring() override { return call<bool>([](IKpxTransfer* t) { return t->isTransferring(); }); }
  void setFinishedCallback(IKpxTransfer::FinishedCb cb) override {
    if (IKpxTransfer* t = wrappedTransfer()) t->setFinishedCallback(std::move(cb));
  }
  void setFileCreatedCallback(IKpxTransfer::FileCreatedCb cb) override {
    if (IKpxTransfer* t = wrappedTransfer()) t->setFileCreatedCallback(std::move(cb));
  }
  void setUserData(void* userData) override {
    if (IKpxTransfer* t = wrappedTransfer()) t->setUserData(userData);
  }
  void setStopPercent(int percent) override {
    if (IKpxTransfer* t = wrappedTransfer()) t->setStopPercent(percent);
  }
  bool setVideoNoError(bool on) override { return call<bool>([on](IKpxTransfer* t) { return t->setVideoNoError(on); }); }
  bool setJsonDescfile(bool on) override { return call<bool>([on](IKpxTransfer* t) { return t->setJsonDescfile(on); }); }
  bool setAudioDropped(bool on) override { return call<bool>([on](IKpxTransfer* t) { return t->setAudioDropped(on); }); }
  bool setVideoNonh265(bool on) override { return call<bool>([on](IKpxTransfer* t) { return t->setVideoNonh265(on); }); }
  const IKpxTransfer::Stats* stats() override {
    return call<const IKpxTransfer::Stats*>([](IKpxTransfer* t) { return t->stats(); });
  }

  virtual IKpxTransfer* wrappedTransfer() = 0;

 protected:
  template <class R, class F>
  R call(F f) {
    IKpxTransfer* t = wrappedTransfer();
    return t ? f(t) : R();
  }
};

// The mixed converter's own operations, forwarded to a wrapped one.
class PlayerProxy : public TransferProxy<IKpx2Player> {
 public:
  KPX2PLAYER_SETTINGS(KPX2PLAYER_SETTING_OVERRIDE)
  // Always the MP4 companion with the AAC description, whatever format and codec are given.
  bool setAudioAloneOutput(bool on, MediaFormat format, vexo::ovk::AudioCodecInst codec) override;
  // Not passed on.
  void setPlaceholderVideo(bool) override {}
  bool addOutputCb(void* appData, AudioCb audio, VideoCb video) override;
  bool setYuvFrameCb(void* userData, YuvFrameCb cb) override;

  IKpxTransfer* wrappedTransfer() override { return wrappedPlayer(); }
  virtual IKpx2Player* wrappedPlayer() = 0;

 private:
  template <class F>
  bool callPlayer(F f) {
    IKpx2Player* p = wrappedPlayer();
    return p ? f(p) : false;
  }
};

// The replay's one time line: every dump's record of time t is due at the start plus (t -
// origin), where the origin is the earliest first record of them all; its item in the memory
// recording carries that moment of the writer's clock, however late a stalled thread hands it
// on. It is also the media clock of the recording writer's mix, which asks it on its own thread
// for as long as the mix runs, past the sinks' life (shared, and told to forget the readers
// before they go).
class ReplayClock {
 public:
  explicit ReplayClock(uint32_t origin) : origin_(origin), reached_(origin) {}
  uint32_t origin() const { return origin_; }
  // The audio dumps' readers and their first records' times, which the mix waits for.
  void follow(FileReader* reader, uint32_t firstTime);
  // The replay starts at startMs of the kit's clock, every reader from then on.
  void start(int64_t startMs);
  void allStarted();
  void forget();
  // The item time of a record.
  uint32_t itemTime(uint32_t recordTime) const;
  // The item time before which every audio record has been handed on: what the slowest audio
  // reader has reached, never past the time line's present; once every audio dump has been
  // read, the present. It never goes back.
  uint32_t mediaTime();
  // A reader of that kind at its first record of recordTime or later, with a hold set for
  // it, waits until the hold's end (each reader once).
  void holdIfDue(int kind, uint32_t recordTime, bool& held);
  // Holds every reader (kind 0), or those of one kind (1 audio, 2 video), at its first record
  // of atMs or later on the time line (from the earliest first record) until atMs + forMs past
  // the start, as a stall of the replay's threads would. Not for production code.
  void holdForTesting(uint32_t atMs, int forMs, int kind = 0);

 private:
  const uint32_t origin_;
  std::atomic<int64_t> startMs_{0};
  std::atomic<int64_t> holdAtMs_{-1};
  std::atomic<int> holdForMs_{0};
  std::atomic<int> holdKind_{0};
  std::mutex lock_;
  // guarded by lock_:
  std::vector<std::pair<FileReader*, uint32_t>> readers_;
  bool started_ = false;
  int64_t reached_;  // the record time mediaTime last gave
};

// One dump file replayed into the exporter: every kind-0 record (a whole RTP packet) becomes
// an item of the stream whose id is this sink's id.
class MediaRtpSink final : public FileReader::Listener {
 public:
  MediaRtpSink(const std::string& fileName, int kind, StreamExporter* exporter);
  // Its records' items carry their times on the replay's time line (set before the reading).
  void setTimeLine(std::shared_ptr<ReplayClock> clock) { clock_ = std::move(clock); }
  ~MediaRtpSink();
  MediaRtpSink(const MediaRtpSink&) = delete;
  MediaRtpSink& operator=(const MediaRtpSink&) = delete;

  void onRtpRecord(const uint8_t* data, int len) override;
  void onRtpRecord1(const uint8_t*, int) override {}
  void onH264Unit(const uint8_t*, int) override {}

  int id() const { return id_; }
  int kind() const { return kind_; }
  const std::string& idText() const { return idText_; }
  // Null when the file could not be opened.
  FileReader* reader() const { return reader_.get(); }

 private:
  std::string fileName_;
  int kind_;
  StreamExporter* exporter_;  // not owned
  int id_;
  std::string idText_;
  std::unique_ptr<FileReader> reader_;
  std::shared_ptr<ReplayClock> clock_;
  bool held_ = false;  // the reader's thread's own
};

class Rtps2Player : public PlayerProxy {
 public:
  Rtps2Player(const std::vector<std::string>& audioFiles, const std::vector<std::string>& videoFiles);
  ~Rtps2Player() override;

  // Makes the memory recording, the inner converter (idle) and the sinks; false on failure.
  bool init();

  std::string name() override { return "IRtp2Player"; }
  // Starts the inner converter, then the replay of every dump file.
  bool transfer(IKpxTransfer::ProgressCb progress, int cpuLevel) override;
  // Stops the replay and the inner converter. Once every dump file has been replayed to its
  // end, the inner converter first converts what the recording holds.
  void cancel() override;
  // True while dump files are replayed and, after that, while the inner converter is still
  // converting what they gave (the recording is closed once the last file has been read).
  bool isTransferring() override;
  // Below 1 nothing; otherwise every reader stops after that share of its file and the inner
  // converter gets the same value.
  void setStopPercent(int percent) override;

  IKpx2Player* wrappedPlayer() override { return exporter_.player(); }

  void av_for_each(const std::function<void(MediaRtpSink*)>& f);
  const std::string& recordingName() const { return recordingName_; }
  // The replay's time line; null when no dump has times.
  ReplayClock* timeLine() const { return clock_.get(); }

 private:
  void initSinks();
  // Puts the dumps with times on one time line, the writer's mix and the converter on it.
  void initTimeLine();
  // The replay has ended: once the writer's mix has played to its last record, the recording
  // is closed and the converter ends after what it holds.
  void closeRecording();
  // Every sink has a reader and none is running any more (each read its file to the end or
  // its stop percent).
  bool replayEnded();

  std::vector<std::string> audioFiles_;
  std::vector<std::string> videoFiles_;
  std::string recordingName_;
  std::vector<MediaRtpSink*> audioSinks_;  // owned
  std::vector<MediaRtpSink*> videoSinks_;  // owned
  MixerRealtimeExporter exporter_;
  int stopPercent_ = 0;
  bool started_ = false;
  bool recordingClosed_ = false;
  std::shared_ptr<ReplayClock> clock_;
  std::vector<FileReader*> timedReaders_;  // the sinks' readers with times
};
