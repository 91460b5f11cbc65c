// A conversion touches only files it made: a user's file under a working name stays, a failed
// conversion's working files are gone by the time it tells its result, a file whose output was
// removed mid-way still takes its name with the conversion.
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
#include "media_probe.h"
#include "meeting_recording.h"
#include "small_meeting.h"
#include "player_set.h"
#include "test_util.h"
#include "transfer_outcome.h"

namespace {

namespace fs = std::filesystem;

// The recording cut in the middle of its media (its first MiB is its table): a conversion of
// it fails.
std::string cutShort(const recordings::MeetingRecording& rec, const std::string& path) {
  const std::string whole = testutil::readFile(rec.path);
  EXPECT_GT(whole.size(), 1048576u + 10000u);
  EXPECT_TRUE(testutil::writeFile(path, whole.substr(0, 1048576 + (whole.size() - 1048576) / 2)));
  return path;
}

// Runs `t` to its end; `atEnd` runs inside the finished callback, before the converter goes.
mixtest::TransferOutcome runWithin(IKpxTransfer* t, const std::function<void(int)>& atEnd,
                                   const std::function<void(int)>& onProgress = nullptr) {
  mixtest::TransferOutcome o;
  std::mutex lock;
  std::condition_variable cv;
  t->setFinishedCallback([&](void*, int result, const std::string&) {
    if (atEnd) atEnd(result);
    std::lock_guard<std::mutex> g(lock);
    o.result = result;
    o.finished = true;
    cv.notify_all();
  });
  EXPECT_TRUE(t->transfer(
      [&](void*, int percent) {
        if (onProgress) onProgress(percent);
        std::lock_guard<std::mutex> g(lock);
        o.progress.push_back(percent);
      },
      100));
  std::unique_lock<std::mutex> g(lock);
  // A wait for the machine: a conversion of a few seconds' recording.
  cv.wait_for(g, std::chrono::seconds(120), [&] { return o.finished; });
  return o;
}

}  // namespace

TEST(OwnFiles, AUsersFilesUnderTheWorkingNamesStayOnSuccessAndOnFailure) {
  testutil::TempDir dir("ownfiles");
  const auto rec = outputstest::makeSmallMeeting(dir.file("meeting"), 3000, outputstest::Companion::Wav);
  ASSERT_TRUE(rec.ok) << rec.error;
  const std::string cut = cutShort(rec, dir.file("cut.kpx"));
  for (bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "a failed conversion" : "a good conversion");
    const std::string folder = dir.file(fails ? "failed" : "good");
    fs::create_directories(folder);
    const std::map<std::string, std::string> users = {{"rec.mp4.part", "the user's notes"},
                                                      {"rec.wav.part", "the user's sound"}};
    for (const auto& u : users) ASSERT_TRUE(testutil::writeFile(folder + "/" + u.first, u.second));
    IKpx2Player* p = IKpx2Player::create(fails ? cut : rec.path, false);
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(p->setOutputFile(folder + "/rec.mp4", false));
    const mixtest::TransferOutcome o = runWithin(p, nullptr);
    IKpxTransfer::destroy(p);
    ASSERT_TRUE(o.finished);
    for (const auto& u : users) EXPECT_TRUE(testutil::readFile(folder + "/" + u.first) == u.second) << u.first;
    if (fails) {
      EXPECT_NE(o.result, 0);
      EXPECT_EQ(testutil::filesIn(folder), (std::vector<std::string>{"rec.mp4.part", "rec.wav.part"}));
    } else {
      EXPECT_EQ(o.result, 0) << o.progressText();
      EXPECT_EQ(testutil::filesIn(folder), (std::vector<std::string>{"rec.mp4", "rec.mp4.part", "rec.wav", "rec.wav.part"}));
      EXPECT_TRUE(mixtest::probe(folder + "/rec.mp4").ok);
      EXPECT_EQ(mixtest::probe(folder + "/rec.wav").audio.size(), 1u);
    }
  }
}

TEST(OwnFiles, AFailedConversionsWorkingFilesAreGoneWhenItTellsItsResult) {
  testutil::TempDir dir("ownfiles");
  const auto rec = outputstest::makeSmallMeeting(dir.file("meeting"), 3000, outputstest::Companion::Wav);
  ASSERT_TRUE(rec.ok) << rec.error;
  const std::string cut = cutShort(rec, dir.file("cut.kpx"));
  const std::string folder = dir.file("out");
  fs::create_directories(folder);
  IKpx2Player* p = IKpx2Player::create(cut, false);
  ASSERT_NE(p, nullptr);
  ASSERT_TRUE(p->setOutputFile(folder + "/rec.mp4", false));
  std::vector<std::string> atResult;
  const mixtest::TransferOutcome o = runWithin(p, [&](int) { atResult = testutil::filesIn(folder); });
  IKpxTransfer::destroy(p);
  ASSERT_TRUE(o.finished);
  EXPECT_NE(o.result, 0);
  EXPECT_TRUE(atResult.empty()) << atResult.front();
}

TEST(OwnFiles, AFileWhoseOutputWasRemovedMidwayTakesItsNameWithTheConversion) {
  testutil::TempDir dir("ownfiles");
  const auto rec = outputstest::makeSmallMeeting(dir.file("meeting"), 4000, outputstest::Companion::Wav);
  ASSERT_TRUE(rec.ok) << rec.error;
  const std::string folder = dir.file("out");
  fs::create_directories(folder);
  IKpx2Player* p = IKpx2Player::create(rec.path, false);
  ASSERT_NE(p, nullptr);
  ASSERT_TRUE(p->setOutputFile(folder + "/rec.mp4", false));
  std::once_flag removed;
  std::vector<std::string> afterRemoval;
  const auto start = std::chrono::steady_clock::now();
  const mixtest::TransferOutcome o = runWithin(p, nullptr, [&](int percent) {
    // The conversion keeps its meeting's pace: 1.5 s in, a 4 s meeting is under way however
    // busy the machine is.
    if (percent > 0 && percent < 100 && std::chrono::steady_clock::now() - start > std::chrono::milliseconds(1500))
      std::call_once(removed, [&] {
        EXPECT_TRUE(p->removeOutput(kOutputRecorder, kOutputAudio));
        afterRemoval = testutil::filesIn(folder);
      });
  });
  IKpxTransfer::destroy(p);
  ASSERT_TRUE(o.finished);
  ASSERT_FALSE(afterRemoval.empty()) << "the output was not removed mid-way";
  // Stopped, but not yet named: the conversion has not told its result.
  EXPECT_EQ(std::count(afterRemoval.begin(), afterRemoval.end(), "rec.wav"), 0);
  EXPECT_EQ(o.result, 0) << o.progressText();
  EXPECT_EQ(testutil::filesIn(folder), (std::vector<std::string>{"rec.mp4", "rec.wav"}));
  const mixtest::MediaInfo wav = mixtest::probe(folder + "/rec.wav");
  ASSERT_EQ(wav.audio.size(), 1u);
  EXPECT_GT(wav.duration, 0.2);
  EXPECT_LT(wav.duration, 3.9);
}
