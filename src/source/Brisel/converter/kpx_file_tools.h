#pragma once
// Looking into recordings and repairing them: a readable dump of a recording, the rebuild of a
// recording whose recorder died before joining its cache folder, and per-stream statistics of
// the media items, which also tell how costly a recording is to convert.
#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>

#include "IKpxFile.h"
#include "brisel_export.h"

class BRISEL_API KpxFileTools {
 public:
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
};
