#pragma once
// Raw-frame formats of the video classes, as four-character codes.
#include <cstdint>

namespace vexo {
namespace ovk {

// The 32-bit value whose bytes, lowest first, are the format's four characters.
typedef uint32_t FourCC;

constexpr FourCC makeFourCC(char a, char b, char c, char d) {
  return static_cast<FourCC>(static_cast<uint8_t>(a)) |
         (static_cast<FourCC>(static_cast<uint8_t>(b)) << 8) |
         (static_cast<FourCC>(static_cast<uint8_t>(c)) << 16) |
         (static_cast<FourCC>(static_cast<uint8_t>(d)) << 24);
}

constexpr FourCC kFourCCI420 = makeFourCC('I', '4', '2', '0');

}  // namespace ovk
}  // namespace vexo
