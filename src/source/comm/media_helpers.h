#pragma once
// Codec, payload and media helpers shared by the media libraries.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "comm/comm_export.h"
#include "comm/ovk_types.h"

namespace vexo {

// 100 and 108: vp8; 119: h265; anything else h264 (the payload type is taken modulo 256).
ovk::VideoCodec videoCodecFromPayloadType(int payloadType);
// Four-letter names for log and statistics texts ("vp8 ", "h264", ...), "unknown" otherwise.
std::string videoCodecName(ovk::VideoCodec codec);
std::string audioCodecName(ovk::AudioCodec codec);
// "name pltype plfreq channels pacsize rate"
std::string codecInstToString(const ovk::AudioCodecInst& codec);

// Any angle to 0, 90, 180 or 270 (rounded down to the quarter turn).
int normalizeRotation(int angle);
// 90, 180 and 270 stay; anything else gives 0.
int validRotation(int angle);

// The grid for n views (1x1 up to 6x6; more than 36 count as 36, less than 1 as 1); the
// result is the count the grid was taken for.
int gridForCount(int n, int& columns, int& rows, float& columnFraction, float& rowFraction);

// Counters of one stream.
struct StreamStats {
  bool noKeyTracking = false;
  uint32_t packets = 0;
  // Whether firstTs and the key times hold a value: a media time line starts at 0, so 0 is a
  // time like any other and cannot stand for "none yet".
  bool hasFirst = false;
  bool hasKey = false;
  int64_t firstTs = 0;
  int64_t prevTs = 0;
  int64_t lastTs = 0;
  uint32_t lastLength = 0;
  bool lastKey = false;
  int64_t prevKeyTs = 0;
  int64_t lastKeyTs = 0;
  uint32_t windowStart = 0;  // rtc::Time32() reading; 0 while no window runs
  uint32_t windowPackets = 0;
  uint32_t windowBytes = 0;

  // Every field 0.
  void reset();
  void update(int64_t ts, uint32_t length, bool key);
  // Starts the rate window afresh at nowMs, 10 ms back so that the first rate is not divided
  // by zero.
  void restartWindow(uint32_t nowMs);
  // Opens the rate window when none runs, and restarts it when nowMs is more than 3000 ms past
  // its start.
  void rollWindow(uint32_t nowMs);
  // "ts:.. len:.. span:.. [I|P keyspan], all:<duration> f:<packets>" and, while a window runs,
  // ", curr:<ms>ms  fps:<n> bps:<rate>".
  std::string toString() const;
};

// One NAL unit found by splitAnnexB.
struct NaluIndex {
  uint32_t startOffset;         // where the start code begins
  uint32_t payloadStartOffset;  // first byte after the start code
  uint32_t payloadSize;         // bytes up to the next start code or the end
  uint32_t reserved;            // always 0
};

// The NAL units of an H.264 byte stream (start codes 00 00 01 and 00 00 00 01), in order.
std::vector<NaluIndex> splitAnnexB(const uint8_t* buffer, size_t length);

// Each byte as two lower-case hex digits; the text and a line end also go to standard output,
// so that a dump can be read while the program runs without a log set up.
std::string bytesToHex(const uint8_t* data, int32_t length);

}  // namespace vexo

// 1 when the buffer starts with a start code and an SPS, 2 with a PPS, else 0.
COMM_API int isSps_Pps(const uint8_t* data, int length);
