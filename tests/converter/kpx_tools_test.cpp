// The recording tools: dump text of a known recording, stream statistics and their conversion
// cost, the rebuild of a recording whose writer was killed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <sstream>

#include "IKpxTransfer.h"
#include "conv_test_recordings.h"
#include "IKpxFile.h"

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(KpxTools, DumpOfKnownRecording) {
  testutil::TempDir dir("kpxdump");
  auto rec = convtest::writeRecording(dir, "known", 320, 240, 30, true);
  ASSERT_GT(rec.videoItems, 0) << "ffmpeg could not make the test stream";
  std::ostringstream out;
  ASSERT_TRUE(IKpxFile::dumpKpxFile(rec.path, false, &out));
  const std::string t = out.str();
  EXPECT_TRUE(contains(t, "------------ dumping ... ------------\n\n -- kpx file:  " + rec.path + "\n")) << t;
  EXPECT_TRUE(contains(t, " -- meta data \n")) << t;
  EXPECT_TRUE(contains(t, " roomid room-42\n")) << t;
  EXPECT_TRUE(contains(t, " -- ui layout \n   0        0 mergeview 320 240\n")) << t;
  EXPECT_TRUE(contains(t, "   0 22 -- v1 -- \n")) << t;
  EXPECT_TRUE(contains(t, "   1 11 -- userId2allUser -- channel:1\n")) << t;
  EXPECT_TRUE(contains(t, " -- media format \n   1 audio -- raw\n   2 video -- rtp\n")) << t;
  // Streams in ascending ssrc: the AAC mix (11), then the video (22) with its size from the SPS.
  EXPECT_TRUE(contains(t, "   0 raw-audio [aac  ssrc:11 beg:101000 span:3008ms fps: 16 ")) << t;
  EXPECT_TRUE(contains(t, "   1 rtp-video [h264 ssrc:22 beg:101000 span:2900ms ")) << t;
  EXPECT_TRUE(contains(t, "fc:" + std::to_string(rec.videoItems) + " key:101000 delay:0 ")) << t;
  EXPECT_TRUE(contains(t, "wh:320x240]")) << t;
  EXPECT_TRUE(contains(t, "  all span:3008 beg:101000 end:104008\n")) << t;
  EXPECT_TRUE(contains(t, "------------ dumping end ------------\n\n\n")) << t;

  std::ostringstream header;
  ASSERT_TRUE(IKpxFile::dumpKpxFile(rec.path, true, &header));
  EXPECT_FALSE(contains(header.str(), " -- media data ")) << header.str();
  EXPECT_FALSE(IKpxFile::dumpKpxFile(dir.file("missing.kpx"), false, &header));
  EXPECT_TRUE(IKpxFile::dumpKpxFile(rec.path, true, nullptr));
}

TEST(KpxTools, StatsTextAndCost) {
  IKpxFile::StatsItem v;
  v.kind = "video";
  v.codec = "h264";
  v.items = 30;
  v.firstTime = 1000;
  v.lastTime = 4000;
  EXPECT_TRUE(contains(v.toString(), " fps: 10 ")) << v.toString();
  v.fps = 0;
  v.lastTime = 1999;
  EXPECT_TRUE(contains(v.toString(), " fps:  0 ")) << v.toString();

  struct Case {
    const char* kind;
    uint16_t w, h;
    int cost;
  } cases[] = {{"video", 1280, 720, 15}, {"video", 1920, 1080, 25}, {"video", 640, 360, 10},
               {"video", 320, 240, 5},   {"video", 160, 120, 4},    {"audio", 1920, 1080, 2}};
  for (const auto& c : cases) {
    IKpxFile::StatsItem s;
    s.kind = c.kind;
    s.width = c.w;
    s.height = c.h;
    EXPECT_EQ(s.conversionCost(), c.cost) << c.kind << " " << c.w << "x" << c.h;
  }
}

TEST(KpxTools, CostOfRecordingCountsEveryStream) {
  testutil::TempDir dir("kpxcost");
  auto rec = convtest::writeRecording(dir, "hd", 1280, 720, 3, true);
  ASSERT_GT(rec.videoItems, 0);
  EXPECT_EQ(IKpxTransfer::getKpxCost(rec.path), 2 + 15);
  EXPECT_EQ(IKpxTransfer::getKpxCost(""), 0);
  EXPECT_EQ(IKpxTransfer::getKpxCost(dir.file("none.kpx")), 0);
}

TEST(KpxTools, RtpStatisticsReadHeaderAndRejectJunk) {
  testutil::TempDir dir("kpxprobe");
  auto frames = convtest::packetiseH264(convtest::encodeH264(dir, 176, 144, 1));
  ASSERT_FALSE(frames.empty());
  const std::string& sps = frames[0].packets[0];
  IKpxFile::StatsItem p;
  p.lastTime = 40;
  ASSERT_TRUE(p.fromRtpPacket(2, reinterpret_cast<const uint8_t*>(sps.data()), static_cast<uint32_t>(sps.size())));
  EXPECT_EQ(p.width, 176);
  EXPECT_EQ(p.height, 144);
  EXPECT_EQ(p.keyTime, 40);
  EXPECT_EQ(p.sequence, 1);
  const uint8_t junk[12] = {0x40};  // version 1
  EXPECT_FALSE(IKpxFile::StatsItem().fromRtpPacket(2, junk, sizeof(junk)));
  std::string padded = convtest::rtpPacket(96, true, 1, 0, 1, "ab");
  padded[0] = char(0xa0);
  padded.back() = char(200);  // more padding than the packet holds
  EXPECT_FALSE(IKpxFile::StatsItem().fromRtpPacket(2, reinterpret_cast<const uint8_t*>(padded.data()), uint32_t(padded.size())));
}

// The statistics of a recording keep what its RTP packets told (the picture's size), but no
// pointer to a packet: the buffer the packets were read into is gone when collectStats returns.
TEST(KpxTools, StatisticsKeepNoPointerIntoTheReadBuffer) {
  testutil::TempDir dir("kpxstatsptr");
  auto frames = convtest::packetiseH264(convtest::encodeH264(dir, 176, 144, 1));
  ASSERT_FALSE(frames.empty());
  IKpxWriter* w = IKpxWriter::create(dir.file("p"), false);
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(w->setMediaFormat(2, 1), 0);
  ASSERT_EQ(w->addMid2Ssrc("v", 5, ""), 0);
  for (const auto& packet : frames[0].packets)
    ASSERT_EQ(w->addMediaData(5u, 2, reinterpret_cast<const uint8_t*>(packet.data()), uint32_t(packet.size()), ""), 0);
  IKpxWriter::destroy(w);
  IKpxReader* r = IKpxReader::create(dir.file("p.kpx"), false);
  ASSERT_NE(r, nullptr);
  IKpxFile::StatsMap stats;
  IKpxFile::collectStats(r, stats);
  IKpxReader::destroy(r);
  ASSERT_EQ(stats.size(), 1u);
  const IKpxFile::StatsItem& item = *stats.begin()->second;
  EXPECT_EQ(item.width, 176);
  EXPECT_EQ(item.items, frames[0].packets.size());
  EXPECT_EQ(item.payload, nullptr);
  EXPECT_EQ(item.payloadLength, 0u);
}

std::string cacheFolderOf(const std::string& dir, const std::string& base) {
  std::string found;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (std::string(e->d_name).rfind(base + "_", 0) == 0) found = dir + "/" + e->d_name;
    closedir(d);
  }
  return found;
}

TEST(KpxTools, RestoreRebuildsRecordingOfKilledWriter) {
  testutil::TempDir dir("kpxrestore");
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    rtc::ScopedFakeClock clock;
    IKpxWriter* w = IKpxWriter::create(dir.file("live"), false);
    if (!w || w->addMetaData("roomid", "r9") != 0 || w->addMid2Ssrc("a1", 7, "channel:1") != 0) _exit(3);
    const std::string p(200, 'x');
    for (int i = 0; i < 80; ++i) {
      clock.AdvanceTimeMillis(100);
      if (w->addMediaData("a1", 1, reinterpret_cast<const uint8_t*>(p.data()), 200,
                          IKpxFile::audioparm2string(vexo::ovk::kOpus)) != 0)
        _exit(4);
    }
    if (write(fds[1], "\n", 1) != 1) _exit(5);
    for (;;) pause();
  }
  close(fds[1]);
  char c = 0;
  ASSERT_EQ(read(fds[0], &c, 1), 1);
  close(fds[0]);
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));

  const std::string folder = cacheFolderOf(dir.path(), "live");
  ASSERT_FALSE(folder.empty());
  std::ostringstream out;
  uint32_t duration = 0;
  ASSERT_TRUE(IKpxFile::restoreFromCache(folder, duration, &out)) << out.str();
  EXPECT_GT(duration, 0u);
  const std::string t = out.str();
  EXPECT_TRUE(contains(t, " -- cache dir:  " + folder + "\n")) << t;
  EXPECT_TRUE(contains(t, " -- restoring success.\n")) << t;
  EXPECT_TRUE(contains(t, " roomid r9\n")) << t;  // the rebuilt file's header
  EXPECT_TRUE(contains(t, "------------ restoring end ------------\n\n\n")) << t;
  IKpxReader* r = IKpxReader::create(dir.file("live.kpx"), false);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->getMetaData("roomid"), "r9");
  IKpxReader::destroy(r);

  std::ostringstream bad;
  EXPECT_FALSE(IKpxFile::restoreFromCache(dir.file("nothing_1"), &bad));
  EXPECT_TRUE(contains(bad.str(), " -- restoring failed: ret=1001")) << bad.str();
}

}  // namespace
