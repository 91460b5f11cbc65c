#pragma once
// The output end of a converter: audio frames and encoded video frames go into one or more
// media outputs made through MediaFile::Create; the set counts statistics into the
// converter's record, reports created files to the converter and adds its part to the
// recording summary.
#include <json/value.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "IKpxFile.h"
#include "IKpxTransfer.h"
#include "MediaFile.h"
#include "audio/codec/audio_codec_inst.h"
#include "comm/media_helpers.h"
#include "kpx_stream.h"
#include "rec_summary.h"
#include "rtc_base/critical_section.h"
#include "rtc_base/thread.h"

enum OutputType { kOutputRecorder = 0, kOutputLivecast = 1, kOutputRawfiles = 2, kOutputCallback = 3 };
enum OutputMedia { kOutputAudio = 0, kOutputVideo = 1, kOutputAudioVideo = 2 };

const char* outputTypeName(int type);

class PlayerSet : public MediaFile::Listener, public rtc::Runnable {
 public:
  static constexpr uint32_t kScratch = 819200;
  // The outputs' picture size until the recording's layout names one.
  static constexpr int kDefaultWidth = 1280, kDefaultHeight = 720;

  struct Slot {
    std::string name;
    std::shared_ptr<MediaFile> file;
  };

  explicit PlayerSet(IKpxTransfer::Stats* stats);
  // The audio the outputs write unless told otherwise: AAC, 16 kHz mono, 32 kbit/s.
  static vexo::ovk::AudioCodecInst aacOutputCodec();
  void onFileCreated(const char* fileName) override;
  ~PlayerSet() override;
  virtual bool init(MediaFile::Listener* owner);
  virtual void uninit();
  virtual bool hasOutput() { return false; }
  virtual void inputAudio(const uint8_t* data, uint32_t length, uint64_t time, const std::string& format) = 0;
  virtual std::string statsText() = 0;
  virtual void setAudioCodec(const vexo::ovk::AudioCodecInst& codec);
  virtual void setVideoSize(int width, int height);
  virtual void updateStats(bool audio);
  virtual void readBufferedVideo(KpxStream& buffer, uint8_t* scratch, uint32_t length, uint64_t time) = 0;
  virtual void getFileNames(std::vector<std::string>& names) = 0;
  virtual void updateSpans() = 0;
  virtual void addRecInfo(Json::Value& root) = 0;
  virtual void setSpecific(bool) {}
  // Where the converter's time line starts (the time of the recording's first item): audio and
  // video given to the set carry times of that line.
  virtual void setTimeOrigin(uint64_t) {}

  void Run(rtc::Thread* thread) override;

  void setIaudioAac(bool isAac);
  void setReader(IKpxReader* reader) { reader_ = reader; }
  virtual void setPlaceholderVideo(bool on);
  bool outputReset(Slot& slot, const std::string& name, MediaFormat format, MediaType type, vexo::ovk::VideoCodec codec,
                   vexo::ovk::AudioCodecInst audio);
  void writeRecInfoJson();
  // Waits (at most two seconds) until the buffer thread has handed everything queued to the
  // outputs, so statistics and summaries see the whole conversion.
  void flush();
  const std::string& outputDir() const { return outputDir_; }
  bool isRunning() const { return running_.load(); }
  // True once an output that was open had to be made again and could not be: what it was to
  // hold is written nowhere, so the conversion is no success.
  bool outputLost() const { return outputLost_.load(); }
  // Frames (audio or video) handed to the outputs since init.
  uint64_t framesDelivered() const { return framesDelivered_.load(); }
  // False when every output can tell what it wrote and none wrote media since init: a
  // container drops what it cannot write (video without parameter sets, audio it cannot
  // parse), so frames handed over are no proof that a file holds anything. With finish, files
  // that wrote nothing yet are stopped first, so what they hold back (audio waiting for a
  // video key frame, sound in an encoder) is written or found unwritable.
  virtual bool outputsTookMedia(bool) { return true; }
  // How much of the sound's span handed to the files has no picture: where the pictures start
  // after the sound and end before it (ms); 0 where no picture or no sound went to a file.
  virtual int64_t pictureShortfallMs() { return 0; }
  // True while the buffer thread still has queued records to hand to the outputs.
  bool hasBufferedData();
  // Hands everything queued to the outputs and stops every open file, so that what a file
  // holds back and its index are written now: false when a file's writing failed since init
  // (the disk full, the file too large), in a file stopped here or earlier. Called before the
  // conversion tells its result; later frames reach no file.
  virtual bool finishOutputs();
  // A file's writing failed since init: what it holds is incomplete.
  bool writeFailed() const { return writeFailed_.load(); }
  // Of those, a file's (not a live stream's): the conversion's files are then not whole, and
  // none of them takes its name.
  bool fileWriteFailed() const { return fileWriteFailed_.load(); }
  // A file output could not be started since init (its folder missing, a folder under its
  // name): what it was to hold is written nowhere.
  bool fileStartFailed() const { return fileStartFailed_.load(); }
  // An output file's name is being written by another conversion (found at its start), or
  // was written by another since (found at the commit): its file is left as it is.
  bool outputBusy() const { return outputBusy_.load(); }
  // The file of this name is no output: it was stopped since init with its writing failed (the
  // muxer removed it), or the owner gives the files their names and has not (yet) done so.
  // Neither the summary nor the playlist names it.
  bool outputFailed(const std::string& name);
  // Set before init by a converter: the set's files, once stopped, stay under their working
  // names until the converter knows its result and calls commitOutputs (success) or
  // discardOutputs (anything else); what is neither committed nor discarded by uninit goes
  // then. Without it each file takes its name as it is stopped.
  void setOwnerCommits(bool on) { ownerCommits_ = on; }
  // Stops every open file and gives every file made since init that was written whole its
  // name: false when a file's writing or its rename failed since init. Once a file could not
  // take its name, the files after it take none (they are discarded).
  bool commitOutputs();
  // Stops every open file and removes every file made since init: none takes its name, and a
  // file of that name from before stays.
  void discardOutputs();
  // For the owner's stop, from any thread and without the set's lock (a thread that waits
  // for the network may hold it): every output's network open or write under way, and every
  // later one until the next init, gives up at once.
  void interruptOutputs();
  // A copy of the converter's record as the set's threads count into it.
  IKpxTransfer::Stats record() {
    rtc::CritScope l(&lock_);
    return stats_ ? *stats_ : IKpxTransfer::Stats();
  }
  vexo::ovk::AudioCodecInst audioCodec() {
    rtc::CritScope l(&lock_);
    return audioCodec_;
  }

 protected:
  static bool tookMedia(MediaFile& file);
  // A stream's length in ms: from its first frame to the end of its last one; 0 with fewer
  // than two frames.
  static int64_t playedMs(const vexo::StreamStats& s);
  // The same of frames counted apart: the first one's time, the last two times and how many.
  static int64_t playedMs(int64_t first, int64_t prev, int64_t last, uint32_t frames);
  // Every file is stopped through here, so a failed write is remembered whoever stops it;
  // unless the owner commits, the file takes its name here.
  void stopFile(MediaFile& file);
  // Gives a stopped file its name: false (remembered as a failed write) when the rename failed.
  bool commitFile(MediaFile& file);
  // Remembers a file that could not take its name (result: why) as a failed write.
  void noteUnnamed(MediaFile& file, int result);
  // Stops a file whose content is not wanted and removes it; a file of its name stays.
  static void dropFile(MediaFile& file);
  // A file stopped and let go before the owner's word: kept (and so is its working file)
  // until commitOutputs, discardOutputs or uninit.
  void keepFinished(std::shared_ptr<MediaFile> file);
  // The open files, for finishOutputs (under lock_).
  virtual void openFiles(std::vector<MediaFile*>& files) = 0;
  // counts: whether media the slot's file took make the conversion one that wrote something.
  void closeSlot(Slot& slot, bool counts = true);
  void stopBufferThread();
  bool onBufferThread() const;
  // Sleeps ms, or less when the set is stopped meanwhile.
  void waitUnlessStopped(int ms);
  void countFrame(vexo::StreamStats& s, uint64_t time, uint32_t length, bool key, bool audio);
  // Puts a video stream's rate window, frame count and the conversion's duration (the longer
  // of audio and that video) into the statistics record; returns the window's age in ms.
  uint32_t videoStatsToRecord(const vexo::StreamStats& video, uint32_t now);
  virtual void deliverAudio(const uint8_t* data, uint32_t length, uint64_t time) = 0;
  std::string logPrefix(const char* method) const;

  std::string name_;
  std::shared_ptr<rtc::Thread> thread_;
  bool initialised_ = false;
  bool buffering_ = false;
  std::atomic<bool> running_{false};
  std::atomic<bool> draining_{false};
  // flush's waits end at once when running_ is cleared (stopBufferThread), instead of sleeping
  // out their step.
  std::mutex stopWaitLock_;
  std::condition_variable stopWait_;
  std::atomic<bool> delivering_{false};
  std::atomic<bool> outputLost_{false};
  std::atomic<bool> writeFailed_{false};
  std::atomic<bool> fileWriteFailed_{false};
  std::atomic<bool> fileStartFailed_{false};
  std::atomic<bool> outputBusy_{false};
  // The files were stopped by finishOutputs: their measures are no longer asked for.
  std::atomic<bool> outputsFinished_{false};
  std::atomic<uint64_t> framesDelivered_{0};
  // An output closed since init had taken media.
  std::atomic<bool> closedTookMedia_{false};
  bool ownerCommits_ = false;
  // commitOutputs ran since init: the files have their names.
  std::atomic<bool> committed_{false};
  // Files stopped and let go since init, waiting for the owner's word. guarded by lock_
  std::vector<std::shared_ptr<MediaFile>> finished_;
  KpxClrbufStream buffer_;
  IKpxReader* reader_ = nullptr;
  // Recursive: the outputs and the buffer's records, between the producers, the buffer thread
  // and the owner's calls.
  rtc::CriticalSection lock_;
  // The converter's record; what the set counts into it is written under lock_.
  IKpxTransfer::Stats* stats_;
  // Set by init and uninit; the outputs report their files through it from their own threads.
  std::atomic<MediaFile::Listener*> owner_{nullptr};
  std::string outputDir_;
  vexo::StreamStats audioStats_;  // guarded by lock_
  std::vector<std::string> failedFiles_;  // guarded by lock_: see outputFailed
  int spanCountdown_ = 0;         // guarded by lock_
  int width_ = kDefaultWidth, height_ = kDefaultHeight;
  vexo::ovk::AudioCodecInst audioCodec_ = aacOutputCodec();
  bool inputAac_ = false;
  bool placeholder_ = false;  // guarded by lock_
  // Every output made since init, for interruptOutputs, and whether it ran.
  std::mutex interruptLock_;
  std::vector<std::weak_ptr<MediaFile>> madeFiles_;  // guarded by interruptLock_
  bool outputsInterrupted_ = false;                    // guarded by interruptLock_
};

// Media handed to two callbacks instead of a file.
class CbMediaFile : public MediaFile {
 public:
  using AudioCb = std::function<void(uint32_t time, const uint8_t* data, uint32_t length, int sampleRate,
                                     int channels, void* app)>;
  using VideoCb = std::function<void(uint32_t time, const uint8_t* data, uint32_t length, int width, int height,
                                     int rotation, bool key, uint8_t last, void* app)>;
  CbMediaFile(void* app, AudioCb audio, VideoCb video);
  ~CbMediaFile() override;
  int Start() override { return 0; }
  int Stop() override { return 0; }
  int Pause() override { return 0; }
  int Resume() override { return 0; }
  int IncomingAudioData(const uint8_t* data, uint32_t len, uint64_t ts, int sampleRate, int channels) override;
  int IncomingAudioData(const uint8_t* data, uint32_t len, int sampleRate, int channels) override;
  int IncomingAudioData(const uint8_t* data, uint32_t len, uint64_t ts) override;
  int IncomingAudioData(const uint8_t* data, uint32_t len) override;
  int IncomingVideoData(const uint8_t* data, uint32_t len, uint64_t ts, int width, int height, int rotation,
                        bool keyFrame, int last) override;
  int IncomingVideoData(const uint8_t* data, uint32_t len, uint64_t ts, int width, int height, bool keyFrame) override;
  int IncomingVideoData(const uint8_t* data, uint32_t len, int width, int height, bool keyFrame) override;
  int IncomingVideoData(const uint8_t* data, uint32_t len, uint64_t ts) override;
  int IncomingVideoData(const uint8_t* data, uint32_t len) override;
  int GetFileName(char*, unsigned) override { return 1004; }
  int SetListener(Listener*) override { return 1004; }
  int GetDuration(int*, int*) override { return 1004; }
  MediaFile* GetMediaFile() override { return this; }
  int SetAudioCodec(const vexo::ovk::AudioCodecInst&) override { return 1004; }
  int SetVideoSize(int, int) override { return 1004; }
  void SetPlaceholderVideo(bool) override {}
  void SetFrameLog(bool) override {}

 private:
  void* app_;
  AudioCb audio_;
  VideoCb video_;
};

// One mixed audio/video stream into up to twelve outputs (four output types by three media
// kinds), behind an in-memory buffer and a thread of its own.
class MixedPlayerSet : public PlayerSet {
 public:
  static constexpr int kSlots = 12;
  explicit MixedPlayerSet(IKpxTransfer::Stats* stats);
  ~MixedPlayerSet() override;

  bool init(MediaFile::Listener* owner) override;
  void uninit() override;
  bool hasOutput() override;
  void inputAudio(const uint8_t* data, uint32_t length, uint64_t time, const std::string& format) override;
  int inputVideo(const uint8_t* data, uint32_t length, uint64_t time, uint32_t width, uint32_t height, int rotation,
                 bool keyFrame, uint8_t lastFlag);
  std::string statsText() override;
  void setAudioCodec(const vexo::ovk::AudioCodecInst& codec) override;
  void setVideoSize(int width, int height) override;
  void setPlaceholderVideo(bool on) override;
  void updateStats(bool audio) override;
  void readBufferedVideo(KpxStream& buffer, uint8_t* scratch, uint32_t length, uint64_t time) override;
  void getFileNames(std::vector<std::string>& names) override;
  void updateSpans() override;
  void addRecInfo(Json::Value& root) override;
  void onFileCreated(const char* fileName) override;
  bool outputsTookMedia(bool finish) override;
  int64_t pictureShortfallMs() override;

  bool addOutput(int ot, int mt, const std::string& fileName, vexo::ovk::AudioCodecInst codec, std::string format);
  bool removeOutput(int ot, int mt);
  bool addOutputCb(void* appData, CbMediaFile::AudioCb audio, CbMediaFile::VideoCb video);
  bool getOutputName(int ot, std::string& name);
  void setOutputVideoCodec(const int& codec);
  void setTimeOrigin(uint64_t time) override;
  void reopenRecorder();
  void closeSegment();
  void writeM3u8();
  // Segments of the recorder so far (for the summary and the playlist).
  std::vector<RecSegment> segments();

 protected:
  void deliverAudio(const uint8_t* data, uint32_t length, uint64_t time) override;
  void openFiles(std::vector<MediaFile*>& files) override;

 private:
  // Expects lock_ held.
  bool openOutput(int ot, int mt, const vexo::ovk::AudioCodecInst& codec, const std::string& format);
  // Makes and starts the file of a named slot (openOutput's work). Expects lock_ held.
  bool openSlot(int ot, int mt, const vexo::ovk::AudioCodecInst& codec, const std::string& format);
  // False for the sound-only companion beside another output: what it took does not make a
  // conversion whose main output took nothing one that wrote something. Expects lock_ held.
  bool countsAsOutput(int index) const;
  void deliverVideo(const uint8_t* data, uint32_t length, uint64_t time, uint32_t width, uint32_t height,
                    int rotation, bool keyFrame, uint8_t lastFlag);
  bool appendRecord(const std::string& record);
  // Notes whether the file of slot index could not be started (and whether another conversion
  // writes its name), and tells the set as a whole: a failure counts only while no output took
  // that slot again and it was not removed. Expects lock_ held.
  void noteStartRefusal(int index, bool startFailed, bool busy);

  Slot slots_[kSlots];  // guarded by lock_
  // The slots whose file could not be started, and of those the ones another conversion
  // writes, one bit each. guarded by lock_
  uint16_t startRefused_ = 0, busyRefused_ = 0;
  int videoCodec_ = vexo::ovk::kH264;
  std::shared_ptr<MediaFile> recorder_;  // guarded by lock_
  std::string recorderName_;
  bool recorderListening_ = false;  // guarded by lock_
  vexo::StreamStats videoStats_;    // guarded by lock_
  // The outputs' time line: the converter's, less this base (so its start lies at 10 ms; the
  // muxer reads 0 as no time). Set by setTimeOrigin, else by the first record. guarded by lock_
  uint64_t videoBase_ = 0;
  bool videoBaseSet_ = false;
  uint64_t outputTime(uint64_t time);
  // The PCM sound has begun in the outputs, after the silence before its first time.
  // guarded by lock_
  bool pcmStarted_ = false;
  std::vector<RecSegment> segments_;
  // guarded by lock_:
  std::string segmentName_;
  // The current segment's frames: how many, the first one's time and the last two.
  uint32_t segFrames_ = 0;
  uint64_t segFirstVideo_ = 0, segPrevVideo_ = 0, segLastVideo_ = 0;
};
