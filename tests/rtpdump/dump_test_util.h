#pragma once
// Shared by the dump tests: the library's log lines of one test, and dump records built by
// hand (for records the writer would never make).
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "comm/comm_log.h"

namespace dumptest {

class LogCapture {
 public:
  LogCapture() {
    vexo::setLogParamsSink("info", [this](const std::string& line) {
      std::lock_guard<std::mutex> guard(lock_);
      lines_.push_back(line);
    });
  }
  ~LogCapture() { vexo::setLogParamsSink("error", nullptr); }
  bool contains(const std::string& text) const {
    std::lock_guard<std::mutex> guard(lock_);
    for (const auto& l : lines_)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
  // The last lines, for a failure message.
  std::string tail(size_t count = 60) const {
    std::lock_guard<std::mutex> guard(lock_);
    std::string s;
    for (size_t i = lines_.size() > count ? lines_.size() - count : 0; i < lines_.size(); ++i) s += lines_[i] + "\n";
    return s;
  }

 private:
  mutable std::mutex lock_;
  std::vector<std::string> lines_;  // guarded by lock_
};

inline std::string be32(uint32_t v) {
  return std::string{char(v >> 24), char((v >> 16) & 0xff), char((v >> 8) & 0xff), char(v & 0xff)};
}

// One record: length, kind, time, packet.
inline std::string record(const std::string& packet, uint8_t kind = 0, uint32_t time = 0) {
  return be32(static_cast<uint32_t>(packet.size())) + char(kind) + be32(time) + packet;
}

}  // namespace dumptest
