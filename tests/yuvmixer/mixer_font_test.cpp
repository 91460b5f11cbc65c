// Where the mixer takes its label font from. This program sits alone in its own folder, and the
// mixer's code is linked into it, so the font it puts beside itself is seen by nobody else.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "mixer_resources.h"
#include "test_util.h"

namespace fs = std::filesystem;

namespace {

fs::path programFolder() {
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  buf[n] = 0;
  return fs::canonical(buf).parent_path();
}

bool putFont(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary);
  out << "not read here";
  return static_cast<bool>(out);
}

}  // namespace

// The folder set by the program comes first, then the font beside the binary that holds the
// mixer, then the packaged fallback.
TEST(MixerFont, SetFolderThenBinaryFolderThenFallback) {
  const fs::path folder = programFolder();
  ASSERT_FALSE(folder.empty());
  const fs::path besideBinary = folder / "conf" / "hwxs.ttf";
  ASSERT_TRUE(putFont(besideBinary));

  vexo::setMixerResourceFolder("");
  EXPECT_EQ(besideBinary.string(), vexo::mixerFontPath());

  testutil::TempDir dir("mixfont");
  const fs::path chosen = fs::path(dir.path()) / "conf" / "hwxs.ttf";
  ASSERT_TRUE(putFont(chosen));
  vexo::setMixerResourceFolder(dir.path());
  EXPECT_EQ(chosen.string(), vexo::mixerFontPath());

  vexo::setMixerResourceFolder("");
  fs::remove(besideBinary);
  fs::remove(besideBinary.parent_path());
  EXPECT_EQ("/usr/share/fonts/truetype/wqy/wqy-microhei.ttc", vexo::mixerFontPath());
}
