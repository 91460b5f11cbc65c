#pragma once
// A bag of optional settings keyed by their type. A codec reads the options it knows and
// ignores the rest, so callers can add options without changing the codec interface.
#include "rtc_base/typed_options.h"

namespace webrtc {
// The voice layer has a Config of its own with another layout; a program may link both, so
// this one carries a distinct link name while the code still says webrtc::Config.
inline namespace video_options {

class Config {
 public:
  // The stored option of type T, or null when none was set.
  template <typename T>
  const T* Get() const {
    return options_.Find<T>();
  }
  // Takes ownership of value and replaces any option of the same type.
  template <typename T>
  void Set(T* value) {
    options_.Set(value);
  }

 private:
  rtc::TypedOptions options_;
};

}  // namespace video_options
}  // namespace webrtc
