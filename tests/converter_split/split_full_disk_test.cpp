// A split conversion into a file system that fills up (here: a file-size limit) ends with an
// error, never "finished 0" with progress 100 over files no player reads; one that fits its
// room ends with files that play.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <vector>

#include "IKpxFile.h"
#include "file_size_limit.h"
#include "json_text.h"
#include "media_probe.h"
#include "meeting_recording.h"
#include "split_run.h"
#include "test_util.h"
#include "transfer_outcome.h"

namespace {

namespace fs = std::filesystem;

using Outcome = mixtest::TransferOutcome;
using splittest::splitInto;

// The media files of a split folder (all but its summary).
std::vector<std::string> mediaFiles(const std::string& dir) {
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().extension() != ".json") files.push_back(e.path().string());
  std::sort(files.begin(), files.end());
  return files;
}

// Every file a split left in its folder plays and has its index (none is left under a working
// name), and its summary, when there is one, names only files that are there.
void expectOnlyWholeFilesNamed(const std::string& dir) {
  if (!fs::exists(dir)) return;
  for (const std::string& f : mediaFiles(dir)) {
    SCOPED_TRACE(f);
    EXPECT_TRUE(mixtest::probe(f).ok) << "an unreadable file is left";
    EXPECT_GT(mixtest::topLevelBoxSize(f, "moov"), 0u) << "a file without its index is left";
  }
  const std::string summary = testutil::readFile(dir + "/rec_info.json");
  bool parsed = false;
  const Json::Value info = convtest::parseJson(summary, parsed);
  if (summary.empty()) return;
  ASSERT_TRUE(parsed) << summary;
  std::vector<std::string> named;
  if (info["audio"].isObject()) named.push_back(info["audio"]["file"].asString());
  for (const Json::Value& v : info["videos"]) named.push_back(v["file"].asString());
  for (const std::string& f : named) EXPECT_TRUE(fs::exists(f)) << "the summary names " << f << ", which is not there";
}

}  // namespace

TEST(SplitFullDisk, AFileThatCouldNotBeWrittenWholeFailsTheConversion) {
  testutil::TempDir dir("splitfull");
  const recordings::MeetingRecording rec = recordings::writeMeetingRecording(dir.file("meeting"), 2, 5000);
  ASSERT_TRUE(rec.ok) << rec.error;
  const std::string good = dir.file("good");
  const Outcome g = splitInto(rec.path, good);
  ASSERT_TRUE(g.finished);
  ASSERT_EQ(g.result, 0) << g.progressText();
  EXPECT_TRUE(g.reported(100)) << g.progressText();
  // The largest file, and its index written at the end.
  uint64_t largest = 0, index = 0;
  for (const std::string& f : mediaFiles(good)) {
    SCOPED_TRACE(f);
    const mixtest::MediaInfo info = mixtest::probe(f);
    ASSERT_TRUE(info.ok);
    if (fs::file_size(f) > largest) {
      largest = fs::file_size(f);
      index = mixtest::topLevelBoxSize(f, "moov");
    }
  }
  ASSERT_GT(index, 0u);
  ASSERT_GT(largest, 3 * index);
  mixtest::expectFullDiskNeverSucceedsOverBrokenFiles(
      mixtest::fullDiskCases("the largest file", largest, index), largest,
      [&](int n) { return dir.file("full" + std::to_string(n)); },
      [&](const std::string& out) { return splitInto(rec.path, out); },
      [](const std::string& out) {
        for (const std::string& f : mediaFiles(out)) {
          SCOPED_TRACE(f);
          EXPECT_TRUE(mixtest::probe(f).ok);
          EXPECT_GT(mixtest::topLevelBoxSize(f, "moov"), 0u);
        }
      },
      [](const std::string& out) { expectOnlyWholeFilesNamed(out); });
}
