#pragma once
// Values keyed by their type, one value per type, owned by the store. The video codecs' and
// the voice channels' option bags keep their options here; each layer decides what a missing
// option reads as.
#include <map>
#include <memory>

namespace rtc {

class TypedOptions {
 public:
  TypedOptions() = default;
  TypedOptions(const TypedOptions&) = delete;
  TypedOptions& operator=(const TypedOptions&) = delete;

  // Takes ownership of value (which may be null) and replaces any value of the same type.
  template <typename T>
  void Set(T* value) {
    values_[Key<T>()] = std::shared_ptr<void>(value, [](void* p) { delete static_cast<T*>(p); });
  }
  // The value stored for T; null when none (or a null one) was set.
  template <typename T>
  const T* Find() const {
    auto it = values_.find(Key<T>());
    return it == values_.end() ? nullptr : static_cast<const T*>(it->second.get());
  }

 private:
  // One distinct address per type serves as its key.
  template <typename T>
  static const void* Key() {
    static const char key = 0;
    return &key;
  }
  std::map<const void*, std::shared_ptr<void>> values_;
};

}  // namespace rtc
