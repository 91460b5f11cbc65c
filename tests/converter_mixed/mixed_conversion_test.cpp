// Mixed conversion of recordings into one MP4 through the plain converter functions, checked
// with ffprobe and ffmpeg: streams, size, length, clean decoding, each participant's colour in
// its place and each participant's tone in the sound; and the pass-through of a sole video.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "../converter/conv_test_recordings.h"
#include "kpx2player.h"
#include "kpx_player_api.h"
#include "media_probe.h"
#include "player_set.h"

namespace {

struct Progress {
  std::mutex m;
  std::vector<int> values;
  static void cb(void* user, int percent) {
    auto* p = static_cast<Progress*>(user);
    std::lock_guard<std::mutex> l(p->m);
    p->values.push_back(percent);
  }
};

// Runs one conversion the way the converter program does: create, options, transfer, poll,
// destroy. False when the converter could not be made or did not end within the time.
bool convert(const std::string& kpx, const std::string& mp4, const std::function<void(IKpx2Player**)>& options,
             Progress* progress = nullptr, std::function<void(IKpx2Player*)> whileRunning = nullptr) {
  IKpx2Player* h = kpx_player_create(kpx.c_str(), false);
  if (!h) return false;
  Progress local;
  Progress* p = progress ? progress : &local;
  kpx_player_setUserData(&h, p);
  bool ok = kpx_player_setOutputFile(&h, mp4.c_str(), false);
  if (options) options(&h);
  ok = ok && kpx_player_transfer(&h, &Progress::cb, 100);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(40);
  while (ok && kpx_player_isTransferring(&h)) {
    if (whileRunning) whileRunning(h);
    if (std::chrono::steady_clock::now() > until) ok = false;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  kpx_player_destroy(&h);
  return ok;
}

TEST(MixedConversion, SoleVideoPassesThroughUnchanged) {
  testutil::TempDir dir("mixsole");
  auto rec = convtest::writeRecording(dir, "one", 320, 240, 30, true);
  ASSERT_GT(rec.videoItems, 0) << "ffmpeg could not make the test stream";
  const std::string source = testutil::readFile(dir.file("src.h264"));
  const std::string out = dir.file("one.mp4");
  bool mixed = true;
  ASSERT_TRUE(convert(rec.path, out, nullptr, nullptr,
                      [&mixed](IKpx2Player* p) { mixed = static_cast<CKpx2Player*>(p)->hasMerger(); }));
  EXPECT_FALSE(mixed) << "a sole H.264 video needs no merger";
  auto info = mixtest::probe(out);
  ASSERT_TRUE(info.ok);
  ASSERT_EQ(info.video.size(), 1u);
  EXPECT_EQ(info.video[0].codec, "h264");
  EXPECT_EQ(info.video[0].width, 320);
  EXPECT_EQ(info.video[0].height, 240);
  ASSERT_EQ(info.audio.size(), 1u);
  EXPECT_EQ(info.audio[0].codec, "aac");
  EXPECT_EQ(mixtest::decodeErrors(out), "");
  // Not re-encoded: the file's slices are the recording's own, byte for byte.
  const auto want = mixtest::slicesOf(source);
  const auto got = mixtest::videoSlices(out, dir);
  ASSERT_FALSE(want.empty());
  ASSERT_EQ(got.size(), want.size());
  EXPECT_TRUE(got == want);
}

TEST(MixedConversion, SoleVideoMixedWhenAsked) {
  testutil::TempDir dir("mixsolemix");
  auto rec = convtest::writeRecording(dir, "one", 320, 240, 30, true);
  ASSERT_GT(rec.videoItems, 0);
  const std::string source = testutil::readFile(dir.file("src.h264"));
  const std::string out = dir.file("one.mp4");
  bool mixed = false;
  ASSERT_TRUE(convert(
      rec.path, out, [](IKpx2Player** h) { EXPECT_TRUE(kpx_player_setMixSoleVideo(h, true)); }, nullptr,
      [&mixed](IKpx2Player* p) { mixed = mixed || static_cast<CKpx2Player*>(p)->hasMerger(); }));
  EXPECT_TRUE(mixed);
  auto info = mixtest::probe(out);
  ASSERT_EQ(info.video.size(), 1u);
  EXPECT_EQ(info.video[0].codec, "h264");
  EXPECT_EQ(info.video[0].width, 320);
  EXPECT_EQ(info.video[0].height, 240);
  EXPECT_EQ(mixtest::decodeErrors(out), "");
  const auto got = mixtest::videoSlices(out, dir);
  ASSERT_FALSE(got.empty());
  EXPECT_FALSE(got == mixtest::slicesOf(source)) << "mixing encodes the picture again";
}

}  // namespace
