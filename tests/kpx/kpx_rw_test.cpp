// Writing and reading recordings: round trips on disk and in memory, layout events by time,
// the memory-file registry, stream numbers, screen size and RTP request control.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "IKpxFile.h"
#include "kpx_file.h"
#include "kpx_test_helpers.h"
#include "rtc_base/time_utils.h"
#include "test_util.h"

using namespace kpxtest;

namespace {

struct ReadItem {
  std::string mid;
  int kind;
  uint32_t time;
  std::string params, payload;
};

// Reads until the reader answers anything but an item; gives the items and the last result.
std::vector<ReadItem> readAll(IKpxReader* r, int* last) {
  std::vector<ReadItem> out;
  std::vector<uint8_t> buf(IKpxFile::maxLenofData());
  for (;;) {
    ReadItem it;
    uint32_t len = static_cast<uint32_t>(buf.size());
    int rv = r->getMediaData(it.mid, it.kind, it.time, buf.data(), len, it.params);
    if (rv != 0) {
      *last = rv;
      return out;
    }
    it.payload.assign(reinterpret_cast<char*>(buf.data()), len);
    out.push_back(it);
  }
}

void writeSome(IKpxWriter* w, rtc::ScopedFakeClock& clock, int n) {
  ASSERT_EQ(w->addMid2Ssrc("a1", 100, "channel:2"), 0);
  ASSERT_EQ(w->addMid2Ssrc("v1", 200, ""), 0);
  ASSERT_EQ(w->addUiLayout("video-add", IKpxFile::videoadd2string("v1", 1, 0, 0, 1, 1)), 0);
  for (int i = 0; i < n; ++i) {
    clock.AdvanceTimeMillis(20);
    std::string p = pattern(50 + i * 37 % 3000, i);
    bool video = i % 3 == 0;
    int rv = w->addMediaData(video ? "v1" : "a1", video ? 2 : 1, reinterpret_cast<const uint8_t*>(p.data()),
                             static_cast<uint32_t>(p.size()),
                             video ? IKpxFile::videoparm2string(vexo::ovk::kVp8, 640, 360, 0, i % 30 == 0)
                                   : IKpxFile::audioparm2string(vexo::ovk::kOpus));
    ASSERT_EQ(rv, 0) << i;
  }
}

void checkSome(const std::vector<ReadItem>& items, int n) {
  ASSERT_EQ(items.size(), static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    bool video = i % 3 == 0;
    EXPECT_EQ(items[i].mid, video ? "v1" : "a1");
    EXPECT_EQ(items[i].kind, video ? 2 : 1);
    EXPECT_EQ(items[i].payload, pattern(50 + i * 37 % 3000, i)) << i;
  }
}

TEST(KpxReadWrite, DiskRoundTrip) {
  testutil::TempDir dir("kpxrw");
  rtc::ScopedFakeClock clock;
  IKpxWriter* w = IKpxWriter::create(dir.file("rec.kpx"), false);
  ASSERT_NE(w, nullptr);
  writeSome(w, clock, 500);
  IKpxWriter::destroy(w);
  // The cache folder went away with the join.
  std::vector<std::string> left;
  testutil::ProcessResult ls = testutil::runProcess({"ls", dir.path()});
  EXPECT_EQ(ls.out, "rec.kpx\n");

  IKpxReader* r = IKpxReader::create(dir.file("rec.kpx"), false);
  ASSERT_NE(r, nullptr);
  uint16_t a, v;
  r->getStreamCounts(a, v);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(v, 1);
  int last = 0;
  auto items = readAll(r, &last);
  EXPECT_EQ(last, 1021);
  checkSome(items, 500);
  IKpxFile::Stats st = IKpxReader::getFile(r)->getStats();
  EXPECT_EQ(st.kinds[2].ritems, 167u);
  EXPECT_EQ(st.kinds[1].ritems, 333u);
  IKpxReader::destroy(r);
}

TEST(KpxReadWrite, MemoryRoundTripAndRegistry) {
  rtc::ScopedFakeClock clock;
  IKpxReader* none = IKpxReader::create("rec-m", true);
  EXPECT_EQ(none, nullptr) << "no writer yet";
  IKpxWriter* w = IKpxWriter::create("rec-m", true);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(IKpxWriter::create("rec-m", true), nullptr) << "second writer of one name";
  IKpxReader* r = IKpxReader::create("rec-m", true);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(IKpxReader::getFile(r), IKpxWriter::getFile(w));
  EXPECT_TRUE(IKpxReader::getFile(r)->isMemory());

  std::vector<std::string> later;
  r->setLaterMetaDataCb([&](const std::string& t, const std::string& v) { later.push_back(t + "=" + v); });
  int last = 0;
  EXPECT_TRUE(readAll(r, &last).empty());
  EXPECT_EQ(last, 1009) << "nothing written yet";
  writeSome(w, clock, 60);
  w->addMetaData("note", "x");
  EXPECT_EQ(later, std::vector<std::string>{"note=x"});
  auto items = readAll(r, &last);
  EXPECT_EQ(last, 1009);
  checkSome(items, 60);

  // The writer goes first: the reader still reads what comes, the name stays taken.
  IKpxWriter::destroy(w);
  EXPECT_TRUE(IKpxReader::getFile(r)->isOpen());
  EXPECT_EQ(IKpxWriter::create("rec-m", true), nullptr);
  IKpxReader::destroy(r);
  IKpxWriter* again = IKpxWriter::create("rec-m", true);
  ASSERT_NE(again, nullptr) << "the last release frees the name";
  IKpxWriter::destroy(again);
  EXPECT_EQ(IKpxWriter::create("", false), nullptr);
}

TEST(KpxReadWrite, LayoutEventsDeliveredByTime) {
  testutil::TempDir dir("kpxlay");
  FileSpec spec;
  spec.layouts = {{100, "mergeview", IKpxFile::mergeview2string(1280, 720)},
                  {200, "video-add", IKpxFile::videoadd2string("v1", 1, 0, 0, 1, 1)},
                  {300, "video-rmv", IKpxFile::videormv2string("v1")}};
  spec.items = {{150, 22, 2, "", "x"}, {350, 22, 2, "", "y"}};
  ASSERT_TRUE(testutil::writeFile(dir.file("l.kpx"), fileBytes(spec)));
  IKpxReader* r = IKpxReader::create(dir.file("l.kpx"), false);
  ASSERT_NE(r, nullptr);
  std::vector<uint32_t> seen;
  r->setCb([&](const std::string&, const std::string&, uint32_t t) { seen.push_back(t); });
  EXPECT_TRUE(seen.empty()) << "a disk file delivers nothing at once";
  std::vector<uint8_t> buf(64);
  uint32_t ssrc, t, len = 64;
  int kind;
  std::string p;
  ASSERT_EQ(r->getMediaData(ssrc, kind, t, buf.data(), len, p), 0);
  EXPECT_EQ(seen, std::vector<uint32_t>{100});
  len = 64;
  ASSERT_EQ(r->getMediaData(ssrc, kind, t, buf.data(), len, p), 0);
  EXPECT_EQ(seen, (std::vector<uint32_t>{100, 200, 300}));
  EXPECT_TRUE(r->isSingleVideo());
  IKpxReader::destroy(r);
}

TEST(KpxReadWrite, MemoryReaderGetsLayoutsAtOnceAndAgainByTime) {
  rtc::ScopedFakeClock clock;
  IKpxWriter* w = IKpxWriter::create("rec-lay", true);
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(w->addMid2Ssrc("v1", 9, ""), 0);
  ASSERT_EQ(w->addUiLayout("video-add", IKpxFile::videoadd2string("v1", 1, 0, 0, 1, 1)), 0);
  IKpxReader* r = IKpxReader::create("rec-lay", true);
  int calls = 0;
  r->setCb([&](const std::string& type, const std::string&, uint32_t) { calls += type == "video-add"; });
  EXPECT_EQ(calls, 1);
  clock.AdvanceTimeMillis(10);
  uint8_t b[4] = {1, 2, 3, 4};
  ASSERT_EQ(w->addMediaData(9, 2, b, 4, ""), 0);
  uint8_t buf[16];
  uint32_t ssrc, t, len = 16;
  int kind;
  std::string p;
  ASSERT_EQ(r->getMediaData(ssrc, kind, t, buf, len, p), 0);
  EXPECT_EQ(calls, 2);
  IKpxWriter::destroy(w);
  IKpxReader::destroy(r);
}

TEST(KpxReadWrite, StreamNumbers) {
  testutil::TempDir dir("kpxssrc");
  IKpxWriter* w = IKpxWriter::create(dir.file("s"), false);
  ASSERT_NE(w, nullptr);
  IKpxReader* r = dynamic_cast<IKpxReader*>(IKpxWriter::getFile(w));
  ASSERT_EQ(w->addMid2Ssrc("a", 5, ""), 0);
  ASSERT_EQ(w->addMid2Ssrc("x", 1, ""), 0);
  ASSERT_EQ(w->addMid2Ssrc("b", 5, ""), 0);  // 5 is taken and so is 1: b gets 2
  ASSERT_EQ(w->addMid2Ssrc("c", 0, ""), 0);  // next free generated number: 3
  std::map<std::string, uint32_t> got;
  for (uint16_t i = 0; i < r->mid2ssrcCount(); ++i) {
    std::string mid, info;
    uint32_t ssrc;
    r->getMid2Ssrc(i, mid, ssrc, info);
    got[mid] = ssrc;
  }
  EXPECT_EQ(got, (std::map<std::string, uint32_t>{{"a", 5}, {"x", 1}, {"b", 2}, {"c", 3}}));
  EXPECT_EQ(w->addMid2Ssrc("a", 7, ""), 1012);
  uint8_t pkt[20] = {0x80, 96, 0, 1, 0, 0, 0, 1, 0, 0, 0, 7};
  ASSERT_EQ(w->setMediaFormat(2, 1), 0);
  ASSERT_EQ(w->addUiLayout("video-add", IKpxFile::videoadd2string("a", 1, 0, 0, 1, 1)), 0);
  ASSERT_EQ(w->addMediaData("a", 2, pkt, 20, ""), 0) << "sent under its new live number 7";
  EXPECT_EQ(pkt[11], 7) << "the caller's packet is left as it was";
  EXPECT_EQ(w->addMediaData(5u, 2, pkt, 20, ""), 1008) << "5 is no longer the live number";
  EXPECT_EQ(w->setMediaFormat(2, 0), 1015);
  EXPECT_EQ(w->setMediaFormat(3, 1), 1008);
  EXPECT_EQ(w->addMediaData("zz", 2, pkt, 20, ""), 1008);
  std::string big(IKpxFile::maxLenofData() + 1, 'x');
  EXPECT_EQ(w->addMediaData(7u, 2, reinterpret_cast<const uint8_t*>(big.data()), IKpxFile::maxLenofData() + 1, ""),
            1008);
  EXPECT_EQ(w->addMediaData(7u, 2, reinterpret_cast<const uint8_t*>(big.data()), IKpxFile::maxLenofData(), ""), 0);
  IKpxWriter::destroy(w);

  r = IKpxReader::create(dir.file("s.kpx"), false);
  ASSERT_NE(r, nullptr);
  std::vector<uint8_t> buf(IKpxFile::maxLenofData());
  uint32_t ssrc, t, len = static_cast<uint32_t>(buf.size());
  int kind;
  std::string p;
  ASSERT_EQ(r->getMediaData(ssrc, kind, t, buf.data(), len, p), 0);
  EXPECT_EQ(ssrc, 5u);
  EXPECT_EQ(buf[11], 5) << "the stored packet carries the stream's first number";
  IKpxReader::destroy(r);
}

TEST(KpxReadWrite, WriterTextsAndSettings) {
  testutil::TempDir dir("kpxtxt");
  IKpxWriter* w = IKpxWriter::create(dir.file("t"), false);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->addMetaData("", "v"), 1008);
  EXPECT_EQ(w->addMetaData("t", std::string(255, 'v')), 0);
  EXPECT_EQ(w->addMetaData("t", std::string(256, 'v')), 1008) << "could never be read back";
  EXPECT_EQ(w->addMid2Ssrc(std::string(256, 'm'), 1, ""), 1008);
  EXPECT_EQ(w->addUiLayout("video-rmv", IKpxFile::videormv2string("never-added")), 0);
  EXPECT_EQ(dynamic_cast<IKpxReader*>(IKpxWriter::getFile(w))->uiLayoutCount(), 0) << "not stored";
  EXPECT_EQ(w->setAudioMixed(true, false), 0);
  EXPECT_EQ(w->setAudioMixed(false, false), 0);
  EXPECT_EQ(w->addMid2Ssrc("s", 3, ""), 0);
  uint8_t b[4] = {};
  ASSERT_EQ(w->addMediaData(3u, 1, b, 4, ""), 0);
  EXPECT_EQ(w->setRecScrnMwh(false), 1015);
  IKpxWriter::destroy(w);
}

TEST(KpxReadWrite, ScreenSizeTracking) {
  testutil::TempDir dir("kpxscr");
  IKpxWriter* w = IKpxWriter::create(dir.file("s"), false);
  ASSERT_NE(w, nullptr);
  IKpxReader* r = dynamic_cast<IKpxReader*>(IKpxWriter::getFile(w));
  ASSERT_EQ(w->addMid2Ssrc("scr", 4, ""), 0);
  ASSERT_EQ(w->addUiLayout("video-type", IKpxFile::videotype2string("scr", 1)), 0);
  uint8_t f[8] = {};
  auto frame = [&](uint16_t wd, uint16_t ht) {
    return w->addMediaData(4u, 2, f, 8, IKpxFile::videoparm2string(vexo::ovk::kH264, wd, ht, 0, true));
  };
  ASSERT_EQ(frame(1920, 1080), 0);
  EXPECT_EQ(r->getMetaData("scrnwidth"), "1920");
  ASSERT_EQ(frame(1280, 1440), 0);
  EXPECT_EQ(r->getMetaData("scrnwidth"), "1280");
  EXPECT_EQ(r->getMetaData("scrnheight"), "1440");
  ASSERT_EQ(frame(4000, 1000), 0);
  EXPECT_EQ(r->getMetaData("scrnwidth"), "1280");
  IKpxWriter::destroy(w);
}

TEST(KpxReadWrite, RtpRequestsGoBackToTheRecorder) {
  testutil::TempDir dir("kpxrtp");
  rtc::ScopedFakeClock clock;
  IKpxWriter* w = IKpxWriter::create(dir.file("r"), false);
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(w->setMediaFormat(2, 1), 0);
  ASSERT_EQ(w->addMid2Ssrc("v", 50, ""), 0);
  std::vector<uint32_t> nacks;
  int firs = 0;
  w->setNackCb([&](uint32_t ssrc, int kind, uint32_t media, uint32_t seq) {
    EXPECT_EQ(ssrc, 50u);
    EXPECT_EQ(kind, 2);
    EXPECT_EQ(media, 0x0a0b0c0du);
    nacks.push_back(seq);
  });
  w->setFirCb([&](uint32_t, int, uint32_t) { ++firs; });
  auto send = [&](uint16_t seq) {
    uint8_t pkt[40] = {0x80, 96, uint8_t(seq >> 8), uint8_t(seq), 0, 0, 0, 9, 0x0a, 0x0b, 0x0c, 0x0d};
    return w->addMediaData(50u, 2, pkt, 40, "");
  };
  for (uint16_t s : {10, 11, 15}) ASSERT_EQ(send(s), 0);
  EXPECT_TRUE(nacks.empty());
  for (uint16_t s = 16; s <= 79; ++s) ASSERT_EQ(send(s), 0);
  EXPECT_EQ(nacks, (std::vector<uint32_t>{12, 13, 14}));
  ASSERT_EQ(send(400), 0);  // 320 missing at once: too many to repair
  EXPECT_EQ(firs, 1);
  IKpxWriter::destroy(w);
}

TEST(KpxReadWrite, SubLevelReports) {
  testutil::TempDir dir("kpxsub");
  IKpxWriter* w = IKpxWriter::create(dir.file("q"), false);
  ASSERT_NE(w, nullptr);
  std::vector<std::pair<uint32_t, int>> reports;
  w->setVsublevelChangeCb([&](uint32_t s, uint32_t, int level) { reports.push_back({s, level}); }, false);
  for (uint32_t i = 1; i <= 4; ++i) ASSERT_EQ(w->addMid2Ssrc("v" + std::to_string(i), i, ""), 0);
  struct Case {
    const char* mid;
    float w, h;
    int level;
  } cases[] = {{"v1", 0.5f, 0.5f, 1}, {"v2", 0.6f, 0.2f, 2}, {"v3", 0.25f, 0.25f, 0}, {"v4", 0.3f, 0.1f, 1}};
  for (const auto& c : cases) {
    reports.clear();
    ASSERT_EQ(w->addUiLayout("video-add", IKpxFile::videoadd2string(c.mid, 0, 0, 0, c.w, c.h)), 0);
    ASSERT_EQ(reports.size(), 1u) << c.mid;
    EXPECT_EQ(reports[0].second, c.level) << c.mid;
  }
  reports.clear();
  ASSERT_EQ(w->addUiLayout("autolayout", IKpxFile::autolayout2string(true)), 0);
  ASSERT_EQ(reports.size(), 4u);
  for (auto& r : reports) EXPECT_EQ(r.second, 1) << "2x2 grid";
  ASSERT_EQ(w->addUiLayout("autoparams4subv", IKpxFile::autoparams2string(0, 0, 0.2f, 0.2f)), 0);
  reports.clear();
  ASSERT_EQ(w->addUiLayout("video-type", IKpxFile::videotype2string("v3", 2)), 0);
  ASSERT_EQ(reports.size(), 4u);
  for (auto& r : reports) EXPECT_EQ(r.second, r.first == 3 ? 2 : 0);
  IKpxWriter::destroy(w);
}

}  // namespace
