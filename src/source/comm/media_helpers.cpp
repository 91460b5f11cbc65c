/*
 * Translates payload types and codec values into enums and names, normalises angles, picks view
 * grids, counts packets per stream and finds NAL units in H.264 byte streams. Apart from
 * StreamStats, the functions keep no state between calls. There, update feeds the totals and the
 * rate window, rollWindow decides when that window starts over, and toString reads both without
 * changing them. StreamStats takes no lock, so threads sharing one object must serialise their
 * calls.
 */
#include "comm/media_helpers.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "comm/comm_utils.h"
#include "rtc_base/time_utils.h"

namespace vexo {

ovk::VideoCodec videoCodecFromPayloadType(int payloadType) {
  switch (static_cast<uint8_t>(payloadType)) {
    case 100:
    case 108:
      return ovk::kVp8;
    case 119:
      return ovk::kH265;
    default:
      return ovk::kH264;
  }
}

std::string videoCodecName(ovk::VideoCodec codec) {
  switch (codec) {
    case ovk::kVp8: return "vp8 ";
    case ovk::kH264: return "h264";
    case ovk::kVp9: return "vp9 ";
    case ovk::kH265: return "h265";
    case ovk::kI420: return "i420";
  }
  return "unknown";
}

std::string audioCodecName(ovk::AudioCodec codec) {
  switch (codec) {
    case ovk::kPcm: return "pcm ";
    case ovk::kAac: return "aac ";
    case ovk::kVorbis: return "vorb";
    case ovk::kOpus: return "opus";
    case ovk::kIsac: return "isac";
    case ovk::kPcma: return "pcma";
    case ovk::kPcmu: return "pcmu";
  }
  return "unknown";
}

std::string codecInstToString(const ovk::AudioCodecInst& codec) {
  char buf[64];
  // The name need not be terminated inside its 32 bytes.
  const int nameLength = static_cast<int>(strnlen(codec.plname, sizeof codec.plname));
  // A long name with large numbers can exceed the 63 usable characters; the text is then cut, not
  // overrun.
  formatToBuffer(buf, sizeof buf, "%.*s %d %d %d %d %d", nameLength, codec.plname, codec.pltype, codec.plfreq,
                 codec.channels, codec.pacsize, codec.rate);
  return buf;
}

int normalizeRotation(int angle) {
  // The remainder keeps the sign of angle, so 360 is added before the second one: -90 stays -90,
  // becomes 270 and gives 270.
  const int r = ((angle % 360) + 360) % 360;
  if (r < 90) return 0;
  if (r < 180) return 90;
  if (r < 270) return 180;
  return 270;
}

int validRotation(int angle) { return (angle == 90 || angle == 180 || angle == 270) ? angle : 0; }

int gridForCount(int n, int& columns, int& rows, float& columnFraction, float& rowFraction) {
  if (n < 1) n = 1;
  if (n > 36) n = 36;
  struct Row {
    int upTo, columns, rows;
  };
  // Ordered by upTo, as the first row that fits wins: 7 views take {9, 3, 3}. The last upTo must
  // match the upper clamp on n, or columns and rows would stay unset.
  static const Row kGrid[] = {{1, 1, 1},   {2, 2, 1},   {4, 2, 2},   {6, 3, 2},   {9, 3, 3},  {12, 4, 3},
                              {16, 4, 4}, {20, 5, 4}, {25, 5, 5}, {30, 6, 5}, {36, 6, 6}};
  for (const Row& row : kGrid) {
    if (n <= row.upTo) {
      columns = row.columns;
      rows = row.rows;
      break;
    }
  }
  columnFraction = 1.0f / static_cast<float>(columns);
  rowFraction = 1.0f / static_cast<float>(rows);
  return n;
}

// Also puts noKeyTracking back to false, so a caller that wants it must set it again.
void StreamStats::reset() { *this = StreamStats(); }

void StreamStats::update(int64_t ts, uint32_t length, bool key) {
  ++packets;
  prevTs = lastTs;
  lastTs = ts;
  lastLength = length;
  if (!hasFirst) {
    firstTs = ts;
    hasFirst = true;
  }

  lastKey = key;
  // Packets sharing one key timestamp count as one key. The first key gets an interval of 0; keys
  // at 0, 0 and 2000 leave prevKeyTs 0 and lastKeyTs 2000.
  if (!noKeyTracking && key && (!hasKey || ts != lastKeyTs)) {
    prevKeyTs = hasKey ? lastKeyTs : ts;
    lastKeyTs = ts;
    hasKey = true;
  }
  ++windowPackets;
  windowBytes += length;
}

void StreamStats::restartWindow(uint32_t nowMs) {
  windowPackets = 0;
  windowBytes = 0;
  windowStart = nowMs - 10;
}

// A restart drops what update has counted so far, so a packet belongs to the new window only if
// update runs after this call.
void StreamStats::rollWindow(uint32_t nowMs) {
  if (windowStart == 0 || nowMs - windowStart > 3000) restartWindow(nowMs);
}

std::string StreamStats::toString() const {
  char buf[128];
  const std::string all = durationToString(static_cast<uint32_t>(lastTs - firstTs));
  const uint64_t span = static_cast<uint64_t>(lastTs - prevTs);
  if (noKeyTracking) {
    formatToBuffer(buf, sizeof buf, "ts:%" PRId64 " len:%u span:%" PRIu64 ", all:%s f:%u", lastTs, lastLength, span,
                   all.c_str(), packets);
  } else {
    formatToBuffer(buf, sizeof buf, "ts:%" PRId64 " len:%u span:%" PRIu64 " %s %" PRIu64 ", all:%s f:%u", lastTs,
                   lastLength, span, lastKey ? "I" : "P", static_cast<uint64_t>(lastKeyTs - prevKeyTs), all.c_str(),
                   packets);
  }
  std::string text = buf;
  if (windowStart != 0) {
    // Unsigned subtraction stays right when the 32-bit clock wraps.
    const uint32_t elapsed = rtc::Time32() - windowStart;
    const uint32_t fps = elapsed ? static_cast<uint32_t>(uint64_t{windowPackets} * 1000 / elapsed) : 0;
    // Widened first, since 32 bits would overflow above 536870 bytes. 375000 bytes in 3000 ms give
    // 1000000 bits per second.
    const uint64_t bps = elapsed ? uint64_t{windowBytes} * 8000 / elapsed : 0;
    char rate[96];
    formatToBuffer(rate, sizeof rate, ", curr:%ums  fps:%u bps:%s", elapsed, fps, kbSizeToString(bps).c_str());
    text += rate;
  }
  return text;
}

std::vector<NaluIndex> splitAnnexB(const uint8_t* buffer, size_t length) {
  std::vector<NaluIndex> sequences;
  if (!buffer || length <= 3) return sequences;

  const size_t end = length - 3;
  for (size_t i = 0; i < end;) {
    // A byte above 1 cannot belong to a start code, so none begins at i, i + 1 or i + 2.
    if (buffer[i + 2] > 1) {
      i += 3;
    } else if (buffer[i] == 0 && buffer[i + 1] == 0 && buffer[i + 2] == 1) {
      NaluIndex index = {static_cast<uint32_t>(i), static_cast<uint32_t>(i + 3), 0, 0};
      if (i > 0 && buffer[i - 1] == 0) {
        --index.startOffset;  // four-byte start code
      }
      // Runs after the four-byte adjustment, so the extra zero is not counted in the previous
      // unit: 00 00 01 67 00 00 00 01 68 gives it size 1.
      if (!sequences.empty()) {
        sequences.back().payloadSize = index.startOffset - sequences.back().payloadStartOffset;
      }
      sequences.push_back(index);
      i += 3;
    } else {
      ++i;
    }
  }
  if (!sequences.empty()) {
    sequences.back().payloadSize = static_cast<uint32_t>(length - sequences.back().payloadStartOffset);
  }
  return sequences;
}

std::string bytesToHex(const uint8_t* data, int32_t length) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  if (data && length > 0) {
    text.reserve(static_cast<size_t>(length) * 2);
    for (int32_t i = 0; i < length; ++i) {
      text.push_back(kDigits[data[i] >> 4]);
      text.push_back(kDigits[data[i] & 0x0f]);
    }
  }
  std::printf("%s\n", text.c_str());
  return text;
}

}  // namespace vexo

int isSps_Pps(const uint8_t* data, int length) {
  if (!data || length < 4) return 0;
  if (data[0] != 0 || data[1] != 0) return 0;
  int header;
  if (data[2] == 1) {
    header = 3;
  } else if (data[2] == 0 && data[3] == 1) {
    header = 4;
  } else {
    return 0;
  }
  // Four bytes can be just a long start code with no header byte after it.
  if (header >= length) return 0;
  // The low five bits hold the H.264 unit type: 0x67 gives 7, 0x68 gives 8.
  switch (data[header] & 0x1f) {
    case 7: return 1;
    case 8: return 2;
    default: return 0;
  }
}
