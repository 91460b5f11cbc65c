#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace rtc {

// A byte ring of fixed capacity. A write stores what fits and reports how much that was; a
// read takes up to the asked count in arrival order.
class CircularBuffer {
 public:
  explicit CircularBuffer(size_t capacity) : data_(capacity) {}

  size_t Capacity() const { return data_.size(); }
  size_t Size() const { return size_; }
  size_t FreeSpace() const { return data_.size() - size_; }

  // Gives the bytes stored (fewer than length when the ring is full).
  size_t Write(const void* src, size_t length);
  // Gives the bytes taken.
  size_t Read(void* dst, size_t length);
  void Clear() { head_ = size_ = 0; }

 private:
  std::vector<uint8_t> data_;
  size_t head_ = 0;  // oldest byte
  size_t size_ = 0;
};

}  // namespace rtc
