// H.264 over RTP (RFC 6184): single NAL unit packets, STAP-A and FU-A.
#include <algorithm>
#include <cstring>
#include <vector>

#include "rtc/rtp/bit_reader.h"
#include "rtc/rtp/nal_units.h"
#include "rtc/rtp/rtp_format.h"
#include "rtc_base/logging.h"

namespace webrtc {
namespace {
constexpr uint8_t kTypeMask = 0x1f;
constexpr uint8_t kNriMask = 0x60;
constexpr uint8_t kIdr = 5;
constexpr uint8_t kSps = 7;
constexpr uint8_t kPps = 8;
// A NAL unit's header is one byte; so is a STAP-A's own before its units.
constexpr size_t kNalHeaderSize = 1;
constexpr size_t kStapAHeaderSize = 1;
// A FU-A's indicator and header bytes before the fragment.
constexpr size_t kFuAHeadersSize = 2;

// Parameter sets count as key units beside the IDR slice, so a packet holding just an SPS and a
// PPS is reported as a key frame.
bool IsKeyUnit(uint8_t type) { return type == kIdr || type == kSps || type == kPps; }

// Keeps no state between calls: each payload is judged by its own bytes, and joining fragments is
// left to the frame assembly.
class RtpDepacketizerH264 : public RtpDepacketizer {
 public:
  bool Parse(ParsedPayload* out, const uint8_t* data, size_t length) override {
    if (!BeginParse(out, data, length, kRtpVideoH264)) return false;
    RTPVideoHeaderH264& h = out->type.h264;
    const uint8_t type = data[0] & kTypeMask;
    if (type == h264::kFuA) {
      // Two header bytes and at least one byte of the fragment.
      if (length < 3) {
        RTC_LOG(LS_ERROR) << "FU-A NAL units truncated.";
        return false;
      }
      const uint8_t fu = data[1];
      const bool start = (fu & nal::kFuStartBit) != 0;
      const uint8_t nal_type = fu & kTypeMask;
      // The sender drops the unit's own header byte, so it is put together again from the
      // indicator's top three bits and the FU header's type. Indicator 0x7c with FU header 0x85
      // gives 0x60 | 5 = 0x65, an IDR header.
      if (start) {
        h.nalu_header[0] = static_cast<uint8_t>((data[0] & 0xe0) | nal_type);
        h.nalu_header_length = 1;
      }
      nal::ReadFragment(out, data, length, kFuAHeadersSize, fu, nal_type, nal_type == kIdr);
      return true;
    }
    nal::ReadWholeUnits(out, data, length);
    bool key = false;
    if (type == h264::kStapA) {
      // The smallest usable STAP-A: its header, a two-byte size and a one-byte unit.
      if (length < 4) {
        RTC_LOG(LS_ERROR) << "StapA header truncated.";
        return false;
      }
      h.packetization_type = kH264StapA;
      bool first = true;
      nal::ForEachAggregatedUnit(data, length, kStapAHeaderSize, kNalHeaderSize, [&](const uint8_t* unit, size_t n) {
        const uint8_t unit_type = unit[0] & kTypeMask;
        // The packet reports the type of its first unit, whereas one key unit anywhere in it makes
        // the whole packet key.
        if (first) h.nalu_type = unit_type;
        first = false;
        key = key || IsKeyUnit(unit_type);
        // Once an SPS has given a width, later ones in the same packet are not parsed.
        if (unit_type == kSps && out->type.width == 0) {
          ParseH264SpsSize(unit + kNalHeaderSize, n - kNalHeaderSize, &out->type.width, &out->type.height);
        }
      });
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

// Plans all packets of the frame in advance as offsets into data; the bytes are copied only in
// NextPacket, so data must outlive those calls. Without a fragmentation header no units are found
// and the queue stays empty.
void RtpPacketizerH264::SetPayloadData(const uint8_t* data, size_t size,
                                       const RTPFragmentationHeader* fragmentation) {
  payload_ = data;
  packets_.clear();
  const std::vector<std::pair<size_t, size_t>> units = nal::UnitsOf(data, size, fragmentation, kNalHeaderSize);
  const size_t m = max_payload_len_;
  size_t i = 0;
  while (i < units.size()) {
    const size_t off = units[i].first, len = units[i].second;
    const uint8_t header = data[off];
    if (len > m) {
      // FU indicator and FU header replace the unit's own header byte.
      const size_t part = EvenPacketSize(len - 1, m - 2);
      // With m = 1200, a 3000-byte unit leaves 2999 bytes after its header, cut into 1000, 1000
      // and 999. As len exceeds m there are at least two parts, so no fragment is both first and
      // last; NextPacket relies on that to tell fragments from whole units.
      for (size_t done = 0; done < len - 1; done += part) {
        const size_t n = std::min(part, len - 1 - done);
        packets_.push_back(Packet{off + 1 + done, n, done == 0, done + n == len - 1, false, header});
      }
      ++i;
      continue;
    }
    // STAP-A: one header byte, then a 16-bit size before each unit.
    size_t used = 1 + 2 + len;
    // Takes following units while they still fit. With m = 1200 and units of 20, 4 and 1180 bytes,
    // used goes from 23 to 29; the third would make it 1211, so it starts the next round.
    size_t j = i + 1;
    while (j < units.size() && used + 2 + units[j].second <= m) used += 2 + units[j++].second;
    // A unit on its own goes out bare. This also covers units too long for the STAP-A overhead:
    // 1199 bytes fit in 1200 as they are but would need 1202 in an aggregation packet.
    if (j == i + 1) {
      packets_.push_back(Packet{off, len, true, true, false, header});
    } else {
      // The group stays adjacent in the queue, and last_fragment on its final entry tells the
      // writer where to stop.
      for (size_t k = i; k < j; ++k) {
        packets_.push_back(Packet{units[k].first, units[k].second, k == i, k + 1 == j, true,
                                  data[units[k].first]});
      }
    }
    i = j;
  }
}

// One call sends one packet but may take several queue entries, since an aggregated group is
// drained whole.
bool RtpPacketizerH264::NextPacket(uint8_t* buffer, size_t* bytes, bool* last) {
  *bytes = 0;
  if (packets_.empty()) {
    *last = true;
    return false;
  }
  Packet p = packets_.front();
  packets_.pop_front();
  if (p.aggregated) {
    // The STAP-A's importance is that of its most important unit.
    uint8_t nri = 0;
    *bytes = nal::WriteAggregatedUnits(buffer, kStapAHeaderSize, p, packets_, payload_,
                                       [&nri](const Packet& unit) { nri = std::max<uint8_t>(nri, unit.header & kNriMask); });
    // Written after the units because the highest NRI is known only once they have all been
    // visited.
    buffer[0] = static_cast<uint8_t>(nri | h264::kStapA);
  } else if (p.first_fragment && p.last_fragment) {
    std::memcpy(buffer, payload_ + p.offset, p.size);
    *bytes = p.size;
  } else {
    // Keeps the unit's top three header bits and replaces its type with FU-A; the real type
    // travels in the next byte.
    buffer[0] = static_cast<uint8_t>((p.header & 0xe0) | h264::kFuA);
    buffer[1] = nal::FuHeader(p.first_fragment, p.last_fragment, p.header & kTypeMask);
    std::memcpy(buffer + 2, payload_ + p.offset, p.size);
    *bytes = p.size + 2;
  }
  *last = packets_.empty();
  return true;
}

}  // namespace webrtc
