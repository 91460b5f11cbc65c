#pragma once
// Runs a whole recording through the split converter as the client does (one file a stream and
// the JSON summary, into one folder), so that each split test states only what it checks of
// the outcome.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <iomanip>
#include <sstream>
#include <string>

#include "IKpxSpliter.h"
#include "transfer_outcome.h"

namespace splittest {

// Splits `recording` into `dir` and returns how it ended (not finished when the converter
// refused the recording). The converter is let go `holdBeforeDestroy` after its end; `options`
// may set the converter's other options before it starts.
inline mixtest::TransferOutcome splitInto(const std::string& recording, const std::string& dir,
                                          std::chrono::milliseconds holdBeforeDestroy = std::chrono::milliseconds(0),
                                          const std::function<void(IKpxSpliter&)>& options = nullptr) {
  IKpxSpliter* s = IKpxSpliter::create(recording, false);
  if (!s) return mixtest::TransferOutcome();
  EXPECT_TRUE(s->setPath(dir));
  EXPECT_TRUE(s->setJsonDescfile(true));
  if (options) options(*s);
  return mixtest::runTransfer(s, std::chrono::seconds(90), holdBeforeDestroy);
}

// Seconds between two local "YYYY-MM-DD HH:MM:SS" times of the summary; -1 when unreadable.
inline long secondsBetween(const std::string& from, const std::string& to) {
  auto parse = [](const std::string& text) {
    std::tm tm{};
    std::istringstream in(text);
    in >> std::get_time(&tm, "%Y-%m-%d %H:%M:%S");
    tm.tm_isdst = -1;
    return in.fail() ? time_t(-1) : std::mktime(&tm);
  };
  const time_t a = parse(from), b = parse(to);
  return a == time_t(-1) || b == time_t(-1) ? -1 : long(b - a);
}

}  // namespace splittest
