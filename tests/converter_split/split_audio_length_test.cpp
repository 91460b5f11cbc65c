// The all-user sound of a split conversion ends where the recording ends, however long the
// owner takes to let the converter go.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <thread>

#include "IKpxSpliter.h"
#include "media_probe.h"
#include "meeting_recording.h"
#include "test_util.h"

namespace {

int split(const std::string& recording, const std::string& dir) {
  IKpxSpliter* s = IKpxSpliter::create(recording, false);
  if (!s) return -2;
  std::mutex lock;
  std::condition_variable cv;
  bool done = false;
  int result = -1;
  s->setFinishedCallback([&](void*, int r, const std::string&) {
    std::lock_guard<std::mutex> g(lock);
    result = r;
    done = true;
    cv.notify_all();
  });
  EXPECT_TRUE(s->setPath(dir));
  EXPECT_TRUE(s->setJsonDescfile(true));
  EXPECT_TRUE(s->transfer(IKpxTransfer::ProgressCb(), 100));
  {
    std::unique_lock<std::mutex> g(lock);
    cv.wait_for(g, std::chrono::seconds(90), [&] { return done; });
  }
  // The owner may take its time to destroy the converter: the sound must not grow meanwhile.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  IKpxTransfer::destroy(s);
  return done ? result : -1;
}

}  // namespace

TEST(SplitAudioLength, AllUserSoundEndsWithTheRecording) {
  testutil::TempDir dir("splitlen");
  recordings::MeetingOptions o;
  o.participants = 2;
  o.durationMs = 5000;
  const recordings::MeetingRecording rec = recordings::writeMeetingRecording(dir.file("meeting"), o);
  ASSERT_TRUE(rec.ok) << rec.error;
  const std::string out = dir.file("out");
  ASSERT_EQ(split(rec.path, out), 0);
  const mixtest::MediaInfo info = mixtest::probe(out + "/audio_alluser.mp3");
  ASSERT_TRUE(info.ok);
  ASSERT_EQ(info.audio.size(), 1u);
  // At most one AAC frame (1024 samples at 16 kHz) and one 10 ms mix block past the end.
  const double frame = 1024.0 / 16000 + 0.010;
  EXPECT_NEAR(info.duration, rec.durationMs / 1000.0, frame);
}
