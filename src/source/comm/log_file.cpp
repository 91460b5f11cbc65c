#include "comm/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>

namespace vexo {

namespace {

std::string withoutLastChar(const std::string& line) {
  return line.empty() ? line : line.substr(0, line.size() - 1);
}

}  // namespace

LogFile* LogFile::instance() {
  // Made once, kept until the library is unloaded.
  static LogFile object;
  return &object;
}

LogFile::LogFile()
    : checkInterval_(kCheckInterval),
      rotationEnabled_(true),
      sizeLimitKb_(kDefaultSizeLimitKb),
      writeCounter_(kCheckInterval),
      rotationIndex_(0),
      fileOpen_(false),
      traceCreated_(false) {
  rtc::LogMessage::OutputDebugString("LogFile create. \n");
}

LogFile::~LogFile() {
  rtc::LogMessage::OutputDebugString("LogFile release. \n");
  rtc::LogMessage::RemoveLogToStream(this);
  if (traceCreated_) {
    webrtc::Trace::SetTraceCallback(nullptr);
    webrtc::Trace::ReturnTrace();
  }
  rtc::CritScope cs(&lock_);
  Close();
  fileOpen_ = false;
}

bool LogFile::open(const std::string& params, const std::string& fileName) {
  {
    rtc::CritScope cs(&lock_);
    // Compared with the name the host gave, not the rotated one: configuring the same file
    // again must not truncate the first part of the log.
    if (fileName != requestedName_) {
      if (!path_.empty()) {
        Flush();
        Close();
        fileOpen_ = false;
      }
      requestedName_ = fileName;
      path_.clear();
      if (!fileName.empty()) {
        path_.SetPathname(fileName);
        std::error_code ec;
        const std::filesystem::path folder = std::filesystem::path(fileName).parent_path();
        if (!folder.empty()) std::filesystem::create_directories(folder, ec);
        fileOpen_ = openForAppending(fileName, params.find("append") != std::string::npos);
      }
    }
  }
  applyParams(params);
  return true;
}

bool LogFile::setSink(const std::string& params, const LogSinkFunction& sink) {
  {
    rtc::CritScope cs(&lock_);
    sink_ = sink;
  }
  applyParams(params);
  return true;
}

bool LogFile::setHeader(const std::string& logId, const std::string& version, const std::string& startTime,
                        const std::string& extension) {
  if (logId.empty()) return false;
  rtc::CritScope cs(&lock_);
  header_ = "  ovk_log_idx logid=\"" + logId + "\",ver=\"" + version + "\",tsbeg=\"" + startTime + "\",extend=\"" +
            extension + "\" ";
  return true;
}

void LogFile::applyParams(const std::string& params) {
  rtc::LogMessage::AddLogToStream(this, static_cast<rtc::LoggingSeverity>(severityFromParams(params)));
  bool hasTrace = false;
  const int mask = traceFilterFromParams(params, &hasTrace);
  if (hasTrace) {
    if (!traceCreated_.exchange(true)) {
      webrtc::Trace::CreateTrace();
    }
    webrtc::Trace::SetTraceCallback(this);
    webrtc::Trace::set_level_filter(mask);
  }
  rtc::CritScope cs(&lock_);
  if (!header_.empty() && fileOpen_) {
    writeToFile(header_ + "\n");
  }
}

void LogFile::OnLogMessage(const std::string& message) {
  LogSinkFunction sink;
  {
    rtc::CritScope cs(&lock_);
    if (fileOpen_) {
      checkRotate();
      if (fileOpen_) writeToFile(message);
    }
    sink = sink_;
  }
  if (sink) sink(withoutLastChar(message));
}

void LogFile::Print(webrtc::TraceLevel /*level*/, const char* message, int length) {
  if (!message || length <= 0) return;
  const std::string text(message, static_cast<size_t>(length));
  LogSinkFunction sink;
  {
    rtc::CritScope cs(&lock_);
    sink = sink_;
  }
  if (sink) sink(text);
  rtc::CritScope cs(&lock_);
  if (fileOpen_) {
    checkRotate();
    if (fileOpen_) writeToFile(text + "\n");
  }
}

bool LogFile::isFileOpen() const {
  rtc::CritScope cs(&lock_);
  return fileOpen_;
}

std::string LogFile::currentPath() const {
  rtc::CritScope cs(&lock_);
  return path_.pathname();
}

std::string LogFile::header() const {
  rtc::CritScope cs(&lock_);
  return header_;
}

void LogFile::checkRotate() {
  if (!rotationEnabled_ || path_.empty()) return;
  if (--writeCounter_ != 0) return;
  writeCounter_ = checkInterval_;

  size_t size = 0;
  if (!GetSize(&size)) return;
  if (size / 1024 < sizeLimitKb_) return;

  Close();
  ++rotationIndex_;
  path_.SetBasename(path_.basename() + "_" + std::to_string(rotationIndex_));
  fileOpen_ = openForAppending(path_.pathname(), false);
}

// Several media libraries of one process may log into one file, each through its own handle.
// Every handle appends, so no library writes over the lines of another; a new log still starts
// empty unless the caller asked to keep it.
bool LogFile::openForAppending(const std::string& name, bool keepContents) {
  // A log holds addresses, names and times of meetings: only its owner reads it. The file is
  // made owner-only before anything is written, and one left readable by others is narrowed.
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd >= 0) {
    ::fchmod(fd, S_IRUSR | S_IWUSR);
    ::close(fd);
  }
  if (!keepContents && Open(name, "wb", nullptr)) Close();
  if (!Open(name, "ab", nullptr)) return false;
  DisableBuffering();
  return true;
}

void LogFile::writeToFile(const std::string& text) { WriteAll(text.data(), text.size(), nullptr, nullptr); }

}  // namespace vexo
