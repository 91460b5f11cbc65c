#pragma once
// Reads bits big-endian from an H.264 or H.265 RBSP, dropping every emulation-prevention
// byte (03 after two zero bytes). Reading past the end fails instead of inventing zeros.
#include <cstddef>
#include <cstdint>

namespace webrtc {

class RbspBitReader {
 public:
  RbspBitReader(const uint8_t* data, size_t length) : data_(data), length_(length) {}
  bool ReadBits(int count, uint32_t* out);
  bool SkipBits(uint32_t count);
  bool ReadExpGolomb(uint32_t* out);
  bool ReadSignedExpGolomb(int32_t* out);

 private:
  bool ReadBit(uint32_t* bit);
  const uint8_t* data_;
  size_t length_;
  size_t byte_ = 0;
  int bit_ = 0;
  int zeros_ = 0;  // zero bytes just read, for the emulation-prevention rule
};

// Picture size from the SPS bytes after the NAL header; false when it cannot be read.
bool ParseH264SpsSize(const uint8_t* sps, size_t length, uint16_t* width, uint16_t* height);
bool ParseH265SpsSize(const uint8_t* sps, size_t length, uint16_t* width, uint16_t* height);

}  // namespace webrtc
