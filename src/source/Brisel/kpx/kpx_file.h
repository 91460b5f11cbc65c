#pragma once
// The one object behind every open recording file, with its disk and memory specialisations.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <limits>
#include <string>
#include <vector>

#include "IKpxFile.h"
#include "kpx_bytes.h"
#include "kpx_stream.h"
#include "kpx_sys.h"
#include "nack_control.h"
#include "rtc_base/ref_count.h"

class IAudioMixer;
class VideoSourceJitter;

class CKpxBasefile : public rtc::RefCountInterface {
 public:
  virtual bool HasOneRef() const = 0;
  virtual int RefCount() const = 0;
  ~CKpxBasefile() override = default;
  virtual KpxStream& stream() = 0;
  virtual bool openStream() = 0;
  virtual void onClose() = 0;
  virtual void onTick() {}
  virtual void onReadTime(uint32_t time);
  virtual void setKpxMerge(bool) {}
};

// The holder of a recording's audio mixer: makes, starts and stops one IAudioMixer. Writers
// that hand the mixer a packet take a reference of their own (get), so the mixer is stopped
// and freed once the holder has let it go and the last of them is done with it.
class AudioMixer {
 public:
  using DataCb = std::function<void(const uint8_t* data, uint16_t length, uint32_t value)>;
  // True when a mixer runs: the one held, or one made now with the codec (its packets raised
  // to at least 30 ms) whose mixed audio goes to out. False, holding nothing, when it could not
  // be made, initialised or started ("IAudioMixer init failed, ret=" in the log).
  // How far beyond a block the media clock must be before it is played: a packet's sound runs
  // on past its time, and the engine takes the next packet a little early.
  static constexpr int kMixLeadMs = 40;

  // mediaMs, when set, is the media clock the mix plays by (IAudioMixer::setMediaClock).
  bool init(const vexo::ovk::AudioCodecInst& codec, DataCb out, std::function<int64_t()> mediaMs = nullptr);
  // Lets the mixer go: it is stopped and, 30 ms later, freed, when no writer holds it any more.
  void stop() { mixer_.reset(); }
  std::shared_ptr<IAudioMixer> get() const { return mixer_; }
  explicit operator bool() const { return static_cast<bool>(mixer_); }

 private:
  std::shared_ptr<IAudioMixer> mixer_;
};

struct KpxHeader {
  char magic[4] = {'T', 'K', 'P', 'X'};
  int8_t major = 1;
  int8_t minor = 7;
  uint8_t reserved[16] = {};
  uint16_t sectionCount = 0;
  int64_t startTime = 0;
  uint32_t firstTime = 0;
  uint32_t lastTime = 0;
  int64_t dataOffset = 1048576;

  bool hasTimes() const { return major > 1 || (major == 1 && minor > 5); }
  bool hasDataOffset() const { return major > 1 || (major == 1 && minor > 6); }
  bool hasMediaInfo() const { return major > 1 || (major == 1 && minor > 0); }
  bool shortItemLength() const { return major < 1 || (major == 1 && minor <= 1); }
};

class CKpxfile : public CKpxBasefile, public IKpxFile, public IKpxReader, public IKpxWriter {
 public:
  static constexpr uint32_t kDataOffset = 1048576;
  static constexpr uint32_t kMaxData = 819200;
  static constexpr uint16_t kTextMax = 255;

  struct __MediaItem {
    std::string mid;
    std::string info;
    uint32_t ssrc = 0;
    uint32_t currentSsrc = 0;
    int kind = 0;
    bool screen = false;
    FirNackControl nack;
    uint32_t lastItemClock = 0;
    uint32_t itemsWritten = 0;
    uint32_t gaps = 0;
    int channels = 0;
    std::string toString() const;
  };
  struct LayoutEvent {
    uint32_t time;
    std::string type;
    std::string value;
    std::string mid;
  };
  struct Section {
    bool changed = false;
    uint16_t length = 0;
  };
  // The fixed head of an RTP packet that the request control needs; all zero until a packet
  // is parsed into it.
  struct RtpInfo {
    uint16_t seq = 0;
    uint32_t timestamp = 0;
    uint32_t ssrc = 0;
  };
  // Fills out from an RTP packet of version 2 whose head (with its CSRCs and extension) fits
  // in length; false, with out untouched, for anything else.
  static bool parseRtp(const uint8_t* data, uint32_t length, RtpInfo& out);

  CKpxfile();
  ~CKpxfile() override;

  // IKpxFile
  std::string fileName() const override { return name_; }
  std::string versionString() const override;
  int open(const std::string& name, bool read) override;
  void close() override;
  uint64_t dataSize() override;
  Stats getStats() override;

  // IKpxReader
  void setCb(LayoutCb cb) override;
  int getMetaData(uint16_t index, std::string& tag, std::string& value) override;
  std::string getMetaData(const std::string& tag) override;
  int getMediaFormat(uint32_t kind) override;
  int getMediaData(std::string& mid, int& kind, uint32_t& time, uint8_t* data, uint32_t& length,
                   std::string& params) override;
  int getMediaData(uint32_t& ssrc, int& kind, uint32_t& time, uint8_t* data, uint32_t& length,
                   std::string& params) override;
  uint16_t metaDataCount() override;
  uint16_t uiLayoutCount() override;
  int getUiLayout(uint16_t index, std::string& type, std::string& value, uint32_t& time) override;
  uint16_t mid2ssrcCount() override;
  int getMid2Ssrc(uint16_t index, std::string& mid, uint32_t& ssrc, std::string& info) override;
  bool isSingleVideo() override;
  bool isSingleAudio() override;
  int getStreamCounts(uint16_t& audio, uint16_t& video) override;
  bool isAudioMixed() override;
  void setLaterMetaDataCb(LaterMetaDataCb cb) override;

  // IKpxWriter
  int addMetaData(const std::string& tag, const std::string& value) override;
  int addUiLayout(const std::string& type, const std::string& value) override;
  int addMid2Ssrc(const std::string& mid, uint32_t ssrc, const std::string& info) override;
  int setMediaFormat(uint32_t kind, int format) override;
  int addMediaData(const std::string& mid, int kind, const uint8_t* data, uint32_t length,
                   const std::string& params) override;
  int addMediaData(uint32_t ssrc, int kind, const uint8_t* data, uint32_t length,
                   const std::string& params) override;
  int setAudioMixed(bool mixed, bool aac) override;
  int setRecScrnMwh(bool track) override;
  void setFirCb(FirCb cb) override;
  void setNackCb(NackCb cb) override;
  void setTmmbrCb(TmmbrCb cb) override;
  void setVsublevelChangeCb(SublevelCb cb, bool splitVideo) override;
  void setMixerAudioDataCb(MixerAudioCb cb) override;
  void setMixerAudioCodec(vexo::ovk::AudioCodecInst codec) override;
  void setUsersAudioDataCb(UsersAudioCb cb) override;
  int addMediaDataAt(uint32_t ssrc, int kind, const uint8_t* data, uint32_t length, const std::string& params,
                     uint32_t time) override;
  int setMixClock(std::function<uint32_t()> mediaTime) override;
  bool waitForMix(uint32_t time, int stillMs) override;

  void onReadTime(uint32_t time) override;

  // Records of the file layout; each works on the given stream so that the disk file can
  // point them at its cache files.
  bool writeHeader(KpxStream& s);
  bool readHeader(KpxStream& s);
  bool writeMetadatas(KpxStream& s);
  bool readMetadatas(KpxStream& s);
  bool writeMid2ssrcs(KpxStream& s);
  bool readMid2ssrcs(KpxStream& s);
  bool writeUilayouts(KpxStream& s);
  bool readUilayouts(KpxStream& s);
  bool seekMediaArea(KpxStream& s);
  bool writeMediaFormats(KpxStream& s);
  bool readMediaFormats(KpxStream& s);
  // The item's time is the caller's when time is 0 or more, else the moment it is written.
  int writeMediaData(KpxStream& s, uint32_t ssrc, int kind, const uint8_t* data, uint32_t length,
                     const std::string& params, int64_t time = -1);
  int readMediaData(KpxStream& s, uint32_t& ssrc, int& kind, uint32_t& time, uint8_t* data, uint32_t& length,
                    std::string& params);
  void markSectionChanged(uint8_t id, uint32_t size);
  // The times of the first and last whole item from the stream's position on (the media area
  // with its format list); false when there is none. Leaves this file's reading state as it was.
  bool itemTimeRange(KpxStream& s, uint32_t& first, uint32_t& last);

  // How recordings make and free their audio mixer (null functions: the audio library's).
  // Not for production code.
  static void setAudioMixerFactoryForTesting(std::function<IAudioMixer*()> create,
                                             std::function<void(IAudioMixer*)> destroy);

  const KpxHeader& header() const { return header_; }
  int instanceIndex() const { return index_; }
  static int liveCount();

 protected:
  void resetTables();
  void resetMediaFormats();
  // A recording closed before its first item still gets its media-format list, without which
  // no reader could open it.
  void ensureMediaFormatsWritten(KpxStream& s);
  // Bytes the header and sections may take before the media area; unlimited when the header
  // never goes into the stream.
  virtual uint64_t headerRoom() const { return ~0ull; }
  uint64_t headerAndSectionsBytes(int extraSections) const;
  bool roomForEntry(uint8_t section, uint64_t entryBytes);
  // Called with the lock held after section id changed.
  virtual void onSectionChanged(uint8_t id) {}
  // Called with the lock held before a layout event is taken: false refuses the event (the
  // place that must hold it first has no room for it).
  virtual bool keepLayoutEvent(const LayoutEvent&) { return true; }
  // One entry of the layout section, as the section writes it.
  static void putLayoutEntry(std::string& b, const LayoutEvent& e);
  // Entries of the layout section back to back, without the count (a log of every event in the
  // order taken): when more of them read whole than the section holds, they become its events.
  // The events taken.
  size_t takeLayoutLog(const std::string& entries);

  // The file's lock: every public method takes it first, and it guards every member below that
  // is not an atomic (header, sections, tables, items, read and write state, the mixer and its
  // callbacks). Helpers marked "with lock_ held" expect it taken. mixerStartLock_ is taken
  // before it, never after.
  kpxsys::Lock lock_;
  std::string name_;
  std::atomic<bool> opened_{false};
  bool readMode_ = false;
  KpxHeader header_;
  std::map<uint8_t, Section> sections_;
  LaterMetaDataCb laterMetaCb_;

 private:
  struct SubLevel {
    SublevelCb cb;
    bool split = false;
    bool autoLayout = false;
    struct Video {
      uint32_t ssrc;
      float x, y, w, h;
    };
    std::vector<Video> videos;
    uint16_t mergedW = 0, mergedH = 0;
    uint32_t mainVideo = 0;
    float mainLayout[4] = {};
    float subLayout[4] = {};
  };
  __MediaItem* findByCurrentSsrc(uint32_t ssrc);
  __MediaItem* findBySsrc(uint32_t ssrc);
  __MediaItem* findByMid(const std::string& mid);
  uint32_t nextGeneratedSsrc();
  bool readStr16(KpxStream& s, std::string& out);
  // A text field appended to a record being built: the low 16 bits of its length, then its bytes.
  static void writeStr16(std::string& record, const std::string& text) { kpx::putStr16(record, text); }
  // Adds an event read back to the layout section (with lock_ held).
  void adoptLayoutEvent(LayoutEvent e);
  // A section table (metadata, media ids, layout events) written or read whole under lock_;
  // false at once on a stream that is not good. readSection empties entries first and counts
  // the section's bytes in bytes from its count field on.
  template <class Entries, class PutEntry>
  bool writeSection(KpxStream& s, const Entries& entries, PutEntry putEntry);
  template <class Entries, class ReadEntry>
  bool readSection(KpxStream& s, Entries& entries, uint64_t& bytes, ReadEntry readEntry);
  // The common case of reading, a whole item in one piece of the stream's read-ahead, taken
  // where it lies without a call into the stream; false, with nothing taken, for anything else
  // (an item not all there or split there, a bad head, a payload larger than the caller's
  // buffer, a stream that reads nothing ahead), which readMediaData's general path handles.
  bool takeWholeItem(KpxStream& s, uint32_t& ssrc, int& kind, uint32_t& time, uint8_t* data, uint32_t& length,
                     std::string& params);
  // The reading of an item ends here: counts, first time, read state for the next item.
  int itemDone(int kind, uint32_t time, uint32_t payload);
  std::vector<std::string> videoMids();
  void updateScreenSize(uint32_t ssrc, const uint8_t* data, uint32_t length, const std::string& params);
  void runRtpControl(uint32_t ssrc, uint32_t length, const RtpInfo& rtp);
  static int levelOf(float w, float h);
  void subVideoAdded(uint32_t ssrc, float x, float y, float w, float h);
  void subVideoRemoved(uint32_t ssrc);
  void subVideoType(uint32_t ssrc);
  void subAutoLayout(bool on);
  void subRecomputeAll();
  void subReport(uint32_t ssrc, int level);

  int index_;
  // The file's contents and read state, each guarded by lock_.
  std::vector<int> mediaFormats_;
  std::map<std::string, std::string> metadata_;
  std::vector<__MediaItem> items_;
  std::vector<LayoutEvent> layouts_;
  uint64_t metaBytes_ = 2, midBytes_ = 2, layoutBytes_ = 2;
  bool formatsLocked_ = false;
  bool formatsRead_ = false;
  // The last number handed to a stream without one of its own; it runs on across reopenings.
  uint32_t generatedSsrc_ = 0;
  bool audioMixed_ = false;
  bool audioAac_ = false;
  bool trackScreen_ = true;
  vexo::ovk::AudioCodecInst mixCodec_;
  LayoutCb layoutCb_;
  // Whether layoutCb_ is set, so that reading items without one takes no lock for it.
  std::atomic<bool> layoutCbSet_{false};
  uint32_t deliveredLayout_ = 0;
  // An item whose length is read but whose bytes are not all there yet, or that did not fit
  // the caller's buffer: everything read of it so far, so that the next call continues it.
  uint32_t pendingLen_ = 0;
  bool pendingHead_ = false;
  uint32_t pendingTime_ = 0, pendingSsrc_ = 0;
  int pendingKind_ = 0;
  std::string pendingParams_;
  uint32_t readGeneration_ = 0;
  bool readBroken_ = false;
  uint16_t screenW_ = 0, screenH_ = 0;
  // The video depacketiser that learns a shared screen's picture size from the parameter sets
  // inside its RTP packets; made for the first RTP screen packet, dropped at close.
  std::unique_ptr<VideoSourceJitter> rtpParser_;
  bool videoIsRtp_ = false;
  FirCb firCb_;
  NackCb nackCb_;
  TmmbrCb tmmbrCb_;
  SubLevel sub_;
  uint32_t lastReadTime_ = 0;
  Stats stats_{};
  uint32_t lastStatsLog_ = 0;
  uint32_t firstItemClock_ = 0;
  bool firstItemSet_ = false;
  uint32_t firstReadTime_ = 0;
  bool firstReadSet_ = false;
  std::atomic<bool> writeWarnPending_{false}, readWarnPending_{false};
  MixerAudioCb mixerAudioCb_;
  UsersAudioCb usersAudioCb_;

  // The audio mixer of a recording that mixes its participants' audio. It starts with the
  // first item of any kind, before the media-format list is written, so that the list says
  // raw audio for what it writes.
  AudioMixer mixer_;                     // guarded by lock_
  bool mixerFailed_ = false;             // guarded by lock_
  // One writer at a time starts the mixer (outside lock_, which the mixer's thread takes).
  std::mutex mixerStartLock_;
  vexo::ovk::AudioCodecInst mixerCodec() const;
  bool mixerWanted() const;  // with lock_ held
  bool startAudioMixer();    // without lock_
  void stopAudioMixer();   // without lock_: the mixer's thread takes it to write
  void onMixedAudio(const uint8_t* data, uint16_t length, uint32_t value);
  void onUserAudio(uint32_t ssrc, const uint8_t* data, uint16_t length, uint32_t value);
  void registerUserAudio(const std::shared_ptr<IAudioMixer>& mixer, bool on);
  int addMedia(uint32_t ssrc, int kind, const uint8_t* data, uint32_t length, const std::string& params,
               int64_t time);
  // The caller's media clock the mix plays by (setMixClock), and, once the mix runs on it, the
  // clock's time at its start, where its first block lies; each block lies after the sound of
  // the blocks before it (the samples mixed so far). waitForMix reads, without the lock, the
  // time the mix has been written up to.
  std::function<uint32_t()> mixClock_;  // guarded by lock_
  bool mixOnClock_ = false;             // guarded by lock_
  uint32_t mixOrigin_ = 0;              // guarded by lock_
  uint64_t mixedSamples_ = 0;           // guarded by lock_
  std::atomic<uint32_t> mixedUpTo_{0};
  std::atomic<bool> mixedAny_{false};
};

class CKpxDiskfile : public CKpxfile {
 public:
  CKpxDiskfile();
  ~CKpxDiskfile() override;
  KpxStream& stream() override { return stream_; }
  bool openStream() override;
  void onClose() override;
  void onTick() override;
  void setKpxMerge(bool merge) override;
  bool isOpen() override { return stream_.isOpen() && stream_.good(); }
  bool isMemory() const override { return false; }

  int restore4Dir(const std::string& folder, uint32_t& duration);
  // Makes the header's time range that of the items the media file holds.
  // 0, or kKpxOpenFailed when the media cannot be opened, kKpxNoData when no whole item
  // reached the disk.
  int timesFromItems();
  // Cuts the media file after its last whole item, so that a restore never hands on an item
  // torn by a kill or a cut file, nor what follows bytes no writer of this library wrote; false
  // when the media cannot be read or cut.
  bool keepWholeItems();
  bool opendirmeta(const std::string& folder);
  bool opendirfile();
  void sections2cache();
  bool cache2sections();
  // Writes the sections into the recording; with removeCache, the cache folder goes once
  // that worked.
  bool concatenate(bool removeCache = true);
  // Removes this container's files from the cache folder, and the folder when nothing else is
  // left in it; false when the folder cannot be listed.
  bool removeCacheFolder();
  const std::string& cacheFolder() const { return cacheFolder_; }

  static std::string applyNameRule(const std::string& name);

 protected:
  uint64_t headerRoom() const override { return kDataOffset; }
  void onSectionChanged(uint8_t id) override;
  bool keepLayoutEvent(const LayoutEvent& e) override;

 private:
  // Ends the layout log of a recording being closed; the log goes once the layout section
  // file holds every event.
  void closeLayoutLog();
  // Takes the events of the cache folder's layout log when it holds more than the section.
  void loadLayoutLog();
  bool writeCacheFile(const std::string& file, bool (CKpxfile::*write)(KpxStream&));
  // Whether the recording at name was joined: its own header and sections read, never through
  // a cache folder, and so does its first item. Its time span goes into duration.
  static bool joinedReadsBack(const std::string& name, uint32_t& duration);

  KpxFileStream stream_{true};
  bool joinedOnly_ = false;  // read the file itself only, never its cache folder
  std::string cacheFolder_;
  int64_t lastRefresh_ = 0;
  bool refreshStarted_ = false;
  // When the layout section last reached the cache folder (guarded by lock_).
  int64_t layoutCachedAt_ = std::numeric_limits<int64_t>::min() / 2;
  // Every layout event of the recording, in the cache folder, kept as the media items are
  // (guarded by lock_); opened with the first event.
  KpxJournal layoutLog_;
  bool layoutLogTried_ = false;
  bool merge_ = true;
};

class CKpxMemfile : public CKpxfile {
 public:
  CKpxMemfile();
  ~CKpxMemfile() override;
  KpxStream& stream() override { return stream_; }
  bool openStream() override;
  void onClose() override;
  void onReadTime(uint32_t time) override;
  bool isOpen() override { return stream_.good(); }
  bool isMemory() const override { return true; }

 private:
  KpxClrbufStream stream_;
  int64_t lastDelayReport_ = 0;
};
