/*
 * Appends integers, floats and counted strings to a byte string, lowest byte first, and reads them
 * back. The put functions grow the string. The get functions decode from a raw pointer without a
 * length check, so ValueReader compares the bytes left before it calls them.
 */
#pragma once
// Little-endian field packing shared by the file records and the layout values.
#include <cstdint>
#include <cstring>
#include <string>

namespace kpx {

inline void putU8(std::string& s, uint8_t v) { s.push_back(static_cast<char>(v)); }
inline void putU16(std::string& s, uint16_t v) {
  s.push_back(static_cast<char>(v & 0xff));
  s.push_back(static_cast<char>(v >> 8));
}
inline void putU32(std::string& s, uint32_t v) {
  // 0x01020304 is appended as 04 03 02 01, whatever the host's byte order.
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
inline void putU64(std::string& s, uint64_t v) {
  for (int i = 0; i < 8; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
inline void putF32(std::string& s, float f) {
  uint32_t v;
  std::memcpy(&v, &f, 4);
  putU32(s, v);
}
inline void putStr16(std::string& s, const std::string& t) {
  putU16(s, static_cast<uint16_t>(t.size()));
  s.append(t);
}

inline uint16_t getU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t getU32(const uint8_t* p) {
  // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would shift
  // into the sign bit.
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t getU64(const uint8_t* p) {
  return static_cast<uint64_t>(getU32(p)) | (static_cast<uint64_t>(getU32(p + 4)) << 32);
}

// Bounds-checked reader over one value; every get fails once a field would run past the end.
class ValueReader {
 public:
  // Keeps a pointer into v, not a copy, so v must outlive the reader unchanged.
  explicit ValueReader(const std::string& v) : p_(reinterpret_cast<const uint8_t*>(v.data())), n_(v.size()) {}
  size_t left() const { return n_ - pos_; }
  bool u8(uint8_t& v) {
    if (left() < 1) return false;
    v = p_[pos_++];
    return true;
  }
  bool u16(uint16_t& v) {
    if (left() < 2) return false;
    v = getU16(p_ + pos_);
    pos_ += 2;
    return true;
  }
  bool f32(float& f) {
    if (left() < 4) return false;
    uint32_t v = getU32(p_ + pos_);
    std::memcpy(&f, &v, 4);
    pos_ += 4;
    return true;
  }
  bool str16(std::string& t, uint16_t maxCount) {
    uint16_t n;
    if (left() < 2) return false;
    n = getU16(p_ + pos_);
    // The count is judged before pos_ moves: with 5 bytes left and a count of 4, 3 < 4 fails and
    // the position stays on the count.
    if (n > maxCount || left() - 2 < n) return false;
    pos_ += 2;
    t.assign(reinterpret_cast<const char*>(p_ + pos_), n);
    pos_ += n;
    return true;
  }
  bool bytes(uint8_t* out, size_t n) {
    if (left() < n) return false;
    std::memcpy(out, p_ + pos_, n);
    pos_ += n;
    return true;
  }

 private:
  const uint8_t* p_;
  size_t n_;
  // Never passes n_, so the unsigned subtraction in left() cannot wrap.
  size_t pos_ = 0;
};

}  // namespace kpx
