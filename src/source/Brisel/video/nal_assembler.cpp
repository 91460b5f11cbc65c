/*
 * Packs NAL units, start codes included, back to back into one buffer and notes in two parallel
 * vectors where each payload lies. A picture begins with reset, its units are appended, and
 * fillFragmentation then copies the positions into the header.
 */
#include "nal_assembler.h"

#include <cstring>

#include "comm/media_helpers.h"

namespace webrtc {

size_t startCodeLength(const uint8_t* data, size_t length) {
  if (!data) return 0;
  if (length >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1) return 4;
  if (length >= 3 && data[0] == 0 && data[1] == 0 && data[2] == 1) return 3;
  return 0;
}

void NalAssembler::reset(size_t capacity) {
  // Never shrinks, so later pictures reuse the room.
  if (buffer_.size() < capacity) buffer_.resize(capacity);
  length_ = 0;
  offsets_.clear();
  lengths_.clear();
}

void NalAssembler::ensure(size_t extra) {
  // With 1000 bytes held, 500 more and a 1200-byte buffer, the new size is 2250. Growth may move
  // the bytes, so pointers from data() go stale.
  if (length_ + extra > buffer_.size()) buffer_.resize((length_ + extra) * 3 / 2);
}

bool NalAssembler::appendNal(const uint8_t* nal, size_t length) {
  const size_t start = startCodeLength(nal, length);
  if (start == 0) return false;
  ensure(length);
  std::memcpy(buffer_.data() + length_, nal, length);
  // A 30-byte unit with a 4-byte start code, appended at 100, gives offset 104 and length 26.
  offsets_.push_back(length_ + start);
  lengths_.push_back(length - start);
  length_ += length;
  return true;
}

bool NalAssembler::appendAnnexB(const uint8_t* data, size_t length) {
  if (startCodeLength(data, length) == 0) return false;
  const std::vector<vexo::NaluIndex> units = vexo::splitAnnexB(data, length);
  if (units.empty()) return false;
  ensure(length);
  std::memcpy(buffer_.data() + length_, data, length);
  for (const vexo::NaluIndex& unit : units) {
    // The splitter counts from data, so length_ shifts its offsets into the buffer.
    offsets_.push_back(length_ + unit.payloadStartOffset);
    lengths_.push_back(unit.payloadSize);
  }
  length_ += length;
  return true;
}

void NalAssembler::fillFragmentation(RTPFragmentationHeader* header) const {
  header->VerifyAndAllocateFragmentationHeader(offsets_.size());
  for (size_t i = 0; i < offsets_.size(); ++i) {
    header->fragmentationOffset[i] = offsets_[i];
    header->fragmentationLength[i] = lengths_[i];
    header->fragmentationTimeDiff[i] = 0;
    header->fragmentationPlType[i] = 0;
  }
}

}  // namespace webrtc
