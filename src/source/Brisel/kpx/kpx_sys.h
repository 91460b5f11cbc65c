#pragma once
// The few platform services the recording container needs: a re-entrant lock, the library's
// millisecond clock (replaceable so that tests can drive the cache refresh), wall-clock seconds
// and the library log. Kept in one place so the rest of the container does not care where
// they come from.
#include <cstdint>
#include <functional>
#include <mutex>

#include "rtc_base/critical_section.h"
#include <sstream>
#include <string>

namespace kpxsys {

enum Severity { kSensitive = 0, kVerbose = 1, kInfo = 2, kWarning = 3, kError = 4, kNone = 5 };

// Re-entrant, because the section readers and writers take the file lock again while the
// cache-folder code already holds it.
using Lock = rtc::CriticalSection;
using ScopedLock = rtc::CritScope;

int64_t nowMs();        // the kit's monotonic milliseconds (tests drive it with a fake clock)
uint32_t nowMs32();     // the same, truncated as stored in the file
int64_t unixSeconds();  // wall clock

bool loggable(int severity);
void setLogSinkForTesting(std::function<void(int severity, const std::string& line)> sink,
                          int minSeverity);

class LogLine {
 public:
  explicit LogLine(int severity) : sev_(severity) {}
  ~LogLine();
  std::ostream& stream() { return os_; }

 private:
  int sev_;
  std::ostringstream os_;
};

// A statement-safe log expression: usable as the body of an unbraced if.
struct LogVoidify {
  void operator&(std::ostream&) {}
};

}  // namespace kpxsys

#define KPX_LOG(sev)                                                 \
  !kpxsys::loggable(kpxsys::sev) ? (void)0                           \
                                 : kpxsys::LogVoidify() &            \
                                       kpxsys::LogLine(kpxsys::sev).stream() \
                                           << static_cast<const void*>(this) << ": " << __func__ << ": "
#define KPX_LOGF(sev)                                                \
  !kpxsys::loggable(kpxsys::sev) ? (void)0                           \
                                 : kpxsys::LogVoidify() & kpxsys::LogLine(kpxsys::sev).stream() << __func__ << ": "
