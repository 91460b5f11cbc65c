// Argument checks: result codes and the warning lines they leave in the library log.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comm/arg_check.h"
#include "log_capture.h"

namespace {

using ArgCheckTest = LogCaptureTest;

TEST_F(ArgCheckTest, StringAndPointer) {
  EXPECT_EQ(0, vexo::InputStringArgValid("x"));
  EXPECT_EQ(0, vexo::InputPointArgValid(this));
  EXPECT_TRUE(lines_.empty());
  EXPECT_EQ(1008, vexo::InputStringArgValid(""));
  EXPECT_EQ(1008, vexo::InputPointArgValid(nullptr));
  EXPECT_EQ((std::vector<std::string>{"vexo::InputStringArgValid: invalid params: str1 is empty.",
                                      "vexo::InputPointArgValid: invalid params: ptr1 is null."}),
            texts());
}

TEST_F(ArgCheckTest, IntegerRange) {
  struct Case {
    int value, min, max, result;
  };
  const Case cases[] = {{5, 5, 9, 0}, {9, 5, 9, 0}, {7, 5, 9, 0}, {4, 5, 9, 1008}, {10, 5, 9, 1008}, {-1, 0, 0, 1008}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.result, vexo::InputValueRange(c.value, c.min, c.max)) << c.value;
  }
  ASSERT_EQ(3u, lines_.size());
  EXPECT_EQ("vexo::InputValueRange: invalid params: val=4 valid in[5,9]", texts()[0]);
}

TEST_F(ArgCheckTest, FloatRange) {
  EXPECT_EQ(0, vexo::InputValueRange(0.5f, 0.5f, 1.0f));
  EXPECT_EQ(0, vexo::InputValueRange(1.0f, 0.5f, 1.0f));
  EXPECT_EQ(1008, vexo::InputValueRange(0.25f, 0.5f, 1.0f));
  ASSERT_EQ(1u, lines_.size());
  EXPECT_EQ("vexo::InputValueRange: invalid params: val=0.25 valid in[0.5,1]", texts()[0]);
}

TEST_F(ArgCheckTest, PixelRectangle) {
  struct Case {
    int x, y, w, h, result;
  };
  const Case cases[] = {{0, 0, 8, 8, 0},        {4096, 4096, 4096, 4096, 0}, {0, 0, 7, 8, 1008},
                        {0, 0, 8, 4097, 1008},  {-1, 0, 8, 8, 1008},         {0, 4097, 8, 8, 1008}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.result, vexo::InputVideoRect(c.x, c.y, c.w, c.h)) << c.x << "," << c.y << "," << c.w << "," << c.h;
  }
}

TEST_F(ArgCheckTest, FirstRefusalWritesWarningAndFailedLineOnly) {
  // Width and x are both bad: only the width is reported.
  EXPECT_EQ(1008, vexo::InputVideoRect(-5, 0, 7, 8));
  const auto t = texts();
  ASSERT_EQ(2u, t.size());
  EXPECT_EQ("vexo::InputValueRange: invalid params: val=7 valid in[8,4096]", t[0]);
  EXPECT_EQ(0u, t[1].find("vexo::InputVideoRect: "));
  EXPECT_NE(std::string::npos, t[1].find("arg_check.cpp:"));
  EXPECT_NE(std::string::npos, t[1].find(",  Failed: (RT_FAILED(rv))"));
}

TEST_F(ArgCheckTest, FractionRectangle) {
  EXPECT_EQ(1008, vexo::InputVideoRect(0.0f, 0.0f, 0.02f, 0.5f));
  EXPECT_EQ(0, vexo::InputVideoRect(1.0f, 0.0f, 1.0f, 1.0f));  // the sum is not tested
  EXPECT_EQ(0, vexo::InputVideoRect(0.0f, 0.0f, 0.03f, 0.03f));
  EXPECT_EQ(1008, vexo::InputVideoRect(0.0f, 1.5f, 0.5f, 0.5f));
}

TEST_F(ArgCheckTest, ResultDoesNotDependOnLogging) {
  silence();
  EXPECT_EQ(1008, vexo::InputStringArgValid(""));
  EXPECT_EQ(1008, vexo::InputVideoRect(0, 0, 7, 8));
  EXPECT_TRUE(lines_.empty());
}

}  // namespace
