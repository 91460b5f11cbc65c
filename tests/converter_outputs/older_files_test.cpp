// A conversion gives its files their names only when the whole conversion succeeded: one cut
// short by its recording or stopped mid-way leaves a file of an output's name from before as it
// was, and no working file; a good one replaces it with its own whole file. On every path: the
// mixed MP4, the mixed MP4 with its sound-only companion, and the split's stream files.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "IKpx2Player.h"
#include "IKpxFile.h"
#include "IKpxSpliter.h"
#include "media_probe.h"
#include "meeting_recording.h"
#include "small_meeting.h"
#include "test_util.h"
#include "transfer_outcome.h"

namespace {

namespace fs = std::filesystem;

enum class Ending { kCutShort, kStopped, kConverted };

const char* endingName(Ending e) {
  switch (e) {
    case Ending::kCutShort: return "a recording cut short";
    case Ending::kStopped: return "stopped mid-way";
    default: return "converted";
  }
}

struct Path {
  const char* name;
  bool split;
  bool companion;  // the recording asks for its sound alone in WAV beside the MP4
};

const Path kPaths[] = {
    {"mixed MP4", false, false},
    {"mixed MP4 with its WAV companion", false, true},
    {"split stream files", true, false},
};

// The media files under a folder (its summaries left out), relative to it.
std::vector<std::string> mediaFiles(const std::string& folder) {
  std::vector<std::string> files;
  if (!fs::exists(folder)) return files;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    if (!e.is_regular_file()) continue;
    const std::string ext = e.path().extension().string();
    if (ext == ".json" || ext == ".m3u8") continue;
    files.push_back(fs::relative(e.path(), folder).string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string join(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += n + " ";
  return out;
}

IKpxTransfer* makeConverter(const Path& p, const std::string& recording, const std::string& folder) {
  if (p.split) {
    IKpxSpliter* s = IKpxSpliter::create(recording, false);
    if (!s) return nullptr;
    EXPECT_TRUE(s->setPath(folder));
    EXPECT_TRUE(s->setJsonDescfile(true));
    return s;
  }
  IKpx2Player* m = IKpx2Player::create(recording, false);
  if (!m) return nullptr;
  fs::create_directories(folder);
  EXPECT_TRUE(m->setOutputFile(folder + "/rec.mp4", false));
  return m;
}

// Runs the converter into its end, or, for kStopped, lets the owner destroy it once it has
// reported progress (the recording's table, its first MiB, counts too: its media make only a
// few percent of it). finished/result: what the converter told before it went.
mixtest::TransferOutcome runTo(IKpxTransfer* t, Ending ending) {
  mixtest::TransferOutcome o;
  std::mutex lock;
  std::condition_variable cv;
  bool underWay = false;
  t->setFinishedCallback([&](void*, int result, const std::string&) {
    std::lock_guard<std::mutex> g(lock);
    o.result = result;
    o.finished = true;
    cv.notify_all();
  });
  // A stopped run goes slowly (the lowest processor level), so that the stop finds it under way.
  EXPECT_TRUE(t->transfer(
      [&](void*, int percent) {
        std::lock_guard<std::mutex> g(lock);
        o.progress.push_back(percent);
        if (percent >= 1) underWay = true;
        cv.notify_all();
      },
      ending == Ending::kStopped ? 10 : 100));
  {
    // A wait for the machine: a conversion of a few seconds' recording.
    std::unique_lock<std::mutex> g(lock);
    cv.wait_for(g, std::chrono::seconds(120),
                [&] { return o.finished || (ending == Ending::kStopped && underWay); });
  }
  IKpxTransfer::destroy(t);
  std::lock_guard<std::mutex> g(lock);
  return o;
}

}  // namespace

TEST(ConverterOutputs, AnOlderFileKeepsItsBytesUnlessTheConversionSucceeds) {
  for (const Path& p : kPaths) {
    SCOPED_TRACE(p.name);
    testutil::TempDir dir("olderfiles");
    const recordings::MeetingRecording rec = outputstest::makeSmallMeeting(dir.file("meeting"), 4000, p.companion ? outputstest::Companion::Wav : outputstest::Companion::None);
    ASSERT_TRUE(rec.ok) << rec.error;
    // What a good conversion of this path writes: the names the older files take.
    const std::string reference = dir.file("reference");
    const mixtest::TransferOutcome good = runTo(makeConverter(p, rec.path, reference), Ending::kConverted);
    ASSERT_TRUE(good.finished);
    ASSERT_EQ(good.result, 0) << good.progressText();
    const std::vector<std::string> names = mediaFiles(reference);
    ASSERT_FALSE(names.empty());
    if (p.companion) { ASSERT_EQ(names, (std::vector<std::string>{"rec.mp4", "rec.wav"})); }
    if (p.split) { ASSERT_GE(names.size(), 3u) << join(names); }  // each camera's file and the sound

    const std::string whole = testutil::readFile(rec.path);
    // The recording's first MiB is its table; half of its media follow.
    ASSERT_GT(whole.size(), 1048576u + 10000u);
    const std::string cut = dir.file("cut.kpx");
    ASSERT_TRUE(testutil::writeFile(cut, whole.substr(0, 1048576 + (whole.size() - 1048576) / 2)));

    int n = 0;
    for (Ending ending : {Ending::kCutShort, Ending::kStopped, Ending::kConverted}) {
      SCOPED_TRACE(endingName(ending));
      const std::string folder = dir.file("out" + std::to_string(n++));
      std::map<std::string, std::string> older;
      for (const std::string& name : names) {
        const std::string path = folder + "/" + name;
        fs::create_directories(fs::path(path).parent_path());
        older[name] = "an older conversion's " + name;
        ASSERT_TRUE(testutil::writeFile(path, older[name]));
      }
      IKpxTransfer* t = makeConverter(p, ending == Ending::kCutShort ? cut : rec.path, folder);
      ASSERT_TRUE(t);
      const mixtest::TransferOutcome o = runTo(t, ending);
      if (ending == Ending::kConverted) {
        ASSERT_TRUE(o.finished);
        ASSERT_EQ(o.result, 0) << o.progressText();
      } else if (ending == Ending::kCutShort) {
        ASSERT_TRUE(o.finished);
        EXPECT_NE(o.result, 0) << o.progressText();
        EXPECT_FALSE(o.reported(100)) << o.progressText();
      } else {
        ASSERT_FALSE(o.finished && o.result == 0) << "the conversion ended before it was stopped";
      }
      for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::string path = folder + "/" + name;
        if (ending == Ending::kConverted) {
          EXPECT_TRUE(testutil::readFile(path) != older[name]) << "the older file was not replaced";
          const mixtest::MediaInfo info = mixtest::probe(path);
          EXPECT_TRUE(info.ok && (!info.video.empty() || !info.audio.empty())) << "the new file does not play";
        } else {
          // Compared whole, but not printed: what replaced it is a media file.
          EXPECT_TRUE(testutil::readFile(path) == older[name]) << "the older file lost its bytes";
        }
      }
      // Nothing else: no working file, and no file that a failed conversion named.
      EXPECT_EQ(mediaFiles(folder), names);
    }
  }
}

// A mixed conversion into "out.wav": the WAV muxer takes no H.264, so the main output can hold
// nothing. With a WAV companion beside it, whose sound is whole, the conversion still made no
// main output: it fails as it does without the companion, with no media (1009), never 100, and
// leaves no file.
TEST(ConverterOutputs, AConversionWhoseMainOutputHoldsNothingFailsWhateverItsCompanionHolds) {
  for (bool companion : {false, true}) {
    SCOPED_TRACE(companion ? "with a WAV companion" : "alone");
    testutil::TempDir dir("mainwav");
    const recordings::MeetingRecording rec = outputstest::makeSmallMeeting(dir.file("meeting"), 3000, companion ? outputstest::Companion::Wav : outputstest::Companion::None);
    ASSERT_TRUE(rec.ok) << rec.error;
    const std::string folder = dir.file("out");
    fs::create_directories(folder);
    IKpx2Player* m = IKpx2Player::create(rec.path, false);
    ASSERT_TRUE(m);
    m->setOutputFile(folder + "/out.wav", false);
    const mixtest::TransferOutcome o = runTo(m, Ending::kConverted);
    ASSERT_TRUE(o.finished);
    mixtest::expectNoData(o);
    EXPECT_EQ(mediaFiles(folder), std::vector<std::string>{}) << "files of a failed conversion are left";
  }
}
