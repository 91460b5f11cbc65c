#pragma once
// A bag of optional settings keyed by their type. A codec reads the options it knows and
// ignores the rest, so callers can add options without changing the codec interface.
#include <map>
#include <memory>

namespace webrtc {
// The voice layer has a Config of its own with another layout; a program may link both, so
// this one carries a distinct link name while the code still says webrtc::Config.
inline namespace video_options {

class Config {
 public:
  Config() = default;
  Config(const Config&) = delete;
  Config& operator=(const Config&) = delete;

  // The stored option of type T, or null when none was set.
  template <typename T>
  const T* Get() const {
    auto it = options_.find(Key<T>());
    return it == options_.end() ? nullptr : static_cast<const T*>(it->second->value());
  }
  // Takes ownership of value and replaces any option of the same type.
  template <typename T>
  void Set(T* value) {
    options_[Key<T>()].reset(new Option<T>(value));
  }

 private:
  struct BaseOption {
    virtual ~BaseOption() = default;
    virtual const void* value() const = 0;
  };
  template <typename T>
  struct Option : BaseOption {
    explicit Option(T* v) : owned(v) {}
    const void* value() const override { return owned.get(); }
    std::unique_ptr<T> owned;
  };
  // One distinct address per option type serves as its key.
  template <typename T>
  static const void* Key() {
    static const char key = 0;
    return &key;
  }
  std::map<const void*, std::unique_ptr<BaseOption>> options_;
};

}  // namespace video_options
}  // namespace webrtc
