#pragma once
// The few platform services the recording container needs: the kit's re-entrant lock, the
// library's millisecond clock (tests drive it with the kit's fake clock), wall-clock seconds,
// and the library log with the container's line prefix.
#include <cstdint>

#include "comm/comm_log.h"
#include "rtc_base/critical_section.h"

namespace kpxsys {

enum Severity {
  kVerbose = vexo::LS_VERBOSE,
  kInfo = vexo::LS_INFO,
  kWarning = vexo::LS_WARNING,
  kError = vexo::LS_ERROR
};

// Re-entrant, because the section readers and writers take the file lock again while the
// cache-folder code already holds it.
using Lock = rtc::CriticalSection;
using ScopedLock = rtc::CritScope;

int64_t nowMs();        // the kit's monotonic milliseconds
uint32_t nowMs32();     // the same, truncated as stored in the file
int64_t unixSeconds();  // wall clock

}  // namespace kpxsys

// A line of an object: "<address>: <method>: " then the text.
#define KPX_LOG(sev) KZM_LOG_V(kpxsys::sev) << static_cast<const void*>(this) << ": " << __func__ << ": "
// A line of a plain function: "<method>: " then the text.
#define KPX_LOGF(sev) KZM_LOG_V(kpxsys::sev) << __func__ << ": "
