#pragma once
// Runs a whole recording through the split converter as the client does (one file a stream and
// the JSON summary, into one folder), so that each split test states only what it checks of
// the outcome.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "IKpxSpliter.h"
#include "transfer_outcome.h"

namespace splittest {

// Splits `recording` into `dir` and returns how it ended (not finished when the converter
// refused the recording). The converter is let go `holdBeforeDestroy` after its end.
inline mixtest::TransferOutcome splitInto(const std::string& recording, const std::string& dir,
                                          std::chrono::milliseconds holdBeforeDestroy = std::chrono::milliseconds(0)) {
  IKpxSpliter* s = IKpxSpliter::create(recording, false);
  if (!s) return mixtest::TransferOutcome();
  EXPECT_TRUE(s->setPath(dir));
  EXPECT_TRUE(s->setJsonDescfile(true));
  return mixtest::runTransfer(s, std::chrono::seconds(90), holdBeforeDestroy);
}

}  // namespace splittest
