#pragma once
// Collects the NAL units of one encoded access unit into a growing buffer and records where
// each unit's payload lies, for the encoded image and its fragmentation header.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "rtc/video/video_codec_interface.h"

namespace webrtc {

// Length of the start code at data (4 for 00 00 00 01, 3 for 00 00 01), 0 when there is none.
size_t startCodeLength(const uint8_t* data, size_t length);

class NalAssembler {
 public:
  // Empties the buffer, keeping at least capacity bytes of room.
  void reset(size_t capacity);
  // Appends one NAL unit that begins with its start code; false (nothing appended) without one.
  bool appendNal(const uint8_t* nal, size_t length);
  // Appends a byte stream of NAL units, each found at its start code; false when it does not
  // begin with one.
  bool appendAnnexB(const uint8_t* data, size_t length);

  uint8_t* data() { return buffer_.data(); }
  size_t length() const { return length_; }
  size_t capacity() const { return buffer_.size(); }
  size_t fragments() const { return offsets_.size(); }
  void fillFragmentation(RTPFragmentationHeader* header) const;

 private:
  void ensure(size_t extra);
  std::vector<uint8_t> buffer_;
  size_t length_ = 0;
  std::vector<size_t> offsets_;
  std::vector<size_t> lengths_;
};

}  // namespace webrtc
