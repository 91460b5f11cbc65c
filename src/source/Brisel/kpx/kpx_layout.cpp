/*
 * Packs layout events, such as a video placed, a text drawn or a codec chosen, into short byte
 * strings and reads them back. The bytes carry no field names, so a decoder has to take the fields
 * in exactly the order its encoder appended them. Decoders stop at the first field that fails and
 * return false, by which time earlier outputs may already be set. A range check judges merged
 * sizes and video rectangles before the writer stores an event, and a text form turns events into
 * readable lines with the help of the small formatting functions.
 */
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "IKpxFile.h"
#include "comm/arg_check.h"
#include "kpx_bytes.h"
#include "kpx_layout.h"
#include "kpx_sys.h"

using kpx::ValueReader;

namespace {
// Layout values carry texts of up to 256 bytes (one more than a file text field may hold).
constexpr uint16_t kValueTextMax = 256;

}  // namespace

std::string IKpxFile::videoadd2string(const std::string& mid, uint16_t z, float x, float y, float w, float h) {
  std::string s;
  kpx::putStr16(s, mid);
  kpx::putU16(s, z);
  kpx::putF32(s, x);
  kpx::putF32(s, y);
  kpx::putF32(s, w);
  kpx::putF32(s, h);
  return s;
}

// Appends the text to the form without one, so the decoder that knows no text reads both forms: it
// stops after the height and leaves the rest unread.
std::string IKpxFile::videoadd2string(const std::string& mid, uint16_t z, float x, float y, float w, float h,
                                      const std::string& text) {
  std::string s = videoadd2string(mid, z, x, y, w, h);
  kpx::putStr16(s, text);
  return s;
}

bool IKpxFile::videoadd4string(const std::string& v, std::string& mid, uint16_t& z, float& x, float& y, float& w,
                               float& h) {
  ValueReader r(v);
  return r.str16(mid, kValueTextMax) && r.u16(z) && r.f32(x) && r.f32(y) && r.f32(w) && r.f32(h);
}

bool IKpxFile::videoadd4string(const std::string& v, std::string& mid, uint16_t& z, float& x, float& y, float& w,
                               float& h, std::string& text) {
  ValueReader r(v);
  if (!(r.str16(mid, kValueTextMax) && r.u16(z) && r.f32(x) && r.f32(y) && r.f32(w) && r.f32(h))) return false;
  // A value that ends right after the rectangle is the form without text. The text is cleared so
  // that the caller does not keep one from an earlier value; if bytes do follow, they must decode
  // as a text or the whole call fails.
  if (r.left() == 0) {
    text.clear();
    return true;
  }
  return r.str16(text, kValueTextMax);
}

// Serves values whose first field is the id, whatever follows it. An encoder that put another
// field first could no longer share this decoder.
bool IKpxFile::idFromLayoutValue(const std::string& v, std::string& mid) {
  ValueReader r(v);
  return r.str16(mid, kValueTextMax);
}

std::string IKpxFile::videormv2string(const std::string& mid) {
  std::string s;
  kpx::putStr16(s, mid);
  return s;
}
bool IKpxFile::videormv4string(const std::string& v, std::string& mid) { return idFromLayoutValue(v, mid); }

std::string IKpxFile::videotype2string(const std::string& mid, uint16_t type) {
  std::string s;
  kpx::putStr16(s, mid);
  kpx::putU16(s, type);
  return s;
}
bool IKpxFile::videotype4string(const std::string& v, std::string& mid, uint16_t& type) {
  ValueReader r(v);
  return r.str16(mid, kValueTextMax) && r.u16(type);
}

std::string IKpxFile::audioadd2string(const std::string& mid, const std::string& text) {
  std::string s;
  kpx::putStr16(s, mid);
  kpx::putStr16(s, text);
  return s;
}
// Needs the text as well, even if it is empty; a value holding the id alone is refused here but
// accepted by the overload without a text.
bool IKpxFile::audioadd4string(const std::string& v, std::string& mid, std::string& text) {
  ValueReader r(v);
  return r.str16(mid, kValueTextMax) && r.str16(text, kValueTextMax);
}
bool IKpxFile::audioadd4string(const std::string& v, std::string& mid) { return idFromLayoutValue(v, mid); }
// A removal is stored as an addition with an empty text, so its value is longer than a bare id.
// The matching decoder takes the id and ignores the rest.
std::string IKpxFile::audiormv2string(const std::string& mid) { return audioadd2string(mid, ""); }
bool IKpxFile::audiormv4string(const std::string& v, std::string& mid) { return idFromLayoutValue(v, mid); }

std::string IKpxFile::mergeview2string(uint16_t width, uint16_t height) {
  std::string s;
  kpx::putU16(s, width);
  kpx::putU16(s, height);
  return s;
}
bool IKpxFile::mergeview4string(const std::string& v, uint16_t& width, uint16_t& height) {
  ValueReader r(v);
  return r.u16(width) && r.u16(height);
}

// The switch is a single byte, 1 or 0, so the one-byte codec encoder is reused. The cast only
// satisfies its parameter type; no codec is meant.
std::string IKpxFile::autolayout2string(bool on) {
  return audioparm2string(static_cast<vexo::ovk::AudioCodec>(on ? 1 : 0));
}
bool IKpxFile::autolayout4string(const std::string& v, bool& on) {
  ValueReader r(v);
  uint8_t b;
  if (!r.u8(b)) return false;
  // Any byte other than 0 counts as on, although the encoder writes only 1.
  on = b != 0;
  return true;
}

std::string IKpxFile::autoparams2string(float a, float b, float c, float d) {
  std::string s;
  kpx::putF32(s, a);
  kpx::putF32(s, b);
  kpx::putF32(s, c);
  kpx::putF32(s, d);
  return s;
}
bool IKpxFile::autoparams4string(const std::string& v, float& a, float& b, float& c, float& d) {
  ValueReader r(v);
  return r.f32(a) && r.f32(b) && r.f32(c) && r.f32(d);
}

std::string IKpxFile::osdtxtadd2string(uint16_t id, const std::string& text, float x, float y, uint16_t fontSize,
                                       const uint8_t* rgb) {
  static const uint8_t kWhite[3] = {255, 255, 255};
  // A null colour means white. Otherwise rgb must point to at least three readable bytes, because
  // exactly three are stored either way.
  const uint8_t* c = rgb ? rgb : kWhite;
  std::string s;
  kpx::putU16(s, id);
  kpx::putStr16(s, text);
  kpx::putF32(s, x);
  kpx::putF32(s, y);
  kpx::putU16(s, fontSize);
  for (int i = 0; i < 3; ++i) kpx::putU8(s, c[i]);
  return s;
}
bool IKpxFile::osdtxtadd4string(const std::string& v, uint16_t& id, std::string& text, float& x, float& y,
                                uint16_t& fontSize, uint8_t* rgb) {
  ValueReader r(v);
  if (!(r.u16(id) && r.str16(text, kValueTextMax) && r.f32(x) && r.f32(y) && r.u16(fontSize))) return false;
  // The colour goes through a local array because the caller may pass null to skip it. Its three
  // bytes must still be present in the value, and the caller's array changes only once all of them
  // were read.
  uint8_t c[3];
  if (!r.bytes(c, 3)) return false;
  if (rgb) std::memcpy(rgb, c, 3);
  return true;
}

std::string IKpxFile::osdimgadd2string(uint16_t id, const std::string& path, float x, float y) {
  std::string s;
  kpx::putU16(s, id);
  kpx::putStr16(s, path);
  kpx::putF32(s, x);
  kpx::putF32(s, y);
  return s;
}
bool IKpxFile::osdimgadd4string(const std::string& v, uint16_t& id, std::string& path, float& x, float& y) {
  ValueReader r(v);
  return r.u16(id) && r.str16(path, kValueTextMax) && r.f32(x) && r.f32(y);
}

std::string IKpxFile::osdrmv2string(uint16_t id) {
  std::string s;
  kpx::putU16(s, id);
  return s;
}
bool IKpxFile::osdrmv4string(const std::string& v, uint16_t& id) {
  ValueReader r(v);
  return r.u16(id);
}

std::string IKpxFile::audioparm2string(vexo::ovk::AudioCodec codec) {
  std::string s;
  // One byte is stored, so a codec number must stay below 256 to come back unchanged.
  kpx::putU8(s, static_cast<uint8_t>(codec & 0xff));
  return s;
}
bool IKpxFile::audioparm4string(const std::string& v, vexo::ovk::AudioCodec& codec) {
  ValueReader r(v);
  uint8_t b;
  if (!r.u8(b)) return false;
  codec = static_cast<vexo::ovk::AudioCodec>(b);
  return true;
}

// The stored order differs from the parameter order: codec, width, height and key flag make the
// first six bytes, and the third number comes last. That lets the decoder treat the last two bytes
// as optional.
std::string IKpxFile::videoparm2string(vexo::ovk::VideoCodec videoCodec, uint16_t width, uint16_t height, uint16_t third, bool key) {
  std::string s;
  kpx::putU8(s, static_cast<uint8_t>(videoCodec & 0xff));
  kpx::putU16(s, width);
  kpx::putU16(s, height);
  kpx::putU8(s, key ? 1 : 0);
  kpx::putU16(s, third);
  return s;
}

// Values shorter than the six bytes of codec, size and key flag are refused rather than read
// past their end; the outputs are then all zero.
bool IKpxFile::videoparm4string(const std::string& v, vexo::ovk::VideoCodec& videoCodec, uint16_t& width, uint16_t& height,
                                uint16_t& third, bool& key) {
  ValueReader r(v);
  // Everything is read into locals first, so the outputs change together: the caller sees either a
  // complete value or the cleared one.
  uint8_t codec = 0, k = 0;
  uint16_t w = 0, h = 0, t = 0;
  bool ok = r.u8(codec) && r.u16(w) && r.u16(h) && r.u8(k);
  if (!ok) {
    videoCodec = vexo::ovk::kVp8;
    width = height = third = 0;
    key = false;
    return false;
  }
  // A value of six or seven bytes is still accepted: the two bytes for the third number are not
  // all there, so it becomes 0.
  if (!r.u16(t)) t = 0;
  videoCodec = static_cast<vexo::ovk::VideoCodec>(codec);
  width = w;
  height = h;
  third = t;
  key = k != 0;
  return true;
}

int IsValiduiLayout(const std::string& type, const std::string& value) {
  if (type == "mergeview") {
    uint16_t w = 0, h = 0;
    // The result can be ignored because both sizes start at 0: a value cut after the width leaves
    // the height 0, which is below the minimum of 8 and refused.
    IKpxFile::mergeview4string(value, w, h);
    if (RT_FAILED(vexo::InputValueRange(static_cast<int>(w), 8, 4096)) ||
        RT_FAILED(vexo::InputValueRange(static_cast<int>(h), 8, 4096))) {
      KPX_LOGF(kError) << __FILE__ << ":" << __LINE__ << ",  Failed: (RT_FAILED(rv))";
      return kKpxInvalidParam;
    }
    return 0;
  }
  if (type == "video-add") {
    std::string mid, text;
    uint16_t z = 0;
    float x = 0, y = 0, w = 0, h = 0;
    // Only the rectangle is judged: a value cut before it leaves it 0 x 0, which the check
    // refuses; a trailing text the decoder refuses does not matter here.
    IKpxFile::videoadd4string(value, mid, z, x, y, w, h, text);
    if (RT_FAILED(vexo::InputVideoRect(x, y, w, h))) {
      KPX_LOGF(kError) << __FILE__ << ":" << __LINE__ << ",  Failed: (RT_FAILED(rv))";
      return kKpxInvalidParam;
    }
    return 0;
  }
  // Other types are not judged at all, so a new type passes until it gets a check of its own
  // above.
  return 0;
}

const char* toString_mt(int kind) {
  switch (kind) {
    case 1: return "audio";
    case 2: return "video";
    case 3: return "appdata";
    default: return "unknown";
  }
}

namespace vexo {

// Uses the same numbering of kinds as toString_mt; a new kind has to be added to both switches.
const char* mediaTypeLetter(int kind) {
  switch (kind) {
    case 1: return "a";
    case 2: return "v";
    case 3: return "d";
    default: return "-";
  }
}

const char* payloadFormatName(int format) { return format == 1 ? "rtp" : "raw"; }

std::string uintToPaddedString(uint32_t value, int width) {
  // The upper bound keeps the result inside buf: at most 15 characters, and a 32-bit number has at
  // most 10 digits. The lower bound matters because printf takes a negative width as a request to
  // pad on the right.
  if (width > 15) width = 15;
  if (width < 0) width = 0;
  char buf[32];
  // The width is a minimum and the padding is blanks: 42 at width 7 gives five blanks and 42,
  // while a longer number is printed whole.
  std::snprintf(buf, sizeof buf, "%*u", width, value);
  return buf;
}

// Finds the channel count in a list of name:value parts separated by semicolons:
// "rate:48000;channel:2" gives 2. If the name occurs twice the last one counts, and without it the
// result is 0.
int channelsFromMediaInfo(const std::string& info) {
  int channels = 0;
  size_t start = 0;
  while (start <= info.size()) {
    size_t end = info.find(';', start);
    if (end == std::string::npos) end = info.size();
    std::string part = info.substr(start, end - start);
    size_t colon = part.find(':');
    // A part counts only with exactly one colon and the exact name before it, so "channel:2:1" or
    // a name with a blank in front is skipped. atoi turns a value that does not start with a
    // number into 0.
    if (colon != std::string::npos && part.find(':', colon + 1) == std::string::npos &&
        part.substr(0, colon) == "channel") {
      channels = std::atoi(part.c_str() + colon + 1);
    }
    // After the last part this is one past the size, which ends the loop. A start equal to the
    // size is still allowed, as substr then yields an empty part.
    start = end + 1;
  }
  return channels;
}

std::string uiLayoutToText(uint32_t time, const std::string& type, const std::string& value) {
  std::ostringstream os;
  os << " " << uintToPaddedString(time, 7) << " " << type << " ";
  // Decoder results are ignored below, so these start values are what a damaged value prints:
  // zeros and empty texts instead of leftovers.
  std::string mid, text;
  uint16_t u1 = 0, u2 = 0;
  float x = 0, y = 0, w = 0, h = 0;
  if (type == "mergeview") {
    IKpxFile::mergeview4string(value, u1, u2);
    os << u1 << " " << u2;
  } else if (type == "video-add") {
    IKpxFile::videoadd4string(value, mid, u1, x, y, w, h, text);
    os << mid << " z:" << u1 << " pos:" << x << " " << y << " " << w << " " << h << " " << text;
  } else if (type == "video-rmv" || type == "audio-add" || type == "audio-rmv") {
    IKpxFile::idFromLayoutValue(value, mid);
    os << mid;
  } else if (type == "video-type") {
    IKpxFile::videotype4string(value, mid, u1);
    static const char* kNames[] = {"video", "screen", "main", "focus"};
    // The bound keeps a stored type of 4 or more from indexing past the table.
    os << mid << " " << (u1 < 4 ? kNames[u1] : "unknow");
  } else if (type == "autolayout") {
    bool on = false;
    IKpxFile::autolayout4string(value, on);
    os << (on ? "auto" : "manual") << " layout";
  } else if (type == "autoparams4subv" || type == "autoparams4main") {
    // The rectangle variables are borrowed for the four parameters, in the order they were stored.
    IKpxFile::autoparams4string(value, x, y, w, h);
    os << "pos:" << x << " " << y << " " << w << " " << h;
  } else if (type == "osdtsi-add" || type == "osdtxt-add") {
    uint8_t rgb[3];
    IKpxFile::osdtxtadd4string(value, u1, text, x, y, u2, rgb);
    os << u1 << " pos:" << x << " " << y << " font:" << u2 << " txt:" << text;
  } else if (type == "osdimg-add") {
    IKpxFile::osdimgadd4string(value, u1, text, x, y);
    os << u1 << " pos:" << x << " " << y << " img:" << text;
  } else if (type == "osd-rmv") {
    IKpxFile::osdrmv4string(value, u1);
    os << u1;
  } else {
    // An unknown type has no decoder here, so its value goes out byte for byte, even if it is not
    // readable text.
    os << value;
  }
  return os.str();
}

}  // namespace vexo
