// VP8 (RFC 7741) and VP9 (RFC 9628) payload descriptors.
#include "rtc/rtp/rtp_format.h"
#include "rtc_base/logging.h"

namespace webrtc {
namespace {

// A 7-bit picture id, or a 15-bit one when the first bit is set (both descriptors use it).
bool ReadPictureId(const uint8_t* data, size_t length, size_t* pos, int16_t* id) {
  // Moves pos only on success. Bytes 0x81 0x02 give (1 << 8) | 2 = 258 and use two bytes; 0x11
  // gives 17 and uses one.
  if (*pos >= length) return false;
  if (data[*pos] & 0x80) {
    if (*pos + 1 >= length) return false;
    *id = static_cast<int16_t>(((data[*pos] & 0x7f) << 8) | data[*pos + 1]);
    *pos += 2;
  } else {
    *id = data[(*pos)++] & 0x7f;
  }
  return true;
}

// The frame's bytes after a descriptor that ends at pos; false, with error logged, when the
// descriptor leaves none.
bool TakeRest(RtpDepacketizer::ParsedPayload* out, const uint8_t* data, size_t length, size_t pos,
              const char* error) {
  if (pos >= length) {
    RTC_LOG(LS_ERROR) << error;
    return false;
  }
  // The payload points into the caller's packet, so it lives no longer than that packet.
  out->payload = data + pos;
  out->payload_length = length - pos;
  return true;
}

class RtpDepacketizerVp8 : public RtpDepacketizer {
 public:
  // Walks the descriptor with pos, checking the length before each optional byte. The fields have
  // a fixed order and no lengths of their own, so one that is present must be stepped over even
  // when its value is of no use.
  bool Parse(ParsedPayload* out, const uint8_t* data, size_t length) override {
    if (!BeginParse(out, data, length, kRtpVideoVp8)) return false;
    RTPVideoHeaderVP8& v = out->type.vp8;
    size_t pos = 0;
    const uint8_t b0 = data[pos++];
    const bool extended = (b0 & 0x80) != 0;
    v.nonReference = (b0 & 0x20) != 0;
    v.beginningOfPartition = (b0 & 0x10) != 0;
    v.partitionId = b0 & 0x0f;
    if (extended) {
      if (pos >= length) return false;
      const uint8_t x = data[pos++];
      if ((x & 0x80) && !ReadPictureId(data, length, &pos, &v.pictureId)) return false;
      if (x & 0x40) {
        if (pos >= length) return false;
        v.tl0PicIdx = data[pos++];
      }
      // Two flags share this one byte, so it is there if either is set, and each flag says which
      // bits count. With both set, 0xA3 gives temporalIdx 2, layerSync true and keyIdx 3.
      if (x & 0x30) {
        if (pos >= length) return false;
        const uint8_t t = data[pos++];
        if (x & 0x20) {
          v.temporalIdx = static_cast<int8_t>(t >> 6);
          v.layerSync = (t & 0x20) != 0;
        }
        if (x & 0x10) v.keyIdx = t & 0x1f;
      }
    }
    if (!TakeRest(out, data, length, pos, "Error parsing VP8 payload descriptor!")) return false;
    out->type.isFirstPacket = v.beginningOfPartition && v.partitionId == 0;
    out->frame_type = kVideoFrameDelta;
    if (out->type.isFirstPacket) {
      const uint8_t* f = out->payload;
      // A clear low bit marks a key frame. Reading f[0] needs no check, since TakeRest refuses an
      // empty payload. Only the first packet of a frame holds this bit, so later packets of a key
      // frame are reported as delta.
      if ((f[0] & 0x01) == 0) {
        out->frame_type = kVideoFrameKey;
        // Frame tag (3 bytes), start code 9d 01 2a, then 14-bit width and height.
        if (out->payload_length >= 10 && f[3] == 0x9d && f[4] == 0x01 && f[5] == 0x2a) {
          // Low byte first, and the mask drops the two scaling bits: 0x80 then 0x02 gives 640.
          out->type.width = static_cast<uint16_t>(((f[7] << 8) | f[6]) & 0x3fff);
          out->type.height = static_cast<uint16_t>(((f[9] << 8) | f[8]) & 0x3fff);
        }
      }
    }
    return true;
  }
};

class RtpDepacketizerVp9 : public RtpDepacketizer {
 public:
  bool Parse(ParsedPayload* out, const uint8_t* data, size_t length) override {
    if (!BeginParse(out, data, length, kRtpVideoVp9)) return false;
    RTPVideoHeaderVP9& v = out->type.vp9;
    size_t pos = 0;
    const uint8_t b0 = data[pos++];
    const bool has_pid = (b0 & 0x80) != 0;
    v.inter_pic_predicted = (b0 & 0x40) != 0;
    const bool has_layer = (b0 & 0x20) != 0;
    v.flexible_mode = (b0 & 0x10) != 0;
    v.beginning_of_frame = (b0 & 0x08) != 0;
    v.end_of_frame = (b0 & 0x04) != 0;
    v.ss_data_available = (b0 & 0x02) != 0;
    if (has_pid && !ReadPictureId(data, length, &pos, &v.picture_id)) return false;
    if (has_layer) {
      if (pos >= length) return false;
      const uint8_t l = data[pos++];
      v.temporal_idx = static_cast<int8_t>(l >> 5);
      v.spatial_idx = static_cast<int8_t>((l >> 1) & 0x07);
      // This byte follows the layer byte only in non-flexible mode; reading it in flexible mode
      // would shift every later field by one.
      if (!v.flexible_mode) {
        if (pos >= length) return false;
        v.tl0_pic_idx = data[pos++];
      }
    }
    if (v.flexible_mode && v.inter_pic_predicted) {
      for (int i = 0; i < 3; ++i) {  // up to three reference differences
        if (pos >= length) return false;
        // The differences are stepped over, not stored. The low bit announces another one, and a
        // third that still announces more fails the packet.
        const bool more = (data[pos++] & 0x01) != 0;
        if (!more) break;
        if (i == 2) return false;
      }
    }
    if (v.ss_data_available) {
      if (pos >= length) return false;
      const uint8_t ss = data[pos++];
      // The top three bits hold the layer count less one: 0x58 means 3 layers with sizes, so 12
      // bytes follow, and then a group list.
      const size_t layers = (ss >> 5) + 1u;
      const bool sizes = (ss & 0x10) != 0;
      const bool groups = (ss & 0x08) != 0;
      if (sizes) {
        // pos never exceeds length here, so the subtraction cannot wrap. Only the first layer's
        // size is kept; the rest are skipped.
        if (length - pos < 4 * layers) return false;
        out->type.width = static_cast<uint16_t>((data[pos] << 8) | data[pos + 1]);
        out->type.height = static_cast<uint16_t>((data[pos + 2] << 8) | data[pos + 3]);
        pos += 4 * layers;
      }
      if (groups) {
        if (pos >= length) return false;
        const size_t n_g = data[pos++];
        for (size_t i = 0; i < n_g; ++i) {
          if (pos >= length) return false;
          // Bits 2 and 3 count the reference bytes that follow this entry: 0x08 means 2.
          const size_t refs = (data[pos++] >> 2) & 0x03;
          if (length - pos < refs) return false;
          pos += refs;
        }
      }
    }
    if (!TakeRest(out, data, length, pos, "Failed parsing VP9 payload descriptor.")) return false;
    // The test is <= 0, so a negative index counts as the base layer just as 0 does.
    out->type.isFirstPacket = v.beginning_of_frame && v.spatial_idx <= 0;
    out->type.isLastPacket = v.end_of_frame;
    out->frame_type =
        (!v.inter_pic_predicted && v.beginning_of_frame && v.spatial_idx <= 0) ? kVideoFrameKey
                                                                                 : kVideoFrameDelta;
    return true;
  }
};

}  // namespace

RtpDepacketizer* CreateVp8Depacketizer() { return new RtpDepacketizerVp8(); }
RtpDepacketizer* CreateVp9Depacketizer() { return new RtpDepacketizerVp9(); }

}  // namespace webrtc
