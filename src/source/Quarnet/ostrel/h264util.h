#pragma once
#include <cstdint>

// isSps_Pps, which Ostrel exports beside this parser, comes with the common utilities.
#include "comm/media_helpers.h"

namespace ostrel {

// Reads a byte buffer most significant bit first; reads past the end give 0 (fixed length)
// or 4294967295 (Exp-Golomb), never touch memory outside the buffer.
class BitReader {
public:
    BitReader(const uint8_t* data, int32_t bytes) : data_(data), bitsLeft_(bytes > 0 ? bytes * 8 : 0) {}
    uint32_t getBits(int n);
    uint32_t readUe();
    int32_t readSe();
    int32_t bitsLeft() const { return bitsLeft_; }

private:
    int peekBit(int32_t offset) const;
    const uint8_t* data_;
    int32_t pos_ = 0;  // bits consumed
    int32_t bitsLeft_;
};

// Picture size of an SPS NAL unit (header byte first, no start code), cropping applied.
// Never reads beyond nal + len, whatever the length or content.
void h264_parse_sps(const uint8_t* nal, int32_t len, int32_t* width, int32_t* height);

// Profiles whose SPS carries the chroma format, bit depths and scaling matrices.
bool h264_profile_has_chroma_info(uint32_t profileIdc);

}  // namespace ostrel
