/*
 * Moves bytes through a fixed ring, splitting a copy in two where it crosses the end of the
 * storage.
 */
#include "rtc/audio/circular_buffer.h"

#include <algorithm>
#include <cstring>

namespace rtc {

size_t CircularBuffer::Write(const void* src, size_t length) {
  const size_t cap = data_.size();
  const size_t n = std::min(length, cap - size_);
  // Also covers a capacity of zero, which would otherwise divide by zero below.
  if (n == 0 || !src) return 0;
  const uint8_t* in = static_cast<const uint8_t*>(src);
  // With capacity 8, head 6 and one byte stored, tail is 7: writing 3 puts one byte at the end and
  // two at the start.
  const size_t tail = (head_ + size_) % cap;
  const size_t first = std::min(n, cap - tail);
  memcpy(data_.data() + tail, in, first);
  memcpy(data_.data(), in + first, n - first);
  size_ += n;
  return n;
}

size_t CircularBuffer::Read(void* dst, size_t length) {
  const size_t cap = data_.size();
  const size_t n = std::min(length, size_);
  if (n == 0 || !dst) return 0;
  uint8_t* out = static_cast<uint8_t*>(dst);
  const size_t first = std::min(n, cap - head_);
  memcpy(out, data_.data() + head_, first);
  memcpy(out + first, data_.data(), n - first);
  head_ = (head_ + n) % cap;
  size_ -= n;
  return n;
}

}  // namespace rtc
