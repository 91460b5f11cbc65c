/*
 * Sets up and writes the library's log. A KzmLogMessage wraps one base log message and emits it on
 * destruction, while the set-up functions give the same cleaned parameter text to the base log and
 * to the LogFile singleton. Set-up parses the parameters, then routes the lines, then writes the
 * banner, so that the banner already reaches the new destination. The logic level and statistics
 * flag are atomics, and the banner's extra text has its own mutex.
 */
#include "comm/comm_log.h"

#include <unistd.h>

#include <atomic>
#include <ctime>
#include <mutex>
#include <sstream>
#include <vector>

#include <sys/time.h>

#include "comm/comm_utils.h"
#include "comm/log_file.h"
#include "comm/result_codes.h"
#include "comm/sdk_version.h"
#include "rtc_base/logging.h"

namespace vexo {

namespace {

std::atomic<int> g_logicLevel{LS_VERBOSE};
std::atomic<int> g_statFlag{2};

// Allocated once and never freed, so the lock stays usable while static objects are being
// destroyed.
std::mutex& bannerLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

// The text the banner ends with; guarded by bannerLock().
std::string& bannerExtra() {
  static std::string* extra = new std::string;
  return *extra;
}

std::vector<std::string> splitTokens(const std::string& params) {
  std::vector<std::string> tokens;
  std::istringstream in(params);
  std::string token;
  while (in >> token) tokens.push_back(token);
  return tokens;
}

// Matches anywhere in the text, even inside a longer word; hasParamToken is the whole-word test.
bool contains(const std::string& text, const char* word) { return text.find(word) != std::string::npos; }

}  // namespace

// The cast relies on both severity enums using the same numbers. Holding a pointer lets the header
// do with a forward declaration of rtc::LogMessage.
KzmLogMessage::KzmLogMessage(const char* file, int line, LoggingSeverity severity)
    : message_(new rtc::LogMessage(file, line, static_cast<rtc::LoggingSeverity>(severity))) {}

KzmLogMessage::~KzmLogMessage() { delete message_; }

std::ostream& KzmLogMessage::stream() { return message_->stream(); }

bool KzmLogMessage::Loggable(LoggingSeverity severity) {
  return rtc::LogMessage::Loggable(static_cast<rtc::LoggingSeverity>(severity));
}

bool KzmLogMessage::setLogFile(const std::string& params, const std::string& fileName) {
  // File logging always carries time stamps and thread ids.
  const std::string text = stripServerParam(params + " file tstamp thread");
  rtc::LogMessage::ConfigureLogging(text.c_str());
  if (!fileName.empty()) {
    LogFile::instance()->open(text, fileName);
  }
  return true;
}

// Adds the file and thread words but, unlike setLogFile, not tstamp.
bool KzmLogMessage::setLogSink(const std::string& params, const LogSinkFunction& sink) {
  const std::string text = stripServerParam(params + " file thread");
  rtc::LogMessage::ConfigureLogging(text.c_str());
  LogFile::instance()->setSink(text, sink);
  return true;
}

bool KzmLogMessage::setSdkInfo(const std::string& logId, const std::string& version, const std::string& startTime,
                               const std::string& extension) {
  return LogFile::instance()->setHeader(logId, version, startTime, extension);
}

int setLogParamsFile(const std::string& params, const std::string& fileName) {
  std::string version, now, module;
  parseLogParams(params, &version, &now, &module);
  KzmLogMessage::setLogFile(params, fileName);
  logSdkBanner(version, now, module, params);
  // The lines still reach the sink and the debug output, but the host asked for a file.
  if (!fileName.empty() && !LogFile::instance()->isFileOpen()) {
    return kResultOpenFailed;
  }
  return kResultOk;
}

int setLogParamsSink(const std::string& params, LogSinkFunction sink) {
  std::string version, now, module;
  parseLogParams(params, &version, &now, &module);
  KzmLogMessage::setLogSink(params, sink);
  logSdkBanner(version, now, module, params);
  return kResultOk;
}

void parseLogParams(const std::string& params, std::string* version, std::string* startTime, std::string* module) {
  // The logic level is set anew by every set-up, but the statistics flag is only ever switched on
  // here; clearing it takes setStatFlag.
  g_logicLevel.store(contains(params, "logic") ? LS_INFO : LS_VERBOSE);
  if (contains(params, "stat")) g_statFlag.store(2);
  if (version) *version = sdkFullVersion();
  if (startTime) *startTime = nowLogTimeString();
  if (module) *module = sdkModuleName();
  LogFile::instance();
}

void logSdkBanner(const std::string& version, const std::string& now, const std::string& module,
                  const std::string& params) {
  if (!KzmLogMessage::Loggable(LS_INFO)) return;
  std::string quoted = params;
  // Shows the flag in the banner when it is on without the parameters naming it.
  if (g_statFlag.load() == 2 && !contains(params, "stat")) quoted += " stat";
  std::string extra;
  {
    std::lock_guard<std::mutex> guard(bannerLock());
    // Copied under the lock, so that the lock is not held while the line is written. The text is
    // appended as it is and must bring its own leading blank.
    extra = bannerExtra();
  }
  KzmLogMessage(__FILE__, __LINE__, LS_INFO).stream()
      << module << ": ver=" << version << " build=\"" << buildStamp() << "\"" << " now=\"" << now << "\""
      << " pid=\"" << static_cast<long>(getpid()) << "\"" << ". log params=\"" << quoted << "\"" << extra;
}

void setBannerExtra(const std::string& extra) {
  std::lock_guard<std::mutex> guard(bannerLock());
  bannerExtra() = extra;
}

std::string nowLogTimeString() {
  struct timeval tv {};
  gettimeofday(&tv, nullptr);
  struct tm local {};
  time_t secs = tv.tv_sec;
  localtime_r(&secs, &local);
  char buf[64];
  // tm_year counts from 1900 and tm_mon from 0. Microseconds are cut to milliseconds, not rounded:
  // 123999 prints as 123.
  formatToBuffer(buf, sizeof buf, "%04d%02d%02d %02d:%02d:%02d.%03d", local.tm_year + 1900, local.tm_mon + 1,
                 local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(tv.tv_usec / 1000));
  return buf;
}

int logicLevel() { return g_logicLevel.load(); }

void enableLogicLog(bool on) { g_logicLevel.store(on ? LS_INFO : LS_VERBOSE); }

int statFlag() { return g_statFlag.load(); }

void setStatFlag(int flag) { g_statFlag.store(flag); }

// Rebuilds the text with single blanks between tokens: "info server host:80  file" becomes "info
// file".
std::string stripServerParam(const std::string& params) {
  std::vector<std::string> tokens = splitTokens(params);
  std::string out;
  for (size_t i = 0; i < tokens.size(); ++i) {
    // A prefix test: a longer token such as "server=host" is dropped by itself, while the bare
    // word takes the next token with it.
    if (tokens[i].compare(0, 6, "server") == 0) {
      // "server host:port" carries its address in the next token.
      if (tokens[i] == "server" && i + 1 < tokens.size()) ++i;
      continue;
    }
    if (!out.empty()) out += ' ';
    out += tokens[i];
  }
  return out;
}

LoggingSeverity severityFromParams(const std::string& params) {
  // The index is the severity number, so the order must follow LoggingSeverity.
  static const char* const kLevels[] = {"sensitive", "verbose", "info", "warning", "error"};
  // Position in the text decides, not severity: "warning info" gives warning.
  for (const std::string& token : splitTokens(params)) {
    for (int level = LS_SENSITIVE; level <= LS_ERROR; ++level) {
      if (token == kLevels[level]) return static_cast<LoggingSeverity>(level);
    }
  }
  return LS_ERROR;
}

// Here the words add up whatever their order, unlike in severityFromParams: 12 is 0x0c, so
// "warning" gives 0x0e, "info" 0x103e and "verbose" 0x103f. "trace" is reported apart and leaves
// the mask alone.
int traceFilterFromParams(const std::string& params, bool* hasTrace) {
  int mask = 12;  // errors and critical texts
  bool trace = false;
  for (const std::string& token : splitTokens(params)) {
    if (token == "sensitive") {
      mask |= 0xffff;
    } else if (token == "verbose") {
      mask |= 0x1033;
    } else if (token == "info") {
      mask |= 0x1032;
    } else if (token == "warning") {
      mask |= 2;
    } else if (token == "trace") {
      trace = true;
    }
  }
  if (hasTrace) *hasTrace = trace;
  return mask;
}

bool hasParamToken(const std::string& params, const std::string& token) {
  for (const std::string& t : splitTokens(params)) {
    if (t == token) return true;
  }
  return false;
}

}  // namespace vexo
