// Two conversions that meet: one into an output name another conversion is writing is refused
// at once with 1022 and touches nothing of the first, which ends whole; two into one file name
// in two folders are strangers. Outputs judged with ffprobe.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "IKpx2Player.h"
#include "kpx_player_api.h"
#include "media_probe.h"
#include "meeting_recording.h"
#include "small_meeting.h"
#include "test_util.h"
#include "transfer_outcome.h"

namespace {

namespace fs = std::filesystem;

constexpr int kOutputBusy = 1022;

// What a conversion through the plain functions told: its progress and whether it ended.
struct PlainRun {
  std::mutex lock;
  std::vector<int> progress;
  bool outputTaken = false;
  bool ended = false;
  static void onProgress(void* self, int percent) {
    auto* r = static_cast<PlainRun*>(self);
    std::lock_guard<std::mutex> g(r->lock);
    r->progress.push_back(percent);
  }
  bool reported(int p) {
    std::lock_guard<std::mutex> g(lock);
    return std::find(progress.begin(), progress.end(), p) != progress.end();
  }
  std::string text() {
    std::lock_guard<std::mutex> g(lock);
    std::string t;
    for (int p : progress) t += std::to_string(p) + " ";
    return t;
  }
};

// Converts through the plain functions, as Kelpin does, into `out`.
void convertPlain(const std::string& recording, const std::string& out, PlainRun& run) {
  IKpx2Player* h = kpx_player_create(recording.c_str(), false);
  ASSERT_NE(h, nullptr);
  kpx_player_setUserData(&h, &run);
  run.outputTaken = kpx_player_setOutputFile(&h, out.c_str(), false);
  ASSERT_TRUE(kpx_player_transfer(&h, &PlainRun::onProgress, 100));
  // A wait for the machine: a conversion of a few seconds' recording.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (kpx_player_isTransferring(&h) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  run.ended = !kpx_player_isTransferring(&h);
  kpx_player_destroy(&h);
}

}  // namespace

TEST(SharedNames, ASecondConversionIntoAnOutputBeingWrittenIsRefusedAndTheFirstEndsWhole) {
  testutil::TempDir dir("sharednames");
  const auto longer = outputstest::makeSmallMeeting(dir.file("long"), 6000, outputstest::Companion::None);
  const auto shorter = outputstest::makeSmallMeeting(dir.file("short"), 2000, outputstest::Companion::None);
  ASSERT_TRUE(longer.ok) << longer.error;
  ASSERT_TRUE(shorter.ok) << shorter.error;
  const std::string folder = dir.file("out");
  fs::create_directories(folder);
  const std::string out = folder + "/out.mp4";

  IKpx2Player* first = IKpx2Player::create(longer.path, false);
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(first->setOutputFile(out, false));
  std::atomic<int> firstProgress{0};
  mixtest::TransferOutcome firstOutcome;
  std::thread firstRun([&] {
    std::mutex lock;
    std::condition_variable cv;
    first->setFinishedCallback([&](void*, int result, const std::string&) {
      std::lock_guard<std::mutex> g(lock);
      firstOutcome.result = result;
      firstOutcome.finished = true;
      cv.notify_all();
    });
    EXPECT_TRUE(first->transfer(
        [&](void*, int percent) {
          std::lock_guard<std::mutex> g(lock);
          firstOutcome.progress.push_back(percent);
          if (percent > 0) firstProgress = percent;
        },
        100));
    std::unique_lock<std::mutex> g(lock);
    // A wait for the machine: a 6 s meeting at its own pace.
    cv.wait_for(g, std::chrono::seconds(120), [&] { return firstOutcome.finished; });
  });
  // The second comes while the first is under way (its media are read at their own pace).
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (firstProgress.load() < 5 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));

  PlainRun second;
  convertPlain(shorter.path, out, second);
  ASSERT_TRUE(second.ended);
  EXPECT_FALSE(second.outputTaken);
  EXPECT_TRUE(second.reported(-kOutputBusy)) << second.text();
  EXPECT_FALSE(second.reported(100)) << second.text();
  // Refused at once: the first one is still writing.
  EXPECT_FALSE(fs::exists(out)) << "the second conversion named a file";

  firstRun.join();
  IKpxTransfer::destroy(first);
  ASSERT_TRUE(firstOutcome.finished);
  EXPECT_EQ(firstOutcome.result, 0) << firstOutcome.progressText();
  const mixtest::MediaInfo info = mixtest::probe(out);
  ASSERT_TRUE(info.ok);
  EXPECT_EQ(info.video.size(), 1u);
  // The first meeting's length, not the second's.
  EXPECT_GT(info.duration, 5.0);
  EXPECT_LT(info.duration, 7.0);
  EXPECT_EQ(testutil::filesIn(folder), (std::vector<std::string>{"out.mp4"}));

  // Once the first has finished, the name is free again: a later conversion replaces the file.
  PlainRun third;
  convertPlain(shorter.path, out, third);
  ASSERT_TRUE(third.ended);
  EXPECT_TRUE(third.outputTaken);
  EXPECT_TRUE(third.reported(100)) << third.text();
  const mixtest::MediaInfo replaced = mixtest::probe(out);
  ASSERT_TRUE(replaced.ok);
  EXPECT_LT(replaced.duration, 3.0);
}

TEST(SharedNames, ConversionsIntoOneFileNameInTwoFoldersEachWriteTheirOwn) {
  testutil::TempDir dir("sharednames");
  const int lengthsMs[] = {4000, 2000};
  std::vector<std::string> recordings, outputs;
  for (int i = 0; i < 2; ++i) {
    const auto rec = outputstest::makeSmallMeeting(dir.file("meeting" + std::to_string(i)), lengthsMs[i], outputstest::Companion::None);
    ASSERT_TRUE(rec.ok) << rec.error;
    recordings.push_back(rec.path);
    const std::string folder = dir.file("folder" + std::to_string(i));
    fs::create_directories(folder);
    outputs.push_back(folder + "/rec.mp4");
  }
  const std::vector<mixtest::TransferOutcome> outcomes = mixtest::convertSideBySide(
      2, [&](size_t i) { return recordings[i]; }, [&](size_t i) { return outputs[i]; }, 2);
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(outputs[i]);
    ASSERT_TRUE(outcomes[i].finished);
    EXPECT_EQ(outcomes[i].result, 0) << outcomes[i].progressText();
    const mixtest::MediaInfo info = mixtest::probe(outputs[i]);
    ASSERT_TRUE(info.ok);
    EXPECT_NEAR(info.duration, lengthsMs[i] / 1000.0, 0.7);
    EXPECT_EQ(testutil::filesIn(fs::path(outputs[i]).parent_path().string()), (std::vector<std::string>{"rec.mp4"}));
  }
}
