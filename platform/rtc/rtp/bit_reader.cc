/*
 * Walks the bits of an SPS to find the picture size of an H.264 or H.265 stream. ReadBit is the
 * one place that moves through the bytes; the fixed-width and Exp-Golomb readers are built on it
 * and share its position and end-of-data check. The two parsers must read the fields strictly in
 * order, since one left out would shift all that follow. A failed read ends the parse, and the
 * sizes are written only on success.
 */
#include "rtc/rtp/bit_reader.h"

namespace webrtc {

bool RbspBitReader::ReadBit(uint32_t* bit) {
  if (bit_ == 0) {
    // The check waits for a byte boundary: in 00 00 03 01 the 03 is stepped over and 01 is read
    // next. The count of zeros then starts afresh.
    if (byte_ < length_ && zeros_ >= 2 && data_[byte_] == 0x03) {
      ++byte_;
      zeros_ = 0;
    }
    if (byte_ >= length_) return false;
  }
  const uint8_t b = data_[byte_];
  *bit = (b >> (7 - bit_)) & 1;
  if (++bit_ == 8) {
    bit_ = 0;
    zeros_ = b == 0 ? zeros_ + 1 : 0;
    ++byte_;
  }
  return true;
}

bool RbspBitReader::ReadBits(int count, uint32_t* out) {
  // A count of 0 succeeds with the value 0, which ReadExpGolomb relies on for the one-bit code 1.
  if (count < 0 || count > 32) return false;
  uint32_t v = 0;
  for (int i = 0; i < count; ++i) {
    uint32_t b;
    if (!ReadBit(&b)) return false;
    v = (v << 1) | b;
  }
  *out = v;
  return true;
}

bool RbspBitReader::SkipBits(uint32_t count) {
  uint32_t b;
  for (uint32_t i = 0; i < count; ++i) {
    if (!ReadBit(&b)) return false;
  }
  return true;
}

bool RbspBitReader::ReadExpGolomb(uint32_t* out) {
  int zeros = 0;
  uint32_t b = 0;
  while (true) {
    if (!ReadBit(&b)) return false;
    if (b) break;
    // Allowing at most 31 leading zeros keeps the largest result, 2^32 - 2, within 32 bits.
    if (++zeros > 31) return false;
  }
  uint32_t rest = 0;
  // For the code 00101 two zeros are counted, rest is binary 01, and the result is 3 + 1 = 4.
  if (!ReadBits(zeros, &rest)) return false;
  *out = static_cast<uint32_t>((uint64_t(1) << zeros) - 1 + rest);
  return true;
}

bool RbspBitReader::ReadSignedExpGolomb(int32_t* out) {
  // Unsigned codes 1, 2, 3, 4 become 1, -1, 2, -2.
  uint32_t v;
  if (!ReadExpGolomb(&v)) return false;
  *out = (v & 1) ? static_cast<int32_t>((v + 1) / 2) : -static_cast<int32_t>(v / 2);
  return true;
}

namespace {
bool SkipScalingList(RbspBitReader& r, int size) {
  int32_t last = 8, next = 8;
  for (int j = 0; j < size; ++j) {
    if (next != 0) {
      int32_t delta;
      if (!r.ReadSignedExpGolomb(&delta)) return false;
      // A first delta of -8 gives (8 - 8 + 256) % 256 = 0; from then on no more codes are read for
      // this list.
      next = (last + delta + 256) % 256;
    }
    if (next != 0) last = next;
  }
  return true;
}

bool Fits16(uint32_t v) { return v > 0 && v <= 0xffff; }
}  // namespace

bool ParseH264SpsSize(const uint8_t* sps, size_t length, uint16_t* width, uint16_t* height) {
  RbspBitReader r(sps, length);
  // Profiles outside the list below carry no chroma format and keep 1, which is 4:2:0.
  uint32_t profile, v, chroma = 1;
  if (!r.ReadBits(8, &profile) || !r.SkipBits(16) || !r.ReadExpGolomb(&v)) return false;
  if (profile == 100 || profile == 110 || profile == 122 || profile == 244 || profile == 44 ||
      profile == 83 || profile == 86 || profile == 118 || profile == 128 || profile == 138 ||
      profile == 139 || profile == 134 || profile == 135) {
    if (!r.ReadExpGolomb(&chroma) || chroma > 3) return false;
    if (chroma == 3 && !r.SkipBits(1)) return false;
    if (!r.ReadExpGolomb(&v) || !r.ReadExpGolomb(&v) || !r.SkipBits(1)) return false;
    uint32_t scaling;
    if (!r.ReadBits(1, &scaling)) return false;
    if (scaling) {
      for (int i = 0; i < (chroma != 3 ? 8 : 12); ++i) {
        uint32_t present;
        if (!r.ReadBits(1, &present)) return false;
        if (present && !SkipScalingList(r, i < 6 ? 16 : 64)) return false;
      }
    }
  }
  uint32_t poc_type;
  if (!r.ReadExpGolomb(&v) || !r.ReadExpGolomb(&poc_type)) return false;
  if (poc_type == 0) {
    if (!r.ReadExpGolomb(&v)) return false;
  } else if (poc_type == 1) {
    int32_t s;
    uint32_t cycle;
    if (!r.SkipBits(1) || !r.ReadSignedExpGolomb(&s) || !r.ReadSignedExpGolomb(&s) ||
        !r.ReadExpGolomb(&cycle) || cycle > 255)
      return false;
    for (uint32_t i = 0; i < cycle; ++i) {
      if (!r.ReadSignedExpGolomb(&s)) return false;
    }
  } else if (poc_type != 2) {
    return false;
  }
  uint32_t w_mbs, h_units, frame_mbs_only, crop;
  if (!r.ReadExpGolomb(&v) || !r.SkipBits(1) || !r.ReadExpGolomb(&w_mbs) ||
      !r.ReadExpGolomb(&h_units) || !r.ReadBits(1, &frame_mbs_only))
    return false;
  if (!frame_mbs_only && !r.SkipBits(1)) return false;
  if (!r.SkipBits(1) || !r.ReadBits(1, &crop)) return false;
  // Bounds the size before it is multiplied: 1024 gives 16400 wide and at most 32800 high.
  if (w_mbs > 1024 || h_units > 1024) return false;
  uint32_t w = (w_mbs + 1) * 16;
  // For 1080 lines h_units is 67 with frame_mbs_only 1: 68 * 16 = 1088, and a bottom crop of 4
  // units of 2 lines takes off the other 8.
  uint32_t h = (2 - frame_mbs_only) * (h_units + 1) * 16;
  if (crop) {
    uint32_t l, rt, t, b;
    if (!r.ReadExpGolomb(&l) || !r.ReadExpGolomb(&rt) || !r.ReadExpGolomb(&t) ||
        !r.ReadExpGolomb(&b))
      return false;
    const uint32_t cx = chroma == 0 || chroma == 3 ? 1 : 2;
    const uint32_t cy = (chroma == 1 ? 2 : 1) * (2 - frame_mbs_only);
    const uint64_t dx = uint64_t(l + rt) * cx, dy = uint64_t(t + b) * cy;
    // A crop that would leave nothing is refused, so the subtractions cannot wrap below zero.
    if (dx >= w || dy >= h) return false;
    w -= static_cast<uint32_t>(dx);
    h -= static_cast<uint32_t>(dy);
  }
  if (!Fits16(w) || !Fits16(h)) return false;
  *width = static_cast<uint16_t>(w);
  *height = static_cast<uint16_t>(h);
  return true;
}

bool ParseH265SpsSize(const uint8_t* sps, size_t length, uint16_t* width, uint16_t* height) {
  if (length < 20) return false;
  RbspBitReader r(sps, length);
  uint32_t v, max_sub_layers_minus1;
  if (!r.SkipBits(4) || !r.ReadBits(3, &max_sub_layers_minus1) || max_sub_layers_minus1 >= 7)
    return false;
  // temporal id nesting; profile space, tier, profile; compatibility flags; four flags;
  // 44 reserved bits; level.
  if (!r.SkipBits(1 + 2 + 1 + 5 + 32 + 4 + 44 + 8)) return false;
  uint32_t profile_present[8] = {}, level_present[8] = {};
  for (uint32_t i = 0; i < max_sub_layers_minus1; ++i) {
    if (!r.ReadBits(1, &profile_present[i]) || !r.ReadBits(1, &level_present[i])) return false;
  }
  // The flag pairs are padded to eight: with 2 sub-layers, 4 bits were read and 12 are skipped.
  if (max_sub_layers_minus1 > 0 && !r.SkipBits(2 * (8 - max_sub_layers_minus1))) return false;
  for (uint32_t i = 0; i < max_sub_layers_minus1; ++i) {
    // 88 bits are the same profile fields as skipped above, 2 + 1 + 5 + 32 + 4 + 44; the level's 8
    // bits have their own flag.
    if (profile_present[i] && !r.SkipBits(88)) return false;
    if (level_present[i] && !r.SkipBits(8)) return false;
  }
  uint32_t chroma, w, h, conf;
  if (!r.ReadExpGolomb(&v) || v > 15 || !r.ReadExpGolomb(&chroma) || chroma > 3) return false;
  if (chroma == 3 && !r.SkipBits(1)) return false;
  if (!r.ReadExpGolomb(&w) || !r.ReadExpGolomb(&h) || !r.ReadBits(1, &conf)) return false;
  if (conf) {
    for (int i = 0; i < 4; ++i) {
      if (!r.ReadExpGolomb(&v)) return false;
    }
  }
  uint32_t depth_luma, depth_chroma;
  if (!r.ReadExpGolomb(&depth_luma) || !r.ReadExpGolomb(&depth_chroma)) return false;
  // A stream whose luma and chroma bit depths differ is reported as unreadable.
  if (depth_luma != depth_chroma || !Fits16(w) || !Fits16(h)) return false;
  *width = static_cast<uint16_t>(w);
  *height = static_cast<uint16_t>(h);
  return true;
}

}  // namespace webrtc
