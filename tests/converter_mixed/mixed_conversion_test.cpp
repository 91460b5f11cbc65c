// Mixed conversion of recordings into one MP4 through the plain converter functions, checked
// with ffprobe and ffmpeg: streams, size, length, clean decoding, each participant's colour in
// its place and each participant's tone in the sound; and the pass-through of a sole video.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

#include "../converter/conv_test_recordings.h"
#include "kpx2player.h"
#include "kpx_player_api.h"
#include "media_probe.h"
#include "meeting_recording.h"
#include "player_set.h"
#include "transfer_outcome.h"

namespace {

struct Progress {
  std::mutex m;
  std::vector<int> values;  // guarded by m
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

// A meeting of n participants in its grid, converted with default settings: a sole
// participant's video passes through, more are composed into the merged picture.
class Meeting : public ::testing::TestWithParam<int> {};

TEST_P(Meeting, ColoursInPlaceAndTonesInSound) {
  const int n = GetParam();
  testutil::TempDir dir("mixmeet");
  recordings::MeetingOptions o;
  o.participants = n;
  o.durationMs = 3000;
  auto rec = recordings::writeMeetingRecording(dir.file("meet"), o);
  ASSERT_TRUE(rec.ok) << rec.error;
  const std::string out = dir.file("meet.mp4");
  Progress progress;
  ASSERT_TRUE(convert(rec.path, out, nullptr, &progress));
  {
    std::lock_guard<std::mutex> l(progress.m);
    ASSERT_FALSE(progress.values.empty());
    EXPECT_EQ(progress.values.back(), 100);
  }

  ASSERT_NO_FATAL_FAILURE(mixtest::expectWholeMeetingMp4(out, rec.outputWidth, rec.outputHeight, rec.durationMs));

  auto pic = mixtest::pictureAt(out, rec.durationMs / 2000.0, rec.outputWidth, rec.outputHeight);
  ASSERT_TRUE(pic.ok());
  for (const auto& p : rec.participants) {
    double mean[3];
    pic.meanOfMiddle(p.left, p.top, p.width, p.height, mean);
    EXPECT_NEAR(mean[0], p.colour.r, 24) << "participant " << p.index;
    EXPECT_NEAR(mean[1], p.colour.g, 24) << "participant " << p.index;
    EXPECT_NEAR(mean[2], p.colour.b, 24) << "participant " << p.index;
  }

  // Every tone sounds in the middle second; between two tones there is next to nothing.
  const auto pcm = mixtest::decodeSound(out);
  ASSERT_GT(pcm.size(), 32000u);
  const size_t begin = pcm.size() / 2 - 8000, end = begin + 16000;
  for (const auto& p : rec.participants) {
    const double on = mixtest::tonePower(pcm, begin, end, p.toneHz);
    const double off = mixtest::tonePower(pcm, begin, end, p.toneHz + 75);
    EXPECT_GT(std::sqrt(4 * on), 200.0) << "tone " << p.toneHz << " of participant " << p.index;
    EXPECT_GT(on, 20 * off) << "tone " << p.toneHz << " of participant " << p.index;
  }
}

INSTANTIATE_TEST_SUITE_P(Participants, Meeting, ::testing::Values(1, 2, 4, 9));

// What one conversion of a meeting into an MP4 gave: how it ended, and the file.
struct ConversionRun {
  std::vector<int> progress;
  int result = -1;
  int finishedCalls = 0;
  mixtest::MediaInfo info;
  size_t soundSamples = 0;
  uint32_t videoFrames = 0;  // as the converter counted them
  uint32_t audioFrames = 0;
  uint64_t bytes = 0;          // handed to the outputs
  uint32_t videoSpanMs = 0;    // the output file's own length, as the set measured it
};

// A converter that stopped (its end, then its teardown) and is set up again, with its output
// given again, converts the whole recording again as the first time: the same picture and sound
// for the same length, progress from the start to 100 and one finished call with success,
// counts of that conversion alone.
TEST(MixedConversion, ARestartAfterTheEndConvertsTheWholeMeetingAgain) {
  testutil::TempDir dir("mixagain");
  auto rec = recordings::writeMeetingRecording(dir.file("meet"), 2, 1500);
  ASSERT_TRUE(rec.ok) << rec.error;
  const std::string out = dir.file("meet.mp4");
  IKpx2Player* h = kpx_player_create(rec.path.c_str(), false);
  ASSERT_NE(h, nullptr);
  auto* c = static_cast<CKpx2Player*>(h);
  ConversionRun run;
  Progress progress;
  kpx_player_setUserData(&h, &progress);
  h->setFinishedCallback([&run](void*, int result, const std::string&) {
    run.result = result;
    ++run.finishedCalls;
  });
  auto convertOnce = [&]() {
    // Each conversion makes its file anew: the outputs are given again, as the teardown closed them.
    std::filesystem::remove(out);
    EXPECT_TRUE(kpx_player_setOutputFile(&h, out.c_str(), false));
    run = ConversionRun();
    {
      std::lock_guard<std::mutex> l(progress.m);
      progress.values.clear();
    }
    EXPECT_TRUE(kpx_player_transfer(&h, &Progress::cb, 100));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    while (kpx_player_isTransferring(&h) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(kpx_player_isTransferring(&h)) << "the conversion did not end";
    // The counts as the outputs' set records them (it brings them up to date every few seconds).
    c->mixedSet()->updateStats(true);
    c->mixedSet()->updateStats(false);
    run.videoFrames = c->mixedSet()->record().videoFrames;
    run.audioFrames = c->mixedSet()->record().audioFrames;
    run.bytes = c->mixedSet()->record().fileSize;
    run.videoSpanMs = c->mixedSet()->record().videoSpan;
    c->uninit();  // the converter's stop: outputs finished, the recording closed
    {
      std::lock_guard<std::mutex> l(progress.m);
      run.progress = progress.values;
    }
    run.info = mixtest::probe(out);
    run.soundSamples = mixtest::decodeSound(out).size();
    return run;
  };
  const ConversionRun first = convertOnce();
  ASSERT_EQ(first.result, 0);
  ASSERT_TRUE(first.info.ok);
  ASSERT_EQ(first.info.video.size(), 1u);
  ASSERT_EQ(first.info.audio.size(), 1u);
  EXPECT_NEAR(first.info.duration, rec.durationMs / 1000.0, 0.2);
  EXPECT_GT(first.videoFrames, 20u);
  EXPECT_GT(first.audioFrames, 20u);
  EXPECT_GT(first.videoSpanMs, 1000u);
  EXPECT_GT(first.soundSamples, 16000u);
  for (int again = 1; again <= 2; ++again) {
    SCOPED_TRACE("conversion " + std::to_string(again + 1) + " on the same converter");
    ASSERT_TRUE(c->init()) << "set up again";
    const ConversionRun next = convertOnce();
    EXPECT_EQ(next.result, 0);
    EXPECT_EQ(next.finishedCalls, 1);
    ASSERT_FALSE(next.progress.empty());
    EXPECT_LT(next.progress.front(), 50) << "progress starts again from the start";
    EXPECT_EQ(next.progress.back(), 100);
    ASSERT_TRUE(next.info.ok);
    ASSERT_EQ(next.info.video.size(), 1u);
    ASSERT_EQ(next.info.audio.size(), 1u);
    EXPECT_EQ(next.info.video[0].width, first.info.video[0].width);
    EXPECT_EQ(next.info.video[0].height, first.info.video[0].height);
    EXPECT_NEAR(next.info.duration, first.info.duration, 0.1);
    EXPECT_NEAR(static_cast<double>(next.soundSamples), static_cast<double>(first.soundSamples), 16000 * 0.03)
        << "the whole sound again";
    EXPECT_NEAR(static_cast<double>(next.bytes), static_cast<double>(first.bytes), first.bytes * 0.05)
        << "the media of this conversion alone";
    EXPECT_NEAR(static_cast<double>(next.videoSpanMs), static_cast<double>(first.videoSpanMs), 100);
    EXPECT_NEAR(static_cast<double>(next.videoFrames), static_cast<double>(first.videoFrames), 3)
        << "the frames of this conversion alone";
    EXPECT_NEAR(static_cast<double>(next.audioFrames), static_cast<double>(first.audioFrames), 3)
        << "the sound's frames of this conversion alone";
    EXPECT_EQ(mixtest::decodeErrors(out), "");
  }
  kpx_player_destroy(&h);
}

// A recording whose one audio item carries a time far from its neighbours (damaged or
// crafted) is converted in bounded time: the read loop never pauses on that time, and the
// output keeps the recording's length and its sound.
TEST(MixedConversion, ItemTimeFarOutsideTheRecordingIsNotSleptOn) {
  testutil::TempDir dir("mixjump");
  struct Case {
    const char* what;
    int64_t byMs;
    bool toClockEnd;
  } cases[] = {{"+60 s", 60000, false},
               {"+300 s", 300000, false},
               {"+3600 s", 3600000, false},
               {"at 0xFFFFFFFF", 0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    recordings::MeetingOptions o;
    o.participants = 4;
    o.durationMs = 4000;
    o.shiftAudioPacket = 100;  // two seconds in
    o.shiftAudioByMs = c.byMs;
    o.shiftAudioToClock = c.toClockEnd;
    o.shiftAudioClock = 0xFFFFFFFFu;
    auto rec = recordings::writeMeetingRecording(dir.file("jump"), o);
    ASSERT_TRUE(rec.ok) << rec.error;
    const std::string out = dir.file("jump.mp4");
    std::mutex m;
    std::vector<int> pauses;  // guarded by m
    auto sleep = [&](int ms) {
      {
        std::lock_guard<std::mutex> l(m);
        pauses.push_back(ms);
      }
      // A pause on the damaged time would be minutes long: it is recorded, not waited out.
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, 1000)));
    };
    const auto begin = std::chrono::steady_clock::now();
    ASSERT_TRUE(convert(rec.path, out, [&](IKpx2Player** h) {
      static_cast<CKpx2Player*>(*h)->setSleepFunction(sleep);
    }));
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    EXPECT_LT(wall, 30.0);
    {
      std::lock_guard<std::mutex> l(m);
      ASSERT_FALSE(pauses.empty());
      EXPECT_LE(*std::max_element(pauses.begin(), pauses.end()), 1000) << "a pause follows the damaged item time";
      // The read loop ends with a pause of 100 ms for each look at what its streams still hold
      // (as many as a busy machine's mix takes to play out), then 150 and 300 ms. The pacing
      // before those never sleeps more than the recording lasts.
      size_t paced = pauses.size();
      for (int endPause : {300, 150})
        if (paced > 0 && pauses[paced - 1] == endPause) --paced;
      while (paced > 0 && pauses[paced - 1] == 100) --paced;
      const int64_t total = std::accumulate(pauses.begin(), pauses.begin() + ptrdiff_t(paced), int64_t(0));
      EXPECT_LE(total, rec.durationMs + 2000) << "paced for longer than the recording lasts";
    }
    auto info = mixtest::probe(out);
    ASSERT_TRUE(info.ok);
    ASSERT_EQ(info.audio.size(), 1u);
    ASSERT_EQ(info.video.size(), 1u);
    EXPECT_NEAR(info.duration, rec.durationMs / 1000.0, 0.3);
    const auto pcm = mixtest::decodeSound(out);
    ASSERT_GT(pcm.size(), 32000u);
    const size_t begin2 = pcm.size() / 2 - 8000, end = begin2 + 16000;
    for (const auto& p : rec.participants)
      EXPECT_GT(std::sqrt(4 * mixtest::tonePower(pcm, begin2, end, p.toneHz)), 200.0) << "tone of " << p.index;
  }
}

// The recording's clock jumps forward half-way and stays there: the read loop does not pause
// on the gap and converts what follows it.
TEST(MixedConversion, AGapInTheRecordingIsNotWaitedOut) {
  testutil::TempDir dir("mixgap");
  struct Case {
    const char* what;
    int64_t byMs;
  } cases[] = {{"+1 hour", 3600000}, {"+2^31 ms", 0x7fff0000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto rec = recordings::writeMeetingRecording(dir.file("gap"), recordings::meetingWithClockJump(c.byMs));
    ASSERT_TRUE(rec.ok) << rec.error;
    const std::string out = dir.file("gap.mp4");
    mixtest::PauseRecorder pauses;
    Progress progress;
    ASSERT_TRUE(convert(
        rec.path, out, [&](IKpx2Player** h) { static_cast<CKpx2Player*>(*h)->setSleepFunction(pauses.sleep()); },
        &progress));
    {
      std::lock_guard<std::mutex> l(pauses.m);
      EXPECT_LE(pauses.longest, 1000) << "a pause waits out the gap";
    }
    {
      std::lock_guard<std::mutex> l(progress.m);
      ASSERT_FALSE(progress.values.empty());
      EXPECT_EQ(progress.values.back(), 100);
    }
    auto info = mixtest::probe(out);
    mixtest::expectH264WithAac(info);
    EXPECT_EQ(mixtest::decodeErrors(out), "");
    // The jump is left out of the time line for the sound and the pictures alike.
    EXPECT_NEAR(info.duration, rec.durationMs / 1000.0, 0.4);
    const auto pcm = mixtest::decodeSound(out);
    EXPECT_NEAR(double(pcm.size()) / 16000, rec.durationMs / 1000.0, 0.4);
    // Both halves are there: the second participant's colour after the gap as before it.
    const auto& p = rec.participants[1];
    for (double second : {0.7, info.duration - 0.5}) {
      const mixtest::Picture pic = mixtest::pictureAt(out, second, rec.outputWidth, rec.outputHeight);
      ASSERT_TRUE(pic.ok()) << "no picture at " << second << " s";
      double mean[3];
      pic.meanOfMiddle(p.left, p.top, p.width, p.height, mean);
      EXPECT_NEAR(mean[1], p.colour.g, 40) << "at " << second << " s";
    }
  }
}

}  // namespace
