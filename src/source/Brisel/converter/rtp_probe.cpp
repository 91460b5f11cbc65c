/*
 * Reads an RTP packet just far enough to tell its codec, whether it opens a frame, whether it
 * shows a key frame, and the picture size where the packet carries one. parse checks the header,
 * sets the common fields and hands the payload to the VP8 or H.264 probe for the rest. For H.264
 * the size comes from the sequence parameter set, decoded bit by bit. parse does not clear width
 * and height, so they keep the last size found.
 */
#include "rtp_probe.h"

#include <vector>

#include "comm/media_helpers.h"

namespace {

// Exp-Golomb reader over an RBSP (emulation-prevention bytes already removed); reading past
// the end sets a flag instead of running off.
class BitReader {
 public:
  explicit BitReader(const std::vector<uint8_t>& d) : d_(d) {}
  uint32_t bit() {
    if (pos_ >= d_.size() * 8) {
      bad_ = true;
      return 0;
    }
    uint32_t b = (d_[pos_ / 8] >> (7 - pos_ % 8)) & 1;
    ++pos_;
    return b;
  }
  uint32_t bits(int n) {
    uint32_t v = 0;
    while (n-- > 0) v = (v << 1) | bit();
    return v;
  }
  // Example: in 00101 the loop counts two zeros and also consumes the 1, then the next two bits
  // (01) give 3 + 1 = 4. More than 31 zeros set the flag, as the value would no longer fit 32
  // bits.
  uint32_t ue() {
    int zeros = 0;
    while (bit() == 0 && !bad_) {
      if (++zeros > 31) {
        bad_ = true;
        return 0;
      }
    }
    return zeros ? ((1u << zeros) - 1 + bits(zeros)) : 0;
  }
  // Maps 1, 2, 3, 4 to 1, -1, 2, -2.
  int32_t se() {
    uint32_t v = ue();
    return (v & 1) ? static_cast<int32_t>((v + 1) / 2) : -static_cast<int32_t>(v / 2);
  }
  bool bad() const { return bad_; }

 private:
  const std::vector<uint8_t>& d_;
  size_t pos_ = 0;
  bool bad_ = false;
};

void skipScalingList(BitReader& r, int size) {
  int last = 8, next = 8;
  for (int j = 0; j < size && !r.bad(); ++j) {
    // Once next is 0, the stream holds no more deltas for this list: a first delta of -8 gives (8
    // - 8 + 256) % 256 = 0, and the remaining rounds read nothing.
    if (next != 0) next = (last + r.se() + 256) % 256;
    last = next == 0 ? last : next;
  }
}

}  // namespace

bool h264SpsSize(const uint8_t* nal, uint32_t length, uint16_t& width, uint16_t& height) {
  if (!nal || length < 4 || (nal[0] & 0x1f) != 7) return false;
  std::vector<uint8_t> rbsp;
  rbsp.reserve(length);
  for (uint32_t i = 1; i < length; ++i) {
    // Drops the 3 that an encoder inserts after two zero bytes, so 00 00 03 01 becomes 00 00 01.
    // If it stayed, the fields after it would be read at the wrong bits.
    if (i + 2 < length && nal[i] == 0 && nal[i + 1] == 0 && nal[i + 2] == 3) {
      rbsp.push_back(0);
      rbsp.push_back(0);
      i += 2;
      continue;
    }
    rbsp.push_back(nal[i]);
  }
  BitReader r(rbsp);
  const uint32_t profile = r.bits(8);
  r.bits(16);  // constraint flags, level
  r.ue();      // sps id
  uint32_t chroma = 1;
  switch (profile) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86: case 118: case 128: case 138: case 139:
    case 134: case 135:
      chroma = r.ue();
      if (chroma == 3) r.bit();
      r.ue();
      r.ue();
      r.bit();
      if (r.bit()) {
        for (int i = 0; i < (chroma != 3 ? 8 : 12) && !r.bad(); ++i)
          if (r.bit()) skipScalingList(r, i < 6 ? 16 : 64);
      }
      break;
    default:
      break;
  }
  r.ue();  // log2 max frame num
  const uint32_t pocType = r.ue();
  if (pocType == 0) {
    r.ue();
  } else if (pocType == 1) {
    r.bit();
    r.se();
    r.se();
    const uint32_t n = r.ue();
    for (uint32_t i = 0; i < n && i < 256 && !r.bad(); ++i) r.se();
  }
  r.ue();   // max ref frames
  r.bit();  // gaps allowed
  const uint32_t wMbs = r.ue() + 1;
  const uint32_t hUnits = r.ue() + 1;
  const uint32_t frameMbsOnly = r.bit();
  if (!frameMbsOnly) r.bit();
  r.bit();
  uint32_t cl = 0, cr = 0, ct = 0, cb = 0;
  if (r.bit()) {
    cl = r.ue();
    cr = r.ue();
    ct = r.ue();
    cb = r.ue();
  }
  // One test covers the reads above, because the reader returns zeros past the end. width and
  // height stay untouched on failure.
  if (r.bad()) return false;
  const uint32_t cropX = chroma == 0 || chroma == 3 ? 1 : 2;
  // In 4:2:0 a vertical crop unit is two rows, doubled when frameMbsOnly is 0. With hUnits 68,
  // frameMbsOnly 1 and cb 4, the height is 1088 - 2 * 4 = 1080.
  const uint32_t cropY = (chroma == 1 ? 2 : 1) * (2 - frameMbsOnly);
  const int64_t w = int64_t(wMbs) * 16 - int64_t(cropX) * (cl + cr);
  const int64_t h = int64_t(hUnits) * 16 * (2 - frameMbsOnly) - int64_t(cropY) * (ct + cb);
  if (w <= 0 || h <= 0 || w > 65535 || h > 65535) return false;
  width = static_cast<uint16_t>(w);
  height = static_cast<uint16_t>(h);
  return true;
}

bool RtpVideoProbe::parse(const uint8_t* packet, uint32_t length) {
  if (!packet || length < 12 || (packet[0] >> 6) != 2) return false;
  uint32_t header = 12 + 4u * (packet[0] & 0x0f);
  if (length < header) return false;
  if (packet[0] & 0x10) {
    if (length < header + 4) return false;
    // The extension's length counts 32-bit words after its own 4 bytes: a value of 2 adds 12 in
    // all.
    header += 4 + 4u * ((packet[header + 2] << 8) | packet[header + 3]);
    if (length < header) return false;
  }
  uint32_t end = length;
  if (packet[0] & 0x20) {
    const uint8_t pad = packet[length - 1];
    if (pad == 0 || pad > end - header) return false;
    end -= pad;
  }
  // No field is set before this point, so a rejected packet leaves the previous packet's values.
  payloadType = packet[1] & 0x7f;
  marker = (packet[1] & 0x80) != 0;
  sequence = static_cast<uint16_t>((packet[2] << 8) | packet[3]);
  timestamp = (uint32_t(packet[4]) << 24) | (uint32_t(packet[5]) << 16) | (uint32_t(packet[6]) << 8) | packet[7];
  payload = packet + header;
  payloadLength = end - header;
  codec = vexo::videoCodecFromPayloadType(payloadType);
  firstPacket = false;
  keyFrame = false;
  if (payloadLength == 0) return true;
  if (codec == vexo::ovk::kVp8)
    probeVp8(payload, payloadLength);
  else if (codec == vexo::ovk::kH264)
    probeH264(payload, payloadLength);
  return true;
}

void RtpVideoProbe::probeH264(const uint8_t* p, uint32_t n) {
  auto seeNal = [this](const uint8_t* nal, uint32_t len) {
    const int type = nal[0] & 0x1f;
    if (type == 5 || type == 7) keyFrame = true;
    if (type == 7) h264SpsSize(nal, len, width, height);
  };
  const int type = p[0] & 0x1f;
  if (type >= 1 && type <= 23) {
    firstPacket = true;
    seeNal(p, n);
  } else if (type == 24) {  // STAP-A: sizes and units after the header byte
    firstPacket = true;
    uint32_t at = 1;
    while (at + 2 < n) {
      const uint32_t size = (p[at] << 8) | p[at + 1];
      at += 2;
      // A bad size ends the walk, but what earlier units showed is kept.
      if (size == 0 || at + size > n) break;
      seeNal(p + at, size);
      at += size;
    }
  } else if (type == 28 && n >= 2) {  // FU-A: the fragment header says start and kind
    firstPacket = (p[1] & 0x80) != 0;
    const int inner = p[1] & 0x1f;
    // A fragmented parameter set marks the key frame but yields no size, since one fragment need
    // not hold all of it.
    if (firstPacket && (inner == 5 || inner == 7)) keyFrame = true;
  }
}

void RtpVideoProbe::probeVp8(const uint8_t* p, uint32_t n) {
  uint32_t at = 1;
  const bool start = (p[0] & 0x10) != 0 && (p[0] & 0x0f) == 0;
  if (p[0] & 0x80) {
    if (n < 2) return;
    const uint8_t x = p[1];
    at = 2;
    if (x & 0x80) at += (at < n && (p[at] & 0x80)) ? 2 : 1;
    if (x & 0x40) at += 1;
    // The two flags share one byte, so either or both add just 1.
    if (x & 0x30) at += 1;
  }
  firstPacket = start;
  if (!start || at + 3 > n) return;
  const uint8_t* f = p + at;
  keyFrame = (f[0] & 1) == 0;
  if (keyFrame && at + 10 <= n && f[3] == 0x9d && f[4] == 0x01 && f[5] == 0x2a) {
    // Each size is 14 bits, low byte first: 80 02 gives 640. The mask removes the two scaling bits
    // above it.
    width = static_cast<uint16_t>((f[6] | (f[7] << 8)) & 0x3fff);
    height = static_cast<uint16_t>((f[8] | (f[9] << 8)) & 0x3fff);
  }
}
