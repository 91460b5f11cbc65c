// A set whose owner gives its files their names once the conversion succeeded: the main file
// and its sound-only companion are one result. When one of them cannot take its name (another
// writer took it while the conversion ran), the set names neither: no companion is left beside
// an older or foreign main file, and no main file beside a companion that is not its own. An
// output beside them that writes no file changes nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "conv_test_recordings.h"
#include "player_set.h"

namespace {

namespace fs = std::filesystem;

const char kOther[] = "another writer's file, finished while the conversion ran";
const char kOlder[] = "an older conversion's file";

}  // namespace

TEST(CompanionCommit, AFileThatCannotTakeItsNameLeavesTheWholeSetUnnamed) {
  struct Case {
    const char* what;
    const char* taken;  // the file name another writer finishes before the commit; null for none
    bool older;         // older files lie under both names before the conversion
  } const cases[] = {
      {"no name taken", nullptr, false},
      {"no name taken, over older files", nullptr, true},
      {"the main file's name taken", "rec.mp4", false},
      {"the main file's name taken, over older files", "rec.mp4", true},
      {"the companion's name taken", "rec.wav", false},
      {"the companion's name taken, over older files", "rec.wav", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testutil::TempDir dir("companioncommit");
    const auto frames = convtest::framesOfH264(convtest::encodeH264(dir, 160, 120, 1));
    ASSERT_FALSE(frames.empty());
    fs::remove(dir.file("src.h264"));
    const std::string& frame = frames[0].data;
    const std::string mp4 = dir.file("rec.mp4"), wav = dir.file("rec.wav");
    if (c.older) {
      ASSERT_TRUE(testutil::writeFile(mp4, kOlder));
      ASSERT_TRUE(testutil::writeFile(wav, kOlder));
    }
    IKpxTransfer::Stats stats;
    MixedPlayerSet set(&stats);
    set.setOwnerCommits(true);
    ASSERT_TRUE(set.addOutput(kOutputRecorder, kOutputAudioVideo, mp4, convtest::pcm16k(), ""));
    ASSERT_TRUE(set.addOutput(kOutputRecorder, kOutputAudio, wav, convtest::pcm16k(), "wav"));
    // An output that writes no file has no name to take and holds nothing back.
    std::atomic<int> pictures{0};
    ASSERT_TRUE(set.addOutputCb(&pictures, nullptr,
                                [](uint32_t, const uint8_t*, uint32_t, int, int, int, bool, uint8_t, void* app) {
                                  ++*static_cast<std::atomic<int>*>(app);
                                }));
    ASSERT_TRUE(set.init(nullptr));
    const std::vector<uint8_t> pcm(320, 0);
    for (uint64_t t = 1000; t < 3000; t += 10) {
      set.inputAudio(pcm.data(), uint32_t(pcm.size()), t, "");
      if (t % 100 == 0)
        set.inputVideo(reinterpret_cast<const uint8_t*>(frame.data()), uint32_t(frame.size()), t, 160, 120, 0,
                       true, 0);
    }
    set.flush();
    ASSERT_TRUE(set.finishOutputs());
    if (c.taken) {
      // Written through a new file renamed into place, as a finishing writer does.
      ASSERT_TRUE(testutil::writeFile(dir.file("elsewhere"), kOther));
      fs::rename(dir.file("elsewhere"), dir.file(c.taken));
    }
    EXPECT_GT(pictures.load(), 0);
    const bool committed = set.commitOutputs();
    set.uninit();

    EXPECT_EQ(committed, c.taken == nullptr);
    EXPECT_EQ(set.outputBusy(), c.taken != nullptr);
    EXPECT_EQ(set.outputFailed(mp4), c.taken != nullptr) << "the summary names a file the set did not name";
    if (c.taken) {
      EXPECT_EQ(stats.fileSize, 0u) << "a file the set did not name was measured as its output";
    } else {
      EXPECT_EQ(stats.fileSize, fs::file_size(mp4));
    }
    for (const std::string& name : {mp4, wav}) {
      SCOPED_TRACE(name);
      const bool taken = c.taken && name == dir.file(c.taken);
      if (taken)
        EXPECT_EQ(testutil::readFile(name), kOther) << "the other writer's file was replaced";
      else if (c.taken && c.older)
        EXPECT_EQ(testutil::readFile(name), kOlder) << "named beside a file of another conversion";
      else if (c.taken)
        EXPECT_FALSE(fs::exists(name)) << "named beside a file of another conversion";
      else
        EXPECT_NE(testutil::readFile(name), kOlder) << "a whole set took no name";
    }
    std::vector<std::string> expected = {"rec.mp4", "rec.wav"};
    if (!c.older && c.taken) expected = {c.taken};
    EXPECT_EQ(testutil::filesIn(dir.path()), expected) << "a working file was left";
    if (!c.taken) {
      auto probe = testutil::runProcess({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name", "-of",
                                         "csv=p=0", mp4});
      EXPECT_EQ(probe.out, "h264\naac\n") << probe.err;
      probe = testutil::runProcess({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,sample_rate", "-of",
                                    "csv=p=0", wav});
      EXPECT_EQ(probe.out, "aac,16000\n") << probe.err;
    }
  }
}
