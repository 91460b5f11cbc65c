// A conversion whose sound-only companion cannot be written names none of its files: the
// user's older main file keeps its bytes, on the plain functions' path Kelpin takes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "media_probe.h"
#include "meeting_recording.h"
#include "small_meeting.h"
#include "size_limit.h"
#include "test_util.h"
#include "transfer_outcome.h"

namespace {

namespace fs = std::filesystem;

// Each test puts these bytes under rec.mp4, makes the rec.wav companion fail in its own way, and
// runs the conversion through runPlain. It then checks the result, that 100 was never reported,
// the older file's bytes and the folder's listing, which would also show a leftover working file.
const char kOlder[] = "an older conversion's rec.mp4";

}  // namespace

TEST(CompanionFailure, AFolderUnderTheCompanionsNameLeavesTheOlderMainFile) {
  testutil::TempDir dir("companionfail");
  const auto rec = outputstest::makeSmallMeeting(dir.file("meeting"), 3000, outputstest::Companion::Wav);
  ASSERT_TRUE(rec.ok) << rec.error;
  const std::string folder = dir.file("out");
  // One call makes both the output folder, which the older file needs next, and the folder that
  // blocks the companion's name.
  fs::create_directories(folder + "/rec.wav");
  ASSERT_TRUE(testutil::writeFile(folder + "/rec.mp4", kOlder));
  const mixtest::TransferOutcome o = mixtest::runPlain(rec.path, folder + "/rec.mp4");
  ASSERT_TRUE(o.finished);
  EXPECT_NE(o.result, 0) << o.progressText();
  EXPECT_FALSE(o.reported(100)) << o.progressText();
  // Compared inside EXPECT_TRUE so that a failure does not print a whole media file.
  EXPECT_TRUE(testutil::readFile(folder + "/rec.mp4") == kOlder) << "the older file lost its bytes";
  EXPECT_TRUE(fs::is_directory(folder + "/rec.wav"));
  EXPECT_EQ(testutil::filesIn(folder), (std::vector<std::string>{"rec.mp4", "rec.wav"}));
}

TEST(CompanionFailure, ACompanionTheDiskCannotHoldLeavesTheOlderMainFile) {
  testutil::TempDir dir("companionfail");
  const auto rec = outputstest::makeSmallMeeting(dir.file("meeting"), 3000, outputstest::Companion::Wav);
  ASSERT_TRUE(rec.ok) << rec.error;
  // A good run tells the sizes: the limit lets the MP4 be written whole but not the WAV.
  const std::string reference = dir.file("reference");
  fs::create_directories(reference);
  const mixtest::TransferOutcome good = mixtest::runPlain(rec.path, reference + "/rec.mp4");
  ASSERT_EQ(good.result, 0) << good.progressText();
  const uint64_t mp4 = fs::file_size(reference + "/rec.mp4");
  const uint64_t wav = fs::file_size(reference + "/rec.wav");
  // With the WAV over twice the MP4, the midpoint lies more than half an MP4 above the MP4 and
  // still below the WAV: sizes 100 and 300 give a limit of 200.
  ASSERT_LT(2 * mp4, wav) << "the sizes leave no room for a limit between them";

  const std::string folder = dir.file("out");
  fs::create_directories(folder);
  ASSERT_TRUE(testutil::writeFile(folder + "/rec.mp4", kOlder));
  // Declared outside the block so that the outcome outlives the limit, whose scope covers the
  // conversion alone.
  mixtest::TransferOutcome o;
  {
    testutil::FileSizeLimit limit((mp4 + wav) / 2);
    ASSERT_TRUE(limit.ok());
    o = mixtest::runPlain(rec.path, folder + "/rec.mp4");
  }
  ASSERT_TRUE(o.finished);
  EXPECT_EQ(o.result, 1007) << o.progressText();
  EXPECT_FALSE(o.reported(100)) << o.progressText();
  EXPECT_TRUE(testutil::readFile(folder + "/rec.mp4") == kOlder) << "the older file lost its bytes";
  // No rec.wav may appear, not even a truncated one.
  EXPECT_EQ(testutil::filesIn(folder), (std::vector<std::string>{"rec.mp4"}));
}
