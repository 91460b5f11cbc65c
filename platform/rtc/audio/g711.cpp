/*
 * Converts between 16-bit samples and logarithmic 8-bit codes made of a sign, a segment and four
 * step bits, by arithmetic instead of lookup tables.
 */
#include "rtc/audio/g711.h"

namespace webrtc {
namespace {

// Upper ends of the eight segments on the 13-bit (A-law) and 14-bit (mu-law) magnitude scales.
const int kAlawSegEnd[8] = {0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF};
const int kUlawSegEnd[8] = {0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF, 0x1FFF};

// Gives 8 when value lies beyond the last segment; callers turn that into the largest code.
int segment(int value, const int* ends) {
  int seg = 0;
  while (seg < 8 && value > ends[seg]) ++seg;
  return seg;
}

}  // namespace

uint8_t LinearToUlaw(int16_t sample) {
  int v = sample >> 2;
  uint8_t mask = 0xFF;
  if (v < 0) {
    v = -v;
    mask = 0x7F;
  }
  if (v > 8159) v = 8159;
  // Sample 1000 becomes 250, then 283 with the bias: segment 3, step 1, code 0x31, sent as 0xCE.
  // UlawToLinear turns that back into 988.
  v += 0x21;  // bias
  const int seg = segment(v, kUlawSegEnd);
  if (seg >= 8) return static_cast<uint8_t>(0x7F ^ mask);
  const int code = (seg << 4) | ((v >> (seg + 1)) & 0x0F);
  return static_cast<uint8_t>(code ^ mask);
}

int16_t UlawToLinear(uint8_t code) {
  const int u = static_cast<uint8_t>(~code);
  int t = ((u & 0x0F) << 3) + 0x84;
  t <<= (u & 0x70) >> 4;
  return static_cast<int16_t>((u & 0x80) ? (0x84 - t) : (t - 0x84));
}

uint8_t LinearToAlaw(int16_t sample) {
  int v = sample >> 3;
  uint8_t mask;
  if (v >= 0) {
    mask = 0xD5;
  } else {
    mask = 0x55;
    // Maps -1 to 0 and -4096 to 4095, so the negative side stays within the last segment.
    v = -v - 1;
  }
  const int seg = segment(v, kAlawSegEnd);
  if (seg >= 8) return static_cast<uint8_t>(0x7F ^ mask);
  int code = seg << 4;
  // Segments 0 and 1 share one step size, hence the same shift.
  code |= (seg < 2) ? ((v >> 1) & 0x0F) : ((v >> seg) & 0x0F);
  return static_cast<uint8_t>(code ^ mask);
}

int16_t AlawToLinear(uint8_t code) {
  const int a = code ^ 0x55;
  int t = (a & 0x0F) << 4;
  const int seg = (a & 0x70) >> 4;
  if (seg == 0) {
    t += 8;
  } else {
    t += 0x108;
    t <<= seg - 1;
  }
  return static_cast<int16_t>((a & 0x80) ? t : -t);
}

}  // namespace webrtc
