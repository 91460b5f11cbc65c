// Conversions through the plain converter functions of recordings whose media cannot be
// decoded, or is passed through undecoded and cannot be written: nothing reaches the output
// file, so the conversion is no success; the progress never says 100, its last report is the
// negated error code and the finished callback carries it.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "IKpxTransfer.h"
#include "conv_test_recordings.h"
#include "kpx2player.h"
#include "kpx_player_api.h"

namespace {

struct Report : convtest::TransferReport {
  static void onProgress(void* user, int percent) {
    auto* r = static_cast<Report*>(user);
    std::lock_guard<std::mutex> l(r->m);
    r->progress.push_back(percent);
  }
};

// A recording with the metadata of a real one; fill adds the streams, layout and media,
// moving the clock the items are stamped with.
std::string writeRecording(const testutil::TempDir& dir, const std::string& name,
                           const std::function<void(IKpxWriter*, rtc::ScopedFakeClock&)>& fill) {
  rtc::ScopedFakeClock clock;
  clock.AdvanceTimeMillis(100000);
  IKpxWriter* w = IKpxWriter::create(dir.file(name), false);
  if (!w) return std::string();
  w->addMetaData("roomid", "room-9");
  w->addMetaData("starttime", "1700000000");
  fill(w, clock);
  IKpxWriter::destroy(w);
  return dir.file(name + ".kpx");
}

// A recording laid out like a real one (stream, layout, RTP video packets at their times)
// whose packets carry bytes no decoder accepts, in the codec the payload type names.
std::string writeDamaged(const testutil::TempDir& dir, const std::string& name, uint8_t payloadType) {
  return writeRecording(dir, name, [&](IKpxWriter* w, rtc::ScopedFakeClock& clock) {
    w->setMediaFormat(2, 1);
    w->addMid2Ssrc("v1", 22, "");
    w->addUiLayout("mergeview", IKpxFile::mergeview2string(320, 240));
    w->addUiLayout("video-add", IKpxFile::videoadd2string("v1", 0, 0, 0, 1, 1));
    const std::string noise(600, '\xff');
    for (int i = 0; i < 30; ++i) {
      clock.AdvanceTimeMillis(100);
      std::string p = convtest::rtpPacket(payloadType, true, static_cast<uint16_t>(i), 9000u * i, 0x1234, noise);
      w->addMediaData("v1", 2, reinterpret_cast<const uint8_t*>(p.data()), static_cast<uint32_t>(p.size()), "");
    }
  });
}

// A recording laid out like a real one whose media the converter passes through undecoded:
// a lone video stored as plain frames that name themselves H.264 key frames but carry no
// parameter sets and no picture a decoder takes, or the all-user mix stored as AAC frames of
// noise. The container writer can take none of it.
std::string writePassedThrough(const testutil::TempDir& dir, const std::string& name, bool video) {
  return writeRecording(dir, name, [&](IKpxWriter* w, rtc::ScopedFakeClock& clock) {
    if (video) {
      w->addMid2Ssrc("v1", 22, "");
      w->addUiLayout("video-add", IKpxFile::videoadd2string("v1", 0, 0, 0, 1, 1));
    } else {
      w->setAudioMixed(false, true);
      w->addMid2Ssrc("userId2allUser", 11, "channel:1");
    }
    w->addUiLayout("mergeview", IKpxFile::mergeview2string(320, 240));
    const std::string frame = std::string("\0\0\0\1\x65", 5) + std::string(600, '\xff');
    const std::string noise(300, '\xff');
    for (int i = 0; i < 30; ++i) {
      clock.AdvanceTimeMillis(video ? 100 : 64);
      if (video)
        w->addMediaData("v1", 2, reinterpret_cast<const uint8_t*>(frame.data()), static_cast<uint32_t>(frame.size()),
                        IKpxFile::videoparm2string(vexo::ovk::kH264, 320, 240, 0, true));
      else
        w->addMediaData("userId2allUser", 1, reinterpret_cast<const uint8_t*>(noise.data()),
                        static_cast<uint32_t>(noise.size()), IKpxFile::audioparm2string(vexo::ovk::kAac));
    }
  });
}

// Converts kpx through the plain functions into mp4, its output asked for `outputTries` times
// (each answer expected to be opens), into report; waits for its end and lets it go.
void convertPlain(const std::string& kpx, const std::string& mp4, Report& report, int outputTries, bool opens) {
  IKpx2Player* h = kpx_player_create(kpx.c_str(), false);
  ASSERT_NE(h, nullptr);
  kpx_player_setUserData(&h, &report);
  h->setFinishedCallback([](void* user, int result, const std::string&) {
    auto* r = static_cast<Report*>(user);
    std::lock_guard<std::mutex> l(r->m);
    ++r->finishedCalls;
    r->result = result;
    r->cv.notify_all();
  });
  for (int i = 0; i < outputTries; ++i) EXPECT_EQ(kpx_player_setOutputFile(&h, mp4.c_str(), false), opens);
  EXPECT_TRUE(kpx_player_transfer(&h, &Report::onProgress, 100));
  {
    std::unique_lock<std::mutex> l(report.m);
    EXPECT_TRUE(report.cv.wait_for(l, std::chrono::seconds(60), [&] { return report.finishedCalls > 0; }));
  }
  while (kpx_player_isTransferring(&h)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  kpx_player_destroy(&h);
}

// Converts through the plain functions into an MP4 and checks the conversion says it made
// nothing: one finished call with 1009, progress never 100 and ending with -1009.
void expectNoMediaResult(const testutil::TempDir& dir, const std::string& kpx, const std::string& name) {
  ASSERT_FALSE(kpx.empty());
  const std::string mp4 = dir.file(name + ".mp4");
  Report report;
  ASSERT_NO_FATAL_FAILURE(convertPlain(kpx, mp4, report, 1, true));
  EXPECT_FALSE(std::filesystem::exists(mp4)) << "a conversion that made nothing leaves no file under the output's name";
  EXPECT_FALSE(std::filesystem::exists(mp4 + ".part")) << "nor its working file";

  std::lock_guard<std::mutex> l(report.m);
  EXPECT_EQ(report.finishedCalls, 1);
  EXPECT_EQ(report.result, 1009) << "no media was produced";
  ASSERT_FALSE(report.progress.empty());
  for (int p : report.progress) EXPECT_NE(p, 100);
  EXPECT_EQ(report.progress.back(), -1009);
}

TEST(EmptyOutput, ConversionWithoutMediaEndsWithAnError) {
  const struct {
    uint8_t payloadType;
    const char* name;
  } cases[] = {{96, "h264"}, {100, "vp8"}, {119, "h265"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testutil::TempDir dir("emptyout");
    expectNoMediaResult(dir, writeDamaged(dir, c.name, c.payloadType), c.name);
  }
}

// Media passed through undecoded reaches the container writer, which drops what it cannot
// use: the conversion still made nothing.
TEST(EmptyOutput, PassedThroughMediaTheWriterCannotTakeEndsWithAnError) {
  const struct {
    bool video;
    const char* name;
  } cases[] = {{true, "plain-h264"}, {false, "aac"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testutil::TempDir dir("emptypass");
    expectNoMediaResult(dir, writePassedThrough(dir, c.name, c.video), c.name);
  }
}

}  // namespace

namespace {

// The only output asked for cannot be opened (its folder does not exist), so setOutputFile
// answers false, twice; a transfer started anyway has nothing to write to: it ends with an
// error in the finished call and the progress, never with 100, and leaves no file.
TEST(EmptyOutput, AConversionWhoseOnlyOutputDidNotOpenEndsWithAnError) {
  testutil::TempDir dir("nooutput");
  const convtest::Recording rec = convtest::writeRecording(dir, "meeting", 160, 96, 10, true);
  ASSERT_FALSE(rec.path.empty());
  const std::string mp4 = dir.file("no such folder/out.mp4");
  Report report;
  ASSERT_NO_FATAL_FAILURE(convertPlain(rec.path, mp4, report, 2, false));
  EXPECT_FALSE(std::filesystem::exists(mp4));
  std::lock_guard<std::mutex> l(report.m);
  EXPECT_EQ(report.finishedCalls, 1);
  EXPECT_NE(report.result, 0) << "nothing was written";
  for (int p : report.progress) EXPECT_NE(p, 100);
  ASSERT_FALSE(report.progress.empty());
  EXPECT_EQ(report.progress.back(), -report.result);
}

}  // namespace
