#pragma once
// Intrusive reference counting: RefCountInterface is what holders see, RefCountedObject<T>
// supplies the atomic count and deletes the object when the last reference goes.

#include <atomic>
#include <utility>

namespace rtc {

enum class RefCountReleaseStatus { kDroppedLastRef, kOtherRefsRemained };

class RefCountInterface {
 public:
  virtual int AddRef() const = 0;
  virtual int Release() const = 0;

 protected:
  virtual ~RefCountInterface() {}
};

template <class T>
class RefCountedObject : public T {
 public:
  RefCountedObject() {}

  template <class P0, class... Args>
  explicit RefCountedObject(P0&& p0, Args&&... args)
      : T(std::forward<P0>(p0), std::forward<Args>(args)...) {}

  // The count after the change.
  int AddRef() const override { return ref_count_.fetch_add(1) + 1; }

  // The count after the change; the object is deleted when it reaches 0.
  int Release() const override {
    int count = ref_count_.fetch_sub(1) - 1;
    if (count == 0) {
      delete this;
    }
    return count;
  }

  // Whether exactly one reference is held (so the holder may act as sole owner).
  // These two override only where T declares them (the recording file's interface does), so they
  // cannot say `override`; clang's check that a class says it everywhere or nowhere is quieted.
#ifdef __clang__
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Winconsistent-missing-override"
#endif
  virtual bool HasOneRef() const { return ref_count_.load() == 1; }
  virtual int RefCount() const { return ref_count_.load(); }
#ifdef __clang__
#pragma clang diagnostic pop
#endif

 protected:
  ~RefCountedObject() override {}

  mutable std::atomic<int> ref_count_{0};

  RefCountedObject(const RefCountedObject&) = delete;
  RefCountedObject& operator=(const RefCountedObject&) = delete;
};

}  // namespace rtc
