// The shared test helpers themselves.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "test_util.h"

namespace {

TEST(TestUtil, TempDirIsRemovedWithItsContent) {
  std::string path;
  {
    testutil::TempDir dir("selftest");
    path = dir.path();
    ASSERT_TRUE(std::filesystem::is_directory(path));
    ASSERT_TRUE(testutil::writeFile(dir.file("b.txt"), "x"));
    std::filesystem::create_directories(dir.file("sub/deeper"));
    EXPECT_EQ("x", testutil::readFile(dir.file("b.txt")));
  }
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(TestUtil, RunProcessWithoutShell) {
  auto r = testutil::runProcess({"cat"}, std::string("line one\nline two\n"));
  EXPECT_EQ(0, r.exitCode);
  EXPECT_EQ("line one\nline two\n", r.out);

  // Arguments reach the program as they are: no shell expands them.
  r = testutil::runProcess({"printf", "%s|", "$HOME", "*", "a b"});
  EXPECT_EQ(0, r.exitCode);
  EXPECT_EQ("$HOME|*|a b|", r.out);

  r = testutil::runProcess({"ls", "/no/such/folder/at/all"});
  EXPECT_NE(0, r.exitCode);
  EXPECT_FALSE(r.err.empty());

  r = testutil::runProcess({"no-such-program-here"});
  EXPECT_EQ(-1, r.exitCode);

  // A large input to a program that reads none of it does not block.
  r = testutil::runProcess({"true"}, std::string(1 << 20, 'x'));
  EXPECT_EQ(0, r.exitCode);
}

// A bounded run ends at its bound, the child killed, with what it wrote so far: also a child that
// closed its outputs and goes on. One that ends within the bound is waited for as without one.
TEST(TestUtil, RunProcessGivesUpAtItsBound) {
  const auto started = std::chrono::steady_clock::now();
  auto r = testutil::runProcess({"sh", "-c", "echo begun; exec sleep 60"}, std::nullopt, 300);
  EXPECT_TRUE(r.timedOut);
  EXPECT_EQ(128 + SIGKILL, r.exitCode);
  EXPECT_EQ("begun\n", r.out);

  r = testutil::runProcess({"sh", "-c", "exec >&- 2>&-; exec sleep 60"}, std::nullopt, 300);
  EXPECT_TRUE(r.timedOut);
  EXPECT_EQ(128 + SIGKILL, r.exitCode);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(50)) << "neither waited for its sleep";

  r = testutil::runProcess({"sh", "-c", "echo done; exit 3"}, std::nullopt, 60000);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(3, r.exitCode);
  EXPECT_EQ("done\n", r.out);
}

TEST(TestUtil, ToolsAndFolders) {
  EXPECT_FALSE(testutil::findTool("cat").empty());
  EXPECT_TRUE(testutil::findTool("no-such-program-here").empty());
  // CTest sets both folders.
  EXPECT_TRUE(std::filesystem::exists(testutil::sourceDir() + "/CMakeLists.txt"));
  EXPECT_TRUE(std::filesystem::is_directory(testutil::binaryDir()));
}

}  // namespace
