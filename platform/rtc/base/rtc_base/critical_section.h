#pragma once
// Re-entrant lock and its scope guard.

#include <mutex>

#include "rtc_base/constructor_magic.h"

namespace rtc {

class CriticalSection {
 public:
  CriticalSection() = default;
  ~CriticalSection() = default;

  void Enter() const { mutex_.lock(); }
  bool TryEnter() const { return mutex_.try_lock(); }
  void Leave() const { mutex_.unlock(); }

 private:
  mutable std::recursive_mutex mutex_;

  RTC_DISALLOW_COPY_AND_ASSIGN(CriticalSection);
};

// Holds the section from construction to destruction.
class CritScope {
 public:
  explicit CritScope(const CriticalSection* cs) : cs_(cs) { cs_->Enter(); }
  ~CritScope() { cs_->Leave(); }

 private:
  const CriticalSection* const cs_;

  RTC_DISALLOW_COPY_AND_ASSIGN(CritScope);
};

}  // namespace rtc
