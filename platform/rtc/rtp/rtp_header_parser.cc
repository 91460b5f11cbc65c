/*
 * Reads an RTP packet's fixed header, its CSRC list, its extension block and its padding count
 * into an RTPHeader. Extension ids mean nothing by themselves: types_ maps each id to a kind, so
 * registration has to come before Parse for a value to be picked up. Parse walks the block and
 * hands each element to ParseElement, which looks up the id and sets a value together with its has
 * flag. A damaged element ends the walk but does not fail the packet.
 */
#include "rtc/rtp/rtp_header_parser.h"

namespace webrtc {
namespace {
uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t be24(const uint8_t* p) { return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2]; }
uint32_t be32(const uint8_t* p) { return (be24(p) << 8) | p[3]; }
}  // namespace

bool RtpHeaderParser::RegisterRtpHeaderExtension(RTPExtensionType type, uint8_t id) {
  // Id 0 is refused because Parse takes it as padding. One type may hold several ids, which is why
  // deregistering scans the whole table.
  if (id == 0 || type == kRtpExtensionNone || types_[id] != kRtpExtensionNone) return false;
  types_[id] = type;
  return true;
}

bool RtpHeaderParser::DeregisterRtpHeaderExtension(RTPExtensionType type) {
  bool found = false;
  for (auto& t : types_) {
    if (t == type) {
      t = kRtpExtensionNone;
      found = true;
    }
  }
  return found;
}

bool RtpHeaderParser::IsRtp(const uint8_t* packet, size_t length) {
  return packet && length >= 12 && (packet[0] >> 6) == 2;
}

void RtpHeaderParser::ParseElement(uint8_t id, const uint8_t* d, size_t len,
                                   RTPHeaderExtension* ext) const {
  switch (types_[id]) {
    case kRtpExtensionAudioLevel:
      if (len != 1) return;
      ext->hasAudioLevel = true;
      ext->voiceActivity = (d[0] & 0x80) != 0;
      ext->audioLevel = d[0] & 0x7f;
      return;
    case kRtpExtensionTransmissionTimeOffset: {
      if (len != 3) return;
      uint32_t v = be24(d);
      // Copies the sign bit into the top byte: 0xFFFFFE becomes 0xFFFFFFFE, which is -2.
      if (v & 0x800000) v |= 0xff000000;  // 24-bit signed
      ext->hasTransmissionTimeOffset = true;
      ext->transmissionTimeOffset = static_cast<int32_t>(v);
      return;
    }
    case kRtpExtensionAbsoluteSendTime:
      if (len != 3) return;
      ext->hasAbsoluteSendTime = true;
      ext->absoluteSendTime = be24(d);
      return;
    case kRtpExtensionVideoRotation:
      if (len != 1) return;
      ext->hasVideoRotation = true;
      ext->videoRotation = d[0] & 0x03;
      return;
    case kRtpExtensionTransportSequenceNumber:
      if (len != 2) return;
      ext->hasTransportSequenceNumber = true;
      ext->transportSequenceNumber = be16(d);
      return;
    case kRtpExtensionNone:
      return;
  }
}

// Leaves h untouched if the first check fails; a later failure leaves it partly filled, so use it
// only on true.
bool RtpHeaderParser::Parse(const uint8_t* p, size_t length, RTPHeader* h) const {
  if (!h || !IsRtp(p, length)) return false;
  *h = RTPHeader();
  const bool padding = (p[0] & 0x20) != 0;
  const bool extension = (p[0] & 0x10) != 0;
  const uint8_t cc = p[0] & 0x0f;
  h->markerBit = (p[1] & 0x80) != 0;
  h->payloadType = p[1] & 0x7f;
  h->sequenceNumber = be16(p + 2);
  h->timestamp = be32(p + 4);
  h->ssrc = be32(p + 8);
  size_t pos = 12 + 4u * cc;
  if (pos > length) return false;
  h->numCSRCs = cc;
  for (uint8_t i = 0; i < cc; ++i) h->arrOfCSRCs[i] = be32(p + 12 + 4 * i);

  if (extension) {
    if (pos + 4 > length) return false;
    const uint16_t profile = be16(p + pos);
    // The length field counts 32-bit words, without the 4 bytes just read.
    const size_t ext_len = 4u * be16(p + pos + 2);
    pos += 4;
    if (ext_len > length - pos) return false;
    const uint8_t* e = p + pos;
    const uint8_t* end = e + ext_len;
    if (profile == 0xBEDE) {
      while (e < end) {
        const uint8_t id = *e >> 4;
        if (id == 0) {  // padding byte
          ++e;
          continue;
        }
        if (id == 15) break;  // the rest is not to be read
        // The low four bits hold the length less one, so 0x32 is id 3 with 3 bytes.
        const size_t len = (*e & 0x0f) + 1u;
        ++e;
        if (len > static_cast<size_t>(end - e)) break;
        ParseElement(id, e, len, &h->extension);
        e += len;
      }
    } else if ((profile & 0xfff0) == 0x1000) {
      while (e < end) {
        const uint8_t id = *e;
        if (id == 0) {
          ++e;
          continue;
        }
        if (end - e < 2) break;
        const size_t len = e[1];
        e += 2;
        if (len > static_cast<size_t>(end - e)) break;
        ParseElement(id, e, len, &h->extension);
        e += len;
      }
    }
    // Skips the whole block wherever the walk stopped, and also when the profile is unknown, so
    // the payload start stays right.
    pos += ext_len;
  }
  h->headerLength = pos;
  if (padding) {
    if (length <= pos) return false;
    // The last byte counts the padding, itself included, so 0 is invalid. With 100 bytes and a
    // 20-byte header, 80 passes and leaves no payload; 81 fails.
    const size_t pad = p[length - 1];
    if (pad == 0 || pad > length - pos) return false;
    h->paddingLength = pad;
  }
  return true;
}

}  // namespace webrtc
