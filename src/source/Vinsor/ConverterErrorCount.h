#pragma once
// The failure counter of a format converter: after too many failures the converter is
// rebuilt, so that one bad state does not drop every later frame.

#include <cstdint>
#include <exception>
#include <string>

#include "ffmpeg_util.h"

class ConverterErrorCount {
 public:
  // reach_max_text: the line logged when the limit is passed.
  explicit ConverterErrorCount(const char* reach_max_text) : reach_max_text_(reach_max_text) {}

  // One more failure; past the limit the count starts again, the line is logged and reset runs.
  template <class Reset>
  void hit(Reset reset) {
    if (++count_ > kLimit) {
      count_ = 0;
      ffmpegLogError(reach_max_text_);
      reset();
    }
  }

  // Runs one conversion; an exception from it is logged and counted as a failure, and the
  // result is then 0.
  template <class Convert, class Reset>
  int32_t guard(Convert convert, Reset reset) {
    try {
      return convert();
    } catch (const std::exception& e) {
      ffmpegLogError(e.what());
      hit(reset);
      return 0;
    }
  }

  int32_t count() const { return count_; }

  static constexpr int32_t kLimit = 1024;

 private:
  const char* const reach_max_text_;
  int32_t count_ = 0;
};
