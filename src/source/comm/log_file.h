#pragma once
// The library's one log file object: a sink of the base log and the callback of the voice
// engine's trace; writes every line into the log file (rotated by size) and/or hands it to
// the host's sink.

#include <atomic>
#include <cstdint>
#include <string>

#include "comm/comm_log.h"
#include "rtc_base/critical_section.h"
#include "rtc_base/logging.h"
#include "rtc_base/pathname.h"
#include "rtc_base/stream.h"
#include "rtc_base/trace.h"

namespace vexo {

class LogFile : public rtc::LogSink, public webrtc::TraceCallback, public rtc::FileStream {
 public:
  // Writes between two size checks.
  static const uint32_t kCheckInterval = 1024;
  // Size at which the file is rotated, in KiB.
  static const uint32_t kDefaultSizeLimitKb = 10240;

  // The library's object, created on first use and kept while the library is loaded.
  static LogFile* instance();

  // Opens fileName (when it differs from the current file; the old one is closed), then
  // applies the params. "append" in the params keeps an existing file's content. True.
  bool open(const std::string& params, const std::string& fileName);
  // Replaces the text sink (an empty one clears it), then applies the params. True.
  bool setSink(const std::string& params, const LogSinkFunction& sink);
  // Builds the header line written at the next applyParams; false when logId is empty.
  bool setHeader(const std::string& logId, const std::string& version, const std::string& startTime,
                 const std::string& extension);
  // Registers with the base log at the params' minimum, sets up the trace when asked for,
  // and writes a stored header into the file.
  void applyParams(const std::string& params);

  // A finished line of the base log (it ends with a line break).
  void OnLogMessage(const std::string& message) override;
  // A text of the voice engine's trace (no line break).
  void Print(webrtc::TraceLevel level, const char* message, int length) override;

  bool isFileOpen() const;
  std::string currentPath() const;
  std::string header() const;

  ~LogFile() override;

 private:
  LogFile();
  // Before each write into the file: every kCheckInterval-th write reads the size and
  // moves to the next file once the limit is reached. Called with the lock held.
  void checkRotate();
  bool openForAppending(const std::string& name, bool keepContents);
  void writeToFile(const std::string& text);

  const uint32_t checkInterval_;
  // Serialises the writers of every thread (the base log, the trace, the host's calls); it
  // also guards the file stream this object is.
  rtc::CriticalSection lock_;
  // guarded by lock_:
  rtc::Pathname path_;
  std::string requestedName_;  // the name the host gave; path_ moves on with rotation
  bool rotationEnabled_;
  uint32_t sizeLimitKb_;
  uint32_t writeCounter_;
  uint32_t rotationIndex_;
  LogSinkFunction sink_;
  bool fileOpen_;
  std::string header_;

  // Read and set without the lock: the trace is created once, by whichever call wins.
  std::atomic<bool> traceCreated_;
};

}  // namespace vexo
