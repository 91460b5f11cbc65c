#pragma once
// Keeps a producer's listener: a shared listener held weakly (skipped once it is gone) and a
// raw one. Every output goes to the shared listener first, then to the raw one.
#include <memory>

#include "comm/comm_log.h"
#include "rtc_base/critical_section.h"

template <class Base, class T>
class ListenerImp : public Base {
 public:
  // logName names the instantiation in log lines, e.g.
  // "ListenerImp<class SWDecoder,class YUVFrameTransport>::setTransport".
  explicit ListenerImp(const char* logName) : log_name_(logName) {}

  int setTransport(T* raw) override {
    KZM_LOG_THIS(LS_INFO, log_name_) << "raw listener: " << static_cast<const void*>(raw);
    rtc::CritScope lock(&listener_lock_);
    raw_listener_ = raw;
    if (!raw) listener_.reset();
    return 0;
  }

  int setTransport(std::weak_ptr<T> listener) override {
    KZM_LOG_THIS(LS_INFO, log_name_) << "listener: "
                                     << static_cast<const void*>(listener.lock().get());
    rtc::CritScope lock(&listener_lock_);
    listener_ = std::move(listener);
    return 0;
  }

 protected:
  // Calls call(T*) for the shared listener, then for the raw one; the last result, 0 when
  // nobody listens. The listeners are read under the lock and called outside it, so a
  // listener may reach back into its producer.
  template <typename Call>
  int deliver(Call&& call) {
    std::shared_ptr<T> shared;
    T* raw = nullptr;
    {
      rtc::CritScope lock(&listener_lock_);
      shared = listener_.lock();
      raw = raw_listener_;
    }
    int result = 0;
    if (shared) result = call(shared.get());
    if (raw) result = call(raw);
    return result;
  }

  bool hasListener() {
    rtc::CritScope lock(&listener_lock_);
    return raw_listener_ != nullptr || !listener_.expired();
  }

  rtc::CriticalSection listener_lock_;

 private:
  const char* log_name_;
  // guarded by listener_lock_:
  std::weak_ptr<T> listener_;
  T* raw_listener_ = nullptr;
};
