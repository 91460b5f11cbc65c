// The shared test helpers themselves.

#include <gtest/gtest.h>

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

TEST(TestUtil, ToolsAndFolders) {
  EXPECT_FALSE(testutil::findTool("cat").empty());
  EXPECT_TRUE(testutil::findTool("no-such-program-here").empty());
  // CTest sets both folders.
  EXPECT_TRUE(std::filesystem::exists(testutil::sourceDir() + "/CMakeLists.txt"));
  EXPECT_TRUE(std::filesystem::is_directory(testutil::binaryDir()));
}

}  // namespace
