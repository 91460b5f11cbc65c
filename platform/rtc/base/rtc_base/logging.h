#pragma once
// The kit's log: messages with a severity are streamed into a LogMessage and, when it ends,
// the finished line is handed to the debug output and to every registered sink whose minimum
// the severity reaches.
//
// Line layout: [time stamp][thread] text [" : " error text] "\n"
//   time stamp "[sss:mmm] " (time since the first line) or, with real time stamps,
//   "MM-DD hh:mm:ss.mmm " (local time); thread "[<thread id in hex>] ".
//
// Configuration text (ConfigureLogging), tokens separated by blanks:
//   "tstamp", "realtstamp", "thread"  switch on the parts above (never off again)
//   "sensitive" ... "none"             set the current level (verbose at the start)
//   "debug"                            the debug output gets lines of the current level

#include <cstdint>
#include <sstream>
#include <string>

#include "rtc_base/constructor_magic.h"

namespace rtc {

enum LoggingSeverity {
  LS_SENSITIVE,
  LS_VERBOSE,
  LS_INFO,
  LS_WARNING,
  LS_ERROR,
  LS_NONE,
  INFO = LS_INFO,
  WARNING = LS_WARNING,
  LERROR = LS_ERROR
};

enum LogErrorContext {
  ERRCTX_NONE,
  ERRCTX_ERRNO,  // the error is an errno value, shown with strerror
};

// Receives finished lines (with their line break).
class LogSink {
 public:
  LogSink() {}
  virtual ~LogSink() {}
  virtual void OnLogMessage(const std::string& message) = 0;
};

class LogMessage {
 public:
  LogMessage(const char* file, int line, LoggingSeverity sev, LogErrorContext err_ctx = ERRCTX_NONE,
             int err = 0);
  // Finishes the line and delivers it.
  ~LogMessage();

  std::ostream& stream() { return print_stream_; }

  // True when a line of this severity reaches at least one destination.
  static bool Loggable(LoggingSeverity sev);
  // The smallest minimum of the debug output and every sink (none when nobody listens).
  static int GetMinLogSeverity();

  // The debug output's level (none: off). The debug output is standard error.
  static void LogToDebug(LoggingSeverity min_sev);
  static int GetLogToDebug();

  static void LogTimestamps(bool on = true);
  static void LogRealTimestamps(bool on = true);
  static void LogThreads(bool on = true);

  // Registers a sink (a second call for the same sink replaces its minimum).
  static void AddLogToStream(LogSink* stream, LoggingSeverity min_sev);
  static void RemoveLogToStream(LogSink* stream);
  // The sink's minimum, or none when it is not registered.
  static int GetLogToStream(LogSink* stream = nullptr);

  // Applies a configuration text (see above).
  static void ConfigureLogging(const char* params);

  // Writes text to the debug output when it is on (the analogue of a debugger's output).
  static void OutputDebugString(const std::string& text);

  // Milliseconds since the first line was logged (the time-stamp part's origin).
  static int64_t LogStartTime();

  // Restores the state of a freshly loaded library: no sinks, debug output off, parts off.
  // For tests.
  static void ResetForTesting();

 private:
  static void UpdateMinLogSeverity();
  static void OutputToDebug(const std::string& msg, LoggingSeverity severity);

  std::ostringstream print_stream_;
  LoggingSeverity severity_;
  std::string extra_;

  RTC_DISALLOW_COPY_AND_ASSIGN(LogMessage);
};

// Lets the logging macros end in a stream expression of type void.
class LogMessageVoidify {
 public:
  LogMessageVoidify() {}
  void operator&(std::ostream&) {}
};

}  // namespace rtc

#define RTC_LOG_SEVERITY_PRECONDITION(sev) \
  !(rtc::LogMessage::Loggable(sev)) ? (void)0 : rtc::LogMessageVoidify() &

#define RTC_LOG(sev) \
  RTC_LOG_SEVERITY_PRECONDITION(rtc::sev) rtc::LogMessage(__FILE__, __LINE__, rtc::sev).stream()

// The severity as a value rather than a name.
#define RTC_LOG_V(sev) \
  RTC_LOG_SEVERITY_PRECONDITION(sev) rtc::LogMessage(__FILE__, __LINE__, sev).stream()

// Prefixes the function's name.
#define RTC_LOG_F(sev) RTC_LOG(sev) << __func__ << ": "

// Appends the text of an errno value.
#define RTC_LOG_ERRNO_EX(sev, err) \
  RTC_LOG_SEVERITY_PRECONDITION(rtc::sev) rtc::LogMessage(__FILE__, __LINE__, rtc::sev, rtc::ERRCTX_ERRNO, err).stream()
#define RTC_LOG_ERRNO(sev) RTC_LOG_ERRNO_EX(sev, errno)

// The short names the media code is written with.
#ifndef LOG
#define LOG(sev) RTC_LOG(sev)
#endif
#ifndef LOG_V
#define LOG_V(sev) RTC_LOG_V(sev)
#endif
#ifndef LOG_F
#define LOG_F(sev) RTC_LOG_F(sev)
#endif
