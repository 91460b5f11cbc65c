#include "kpx_sys.h"

#include "rtc_base/time_utils.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>

namespace kpxsys {
namespace {

std::mutex g_hookMutex;
std::shared_ptr<std::function<void(int, const std::string&)>> g_sink;
std::atomic<int> g_minSeverity{kWarning};

}  // namespace

int64_t nowMs() { return rtc::TimeMillis(); }

uint32_t nowMs32() { return static_cast<uint32_t>(nowMs()); }

int64_t unixSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

bool loggable(int severity) { return severity >= g_minSeverity.load(); }

void setLogSinkForTesting(std::function<void(int, const std::string&)> sink, int minSeverity) {
  std::lock_guard<std::mutex> g(g_hookMutex);
  if (sink)
    g_sink = std::make_shared<std::function<void(int, const std::string&)>>(std::move(sink));
  else
    g_sink.reset();
  g_minSeverity = minSeverity;
}

LogLine::~LogLine() {
  std::shared_ptr<std::function<void(int, const std::string&)>> s;
  {
    std::lock_guard<std::mutex> g(g_hookMutex);
    s = g_sink;
  }
  if (s)
    (*s)(sev_, os_.str());
  else
    std::fprintf(stderr, "%s\n", os_.str().c_str());
}

}  // namespace kpxsys
