// A split conversion into a file system that fills up (here: a file-size limit) ends with an
// error, never "finished 0" with progress 100 over files no player reads; one that fits its
// room ends with files that play.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <vector>

#include "IKpxFile.h"
#include "IKpxSpliter.h"
#include "file_size_limit.h"
#include "media_probe.h"
#include "meeting_recording.h"
#include "test_util.h"
#include "transfer_outcome.h"

namespace {

namespace fs = std::filesystem;

using Outcome = mixtest::TransferOutcome;

Outcome split(const std::string& recording, const std::string& dir) {
  IKpxSpliter* s = IKpxSpliter::create(recording, false);
  if (!s) return Outcome();
  EXPECT_TRUE(s->setPath(dir));
  EXPECT_TRUE(s->setJsonDescfile(true));
  return mixtest::runTransfer(s);
}

// The media files of a split folder (all but its summary).
std::vector<std::string> mediaFiles(const std::string& dir) {
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().extension() != ".json") files.push_back(e.path().string());
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

TEST(SplitFullDisk, AFileThatCouldNotBeWrittenWholeFailsTheConversion) {
  testutil::TempDir dir("splitfull");
  recordings::MeetingOptions mo;
  mo.participants = 2;
  mo.durationMs = 5000;
  const recordings::MeetingRecording rec = recordings::writeMeetingRecording(dir.file("meeting"), mo);
  ASSERT_TRUE(rec.ok) << rec.error;
  const std::string good = dir.file("good");
  const Outcome g = split(rec.path, good);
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
  struct Case {
    const char* name;
    uint64_t limit;
    bool tooSmall;  // no run of this recording fits
  };
  const Case cases[] = {
      {"4 KiB", 4096, true},
      {"a third of the largest file", largest / 3, true},
      // The largest file's media fit; its index written at the end does not.
      {"all but half the index", largest - index / 2, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ", limit " + std::to_string(c.limit) + " of " + std::to_string(largest));
    const std::string out = dir.file("full" + std::to_string(n++));
    Outcome o;
    {
      mixtest::FileSizeLimit limit(c.limit);
      ASSERT_TRUE(limit.ok());
      o = split(rec.path, out);
    }
    ASSERT_TRUE(o.finished);
    if (o.result == 0) {
      // Only a run that came out smaller than the first one may fit its room, and then whole.
      EXPECT_FALSE(c.tooSmall) << o.progressText();
      EXPECT_TRUE(o.reported(100)) << o.progressText();
      for (const std::string& f : mediaFiles(out)) {
        SCOPED_TRACE(f);
        EXPECT_TRUE(mixtest::probe(f).ok);
        EXPECT_GT(mixtest::topLevelBoxSize(f, "moov"), 0u);
      }
    } else {
      EXPECT_FALSE(o.reported(100)) << o.progressText();
      EXPECT_TRUE(o.reported(-o.result)) << o.progressText();
    }
  }
}
