#include "h264util.h"

#include <vector>

#include "comm/comm_log.h"

namespace ostrel {

int BitReader::peekBit(int32_t offset) const {
    const int32_t bit = pos_ + offset;
    return (data_[bit >> 3] >> (7 - (bit & 7))) & 1;
}

uint32_t BitReader::getBits(int n) {
    if (n <= 0 || n > 32) return 0;
    if (bitsLeft_ < n) {
        pos_ += bitsLeft_;
        bitsLeft_ = 0;
        return 0;
    }
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 1) | static_cast<uint32_t>(peekBit(i));
    pos_ += n;
    bitsLeft_ -= n;
    return v;
}

uint32_t BitReader::readUe() {
    int zeros = 0;
    while (zeros < bitsLeft_ && peekBit(zeros) == 0) ++zeros;
    if (zeros >= bitsLeft_ || zeros > 31) {
        // no terminating 1 within the data, or a code too long for 32 bits
        pos_ += bitsLeft_;
        bitsLeft_ = 0;
        return 4294967295u;
    }
    pos_ += zeros;
    bitsLeft_ -= zeros;
    if (bitsLeft_ < zeros + 1) {
        pos_ += bitsLeft_;
        bitsLeft_ = 0;
        return 4294967295u;
    }
    const uint64_t v =
        zeros == 0 ? getBits(1) : (static_cast<uint64_t>(getBits(1)) << zeros) | getBits(zeros);
    return static_cast<uint32_t>(v - 1);
}

int32_t BitReader::readSe() {
    const uint32_t k = readUe();
    if (k == 4294967295u) return 0;
    return (k & 1) ? static_cast<int32_t>((k + 1) / 2) : -static_cast<int32_t>(k / 2);
}

bool h264_profile_has_chroma_info(uint32_t p) {
    switch (p) {
        case 100:
        case 110:
        case 122:
        case 144:  // the first High 4:4:4 profile, withdrawn since, still met in old streams
        case 244:
        case 44:
        case 83:
        case 86:
        case 118:
        case 128:
        case 138:
        case 139:
        case 134:
        case 135:
            return true;
        default:
            return false;
    }
}

namespace {

// Reads n bits that the syntax fixes at 0; others are noted, and the parse goes on.
void h264_check_0s(BitReader& br, int n) {
    const uint32_t value = br.getBits(n);
    if (value != 0)
        KZM_LOG_FUNC(LS_VERBOSE, "h264_check_0s") << "field error," << n << "bits should be 0, now is " << value;
}

void skipScalingList(BitReader& br, int size) {
    int last = 8, next = 8;
    for (int j = 0; j < size; ++j) {
        if (next != 0) {
            // A stream states deltas of -128..127; a broken one may state any 32-bit value,
            // which must wrap as the valid ones do rather than overflow.
            const int64_t delta = br.readSe();
            next = static_cast<int>(((last + delta) % 256 + 256) % 256);
        }
        last = next == 0 ? last : next;
        if (br.bitsLeft() == 0) return;
    }
}

}  // namespace

void h264_parse_sps(const uint8_t* nal, int32_t len, int32_t* width, int32_t* height) {
    uint32_t w = 0, h = 0;
    if (nal != nullptr && len > 0) {
        // Undo emulation prevention (00 00 03 -> 00 00) so that values spanning such bytes
        // are read as the encoder wrote them.
        std::vector<uint8_t> rbsp;
        rbsp.reserve(static_cast<size_t>(len));
        int zeros = 0;
        for (int32_t i = 0; i < len; ++i) {
            if (zeros >= 2 && nal[i] == 3) {
                zeros = 0;
                continue;
            }
            zeros = nal[i] == 0 ? zeros + 1 : 0;
            rbsp.push_back(nal[i]);
        }
        BitReader br(rbsp.data(), static_cast<int32_t>(rbsp.size()));
        h264_check_0s(br, 1);  // forbidden_zero_bit
        br.getBits(2);         // nal_ref_idc
        br.getBits(5);         // nal_unit_type
        const uint32_t profile = br.getBits(8);
        br.getBits(4);  // constraint_set0..3 flags
        h264_check_0s(br, 4);
        br.getBits(8);  // level_idc
        br.readUe();    // seq_parameter_set_id
        uint32_t chromaFormat = 1;
        if (h264_profile_has_chroma_info(profile)) {
            chromaFormat = br.readUe();
            if (chromaFormat == 3) br.getBits(1);
            br.readUe();
            br.readUe();
            br.getBits(1);
            if (br.getBits(1)) {
                const int lists = chromaFormat == 3 ? 12 : 8;
                for (int i = 0; i < lists; ++i)
                    if (br.getBits(1)) skipScalingList(br, i < 6 ? 16 : 64);
            }
        }
        br.readUe();  // log2_max_frame_num_minus4
        const uint32_t pocType = br.readUe();
        if (pocType == 0) {
            br.readUe();
        } else if (pocType == 1) {
            br.getBits(1);
            br.readUe();
            br.readUe();
            const uint32_t cycle = br.readUe();
            for (uint32_t i = 0; i < cycle && br.bitsLeft() > 0; ++i) br.readUe();
        }
        br.readUe();    // max_num_ref_frames
        br.getBits(1);  // gaps_in_frame_num_value_allowed_flag
        w = (br.readUe() + 1u) * 16u;
        const uint32_t mapUnits = br.readUe() + 1u;
        const uint32_t frameMbsOnly = br.getBits(1);
        h = (2u - frameMbsOnly) * mapUnits * 16u;
        if (!frameMbsOnly) br.getBits(1);
        br.getBits(1);  // direct_8x8_inference_flag
        if (br.getBits(1)) {
            const uint64_t left = br.readUe(), right = br.readUe(), top = br.readUe(), bottom = br.readUe();
            // Crop units of the standard: 4:2:0 crops in pairs, fields double the vertical unit.
            const uint64_t unitX = (chromaFormat == 1 || chromaFormat == 2) ? 2 : 1;
            const uint64_t unitY = (chromaFormat == 1 ? 2 : 1) * (2 - frameMbsOnly);
            const uint64_t cropW = (left + right) * unitX, cropH = (top + bottom) * unitY;
            // A crop that would leave nothing is damage, not intent: a horizontal one keeps the
            // coded size in both directions, a vertical one only its own.
            if (cropW == 0 || cropW < w) {
                w -= static_cast<uint32_t>(cropW);
                if (cropH < h) h -= static_cast<uint32_t>(cropH);
            }
        }
        // The VUI follows; nothing in it changes the picture size, so the parse ends here.
    }
    if (width) *width = static_cast<int32_t>(w);
    if (height) *height = static_cast<int32_t>(h);
}

}  // namespace ostrel
