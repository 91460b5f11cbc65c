// H.265 over RTP (RFC 7798): single NAL unit packets, aggregation packets and fragmentation
// units, without DONL fields.
#include <algorithm>
#include <cstring>

#include "rtc_base/logging.h"
#include "rtc/rtp/bit_reader.h"
#include "rtc/rtp/nal_units.h"
#include "rtc/rtp/rtp_format.h"

namespace webrtc {
namespace {
constexpr size_t kNalHeaderSize = 2;
constexpr size_t kFuHeaderSize = 1;
using nal::kLengthFieldSize;
// The one unit type here that is parsed for a picture size.
constexpr uint8_t kSpsNal = 33;

class RtpDepacketizerH265 : public RtpDepacketizer {
 public:
  bool Parse(ParsedPayload* out, const uint8_t* data, size_t length) override;
};

// Sorts a payload by the type in its first byte: a fragment, an aggregate of several units, or one
// whole unit. Results go into the H.264 header struct, whose fields serve H.265 too. At least one
// byte must be present once BeginParse succeeds, as data[0] is read right after it.
bool RtpDepacketizerH265::Parse(ParsedPayload* out, const uint8_t* data, size_t length) {
  if (!BeginParse(out, data, length, kRtpVideoH265)) return false;
  RTPVideoHeaderH264& h = out->type.h264;
  const uint8_t type = h265::NalType(data[0]);
  if (type == h265::kFu) {
    // The two headers are all a fragmentation unit needs: its last fragment may carry no bytes.
    if (length < kNalHeaderSize + kFuHeaderSize) {
      RTC_LOG(LS_ERROR) << "FU-A NAL units truncated.";
      return false;
    }
    const uint8_t fu = data[2];
    const bool start = (fu & nal::kFuStartBit) != 0;
    const uint8_t nal_type = fu & 0x3f;
    if (start) {
      // Rebuilds the unit's own header, which fragments do not carry. 0x81 keeps the top and
      // lowest bits, and the real type replaces the fragment type between them: 0x62 with type 19
      // gives 0x26. Only a start fragment does this, so the header comes out once per unit.
      h.nalu_header[0] = static_cast<uint8_t>((data[0] & 0x81) | (nal_type << 1));
      h.nalu_header[1] = data[1];
      h.nalu_header_length = 2;
    }
    // This branch returns before frame_type is set at the end, so the key flag goes in as an
    // argument.
    nal::ReadFragment(out, data, length, kNalHeaderSize + kFuHeaderSize, fu, nal_type, h265::IsKeyNal(nal_type));
    return true;
  }
  nal::ReadWholeUnits(out, data, length);
  bool key = false;
  if (type == h265::kAp) {
    // The header and two length fields take 6 bytes, so 7 is the shortest aggregate let through.
    if (length <= kNalHeaderSize + 2 * kLengthFieldSize) {
      RTC_LOG(LS_ERROR) << "NalAPs header truncated.";
      return false;
    }
    h.packetization_type = kH264StapA;
    h.nalu_type = 0;
    bool size_read = false;
    // A unit that runs past the end stops the walk but not the parse: callers that look at
    // the first bytes of a packet only (the recording-file writer) still learn its kind.
    nal::ForEachAggregatedUnit(data, length, kNalHeaderSize, kNalHeaderSize, [&](const uint8_t* unit, size_t n) {
      const uint8_t unit_type = h265::NalType(unit[0]);
      // Zero doubles as "not set yet", so the first unit with a nonzero type names the packet.
      if (h.nalu_type == 0 && unit_type != 0) h.nalu_type = unit_type;
      key = key || h265::IsKeyNal(unit_type);
      if (unit_type == kSpsNal && !size_read) {
        size_read = true;
        ParseH265SpsSize(unit + kNalHeaderSize, n - kNalHeaderSize, &out->type.width, &out->type.height);
      }
    });
  } else {
    if (length < kNalHeaderSize) return false;
    h.packetization_type = kH264SingleNalu;
    h.nalu_type = type;
    key = h265::IsKeyNal(type);
    if (type == kSpsNal && length - kNalHeaderSize > 19) {
      ParseH265SpsSize(data + kNalHeaderSize, length - kNalHeaderSize, &out->type.width,
                       &out->type.height);
    }
  }
  out->frame_type = key ? kVideoFrameKey : kVideoFrameDelta;
  return true;
}
}  // namespace

RtpDepacketizer* CreateH265Depacketizer() { return new RtpDepacketizerH265(); }

RtpPacketizerH265::RtpPacketizerH265(FrameType frame_type, size_t max_payload_len)
    : frame_type_(frame_type), max_payload_len_(max_payload_len) {}

void RtpPacketizerH265::SetPayloadData(const uint8_t* data, size_t size,
                                       const RTPFragmentationHeader* fragmentation) {
  // Only the pointer is kept: data must stay valid until the last NextPacket call, which copies
  // from it.
  payload_ = data;
  payload_size_ = size;
  packets_.clear();
  nalus_ = nal::UnitsOf(data, size, fragmentation, kNalHeaderSize);
  size_t i = 0;
  while (i < nalus_.size()) {
    if (nalus_[i].second > max_payload_len_) {
      Fragment(i);
      ++i;
    } else {
      i = Aggregate(i);
    }
  }
}

void RtpPacketizerH265::Fragment(size_t index) {
  const size_t n = nalus_[index].second;
  const uint8_t* nal = payload_ + nalus_[index].first;
  if (n <= kNalHeaderSize) return;
  const size_t m = max_payload_len_;
  // Rounds up (n - 2) / (m - 3): the unit's header is dropped and each packet spends 3 bytes on
  // headers. Then s spreads the bytes over the k packets. With n = 3000 and m = 1200, k = 4194 /
  // 1197 = 3 and s = 1000, giving parts of 1000, 1000 and 998. m must be above 3.
  const size_t k = (n + m - 6) / (m - 3);
  const size_t s = (n + k - 3) / k;
  size_t remaining = n - kNalHeaderSize;
  size_t offset = nalus_[index].first + kNalHeaderSize;
  bool first = true;
  while (remaining > 0) {
    const size_t part = std::min(remaining, s);
    remaining -= part;
    packets_.push_back(Packet{static_cast<uint32_t>(offset), static_cast<uint32_t>(part), first,
                              remaining == 0, false, {nal[0], nal[1]}});
    offset += part;
    first = false;
  }
}

size_t RtpPacketizerH265::Aggregate(size_t index) {
  size_t room = max_payload_len_;
  size_t header_cost = 0;
  bool first = true;
  while (index < nalus_.size() && room >= nalus_[index].second + header_cost) {
    const uint8_t* nal = payload_ + nalus_[index].first;
    packets_.push_back(Packet{static_cast<uint32_t>(nalus_[index].first),
                              static_cast<uint32_t>(nalus_[index].second), first, false, true,
                              {nal[0], nal[1]}});
    room -= nalus_[index].second + header_cost;
    // A lone unit goes out bare, so the first costs nothing extra. The second adds 6, the
    // aggregate header and length fields for both units; later ones add 2. Units of 40, 10 and 900
    // bytes in 1200 leave 1160, 1144, then 242.
    header_cost = first ? 6 : 2;
    first = false;
    ++index;
  }
  // SetPayloadData calls this only for a unit that fits, so the loop ran at least once and back()
  // exists.
  packets_.back().last_fragment = true;
  return index;
}

bool RtpPacketizerH265::NextPacket(uint8_t* buffer, size_t* bytes, bool* last) {
  *bytes = 0;
  if (packets_.empty()) {
    *last = true;
    return false;
  }
  Packet p = packets_.front();
  packets_.pop_front();
  // Both flags together mark a unit that Aggregate could not pair with another; it is sent
  // unchanged.
  if (p.first_fragment && p.last_fragment) {
    std::memcpy(buffer, payload_ + p.offset, p.size);
    *bytes = p.size;
  } else if (p.aggregated) {
    buffer[0] = static_cast<uint8_t>((p.header[0] & 0x81) | (h265::kAp << 1));
    buffer[1] = p.header[1];
    *bytes = nal::WriteAggregatedUnits(buffer, kNalHeaderSize, p, packets_, payload_, [](const Packet&) {});
  } else {
    buffer[0] = static_cast<uint8_t>((p.header[0] & 0x81) | (h265::kFu << 1));
    buffer[1] = p.header[1];
    // The unit's real type moves here because the fragment type took its place in the first byte.
    buffer[2] = nal::FuHeader(p.first_fragment, p.last_fragment, h265::NalType(p.header[0]));
    std::memcpy(buffer + 3, payload_ + p.offset, p.size);
    *bytes = p.size + 3;
  }
  *last = packets_.empty();
  return true;
}

}  // namespace webrtc
