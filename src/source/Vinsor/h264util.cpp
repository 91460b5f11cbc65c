#include "h264util.h"

#include <cstring>
#include <vector>

#include "comm/comm_log.h"

namespace {

constexpr int kNalTypeMask = 0x1f;
constexpr int kNalIdr = 5;
constexpr int kNalSps = 7;
constexpr int kNalPps = 8;
constexpr int32_t kMaxParameterSetBytes = 100;
constexpr size_t kMaxFragments = 32;
constexpr int kLengthPrefixBytes = 4;

// The length of the start code at data (3 or 4), or 0.
int startCodeAt(const uint8_t* data, int32_t left) {
  if (left >= 3 && data[0] == 0 && data[1] == 0 && data[2] == 1) return 3;
  if (left >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1) return 4;
  return 0;
}

// The offset of the next start code from data within left bytes, or left when none.
int32_t nextStartCode(const uint8_t* data, int32_t left) {
  for (int32_t i = 1; i + 2 < left; ++i)
    if (startCodeAt(data + i, left - i)) return i;
  return left;
}

// Copies a parameter set of n bytes; false (logged) when it does not fit the buffer.
bool takeParameterSet(const char* name, const uint8_t* unit, int32_t n, int32_t length, uint8_t* out,
                      int32_t* out_length) {
  if (n >= kMaxParameterSetBytes) {
    KZM_LOG(LS_WARNING) << "parseFrame: invalid " << name << " len! " << name << "len:" << n << " " << name
                        << "beg:" << 0 << " len:" << length;
    return false;
  }
  *out_length = n;
  if (out) std::memcpy(out, unit, static_cast<size_t>(n));
  return true;
}

}  // namespace

bool parseFrame(const uint8_t* data, int32_t length, bool* is_idr, uint8_t* sps, int32_t* sps_length, uint8_t* pps,
                int32_t* pps_length) {
  *is_idr = false;
  if (!data || length <= 3) {
    KZM_LOG(LS_ERROR) << "parseFrame: invalid len. len:" << length;
    return false;
  }
  int32_t pos = startCodeAt(data, length);
  const int first = data[pos] & kNalTypeMask;
  if (first < kNalIdr || first > kNalPps) return true;
  while (pos < length) {
    const uint8_t* unit = data + pos;
    const int32_t left = length - pos;
    const int32_t n = nextStartCode(unit, left);
    if (n <= 0) return true;
    const int type = unit[0] & kNalTypeMask;
    if (type == kNalSps && !takeParameterSet("sps", unit, n, length, sps, sps_length)) return false;
    if (type == kNalPps && !takeParameterSet("pps", unit, n, length, pps, pps_length)) return false;
    if (type == kNalIdr) {
      *is_idr = true;
      return true;
    }
    pos += n;
    if (length - pos > 4) pos += startCodeAt(data + pos, length - pos);
    if (pos >= length) return true;
    if ((data[pos] & kNalTypeMask) <= 4) {
      if (*sps_length > 0 || *pps_length > 0) *sps_length = *pps_length = 0;
      return true;
    }
  }
  return true;
}

bool prepareRTCFragmentation(webrtc::RTPFragmentationHeader& header, const uint8_t* frame, int length, bool annexB) {
  header.VerifyAndAllocateFragmentationHeader(0);
  if (!frame || length < 0) return false;
  std::vector<size_t> offsets;
  std::vector<size_t> lengths;
  if (annexB) {
    // The whole frame is scanned: parameter sets and SEI ahead of a slice may take more than
    // a kilobyte.
    int i = 0;
    while (i + 3 <= length && offsets.size() < kMaxFragments) {
      const int code = startCodeAt(frame + i, length - i);
      if (!code) {
        ++i;
        continue;
      }
      if (!offsets.empty()) lengths.back() = static_cast<size_t>(i) - offsets.back();
      offsets.push_back(static_cast<size_t>(i + code));
      lengths.push_back(static_cast<size_t>(length - i - code));
      i += code;
    }
  } else {
    if (length <= kLengthPrefixBytes) return false;
    offsets.push_back(kLengthPrefixBytes);
    lengths.push_back(static_cast<size_t>(length - kLengthPrefixBytes));
  }
  // A unit found right at the end of the frame has no header byte.
  while (!offsets.empty() && offsets.back() >= static_cast<size_t>(length)) {
    offsets.pop_back();
    lengths.pop_back();
    if (!lengths.empty()) lengths.back() = static_cast<size_t>(length) - offsets.back();
  }
  header.VerifyAndAllocateFragmentationHeader(offsets.size());
  for (size_t k = 0; k < offsets.size(); ++k) {
    header.fragmentationOffset[k] = offsets[k];
    header.fragmentationLength[k] = lengths[k];
    header.fragmentationTimeDiff[k] = 0;
    header.fragmentationPlType[k] = frame[offsets[k]];
  }
  return true;
}
