#pragma once
#include <cstddef>
#include <cstdint>

namespace webrtc {

// ITU-T G.711 companding, one byte per sample.
uint8_t LinearToUlaw(int16_t sample);
int16_t UlawToLinear(uint8_t code);
uint8_t LinearToAlaw(int16_t sample);
int16_t AlawToLinear(uint8_t code);

}  // namespace webrtc
