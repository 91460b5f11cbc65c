#pragma once
// The output end of the split conversion: one file per recorded video stream, one file with
// the audio of all users and, on request, one audio file per user. Nothing is buffered: every
// frame is written on the caller's thread. The set keeps a summary entry for every file it
// produced, which the converter writes into rec_info.json before the set's uninit.
#include <json/value.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "player_set.h"

// What the converter reports about one stream: its counters (the info text is what the set uses).
using KpxStats = vexo::StreamStats;

class SplitPlayerSet : public PlayerSet {
 public:
  using VideoCodecFn = std::function<vexo::ovk::VideoCodec(const std::string& mid)>;
  using InfoFn = std::function<KpxStats(const std::string& mid, std::string& info)>;
  using ClockFn = std::function<uint64_t()>;  // the recording time now, Unix ms
  using NameFn = std::function<std::string(const std::string& mid)>;

  // One stream's output: its current file, the names made for it and its counters.
  class FileItem : public MediaFile::Listener {
   public:
    FileItem(SplitPlayerSet* owner, const std::string& mid) : owner_(owner), mid(mid) {}
    ~FileItem() override;
    void setFile(std::shared_ptr<MediaFile> f);
    void closeFile();
    void refreshName();
    void onFileCreated(const char* name) override;

    SplitPlayerSet* owner_;
    std::string mid;
    std::shared_ptr<MediaFile> file;
    int counter = 0;
    std::string createdName;
    vexo::StreamStats stats;
    uint64_t timeBase = 0;
    bool timeBaseSet = false;
    // The current file's start on the recording clock (Unix ms): its first frame's moment, or
    // for a sound file its opening.
    uint64_t startMs = 0;
    // The frames the current file took and the first one's time on the stream's time line;
    // while the file is open it takes every frame the stream counts, so the later ones are
    // the stream's own.
    uint32_t fileFrames = 0;
    int64_t fileFirstTs = 0;
    // The length the current file measured of itself (ms), taken while it ran.
    int64_t measuredMs = 0;
    // PCM bytes the current sound file took.
    uint64_t pcmBytes = 0;
    // The file holds the sound of all users or of one user: its length is what the file holds.
    bool sound = false;
    // The layout added the stream again after its file was closed: its next key frame opens
    // the stream's next file.
    bool reopen = false;
    // The current file was opened to take the sound of all users (file has audio on).
    bool takesSound = false;
    // Its file has had sound (a camera file's starts with silence up to the sound's first time).
    bool soundStarted = false;
  };

  explicit SplitPlayerSet(IKpxTransfer::Stats* stats);
  ~SplitPlayerSet() override;

  void uninit() override;
  bool hasOutput() override { return true; }
  void inputAudio(const uint8_t* data, uint32_t length, uint64_t time, const std::string& format) override;
  std::string statsText() override { return std::string(); }
  void updateStats(bool audio) override;
  void readBufferedVideo(KpxStream& buffer, uint8_t* scratch, uint32_t length, uint64_t time) override;
  void getFileNames(std::vector<std::string>& names) override;
  void updateSpans() override;
  void addRecInfo(Json::Value& root) override;
  void setSpecific(bool on) override { setAudioIsAac(on); }
  // Every file the set opened must hold media: false when one of them (open or closed) took
  // nothing. With finish, the open files that took nothing yet are stopped first; those that
  // still hold nothing are removed with their summary entries.
  bool outputsTookMedia(bool finish) override;
  // Files removed because they took nothing.
  int emptyFilesRemoved() const { return emptyFilesRemoved_; }
  void setAudioIsAac(bool on);

  bool setPath(const std::string& dir);
  bool setFormt4Videos(const std::string& format);
  void setFileHasAudio(bool on);
  void setFileCloseNoVideo(bool on);
  bool setVideoCodecFn(VideoCodecFn fn);
  bool setInfoFn(InfoFn fn);
  bool setClockFn(ClockFn fn);
  bool setAudioNameFn(NameFn fn);
  bool setVideoNameFn(NameFn fn);

  int inputVideo(const uint8_t* data, uint32_t length, uint64_t time, bool keyFrame, const std::string& mid,
                 const std::string& format);
  void inputUserAudio(const uint8_t* data, uint32_t length, uint64_t time, const std::string& mid,
                      const std::string& format);
  void createFile(const std::string& format, std::string mid);
  void closeVideo(const std::string& mid);
  // The layout shows a stream again: when its file was closed, its next key frame opens its
  // next file (base_1 ...). A stream whose file is still open goes on in it.
  void reopenVideo(const std::string& mid);
  // The statistics record is brought up to date before the files are stopped, so that it
  // holds the whole conversion when the converter tells its result.
  bool finishOutputs() override;

  // The summary entry whose "file" is exactly the name; null when there is none.
  Json::Value* findFileInfo(const std::string& name);
  void fillFileInfo(FileItem* item, Json::Value& entry);

 protected:
  void deliverAudio(const uint8_t* data, uint32_t length, uint64_t time) override;
  void openFiles(std::vector<MediaFile*>& files) override;

 private:
  void onItemFileCreated(FileItem* item, const std::string& oldName);
  // The helpers from here to clockNow expect lock_ held.
  std::shared_ptr<MediaFile> openFile(const std::string& mid, const std::string& name, bool isVideo, bool aac,
                                      const std::string& format);
  std::string makeFileName(FileItem* item, bool isVideo);
  FileItem* findOrAddVideoItem(const std::string& mid);
  void openVideoFile(FileItem* item, const std::string& format, const char* method);
  void finishFile(FileItem* item, bool close);
  void addEntryFor(FileItem* item);
  // Stops the item's file when it took nothing yet; a file still empty then is removed with
  // its summary entry. True when it was removed.
  bool dropIfEmpty(FileItem* item);
  uint64_t clockNowMs() const { return clockFn_ ? clockFn_() : 0; }
  // The length of the item's current file (ms): a stream file's frames to the end of its last
  // one, a sound file's the PCM it took or what it measured of itself.
  int64_t fileLengthMs(const FileItem& item) const;

  // guarded by lock_:
  VideoCodecFn videoCodecFn_;
  InfoFn infoFn_;
  ClockFn clockFn_;
  NameFn audioNameFn_;
  NameFn videoNameFn_;
  FileItem allUser_;

  // The names (without folder and extension) given to files of each kind so far.
  std::set<std::string> videoNames_, audioNames_;
  std::vector<std::unique_ptr<FileItem>> videoItems_;      // in order of first appearance
  std::vector<std::unique_ptr<FileItem>> userAudioItems_;  // guarded by lock_
  bool fileHasAudio_ = false;
  bool fileCloseNoVideo_ = false;
  bool streamTs_ = false;     // guarded by lock_
  bool userAudioAac_ = true;  // guarded by lock_
  // Summary entries in order of creation; stable addresses. guarded by lock_
  std::deque<Json::Value> entries_;
  int emptyFilesRemoved_ = 0;
};
