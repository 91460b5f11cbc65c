#pragma once
// Recording files (.kpx): what a live recorder writes and what the converters read back.
// One object carries three faces; objects are made and freed only by the statics below.
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <map>
#include <string>

#include "brisel_export.h"
#include "comm/ovk_types.h"
#include "comm/result_codes.h"

enum KpxMediaType {
  kKpxMediaUnknown = 0,
  kKpxMediaAudio = 1,
  kKpxMediaVideo = 2,
  kKpxMediaAppData = 3,
};

// Result codes of the container (those of every media library).
enum KpxResult {
  kKpxOk = vexo::kResultOk,
  kKpxOpenFailed = vexo::kResultOpenFailed,
  kKpxInvalidStatus = vexo::kResultInvalidStatus,
  kKpxNoCapacity = vexo::kResultNoCapacity,
  kKpxInvalidParam = vexo::kResultInvalidParam,
  kKpxNoData = vexo::kResultNoData,
  kKpxMidKnown = vexo::kResultMediaIdKnown,
  kKpxBadStream = vexo::kResultBadStream,
  kKpxEndOfFile = vexo::kResultEndOfFile,
};

class IKpxReader;
class IKpxWriter;
class VideoSourceJitter;

class BRISEL_API IKpxFile {
 public:
  struct Stats {
    struct Kind {
      uint64_t wbytes;
      uint32_t witems;
      uint64_t rbytes;
      uint32_t ritems;
    } kinds[3];
    uint64_t capacity;
    uint64_t size;
    uint32_t duration;
  };

  IKpxFile() = default;
  IKpxFile(const IKpxFile&) {}
  IKpxFile& operator=(const IKpxFile&) { return *this; }

  virtual std::string fileName() const = 0;
  virtual std::string versionString() const = 0;
  virtual int open(const std::string& name, bool read) = 0;
  virtual void close() = 0;
  virtual bool isOpen() = 0;
  virtual bool isMemory() const = 0;
  virtual uint64_t dataSize() = 0;
  virtual Stats getStats() = 0;

  static const char* kpxVersion();    // "kpx_1.7"
  static const char* fileType();      // "kpx"
  static const char* fileTypeName();  // "zorv temporary media stream file"
  static std::string toString(const Stats& stats, bool detailed);
  static void release(IKpxFile* file);
  static bool is_backup_memokpx();
  static void enable_backup_memokpx(bool enable);
  static void set_backup_memokpx_dir(const std::string& dir);
  static std::string get_backup_memokpx_dir();
  static std::string dllVersion();
  // The library log: lines to a sink or a file, and the level of pipeline-step lines.
  static int setLogParams(const std::string& params, std::function<void(const std::string&)> sink);
  static int setLogParams(const std::string& params, const std::string& fileName);
  static void enableLogicLog(bool on);
  static uint32_t maxLenofData();
  static uint32_t r_g_b2rgba(uint8_t r, uint8_t g, uint8_t b);

  // Layout-event values and media-item parameter values.
  static std::string videoadd2string(const std::string& mid, uint16_t z, float x, float y, float w, float h);
  static std::string videoadd2string(const std::string& mid, uint16_t z, float x, float y, float w, float h,
                                     const std::string& text);
  static bool videoadd4string(const std::string& v, std::string& mid, uint16_t& z, float& x, float& y, float& w,
                              float& h);
  static bool videoadd4string(const std::string& v, std::string& mid, uint16_t& z, float& x, float& y, float& w,
                              float& h, std::string& text);
  static std::string videormv2string(const std::string& mid);
  static bool videormv4string(const std::string& v, std::string& mid);
  static std::string videotype2string(const std::string& mid, uint16_t type);
  static bool videotype4string(const std::string& v, std::string& mid, uint16_t& type);
  static std::string audioadd2string(const std::string& mid, const std::string& text);
  static bool audioadd4string(const std::string& v, std::string& mid, std::string& text);
  static bool audioadd4string(const std::string& v, std::string& mid);
  static std::string audiormv2string(const std::string& mid);
  static bool audiormv4string(const std::string& v, std::string& mid);
  static std::string mergeview2string(uint16_t width, uint16_t height);
  static bool mergeview4string(const std::string& v, uint16_t& width, uint16_t& height);
  static std::string autolayout2string(bool on);
  static bool autolayout4string(const std::string& v, bool& on);
  static std::string autoparams2string(float a, float b, float c, float d);
  static bool autoparams4string(const std::string& v, float& a, float& b, float& c, float& d);
  static std::string osdtxtadd2string(uint16_t id, const std::string& text, float x, float y, uint16_t fontSize,
                                      const uint8_t* rgb);
  static bool osdtxtadd4string(const std::string& v, uint16_t& id, std::string& text, float& x, float& y,
                               uint16_t& fontSize, uint8_t* rgb);
  static std::string osdimgadd2string(uint16_t id, const std::string& path, float x, float y);
  static bool osdimgadd4string(const std::string& v, uint16_t& id, std::string& path, float& x, float& y);
  static std::string osdrmv2string(uint16_t id);
  static bool osdrmv4string(const std::string& v, uint16_t& id);
  static std::string audioparm2string(vexo::ovk::AudioCodec codec);
  static bool audioparm4string(const std::string& v, vexo::ovk::AudioCodec& codec);
  static std::string videoparm2string(vexo::ovk::VideoCodec codec, uint16_t width, uint16_t height, uint16_t third, bool key);
  static bool videoparm4string(const std::string& v, vexo::ovk::VideoCodec& codec, uint16_t& width, uint16_t& height,
                               uint16_t& third, bool& key);
  static bool idFromLayoutValue(const std::string& v, std::string& mid);

  // Looking into recordings and repairing them: a readable dump, the rebuild of a recording whose
  // recorder died before joining its cache folder, and per-stream statistics of the media items,
  // which also tell how costly a recording is to convert. They live with the converter code.
  // Counters of one stream of a recording (one per ssrc).
  struct BRISEL_API StatsItem {
    uint32_t ssrc = 0;
    std::string kind;   // "audio" or "video"
    std::string codec;  // four-letter codec name, empty until known
    uint32_t fps = 0;
    uint64_t bytes = 0;
    uint64_t items = 0;
    int64_t firstTime = 0;
    int64_t keyTime = 0;
    int64_t lastTime = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    bool rtp = false;
    // What the last parsed RTP packet said.
    const uint8_t* payload = nullptr;
    uint32_t payloadLength = 0;
    int64_t rtpTimestamp = 0;
    uint16_t sequence = 0;
    bool firstPacket = false;
    bool lastPacket = false;
    // The video source's depacketiser that parses the stream's RTP packets; made on first use.
    std::unique_ptr<VideoSourceJitter> rtpParser;

    StatsItem();
    ~StatsItem();
    StatsItem(const StatsItem&) = delete;
    StatsItem& operator=(const StatsItem&) = delete;

    // At most 255 characters; updates fps from the span when it is at least a second.
    std::string toString();
    int conversionCost() const;
    bool fromParameters(int kind, const std::string& params);
    // Video RTP packets only (at least the 12 header bytes).
    bool fromRtpPacket(int kind, const uint8_t* packet, uint32_t length);
  };
  using StatsMap = std::map<uint32_t, std::unique_ptr<StatsItem>>;

  // False when the file cannot be opened for reading; the text goes to out when it is set.
  static bool dumpKpxFile(const std::string& name, bool headerOnly, std::ostream* out);
  static bool restoreFromCache(const std::string& folder, uint32_t& duration, std::ostream* out);
  static bool restoreFromCache(const std::string& folder, std::ostream* out);
  static void collectStats(IKpxReader* reader, StatsMap& stats);

 protected:
  virtual ~IKpxFile() = default;
};

class BRISEL_API IKpxReader {
 public:
  using LayoutCb = std::function<void(const std::string& type, const std::string& value, uint32_t time)>;
  using LaterMetaDataCb = std::function<void(const std::string& tag, const std::string& value)>;

  IKpxReader() = default;
  IKpxReader(const IKpxReader&) {}
  IKpxReader& operator=(const IKpxReader&) { return *this; }

  virtual void setCb(LayoutCb cb) = 0;
  virtual int getMetaData(uint16_t index, std::string& tag, std::string& value) = 0;
  virtual std::string getMetaData(const std::string& tag) = 0;
  virtual int getMediaFormat(uint32_t kind) = 0;
  virtual int getMediaData(std::string& mid, int& kind, uint32_t& time, uint8_t* data, uint32_t& length,
                           std::string& params) = 0;
  virtual int getMediaData(uint32_t& ssrc, int& kind, uint32_t& time, uint8_t* data, uint32_t& length,
                           std::string& params) = 0;
  virtual uint16_t metaDataCount() = 0;
  virtual uint16_t uiLayoutCount() = 0;
  virtual int getUiLayout(uint16_t index, std::string& type, std::string& value, uint32_t& time) = 0;
  virtual uint16_t mid2ssrcCount() = 0;
  virtual int getMid2Ssrc(uint16_t index, std::string& mid, uint32_t& ssrc, std::string& info) = 0;
  virtual bool isSingleVideo() = 0;
  virtual bool isSingleAudio() = 0;
  virtual int getStreamCounts(uint16_t& audio, uint16_t& video) = 0;
  virtual bool isAudioMixed() = 0;
  virtual void setLaterMetaDataCb(LaterMetaDataCb cb) = 0;

  static IKpxReader* create(const std::string& name, bool isMemory);
  static void destroy(IKpxReader* reader);
  static IKpxFile* getFile(IKpxReader* reader);

 protected:
  virtual ~IKpxReader() = default;
};

class BRISEL_API IKpxWriter {
 public:
  using FirCb = std::function<void(uint32_t ssrc, int kind, uint32_t mediaSsrc)>;
  using NackCb = std::function<void(uint32_t ssrc, int kind, uint32_t mediaSsrc, uint32_t seq)>;
  using TmmbrCb = std::function<void(uint32_t ssrc, int kind, uint32_t mediaSsrc, uint32_t value)>;
  using SublevelCb = std::function<void(uint32_t ssrc, uint32_t ssrc2, int level)>;
  using MixerAudioCb = std::function<void(const uint8_t* data, uint16_t length, uint32_t value)>;
  using UsersAudioCb =
      std::function<void(const std::string& mid, const uint8_t* data, uint16_t length, uint32_t value)>;

  IKpxWriter() = default;
  IKpxWriter(const IKpxWriter&) {}
  IKpxWriter& operator=(const IKpxWriter&) { return *this; }

  virtual int addMetaData(const std::string& tag, const std::string& value) = 0;
  virtual int addUiLayout(const std::string& type, const std::string& value) = 0;
  virtual int addMid2Ssrc(const std::string& mid, uint32_t ssrc, const std::string& info) = 0;
  virtual int setMediaFormat(uint32_t kind, int format) = 0;
  virtual int addMediaData(const std::string& mid, int kind, const uint8_t* data, uint32_t length,
                           const std::string& params) = 0;
  virtual int addMediaData(uint32_t ssrc, int kind, const uint8_t* data, uint32_t length,
                           const std::string& params) = 0;
  virtual int setAudioMixed(bool mixed, bool aac) = 0;
  virtual int setRecScrnMwh(bool track) = 0;
  virtual void setFirCb(FirCb cb) = 0;
  virtual void setNackCb(NackCb cb) = 0;
  virtual void setTmmbrCb(TmmbrCb cb) = 0;
  virtual void setVsublevelChangeCb(SublevelCb cb, bool splitVideo) = 0;
  virtual void setMixerAudioDataCb(MixerAudioCb cb) = 0;
  virtual void setMixerAudioCodec(vexo::ovk::AudioCodecInst codec) = 0;
  virtual void setUsersAudioDataCb(UsersAudioCb cb) = 0;

  // The operations below come after the others, so that those keep their slots.
  // addMediaData of an item stored with the caller's time (ms on the writer's clock, the one
  // every item's time is on) in place of the moment it is written: for a caller that replays
  // media on their own time line, whose items keep their places however late they come. A
  // packet for the writer's mix arrives at that time on the mix's clock (setMixClock).
  virtual int addMediaDataAt(uint32_t ssrc, int kind, const uint8_t* data, uint32_t length,
                             const std::string& params, uint32_t time) = 0;
  // Holds the writer's own PCM mix to the caller's media instead of the wall clock: mediaTime
  // tells the time (ms on the writer's clock) before which every audio packet has been given.
  // The mix plays a block only once the media passed it, places every packet at its time, and
  // stamps each block with the time of the sound it carries. 0; 1015 once an item was written;
  // 1004 for an AAC mix, which keeps the wall clock. An empty function: the wall clock again.
  virtual int setMixClock(std::function<uint32_t()> mediaTime) = 0;
  // With a mix clock: waits until the mix has been written up to time (ms on the writer's
  // clock), true; false at once without a running mix on a clock, or once the mix made no way
  // for stillMs.
  virtual bool waitForMix(uint32_t time, int stillMs) = 0;

  static IKpxWriter* create(const std::string& name, bool isMemory);
  static void destroy(IKpxWriter* writer);
  static IKpxFile* getFile(IKpxWriter* writer);

 protected:
  virtual ~IKpxWriter() = default;
};

// The factory behind the create statics: a disk or memory recording opened for reading or
// writing, with one reference held by the caller (free it with IKpxFile::release).
BRISEL_API IKpxFile* KpxFile_create(const std::string& name, bool isRead, bool isMemory);

BRISEL_API const char* toString_mt(int kind);
namespace vexo {
BRISEL_API const char* mediaTypeLetter(int kind);
BRISEL_API const char* payloadFormatName(int format);
BRISEL_API std::string uiLayoutToText(uint32_t time, const std::string& type, const std::string& value);
BRISEL_API std::string uintToPaddedString(uint32_t value, int width);
BRISEL_API int channelsFromMediaInfo(const std::string& info);
}  // namespace vexo
