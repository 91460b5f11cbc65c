// H.264 over RTP (RFC 6184): single NAL unit packets, STAP-A and FU-A.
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
