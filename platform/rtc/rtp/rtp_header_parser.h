#pragma once
#include <cstddef>
#include <cstdint>

#include "rtc/rtp/rtp_defines.h"

namespace webrtc {

// Parses RTP headers (RFC 3550) with header extensions in the one-byte (RFC 8285, profile
// 0xBEDE) and two-byte (profile 0x100x) forms. Only extensions registered by id are read;
// elements whose length does not fit their kind are skipped, not trusted.
class RtpHeaderParser {
 public:
  static RtpHeaderParser* Create() { return new RtpHeaderParser(); }
  RtpHeaderParser() = default;

  // Ids 1 to 255 (1 to 14 in the one-byte form). false for a bad id or a taken one.
  bool RegisterRtpHeaderExtension(RTPExtensionType type, uint8_t id);
  bool DeregisterRtpHeaderExtension(RTPExtensionType type);

  // false for anything that is not a complete version-2 header inside length.
  bool Parse(const uint8_t* packet, size_t length, RTPHeader* header) const;

  // Reads nothing but the fixed part; for a quick look at the payload type or numbers.
  static bool IsRtp(const uint8_t* packet, size_t length);

 private:
  void ParseElement(uint8_t id, const uint8_t* data, size_t len, RTPHeaderExtension* ext) const;
  RTPExtensionType types_[256] = {};
};

}  // namespace webrtc
