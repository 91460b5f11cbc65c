// Conversions through the plain converter functions of recordings whose media cannot be
// decoded: nothing reaches the output, so the conversion is no success; the progress never
// says 100, its last report is the negated error code and the finished callback carries it.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "IKpxTransfer.h"
#include "conv_test_recordings.h"
#include "kpx2player.h"
#include "kpx_player_api.h"

namespace {

struct Report {
  std::mutex m;
  std::condition_variable cv;
  std::vector<int> progress;
  int finishedCalls = 0;
  int result = -1;
  static void onProgress(void* user, int percent) {
    auto* r = static_cast<Report*>(user);
    std::lock_guard<std::mutex> l(r->m);
    r->progress.push_back(percent);
  }
};

// A recording laid out like a real one (stream, layout, RTP video packets at their times)
// whose packets carry bytes no decoder accepts, in the codec the payload type names.
std::string writeDamaged(const testutil::TempDir& dir, const std::string& name, uint8_t payloadType) {
  rtc::ScopedFakeClock clock;
  clock.AdvanceTimeMillis(100000);
  IKpxWriter* w = IKpxWriter::create(dir.file(name), false);
  if (!w) return std::string();
  w->addMetaData("roomid", "room-9");
  w->addMetaData("starttime", "1700000000");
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
  IKpxWriter::destroy(w);
  return dir.file(name + ".kpx");
}

TEST(EmptyOutput, ConversionWithoutMediaEndsWithAnError) {
  const struct {
    uint8_t payloadType;
    const char* name;
  } cases[] = {{96, "h264"}, {100, "vp8"}, {119, "h265"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testutil::TempDir dir("emptyout");
    const std::string kpx = writeDamaged(dir, c.name, c.payloadType);
    ASSERT_FALSE(kpx.empty());
    const std::string mp4 = dir.file(std::string(c.name) + ".mp4");
    Report report;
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
    ASSERT_TRUE(kpx_player_setOutputFile(&h, mp4.c_str(), false));
    ASSERT_TRUE(kpx_player_transfer(&h, &Report::onProgress, 100));
    {
      std::unique_lock<std::mutex> l(report.m);
      EXPECT_TRUE(report.cv.wait_for(l, std::chrono::seconds(60), [&] { return report.finishedCalls > 0; }));
    }
    while (kpx_player_isTransferring(&h)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    kpx_player_destroy(&h);

    std::lock_guard<std::mutex> l(report.m);
    EXPECT_EQ(report.finishedCalls, 1);
    EXPECT_EQ(report.result, 1009) << "no media was produced";
    ASSERT_FALSE(report.progress.empty());
    for (int p : report.progress) EXPECT_NE(p, 100);
    EXPECT_EQ(report.progress.back(), -1009);
  }
}

}  // namespace
