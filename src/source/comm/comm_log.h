#pragma once
// The library log: every media library carries its own copy (own file or sink, own levels,
// own rotation). Lines are written through vexo::KzmLogMessage, usually with the macros at
// the end of this header, which test the severity before building anything.

#include <functional>
#include <ostream>
#include <string>

#include "comm/comm_export.h"

namespace rtc {
class LogMessage;
}

namespace vexo {

// The same numbers as the base log's severities.
enum LoggingSeverity {
  LS_SENSITIVE = 0,
  LS_VERBOSE = 1,
  LS_INFO = 2,
  LS_WARNING = 3,
  LS_ERROR = 4,
  LS_NONE = 5
};

// Receives one finished line, without its line break.
using LogSinkFunction = std::function<void(const std::string& line)>;

class COMM_API KzmLogMessage {
 public:
  // The file and line are accepted and not printed.
  KzmLogMessage(const char* file, int line, LoggingSeverity severity);
  // Emits the line.
  ~KzmLogMessage();

  std::ostream& stream();

  // True when the severity reaches the library's current minimum.
  static bool Loggable(LoggingSeverity severity);

  // Sends the library's lines to a file (an empty name opens no file); true.
  static bool setLogFile(const std::string& params, const std::string& fileName);
  // Sends the library's lines to a sink (an empty sink clears it); true.
  static bool setLogSink(const std::string& params, const LogSinkFunction& sink);
  // Header written into the log file at the next configuration; false (nothing changed) when
  // logId is empty.
  static bool setSdkInfo(const std::string& logId, const std::string& version, const std::string& startTime,
                         const std::string& extension);

 private:
  KzmLogMessage(const KzmLogMessage&) = delete;
  KzmLogMessage& operator=(const KzmLogMessage&) = delete;

  rtc::LogMessage* message_;
};

// The library's log set-up: parse the parameters, route the lines, write the start banner.
// 0; 1001 when a file was named and could not be opened (lines still reach the sink and the
// debug output).
COMM_API int setLogParamsFile(const std::string& params, const std::string& fileName);
// 0.
COMM_API int setLogParamsSink(const std::string& params, LogSinkFunction sink);

// Sets the logic level and statistics flag from the parameters, creates the log file object,
// and gives the texts of the banner: version, start time and module.
void parseLogParams(const std::string& params, std::string* version, std::string* startTime, std::string* module);

// At info: module ": ver=" version ' build="..." now="..." pid="..."' '. log params="..."'.
void logSdkBanner(const std::string& version, const std::string& now, const std::string& module,
                  const std::string& params);

// Extra text appended to the banner line (for example a library's " ffmpeg:" version).
void setBannerExtra(const std::string& extra);

// Local time now as "YYYYMMDD hh:mm:ss.mmm".
std::string nowLogTimeString();

// The severity of pipeline-step lines: info (2) with logic logging on, verbose (1) otherwise.
int logicLevel();
void enableLogicLog(bool on);
// 2 when statistics are on (converters then add " stat" to their start lines).
int statFlag();
void setStatFlag(int flag);

// Helpers of the parameter text.
// The params without a token starting with "server" (the word, one separator, host[:port]).
std::string stripServerParam(const std::string& params);
// The first level word's severity (sensitive..error); error when there is none.
LoggingSeverity severityFromParams(const std::string& params);
// The voice-engine trace mask of the params; *hasTrace tells whether "trace" is among them.
int traceFilterFromParams(const std::string& params, bool* hasTrace);
// Whether the blank-separated token stands whole in the params.
bool hasParamToken(const std::string& params, const std::string& token);

// Emits line pieces of type void so that the macros below form one expression.
class KzmLogVoidify {
 public:
  void operator&(std::ostream&) {}
};

}  // namespace vexo

#define KZM_LOG_V(sev)                                                      \
  !vexo::KzmLogMessage::Loggable(static_cast<vexo::LoggingSeverity>(sev)) \
      ? (void)0                                                             \
      : vexo::KzmLogVoidify() &                                             \
            vexo::KzmLogMessage(__FILE__, __LINE__, static_cast<vexo::LoggingSeverity>(sev)).stream()

// KZM_LOG(LS_INFO) << "text";
#define KZM_LOG(sev) KZM_LOG_V(vexo::sev)

// A pipeline step, at the library's logic level.
#define KZM_LOG_LOGIC() KZM_LOG_V(vexo::logicLevel())

// A line of an object: "<address>: <method>: " then the text.
#define KZM_LOG_THIS(sev, method) KZM_LOG(sev) << static_cast<const void*>(this) << ": " << method << ": "

// A line of a plain function: "<method>: " then the text.
#define KZM_LOG_FUNC(sev, method) KZM_LOG(sev) << method << ": "

// A non-zero result is a failure.
#define RT_FAILED(rv) ((rv) != 0)

// The failed-check line: "<method>: <file>:<line>,  Failed: <what>".
#define KZM_LOG_FAILED(method, what) \
  KZM_LOG(LS_ERROR) << method << ": " << __FILE__ << ":" << __LINE__ << ", " << " Failed: " << what

// Evaluates a call that answers a result code; on failure writes the failed-check line with
// "(RT_FAILED(rv))" and returns the code from the calling function.
#define KZM_RETURN_IF_FAILED(method, call)          \
  do {                                              \
    int kzm_rv_ = (call);                           \
    if (RT_FAILED(kzm_rv_)) {                       \
      KZM_LOG_FAILED(method, "(RT_FAILED(rv))");    \
      return kzm_rv_;                               \
    }                                               \
  } while (0)
