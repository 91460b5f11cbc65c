// Each library that carries the common utilities keeps its own log: its own sink, minimum
// and logic level, even with several loaded in one process.

#include <gtest/gtest.h>

#include <string>
#include <vector>

extern "C" {
int probe_a_setSink(const char* params, void (*fn)(const char* line, void* ctx), void* ctx);
void probe_a_log(int severity, const char* text);
int probe_a_logicLevel();
int probe_b_setSink(const char* params, void (*fn)(const char* line, void* ctx), void* ctx);
void probe_b_log(int severity, const char* text);
int probe_b_logicLevel();
}

namespace {

void collect(const char* line, void* ctx) { static_cast<std::vector<std::string>*>(ctx)->push_back(line); }

bool has(const std::vector<std::string>& lines, const std::string& part) {
  for (const auto& l : lines) {
    if (l.find(part) != std::string::npos) return true;
  }
  return false;
}

TEST(PerLibrary, LogsDoNotShareState) {
  std::vector<std::string> a, b;
  ASSERT_EQ(0, probe_a_setSink("info logic", &collect, &a));
  EXPECT_EQ(2, probe_a_logicLevel());
  EXPECT_EQ(1, probe_b_logicLevel());  // b was never configured
  probe_b_log(4, "b before set-up");   // b has no listener yet
  ASSERT_EQ(0, probe_b_setSink("error", &collect, &b));
  EXPECT_EQ(1, probe_b_logicLevel());

  probe_a_log(3, "warning from a");
  probe_b_log(3, "warning from b");  // below b's minimum
  probe_b_log(4, "error from b");

  EXPECT_TRUE(has(a, "warning from a"));
  EXPECT_FALSE(has(a, "from b"));
  EXPECT_FALSE(has(b, "from a"));
  EXPECT_FALSE(has(b, "warning from b"));
  EXPECT_FALSE(has(b, "b before set-up"));
  EXPECT_TRUE(has(b, "error from b"));
  EXPECT_TRUE(has(a, "Brisel: ver="));  // each library writes its own banner at info
  EXPECT_FALSE(has(b, "Brisel: ver="));
}

}  // namespace
