/*
 * Builds one log line per LogMessage object and delivers it when the object is destroyed. The
 * constructor writes the optional time and thread prefixes, the caller streams its text, and the
 * destructor adds any error text and the line break, then writes to standard error and calls the
 * sinks. Settings are atomics, while the sink list has its own lock. Each change of the debug
 * level or the sink list ends in UpdateMinLogSeverity, whose cached result lets the macros skip
 * unwanted lines cheaply.
 */
#include "rtc_base/logging.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <sstream>
#include <utility>
#include <vector>

#include <sys/time.h>

#include "rtc_base/thread.h"
#include "rtc_base/time_utils.h"

namespace rtc {

namespace {

// Guards the sink list; held while a line is delivered, so sinks see lines one at a time.
// Re-entrant, so that a sink may log (its line is then delivered in turn).
// Never destroyed: sinks that live in statics unregister themselves at exit.
std::recursive_mutex& SinkLock() {
  static auto* lock = new std::recursive_mutex;
  return *lock;
}

// guarded by SinkLock()
std::vector<std::pair<LogSink*, LoggingSeverity>>& Sinks() {
  static auto* sinks = new std::vector<std::pair<LogSink*, LoggingSeverity>>;
  return *sinks;
}

// Cached minimum over the debug level and all sinks, stored only by UpdateMinLogSeverity. Being
// atomic, it lets Loggable answer without taking SinkLock.
std::atomic<int> g_min_sev{LS_NONE};
std::atomic<int> g_dbg_sev{LS_NONE};
std::atomic<bool> g_timestamp{false};
// Has an effect only while g_timestamp is on as well.
std::atomic<bool> g_real_timestamp{false};
std::atomic<bool> g_thread{false};
// Origin of the relative time stamps in milliseconds; -1 means not yet set.
std::atomic<int64_t> g_start_time{-1};

const int64_t kSlowLogMs = 50;

}  // namespace

// The first caller fixes the origin. If two threads race, one exchange succeeds and the other
// thread falls through to load the winner's value, so both count from the same start.
int64_t LogMessage::LogStartTime() {
  int64_t start = g_start_time.load();
  if (start < 0) {
    int64_t now = TimeMillis();
    if (g_start_time.compare_exchange_strong(start, now)) return now;
  }
  return g_start_time.load();
}

LogMessage::LogMessage(const char* /*file*/, int /*line*/, LoggingSeverity sev, LogErrorContext err_ctx, int err)
    : severity_(sev) {
  if (g_timestamp.load()) {
    char buf[64];
    if (g_real_timestamp.load()) {
      struct timeval tv {};
      gettimeofday(&tv, nullptr);
      struct tm local {};
      time_t secs = tv.tv_sec;
      localtime_r(&secs, &local);
      std::snprintf(buf, sizeof buf, "%02d-%02d %02d:%02d:%02d.%03d ", local.tm_mon + 1, local.tm_mday, local.tm_hour,
                    local.tm_min, local.tm_sec, static_cast<int>(tv.tv_usec / 1000));
    } else {
      int64_t start = LogStartTime();
      // Printed as seconds and milliseconds: 12345 ms gives "[012:345] ". A negative difference is
      // shown as zero.
      int64_t elapsed = TimeMillis() - start;
      if (elapsed < 0) elapsed = 0;
      std::snprintf(buf, sizeof buf, "[%03" PRId64 ":%03" PRId64 "] ", elapsed / 1000, elapsed % 1000);
    }
    print_stream_ << buf;
  }
  if (g_thread.load()) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "[%lx] ", CurrentThreadId());
    print_stream_ << buf;
  }
  // The error text is only kept here; the destructor appends it, so that it follows whatever the
  // caller streams.
  if (err_ctx == ERRCTX_ERRNO) {
    char buf[256];
    // GNU strerror_r answers the text (possibly not in buf).
    const char* text = strerror_r(err, buf, sizeof buf);
    extra_ = text ? text : "unknown error";
  }
}

LogMessage::~LogMessage() {
  if (!extra_.empty()) {
    print_stream_ << " : " << extra_;
  }
  print_stream_ << '\n';
  const std::string str = print_stream_.str();

  if (severity_ >= g_dbg_sev.load()) {
    OutputToDebug(str, severity_);
  }

  // The clock starts before the lock is taken, so time spent waiting for another thread's delivery
  // counts as well as the sinks' own work.
  int64_t before = TimeMillis();
  {
    std::lock_guard<std::recursive_mutex> guard(SinkLock());
    // Copy: a sink may change the list while it is called.
    auto sinks = Sinks();
    for (const auto& entry : sinks) {
      if (severity_ >= entry.second) {
        entry.first->OnLogMessage(str);
      }
    }
  }
  int64_t took = TimeMillis() - before;
  // The warning is an ordinary log line with its own LogMessage, created after this delivery has
  // left the lock's scope.
  if (took >= kSlowLogMs) {
    RTC_LOG(LS_WARNING) << "Slow log: took " << took << "ms to write " << str.size() << " bytes.";
  }
}

bool LogMessage::Loggable(LoggingSeverity sev) { return sev >= g_min_sev.load(); }

int LogMessage::GetMinLogSeverity() { return g_min_sev.load(); }

// The level is stored before the minimum is recomputed, because UpdateMinLogSeverity reads it.
// Otherwise Loggable would go on filtering by the old level.
void LogMessage::LogToDebug(LoggingSeverity min_sev) {
  g_dbg_sev.store(min_sev);
  std::lock_guard<std::recursive_mutex> guard(SinkLock());
  UpdateMinLogSeverity();
}

int LogMessage::GetLogToDebug() { return g_dbg_sev.load(); }

void LogMessage::LogTimestamps(bool on) { g_timestamp.store(on); }

void LogMessage::LogRealTimestamps(bool on) { g_real_timestamp.store(on); }

void LogMessage::LogThreads(bool on) { g_thread.store(on); }

void LogMessage::AddLogToStream(LogSink* stream, LoggingSeverity min_sev) {
  if (!stream) return;
  std::lock_guard<std::recursive_mutex> guard(SinkLock());
  bool found = false;
  for (auto& entry : Sinks()) {
    if (entry.first == stream) {
      entry.second = min_sev;
      found = true;
    }
  }
  if (!found) Sinks().emplace_back(stream, min_sev);
  UpdateMinLogSeverity();
}

// Delivery holds the same lock, so a call from another thread waits until the running delivery has
// ended before it removes the sink.
void LogMessage::RemoveLogToStream(LogSink* stream) {
  std::lock_guard<std::recursive_mutex> guard(SinkLock());
  auto& sinks = Sinks();
  for (auto it = sinks.begin(); it != sinks.end();) {
    if (it->first == stream) {
      it = sinks.erase(it);
    } else {
      ++it;
    }
  }
  UpdateMinLogSeverity();
}

// With a null stream this gives the lowest minimum among all sinks; the debug output is not
// counted.
int LogMessage::GetLogToStream(LogSink* stream) {
  std::lock_guard<std::recursive_mutex> guard(SinkLock());
  int sev = LS_NONE;
  for (const auto& entry : Sinks()) {
    if (!stream || entry.first == stream) {
      if (entry.second < sev) sev = entry.second;
    }
  }
  return sev;
}

// Tokens act in order, and "debug" copies the level current at that point: "warning debug" sets
// the debug output to warning, but "debug warning" sets it to verbose. Without a "debug" token the
// debug output is switched off. Unknown tokens are skipped, and a null text changes nothing.
void LogMessage::ConfigureLogging(const char* params) {
  if (!params) return;
  LoggingSeverity current_level = LS_VERBOSE;
  LoggingSeverity debug_level = LS_NONE;

  std::istringstream tokens(params);
  std::string token;
  while (tokens >> token) {
    if (token == "tstamp") {
      LogTimestamps();
    } else if (token == "realtstamp") {
      LogTimestamps();
      LogRealTimestamps();
    } else if (token == "thread") {
      LogThreads();
    } else if (token == "sensitive") {
      current_level = LS_SENSITIVE;
    } else if (token == "verbose") {
      current_level = LS_VERBOSE;
    } else if (token == "info") {
      current_level = LS_INFO;
    } else if (token == "warning") {
      current_level = LS_WARNING;
    } else if (token == "error") {
      current_level = LS_ERROR;
    } else if (token == "none") {
      current_level = LS_NONE;
    } else if (token == "debug") {
      debug_level = current_level;
    }
  }
  // Standard error is always there; no console has to be attached or made.
  LogToDebug(debug_level);
}

// Writes the text as given, without prefix or added line break. No severity is compared; any debug
// level other than none lets it through.
void LogMessage::OutputDebugString(const std::string& text) {
  if (g_dbg_sev.load() == LS_NONE) return;
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void LogMessage::ResetForTesting() {
  std::lock_guard<std::recursive_mutex> guard(SinkLock());
  Sinks().clear();
  g_dbg_sev.store(LS_NONE);
  g_timestamp.store(false);
  g_real_timestamp.store(false);
  g_thread.store(false);
  g_start_time.store(-1);
  UpdateMinLogSeverity();
}

// Call with SinkLock held, since it walks the sink list. With the debug output at none (5) and
// sinks at warning (3) and info (2), the result is 2, so verbose lines (1) are not even built.
void LogMessage::UpdateMinLogSeverity() {
  int min_sev = g_dbg_sev.load();
  for (const auto& entry : Sinks()) {
    if (entry.second < min_sev) min_sev = entry.second;
  }
  g_min_sev.store(min_sev);
}

void LogMessage::OutputToDebug(const std::string& msg, LoggingSeverity /*severity*/) {
  std::fwrite(msg.data(), 1, msg.size(), stderr);
  std::fflush(stderr);
}

}  // namespace rtc
