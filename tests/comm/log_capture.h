#pragma once
// A test fixture that routes the library log into a list of lines (sink lines: the thread
// part, then the text) and restores a silent log afterwards.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comm/comm_log.h"
#include "comm/log_file.h"
#include "rtc_base/logging.h"

class LogCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rtc::LogMessage::ResetForTesting();
    ASSERT_EQ(0, vexo::setLogParamsSink("verbose", [this](const std::string& l) { lines_.push_back(l); }));
    lines_.clear();  // without the banner
  }
  void TearDown() override { silence(); }

  // Nobody listens any more, as before the first set-up.
  void silence() {
    vexo::LogFile::instance()->setSink("", nullptr);
    rtc::LogMessage::ResetForTesting();
  }
  bool logged(const std::string& part) const {
    for (const auto& l : lines_) {
      if (l.find(part) != std::string::npos) return true;
    }
    return false;
  }
  // The lines without their thread part.
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const auto& l : lines_) out.push_back(l.substr(l.find("] ") + 2));
    return out;
  }

  std::vector<std::string> lines_;
};
