#pragma once
// Collects the library's log lines during one test.
#include <mutex>
#include <string>
#include <vector>

namespace audiotest {

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  bool contains(const std::string& text) const;
  std::string all() const;

 private:
  mutable std::mutex lock_;
  std::vector<std::string> lines_;  // guarded by lock_
};

}  // namespace audiotest
