/*
 * Gathers log lines at level "info" through a sink set for the object's lifetime. The sink and
 * both readers take the same lock, so a test may search while other threads log.
 */
#include "log_capture.h"

#include "comm/comm_log.h"

namespace audiotest {

LogCapture::LogCapture() {
  vexo::setLogParamsSink("info", [this](const std::string& line) {
    std::lock_guard<std::mutex> guard(lock_);
    lines_.push_back(line);
  });
}

// The sink holds this object's address and must go before lines_ does. The level becomes "error",
// whatever it was before.
LogCapture::~LogCapture() { vexo::setLogParamsSink("error", nullptr); }

bool LogCapture::contains(const std::string& text) const {
  std::lock_guard<std::mutex> guard(lock_);
  for (const auto& l : lines_) {
    if (l.find(text) != std::string::npos) return true;
  }
  return false;
}

std::string LogCapture::all() const {
  std::lock_guard<std::mutex> guard(lock_);
  std::string s;
  for (const auto& l : lines_) s += l + "\n";
  return s;
}

}  // namespace audiotest
