// H.264 over RTP (RFC 6184): single NAL unit packets, STAP-A and FU-A.
#include <algorithm>
#include <cstring>
#include <vector>

#include "rtc/rtp/bit_reader.h"
#include "rtc/rtp/rtp_format.h"
#include "rtc_base/logging.h"

namespace webrtc {
namespace {
constexpr uint8_t kTypeMask = 0x1f;
constexpr uint8_t kIdr = 5;
constexpr uint8_t kSps = 7;
constexpr uint8_t kPps = 8;

bool IsKeyUnit(uint8_t type) { return type == kIdr || type == kSps || type == kPps; }

class RtpDepacketizerH264 : public RtpDepacketizer {
 public:
  bool Parse(ParsedPayload* out, const uint8_t* data, size_t length) override {
    if (!out) return false;
    if (!data || length == 0) {
      RTC_LOG(LS_ERROR) << "Empty payload.";
      return false;
    }
    out->type = RTPVideoHeader();
    out->type.codec = kRtpVideoH264;
    RTPVideoHeaderH264& h = out->type.h264;
    const uint8_t type = data[0] & kTypeMask;
    if (type == h264::kFuA) {
      if (length < 3) {
        RTC_LOG(LS_ERROR) << "FU-A NAL units truncated.";
        return false;
      }
      const uint8_t fu = data[1];
      const bool start = (fu & 0x80) != 0;
      const uint8_t nal_type = fu & kTypeMask;
      if (start) {
        h.nalu_header[0] = static_cast<uint8_t>((data[0] & 0xe0) | nal_type);
        h.nalu_header_length = 1;
      }
      out->payload = data + 2;
      out->payload_length = length - 2;
      out->frame_type = nal_type == kIdr ? kVideoFrameKey : kVideoFrameDelta;
      out->type.isFirstPacket = start;
      out->type.isLastPacket = (fu & 0x40) != 0;
      h.nalu_type = nal_type;
      h.packetization_type = kH264FuA;
      return true;
    }
    out->type.isFirstPacket = true;
    out->type.isLastPacket = true;
    out->payload = data;
    out->payload_length = length;
    bool key = false;
    if (type == h264::kStapA) {
      if (length < 4) {
        RTC_LOG(LS_ERROR) << "StapA header truncated.";
        return false;
      }
      h.packetization_type = kH264StapA;
      size_t pos = 1;
      bool first = true;
      // As for H.265: the walk stops at a unit that runs past the packet, the frame
      // assembly refuses such a packet.
      while (pos + 2 <= length) {
        const size_t n = (size_t(data[pos]) << 8) | data[pos + 1];
        pos += 2;
        if (n == 0 || n > length - pos) break;
        const uint8_t unit_type = data[pos] & kTypeMask;
        if (first) h.nalu_type = unit_type;
        first = false;
        key = key || IsKeyUnit(unit_type);
        if (unit_type == kSps && out->type.width == 0) {
          ParseH264SpsSize(data + pos + 1, n - 1, &out->type.width, &out->type.height);
        }
        pos += n;
      }
    } else {
      h.packetization_type = kH264SingleNalu;
      h.nalu_type = type;
      key = IsKeyUnit(type);
      if (type == kSps) ParseH264SpsSize(data + 1, length - 1, &out->type.width, &out->type.height);
    }
    out->frame_type = key ? kVideoFrameKey : kVideoFrameDelta;
    return true;
  }
};
}  // namespace

RtpDepacketizer* CreateH264Depacketizer() { return new RtpDepacketizerH264(); }

}  // namespace webrtc

namespace webrtc {

RtpPacketizerH264::RtpPacketizerH264(FrameType frame_type, size_t max_payload_len)
    : frame_type_(frame_type), max_payload_len_(max_payload_len) {}

void RtpPacketizerH264::SetPayloadData(const uint8_t* data, size_t size,
                                       const RTPFragmentationHeader* fragmentation) {
  payload_ = data;
  packets_.clear();
  if (!data || !fragmentation) return;
  std::vector<std::pair<size_t, size_t>> units;
  for (size_t i = 0; i < fragmentation->fragmentationVectorSize; ++i) {
    const size_t off = fragmentation->fragmentationOffset[i];
    const size_t len = fragmentation->fragmentationLength[i];
    if (off > size || len > size - off || len < 1) continue;
    units.emplace_back(off, len);
  }
  const size_t m = max_payload_len_;
  size_t i = 0;
  while (i < units.size()) {
    const size_t off = units[i].first, len = units[i].second;
    const uint8_t header = data[off];
    if (len > m) {
      // FU indicator and FU header replace the unit's own header byte.
      const size_t part = EvenPacketSize(len - 1, m - 2);
      for (size_t done = 0; done < len - 1; done += part) {
        const size_t n = std::min(part, len - 1 - done);
        packets_.push_back(Packet{off + 1 + done, n, done == 0, done + n == len - 1, false, header});
      }
      ++i;
      continue;
    }
    // STAP-A: one header byte, then a 16-bit size before each unit.
    size_t used = 1 + 2 + len;
    size_t j = i + 1;
    while (j < units.size() && used + 2 + units[j].second <= m) used += 2 + units[j++].second;
    if (j == i + 1) {
      packets_.push_back(Packet{off, len, true, true, false, header});
    } else {
      for (size_t k = i; k < j; ++k) {
        packets_.push_back(Packet{units[k].first, units[k].second, k == i, k + 1 == j, true,
                                  data[units[k].first]});
      }
    }
    i = j;
  }
}

bool RtpPacketizerH264::NextPacket(uint8_t* buffer, size_t* bytes, bool* last) {
  *bytes = 0;
  if (packets_.empty()) {
    *last = true;
    return false;
  }
  Packet p = packets_.front();
  packets_.pop_front();
  if (p.aggregated) {
    uint8_t nri = 0;
    size_t pos = 1;
    while (true) {
      nri = std::max<uint8_t>(nri, p.header & 0x60);
      buffer[pos] = static_cast<uint8_t>(p.size >> 8);
      buffer[pos + 1] = static_cast<uint8_t>(p.size);
      std::memcpy(buffer + pos + 2, payload_ + p.offset, p.size);
      pos += 2 + p.size;
      if (p.last_fragment || packets_.empty()) break;
      p = packets_.front();
      packets_.pop_front();
    }
    buffer[0] = static_cast<uint8_t>(nri | h264::kStapA);
    *bytes = pos;
  } else if (p.first_fragment && p.last_fragment) {
    std::memcpy(buffer, payload_ + p.offset, p.size);
    *bytes = p.size;
  } else {
    buffer[0] = static_cast<uint8_t>((p.header & 0xe0) | h264::kFuA);
    buffer[1] = static_cast<uint8_t>((p.first_fragment ? 0x80 : 0) | (p.last_fragment ? 0x40 : 0) |
                                     (p.header & kTypeMask));
    std::memcpy(buffer + 2, payload_ + p.offset, p.size);
    *bytes = p.size + 2;
  }
  *last = packets_.empty();
  return true;
}

}  // namespace webrtc
