/*
 * Reads the clocks: monotonic milliseconds, their 32-bit cut that wraps after about 49.7 days, and
 * wall-clock seconds.
 */
#include "kpx_sys.h"

#include <ctime>

#include "rtc_base/time_utils.h"

namespace kpxsys {

int64_t nowMs() { return rtc::TimeMillis(); }

uint32_t nowMs32() { return static_cast<uint32_t>(nowMs()); }

int64_t unixSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

}  // namespace kpxsys
