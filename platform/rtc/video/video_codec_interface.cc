/*
 * Keeps the fragmentation header's public pointers in step with the private vectors that own the
 * memory, and gives codec-specific records a defined empty state.
 */
#include "rtc/video/video_codec_interface.h"

#include <cstring>

namespace webrtc {

void RTPFragmentationHeader::VerifyAndAllocateFragmentationHeader(size_t size) {
  offsets_.resize(size, 0);
  lengths_.resize(size, 0);
  time_diffs_.resize(size, 0);
  pl_types_.resize(size, 0);
  // Growing a vector may move its storage, so the pointers are taken again after each resize; any
  // pointer a caller saved earlier may be stale.
  fragmentationOffset = offsets_.data();
  fragmentationLength = lengths_.data();
  fragmentationTimeDiff = time_diffs_.data();
  fragmentationPlType = pl_types_.data();
  fragmentationVectorSize = static_cast<uint16_t>(size);
}

void RTPFragmentationHeader::CopyFrom(const RTPFragmentationHeader& src) {
  // Copying onto itself would change nothing.
  if (this == &src) return;
  VerifyAndAllocateFragmentationHeader(src.fragmentationVectorSize);
  for (size_t i = 0; i < src.fragmentationVectorSize; ++i) {
    offsets_[i] = src.fragmentationOffset[i];
    lengths_[i] = src.fragmentationLength[i];
    time_diffs_[i] = src.fragmentationTimeDiff[i];
    pl_types_[i] = src.fragmentationPlType[i];
  }
}

CodecSpecificInfo::CodecSpecificInfo() : codecType(kVideoCodecUnknown), codec_name(nullptr) {
  std::memset(&codecSpecific, 0, sizeof(codecSpecific));
}

}  // namespace webrtc
