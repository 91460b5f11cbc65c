// Any byte string as an SPS NAL unit: the parser must stay inside the buffer.
#include <cstddef>
#include <cstdint>

#include "h264util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int32_t w = 0, h = 0;
    ostrel::h264_parse_sps(data, static_cast<int32_t>(size > 1 << 20 ? 1 << 20 : size), &w, &h);
    isSps_Pps(data, static_cast<int>(size > 1 << 20 ? 1 << 20 : size));
    return 0;
}
