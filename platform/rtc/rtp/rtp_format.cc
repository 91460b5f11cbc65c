/*
 * Creates the packetiser or depacketiser for an RTP video type and holds the code that the
 * one-byte-header formats share. A sender hands a packetiser one frame, then asks for packets
 * until one is flagged as last. The frame is not copied: packets are cut from the caller's buffer
 * as they are requested, so it must stay valid until then. A receiver passes payloads to a
 * depacketiser one at a time.
 */
#include "rtc/rtp/rtp_format.h"

#include <strings.h>

#include <algorithm>

#include "rtc_base/logging.h"

namespace webrtc {

RtpDepacketizer* CreateH264Depacketizer();
RtpDepacketizer* CreateH265Depacketizer();
RtpDepacketizer* CreateVp8Depacketizer();
RtpDepacketizer* CreateVp9Depacketizer();

namespace {
constexpr uint8_t kGenericKeyFrameBit = 0x01;
constexpr uint8_t kGenericFirstPacketBit = 0x02;

class RtpDepacketizerGeneric : public RtpDepacketizer {
 public:
  bool Parse(ParsedPayload* out, const uint8_t* data, size_t length) override {
    // A lone header byte is accepted and gives an empty payload.
    if (!out || !data || length == 0) return false;
    const uint8_t header = data[0];
    out->frame_type = (header & kGenericKeyFrameBit) ? kVideoFrameKey : kVideoFrameDelta;
    out->type = RTPVideoHeader();
    // The header byte has no bit for the end of a frame, so isLastPacket stays false.
    out->type.isFirstPacket = (header & kGenericFirstPacketBit) != 0;
    out->type.codec = kRtpVideoGeneric;
    out->payload = data + 1;
    out->payload_length = length - 1;
    return true;
  }
};
}  // namespace

// Only the type record is reset; payload, length and frame type are left for the codec's own parse
// to set.
bool RtpDepacketizer::BeginParse(ParsedPayload* out, const uint8_t* data, size_t length,
                                 RtpVideoCodecTypes codec) {
  if (!out) return false;
  if (!data || length == 0) {
    RTC_LOG(LS_ERROR) << "Empty payload.";
    return false;
  }
  out->type = RTPVideoHeader();
  out->type.codec = codec;
  return true;
}

RtpDepacketizer* RtpDepacketizer::Create(RtpVideoCodecTypes type) {
  switch (type) {
    case kRtpVideoGeneric: return new RtpDepacketizerGeneric();
    case kRtpVideoVp8: return CreateVp8Depacketizer();
    case kRtpVideoVp9: return CreateVp9Depacketizer();
    case kRtpVideoH264: return CreateH264Depacketizer();
    case kRtpVideoH265: return CreateH265Depacketizer();
    default: return nullptr;
  }
}

// The caller owns the result. The lower limit on max_payload_len also keeps the packetisers'
// subtractions of header bytes from wrapping below zero.
RtpPacketizer* RtpPacketizer::Create(RtpVideoCodecTypes type, size_t max_payload_len,
                                     FrameType frame_type) {
  // Below this nothing but headers would fit.
  if (max_payload_len < 8) return nullptr;
  switch (type) {
    case kRtpVideoGeneric: return new RtpPacketizerGeneric(frame_type, max_payload_len);
    case kRtpVideoVp8: return new RtpPacketizerVp8(frame_type, max_payload_len);
    case kRtpVideoH264: return new RtpPacketizerH264(frame_type, max_payload_len);
    case kRtpVideoH265: return new RtpPacketizerH265(frame_type, max_payload_len);
    default: return nullptr;
  }
}

RtpVideoCodecTypes RtpVideoTypeFromPayloadName(const char* name) {
  if (!name) return kRtpVideoGeneric;
  // Only the leading characters are compared, so a longer name with one of these prefixes matches
  // too.
  if (strncasecmp(name, "VP8", 3) == 0) return kRtpVideoVp8;
  if (strncasecmp(name, "H264", 4) == 0) return kRtpVideoH264;
  if (strncasecmp(name, "H265", 4) == 0) return kRtpVideoH265;
  if (strncasecmp(name, "ULPFEC", 6) == 0 || strncasecmp(name, "RED", 3) == 0)
    return kRtpVideoNone;
  return kRtpVideoGeneric;
}

// Rounds up twice: first to the fewest packets that hold total, then to the share of each. For
// 1000 bytes and room 300 that is 4 packets of 250, not three of 300 and one of 100. The zero
// check prevents a division by zero.
size_t EvenPacketSize(size_t total, size_t room) {
  if (total == 0 || room == 0) return 0;
  const size_t count = (total + room - 1) / room;
  return (total + count - 1) / count;
}

RtpPacketizerSplit::RtpPacketizerSplit(FrameType frame_type, size_t max_payload_len)
    : frame_type_(frame_type), max_payload_len_(max_payload_len) {}

void RtpPacketizerSplit::SetPayloadData(const uint8_t* data, size_t size,
                                        const RTPFragmentationHeader*) {
  payload_ = data;
  remaining_ = data ? size : 0;
  first_ = true;
  // One byte of each packet is kept back for the header.
  per_packet_ = EvenPacketSize(remaining_, max_payload_len_ - 1);
}

bool RtpPacketizerSplit::NextPacket(uint8_t* buffer, size_t* bytes, bool* last) {
  if (remaining_ == 0) {
    *bytes = 0;
    *last = true;
    return false;
  }
  // The last packet takes whatever is left, which may be less than an even share.
  const size_t n = std::min(per_packet_, remaining_);
  buffer[0] = HeaderByte(first_);
  std::copy(payload_, payload_ + n, buffer + 1);
  payload_ += n;
  remaining_ -= n;
  first_ = false;
  *bytes = n + 1;
  *last = remaining_ == 0;
  return true;
}

uint8_t RtpPacketizerGeneric::HeaderByte(bool first) const {
  return static_cast<uint8_t>((frame_type_ == kVideoFrameKey ? kGenericKeyFrameBit : 0) |
                              (first ? kGenericFirstPacketBit : 0));
}

}  // namespace webrtc
