// A mixed conversion never reports success over an output no player can read: a recording cut
// short, or a file system that fills up while the output is written, ends with an error code,
// never with progress 100.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "IKpx2Player.h"
#include "IKpxFile.h"
#include "file_size_limit.h"
#include "media_probe.h"
#include "meeting_recording.h"
#include "test_util.h"
#include "transfer_outcome.h"

namespace {

namespace fs = std::filesystem;

struct Outcome : mixtest::TransferOutcome {
  bool created = false;  // the converter took the recording
};

Outcome mix(const std::string& recording, const std::string& out) {
  Outcome o;
  IKpx2Player* p = IKpx2Player::create(recording, false);
  if (!p) return o;
  o.created = true;
  EXPECT_TRUE(p->setOutputFile(out, false));
  static_cast<mixtest::TransferOutcome&>(o) = mixtest::runTransfer(p);
  return o;
}

bool readable(const std::string& file) {
  const mixtest::MediaInfo info = mixtest::probe(file);
  return info.ok && (!info.video.empty() || !info.audio.empty());
}

recordings::MeetingRecording meeting(const testutil::TempDir& dir) {
  return recordings::writeMeetingRecording(dir.file("meeting"), 2, 6000);
}

}  // namespace

TEST(MixedBrokenOutput, ARecordingCutShortNeverEndsAsSuccess) {
  testutil::TempDir dir("mixcut");
  const recordings::MeetingRecording rec = meeting(dir);
  ASSERT_TRUE(rec.ok) << rec.error;
  const std::string whole = testutil::readFile(rec.path);
  ASSERT_FALSE(whole.empty());
  // The recording's first MiB is its table; its media follow.
  const size_t media = whole.size() - 1048576;
  for (size_t keep : {size_t(0), size_t(2000), media / 100, media / 10, media / 2, media * 9 / 10, media - 3}) {
    const int percent = int(keep);
    SCOPED_TRACE("media bytes kept " + std::to_string(keep));
    const std::string cut = dir.file("cut" + std::to_string(percent) + ".kpx");
    ASSERT_TRUE(testutil::writeFile(cut, whole.substr(0, 1048576 + keep)));
    const std::string out = dir.file("cut" + std::to_string(percent) + ".mp4");
    const Outcome o = mix(cut, out);
    // A recording whose table is cut off is refused at once, and nothing is written.
    if (!o.created) {
      EXPECT_FALSE(fs::exists(out));
      continue;
    }
    ASSERT_TRUE(o.finished);
    EXPECT_NE(o.result, 0);
    EXPECT_FALSE(o.reported(100)) << o.progressText();
    // A recording cut before its media is told as no media; one cut inside them as cut short
    // (1015), or as no media when its outputs took nothing.
    if (keep == 0) { EXPECT_EQ(o.result, kKpxNoData) << o.progressText(); }
    EXPECT_TRUE(o.result == kKpxBadStream || o.result == kKpxNoData) << o.result;
    // Either code is told in the progress too, for callers that only watch it.
    EXPECT_TRUE(o.reported(-o.result)) << o.progressText();
    // What failed leaves no file under the output's name, nor its working file.
    EXPECT_FALSE(fs::exists(out)) << "a failed conversion left its output";
    EXPECT_FALSE(fs::exists(out + ".part"));
  }
}

// A recording whose media bytes are damaged (flipped every so many bytes, from its start or
// from some point on) converts into an output that plays, or fails and leaves at most a file
// that plays: never an unreadable file where a good conversion puts its result.
TEST(MixedBrokenOutput, DamagedMediaLeavesAPlayableOutputOrNone) {
  testutil::TempDir dir("mixdamaged");
  const recordings::MeetingRecording rec = meeting(dir);
  ASSERT_TRUE(rec.ok) << rec.error;
  const std::string whole = testutil::readFile(rec.path);
  // The recording's first MiB is its table; its media follow.
  ASSERT_GT(whole.size(), 1048576u + 10000u);
  const size_t media = whole.size() - 1048576;
  const struct {
    const char* name;
    size_t from, step;  // bytes flipped from `from` on, every `step`
  } cases[] = {
      {"every 997th media byte flipped", 1048576, 997},
      {"every 61st byte of the media's second half flipped", 1048576 + media / 2, 61},
      {"every byte of the media's last third flipped", 1048576 + media * 2 / 3, 1},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string damaged = whole;
    for (size_t at = c.from; at < damaged.size(); at += c.step) damaged[at] = static_cast<char>(damaged[at] ^ 0xff);
    const std::string kpx = dir.file("damaged" + std::to_string(n) + ".kpx");
    ASSERT_TRUE(testutil::writeFile(kpx, damaged));
    const std::string out = dir.file("damaged" + std::to_string(n++) + ".mp4");
    const Outcome o = mix(kpx, out);
    if (!o.created) continue;
    ASSERT_TRUE(o.finished);
    if (o.result == 0) {
      EXPECT_TRUE(readable(out)) << "a conversion that says 0 leaves a file that plays";
    } else {
      EXPECT_FALSE(o.reported(100)) << o.progressText();
      if (fs::exists(out)) {
        EXPECT_TRUE(readable(out)) << "an unreadable file under the output's name";
      }
    }
    EXPECT_FALSE(fs::exists(out + ".part"));
  }
}

// A file system that fills up while the output is written (here: a file-size limit) leaves an
// incomplete file, most often one whose index could not be written at the end: that ends
// with an error, never with progress 100. A run that fits its room ends with a file that plays.
TEST(MixedBrokenOutput, AFullFileSystemNeverEndsAsSuccess) {
  testutil::TempDir dir("mixfull");
  const recordings::MeetingRecording rec = meeting(dir);
  ASSERT_TRUE(rec.ok) << rec.error;
  const std::string good = dir.file("good.mp4");
  const Outcome g = mix(rec.path, good);
  ASSERT_TRUE(g.finished);
  ASSERT_EQ(g.result, 0) << g.progressText();
  EXPECT_TRUE(g.reported(100)) << g.progressText();
  ASSERT_TRUE(readable(good));
  const uint64_t size = fs::file_size(good);
  const uint64_t index = mixtest::topLevelBoxSize(good, "moov");
  ASSERT_GT(index, 0u);
  ASSERT_GT(size, 3 * index);
  mixtest::expectFullDiskNeverSucceedsOverBrokenFiles(
      mixtest::fullDiskCases("the file", size, index), size,
      [&](int n) { return dir.file("full" + std::to_string(n) + ".mp4"); },
      [&](const std::string& out) -> mixtest::TransferOutcome { return mix(rec.path, out); },
      [](const std::string& out) {
        EXPECT_TRUE(readable(out));
        EXPECT_GT(mixtest::topLevelBoxSize(out, "moov"), 0u);
      },
      [](const std::string& out) {
        if (fs::exists(out)) {
          EXPECT_TRUE(readable(out)) << "an unreadable file under the output's name";
          EXPECT_GT(mixtest::topLevelBoxSize(out, "moov"), 0u) << "a file without its index under the output's name";
        }
        EXPECT_FALSE(fs::exists(out + ".part")) << "the working file is left behind";
      });
}
