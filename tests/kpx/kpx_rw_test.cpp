// Writing and reading recordings: round trips on disk and in memory, layout events by time,
// the memory-file registry, stream numbers, screen size and RTP request control.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <map>
#include <new>
#include <thread>
#include <vector>

#include "IKpxFile.h"
#include "audio/codec/audio_codec_inst.h"
#include "audio/mixer/audio_mixer.h"
#include "comm/media_helpers.h"
#include "kpx_file.h"
#include "kpx_test_helpers.h"
#include "rtc_base/time_utils.h"
#include "test_util.h"

using namespace kpxtest;

namespace {

// Writes to stream `ssrc` an RTP video packet of `length` bytes (at most 40): sequence number
// seq, the sender's SSRC 0x0a0b0c0d, a payload that starts as an H.264 fragment.
int sendRtpVideo(IKpxWriter* w, uint32_t ssrc, uint16_t seq, uint32_t length = 40) {
  uint8_t pkt[40] = {0x80, 96, uint8_t(seq >> 8), uint8_t(seq), 0, 0, 0, 9, 0x0a, 0x0b, 0x0c, 0x0d, 0x7c, 0x85};
  return w->addMediaData(ssrc, 2, pkt, length, "");
}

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
  const int liveBefore = CKpxfile::liveCount();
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
  EXPECT_EQ(CKpxfile::liveCount(), liveBefore + 1) << "and the recording: only the new one lives";
  IKpxWriter::destroy(again);
  EXPECT_EQ(CKpxfile::liveCount(), liveBefore);
  EXPECT_EQ(IKpxWriter::create("", false), nullptr);
}

// A memory recording may be named after the address a live recorder pushes to; the container's
// log shows that name as every media library shows an address, without its secrets.
TEST(KpxReadWrite, ARecordingNamedAfterAnAddressIsLoggedWithoutItsSecrets) {
  const std::string name = "rtmp://SECRETUSER:PASSWORD@127.0.0.1:1935/live/STREAMKEY?token=TOKEN";
  LogLines log;
  IKpxWriter* w = IKpxWriter::create(name, true);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(IKpxWriter::create(name, true), nullptr);  // refused, with the name in its line
  IKpxWriter::destroy(w);
  const auto lines = log.with("filename=rtmp://***@127.0.0.1:1935/live/");
  EXPECT_GE(lines.size(), 2u);
  for (const auto& line : log.with("KpxFile_create"))
    for (const char* secret : {"SECRETUSER", "PASSWORD", "STREAMKEY", "TOKEN"})
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
}

// A memory recording's reader hears of the mixing metadata through its callback without the
// file being locked meanwhile: another thread may read the file from inside the callback.
TEST(KpxReadWrite, TheLaterMetadataCallbackRunsWithoutTheFileLocked) {
  IKpxWriter* w = IKpxWriter::create("rec-later-lock", true);
  ASSERT_NE(w, nullptr);
  IKpxReader* r = IKpxReader::create("rec-later-lock", true);
  ASSERT_NE(r, nullptr);
  std::vector<std::string> heard;
  int answeredInTime = 0;
  // Kept until the writer returns, so that a locked file ends the test with a failure, not a
  // deadlock in a future's destructor.
  std::vector<std::future<uint16_t>> others;
  r->setLaterMetaDataCb([&](const std::string& tag, const std::string&) {
    heard.push_back(tag);
    others.push_back(std::async(std::launch::async, [r] { return r->metaDataCount(); }));
    // Generous for a busy machine; a locked file never answers while this waits.
    if (others.back().wait_for(std::chrono::seconds(5)) == std::future_status::ready) ++answeredInTime;
  });
  ASSERT_EQ(w->setAudioMixed(true, true), 0);
  for (auto& other : others) other.wait();
  EXPECT_EQ(heard, (std::vector<std::string>{"audiomixed", "audioenaac"}));
  EXPECT_EQ(answeredInTime, 2);
  IKpxReader::destroy(r);
  IKpxWriter::destroy(w);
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

// A stream keeps the number it was first stored under after its live number changed: a stream
// added later with that earlier number gets a generated one, so that the two never share a
// number in the file and each one's items read back under its own name.
TEST(KpxReadWrite, AStreamsEarlierNumberStaysTakenAfterItsLiveNumberChanged) {
  testutil::TempDir dir("kpxssrcmoved");
  rtc::ScopedFakeClock clock;
  IKpxWriter* w = IKpxWriter::create(dir.file("s"), false);
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(w->addMid2Ssrc("a", 5, ""), 0);
  EXPECT_EQ(w->addMid2Ssrc("a", 7, ""), 1012) << "a known stream: only its live number changes";
  ASSERT_EQ(w->addMid2Ssrc("b", 5, ""), 0);
  std::map<std::string, uint32_t> got;
  IKpxReader* live = dynamic_cast<IKpxReader*>(IKpxWriter::getFile(w));
  for (uint16_t i = 0; i < live->mid2ssrcCount(); ++i) {
    std::string mid, info;
    uint32_t ssrc;
    live->getMid2Ssrc(i, mid, ssrc, info);
    got[mid] = ssrc;
  }
  EXPECT_EQ(got, (std::map<std::string, uint32_t>{{"a", 5}, {"b", 1}})) << "5 is a's, stored: b gets 1";
  const std::string opus = IKpxFile::audioparm2string(vexo::ovk::kOpus);
  for (int i = 0; i < 6; ++i) {
    clock.AdvanceTimeMillis(20);
    const std::string mid = i % 2 == 0 ? "a" : "b";
    const std::string p = pattern(40 + i, i);
    ASSERT_EQ(w->addMediaData(mid, 1, reinterpret_cast<const uint8_t*>(p.data()), static_cast<uint32_t>(p.size()),
                              opus),
              0)
        << i;
  }
  IKpxWriter::destroy(w);

  IKpxReader* r = IKpxReader::create(dir.file("s.kpx"), false);
  ASSERT_NE(r, nullptr);
  int last = 0;
  const std::vector<ReadItem> items = readAll(r, &last);
  EXPECT_EQ(last, 1021);
  ASSERT_EQ(items.size(), 6u);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(items[i].mid, i % 2 == 0 ? "a" : "b") << i;
    EXPECT_EQ(items[i].payload, pattern(40 + i, i)) << i;
  }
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
  EXPECT_EQ(w->addMid2Ssrc("m", 1, std::string(256, 'i')), 1008) << "its media information alike";
  EXPECT_EQ(w->addUiLayout("video-rmv", IKpxFile::videormv2string("never-added")), 0);
  EXPECT_EQ(dynamic_cast<IKpxReader*>(IKpxWriter::getFile(w))->uiLayoutCount(), 0) << "not stored";
  EXPECT_EQ(w->addUiLayout("osd-rmv", std::string(256, 'x')), 1008) << "a layout value alike";
  EXPECT_EQ(w->addUiLayout("osd-rmv", std::string(255, 'x')), 0);
  EXPECT_EQ(w->setAudioMixed(true, false), 0);
  EXPECT_EQ(w->setAudioMixed(false, false), 0);
  EXPECT_EQ(w->addMid2Ssrc("s", 3, ""), 0);
  uint8_t b[4] = {};
  EXPECT_EQ(w->addMediaData(3u, 1, b, 4, std::string(256, 'p')), 1008) << "an item's parameter value alike";
  ASSERT_EQ(w->addMediaData(3u, 1, b, 4, ""), 0);
  EXPECT_EQ(w->setRecScrnMwh(false), 1015);
  EXPECT_EQ(w->setAudioMixed(true, true), 1015) << "the items already written are not mixed";
  EXPECT_FALSE(dynamic_cast<IKpxReader*>(IKpxWriter::getFile(w))->isAudioMixed());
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

// A shared screen sent as RTP carries its picture size only in the H.264 parameter sets inside
// the packets; the writer learns it from there.
TEST(KpxReadWrite, ScreenSizeOfRtpVideoComesFromItsParameterSets) {
  testutil::TempDir dir("kpxscrrtp");
  const std::string h264 = dir.file("scr.h264");
  auto made = testutil::runProcess({testutil::findTool("ffmpeg"), "-v", "error", "-f", "lavfi", "-i",
                                    "testsrc=size=352x288:rate=5", "-frames:v", "1", "-c:v", "libx264",
                                    "-f", "h264", h264});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  const std::string stream = testutil::readFile(h264);
  const auto* bytes = reinterpret_cast<const uint8_t*>(stream.data());
  std::vector<uint8_t> sps;
  for (const auto& nal : vexo::splitAnnexB(bytes, static_cast<uint32_t>(stream.size()))) {
    if ((bytes[nal.payloadStartOffset] & 0x1f) == 7) sps.assign(bytes + nal.payloadStartOffset, bytes + nal.payloadStartOffset + nal.payloadSize);
  }
  ASSERT_FALSE(sps.empty());

  IKpxWriter* w = IKpxWriter::create(dir.file("s"), false);
  ASSERT_NE(w, nullptr);
  IKpxReader* r = dynamic_cast<IKpxReader*>(IKpxWriter::getFile(w));
  ASSERT_EQ(w->setMediaFormat(2, 1), 0);
  ASSERT_EQ(w->addMid2Ssrc("scr", 4, ""), 0);
  ASSERT_EQ(w->addUiLayout("video-type", IKpxFile::videotype2string("scr", 1)), 0);
  // One RTP packet (version 2, payload type 96) carrying the SPS as a single NAL unit.
  std::vector<uint8_t> packet = {0x80, 0xE0, 0x00, 0x01, 0x00, 0x00, 0x0B, 0xB8, 0x12, 0x34, 0x56, 0x78};
  packet.insert(packet.end(), sps.begin(), sps.end());
  ASSERT_EQ(w->addMediaData(4u, 2, packet.data(), static_cast<uint32_t>(packet.size()), ""), 0);
  EXPECT_EQ(r->getMetaData("scrnwidth"), "352");
  EXPECT_EQ(r->getMetaData("scrnheight"), "288");
  // A packet without parameter sets leaves the size alone.
  std::vector<uint8_t> other = {0x80, 0x60, 0x00, 0x02, 0x00, 0x00, 0x0B, 0xB8, 0x12, 0x34, 0x56, 0x78, 0x41, 0x9a, 0x00};
  ASSERT_EQ(w->addMediaData(4u, 2, other.data(), static_cast<uint32_t>(other.size()), ""), 0);
  EXPECT_EQ(r->getMetaData("scrnwidth"), "352");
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
  auto send = [&](uint16_t seq) { return sendRtpVideo(w, 50, seq); };
  for (uint16_t s : {10, 11, 15}) ASSERT_EQ(send(s), 0);
  EXPECT_TRUE(nacks.empty());
  for (uint16_t s = 16; s <= 79; ++s) ASSERT_EQ(send(s), 0);
  EXPECT_EQ(nacks, (std::vector<uint32_t>{12, 13, 14}));
  ASSERT_EQ(send(400), 0);  // 320 missing at once: too many to repair
  EXPECT_EQ(firs, 1);
  IKpxWriter::destroy(w);
}

// A writer object opened again records the new recording afresh: the screen's size is learnt
// again (a smaller screen gets its own size into the new file), and video set back to raw
// before the first item is read as raw.
TEST(KpxReadWrite, AReopenedWriterLearnsTheNewRecordingsScreen) {
  testutil::TempDir dir("kpxreopenw");
  IKpxWriter* w = IKpxWriter::create(dir.file("one"), false);
  ASSERT_NE(w, nullptr);
  IKpxReader* r = dynamic_cast<IKpxReader*>(IKpxWriter::getFile(w));
  uint8_t f[8] = {};
  auto screenFrame = [&](uint16_t wd, uint16_t ht) {
    return w->addMediaData("scr", 2, f, 8, IKpxFile::videoparm2string(vexo::ovk::kH264, wd, ht, 0, true));
  };
  auto addScreen = [&] {
    ASSERT_EQ(w->addMid2Ssrc("scr", 4, ""), 0);
    ASSERT_EQ(w->addUiLayout("video-type", IKpxFile::videotype2string("scr", 1)), 0);
  };
  ASSERT_NO_FATAL_FAILURE(addScreen());
  ASSERT_EQ(screenFrame(1920, 1080), 0);
  EXPECT_EQ(r->getMetaData("scrnwidth"), "1920");
  ASSERT_EQ(IKpxWriter::getFile(w)->open(dir.file("two"), false), 0);
  ASSERT_EQ(w->setMediaFormat(2, 1), 0);
  ASSERT_EQ(w->setMediaFormat(2, 0), 0);
  ASSERT_NO_FATAL_FAILURE(addScreen());
  ASSERT_EQ(screenFrame(1280, 720), 0);
  EXPECT_EQ(r->getMetaData("scrnwidth"), "1280");
  EXPECT_EQ(r->getMetaData("scrnheight"), "720");
  IKpxWriter::destroy(w);
}

// A packet that arrived is never asked for again, also when the H.264 depacketiser would refuse
// its payload (a fragment cut to its two header bytes): its RTP head is all the control needs.
TEST(KpxReadWrite, APacketWithAPayloadCutShortIsNotAskedForAgain) {
  testutil::TempDir dir("kpxrtpcut");
  rtc::ScopedFakeClock clock;
  IKpxWriter* w = IKpxWriter::create(dir.file("c"), false);
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(w->setMediaFormat(2, 1), 0);
  ASSERT_EQ(w->addMid2Ssrc("v", 51, ""), 0);
  std::vector<uint32_t> nacks;
  w->setNackCb([&](uint32_t, int, uint32_t, uint32_t seq) { nacks.push_back(seq); });
  ASSERT_EQ(sendRtpVideo(w, 51, 10), 0);
  ASSERT_EQ(sendRtpVideo(w, 51, 11, 14), 0);  // an FU-A with no byte of its unit
  for (uint16_t s = 12; s <= 90; ++s) ASSERT_EQ(sendRtpVideo(w, 51, s), 0);
  EXPECT_TRUE(nacks.empty()) << nacks.size() << " asked for, the first " << (nacks.empty() ? 0 : nacks[0]);
  IKpxWriter::destroy(w);
}

// The numbers handed to streams that come without one of their own run on for the object's
// life: a recording opened again on the same object does not start them at 1 again.
TEST(KpxReadWrite, GeneratedStreamNumbersRunOnWhenTheObjectIsReopened) {
  testutil::TempDir dir("kpxgenssrc");
  IKpxWriter* w = IKpxWriter::create(dir.file("first"), false);
  ASSERT_NE(w, nullptr);
  IKpxReader* r = dynamic_cast<IKpxReader*>(IKpxWriter::getFile(w));
  ASSERT_NE(r, nullptr);
  auto numberOf = [&](uint16_t index) {
    std::string mid, info;
    uint32_t ssrc = 0;
    EXPECT_EQ(r->getMid2Ssrc(index, mid, ssrc, info), 0);
    return ssrc;
  };
  ASSERT_EQ(w->addMid2Ssrc("a", 0, ""), 0);
  ASSERT_EQ(w->addMid2Ssrc("b", 0, ""), 0);
  EXPECT_EQ(numberOf(0), 1u);
  EXPECT_EQ(numberOf(1), 2u);
  ASSERT_EQ(IKpxWriter::getFile(w)->open(dir.file("second"), false), 0);
  ASSERT_EQ(r->mid2ssrcCount(), 0u) << "the second recording starts without streams";
  ASSERT_EQ(w->addMid2Ssrc("c", 0, ""), 0);
  EXPECT_EQ(numberOf(0), 3u);
  IKpxWriter::destroy(w);
}

// A shared screen's RTP packets feed its request control from the first one on, also before
// the recorder sets a request callback: a gap seen before the callback is asked for after it.
TEST(KpxReadWrite, AScreensPacketsFeedTheRequestControlBeforeAnyCallback) {
  testutil::TempDir dir("kpxscrnack");
  rtc::ScopedFakeClock clock;
  IKpxWriter* w = IKpxWriter::create(dir.file("s"), false);
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(w->setMediaFormat(2, 1), 0);
  ASSERT_EQ(w->addMid2Ssrc("scr", 60, ""), 0);
  ASSERT_EQ(w->addUiLayout("video-add", IKpxFile::videoadd2string("scr", 1, 0, 0, 1, 1)), 0);
  ASSERT_EQ(w->addUiLayout("video-type", IKpxFile::videotype2string("scr", 1)), 0);
  auto send = [&](uint16_t seq) { return sendRtpVideo(w, 60, seq); };
  for (uint16_t s : {10, 11, 15}) ASSERT_EQ(send(s), 0);
  std::vector<uint32_t> nacks;
  w->setNackCb([&](uint32_t, int, uint32_t, uint32_t seq) { nacks.push_back(seq); });
  for (uint16_t s = 16; s <= 79; ++s) ASSERT_EQ(send(s), 0);
  EXPECT_EQ(nacks, (std::vector<uint32_t>{12, 13, 14}));
  IKpxWriter::destroy(w);
}

// A disk stream has no capacity limit: the figures say so with all 64 bits set, and their text
// shows it.
TEST(KpxReadWrite, ADiskRecordingsCapacityIsUnlimited) {
  testutil::TempDir dir("kpxcap");
  IKpxWriter* w = IKpxWriter::create(dir.file("c"), false);
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(w->addMid2Ssrc("a", 3, ""), 0);
  const uint8_t item[4] = {1, 2, 3, 4};
  ASSERT_EQ(w->addMediaData(3u, 1, item, 4, ""), 0);
  const IKpxFile::Stats st = IKpxWriter::getFile(w)->getStats();
  EXPECT_EQ(st.capacity, ~0ull);
  EXPECT_NE(IKpxFile::toString(st, false).find(" cap:"), std::string::npos) << IKpxFile::toString(st, false);
  IKpxWriter::destroy(w);
}

// One object reopened for reading another recording (or the same one again) counts that
// recording's times afresh: its span from its own first item, and its end judged against its own
// items, not against the last one read from the recording before.
TEST(KpxReadWrite, ReopeningForReadingStartsTheTimesAfresh) {
  testutil::TempDir dir("kpxreopen");
  rtc::ScopedFakeClock clock;
  clock.AdvanceTimeMillis(100000);
  // Recording a: 10 items 20 ms apart; a minute later recording b: 5 items 20 ms apart.
  auto record = [&](const std::string& name, int items) {
    IKpxWriter* w = IKpxWriter::create(dir.file(name), false);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(w->addMid2Ssrc("a1", 100, ""), 0);
    const std::string p = pattern(40, 1);
    for (int i = 0; i < items; ++i) {
      if (i > 0) clock.AdvanceTimeMillis(20);
      ASSERT_EQ(w->addMediaData("a1", 1, reinterpret_cast<const uint8_t*>(p.data()), 40, ""), 0);
    }
    IKpxWriter::destroy(w);
  };
  ASSERT_NO_FATAL_FAILURE(record("a", 10));
  clock.AdvanceTimeMillis(60000);
  ASSERT_NO_FATAL_FAILURE(record("b", 5));
  // A copy of a whose items are all cut away: its header still names its last item.
  const std::string cut = dir.file("cut.kpx");
  ASSERT_TRUE(testutil::writeFile(cut, testutil::readFile(dir.file("a.kpx")).substr(0, 1048576 + 5)));

  IKpxReader* r = IKpxReader::create(dir.file("a.kpx"), false);
  ASSERT_NE(r, nullptr);
  IKpxFile* f = IKpxReader::getFile(r);
  struct Step {
    const char* name;
    std::string path;
    size_t items;
    int end;           // what the read after the last item answers
    uint32_t spanMs;   // the span the statistics give
  };
  const Step steps[] = {{"a", dir.file("a.kpx"), 10, kKpxEndOfFile, 180},
                        {"b, reopened", dir.file("b.kpx"), 5, kKpxEndOfFile, 80},
                        {"a again", dir.file("a.kpx"), 10, kKpxEndOfFile, 180},
                        {"b again", dir.file("b.kpx"), 5, kKpxEndOfFile, 80},
                        {"a cut before its first item", cut, 0, kKpxBadStream, 0}};
  bool first = true;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    if (!first) { ASSERT_EQ(f->open(s.path, true), 0); }
    first = false;
    int last = 0;
    EXPECT_EQ(readAll(r, &last).size(), s.items);
    EXPECT_EQ(last, s.end);
    EXPECT_EQ(f->getStats().duration, s.spanMs);
  }
  IKpxReader::destroy(r);
}

// The RTP head the request control reads is zero until a packet fills it, and a packet too
// short for its head leaves it so; whatever the memory held before.
TEST(KpxReadWrite, AnRtpHeadStartsAtZeroAndOnlyAWholeHeadFillsIt) {
  alignas(CKpxfile::RtpInfo) unsigned char memory[sizeof(CKpxfile::RtpInfo)];
  std::memset(memory, 0xab, sizeof(memory));
  auto* info = new (memory) CKpxfile::RtpInfo;
  EXPECT_EQ(info->seq, 0);
  EXPECT_EQ(info->timestamp, 0u);
  EXPECT_EQ(info->ssrc, 0u);
  const uint8_t packet[] = {0x80, 96, 0x01, 0x02, 0, 0, 0x0b, 0xb8, 0x0a, 0x0b, 0x0c, 0x0d, 0x41};
  EXPECT_FALSE(CKpxfile::parseRtp(packet, 11, *info)) << "shorter than the fixed head";
  EXPECT_EQ(info->seq, 0);
  EXPECT_EQ(info->ssrc, 0u);
  ASSERT_TRUE(CKpxfile::parseRtp(packet, sizeof(packet), *info));
  EXPECT_EQ(info->seq, 0x0102);
  EXPECT_EQ(info->timestamp, 3000u);
  EXPECT_EQ(info->ssrc, 0x0a0b0c0du);
  info->~RtpInfo();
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

// The automatic layout's line names a main video only when there is one, and sub-view
// parameters outside the picture are refused by the argument check, with its warning, and
// change no level.
TEST(KpxReadWrite, SubLevelLinesAndRefusedParameters) {
  testutil::TempDir dir("kpxsublines");
  IKpxWriter* w = IKpxWriter::create(dir.file("q"), false);
  ASSERT_NE(w, nullptr);
  std::vector<int> levels;
  w->setVsublevelChangeCb([&](uint32_t, uint32_t, int level) { levels.push_back(level); }, false);
  for (uint32_t i = 1; i <= 4; ++i) {
    ASSERT_EQ(w->addMid2Ssrc("v" + std::to_string(i), i, ""), 0);
    ASSERT_EQ(w->addUiLayout("video-add", IKpxFile::videoadd2string("v" + std::to_string(i), 0, 0, 0, 0.5f, 0.5f)), 0);
  }
  {
    LogLines log;
    ASSERT_EQ(w->addUiLayout("autolayout", IKpxFile::autolayout2string(true)), 0);
    const auto lines = log.with("auto layout, video:4");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].find("main:"), std::string::npos) << lines[0];
  }
  {
    LogLines log;
    ASSERT_EQ(w->addUiLayout("video-type", IKpxFile::videotype2string("v2", 2)), 0);
    const auto lines = log.with("auto layout, video:4");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(" main:2"), std::string::npos) << lines[0];
  }
  {
    LogLines log;
    levels.clear();
    ASSERT_EQ(w->addUiLayout("autoparams4subv", IKpxFile::autoparams2string(0, 0, 0.02f, 0.5f)), 0);
    EXPECT_TRUE(levels.empty()) << "a sub view 0.02 wide is no size to judge by";
    EXPECT_EQ(log.with("vexo::InputValueRange").size(), 1u);
  }
  IKpxWriter::destroy(w);
}

// Layout events from two recorder threads at once change the sub-level control one at a time:
// its callback is never entered by both, whichever event (a video, the automatic layout, its
// parameters) led to the report.
TEST(KpxReadWrite, SubLevelReportsComeOneAtATimeFromManyThreads) {
  testutil::TempDir dir("kpxsubthreads");
  IKpxWriter* w = IKpxWriter::create(dir.file("t"), false);
  ASSERT_NE(w, nullptr);
  std::atomic<int> inside{0}, overlaps{0}, reports{0};
  w->setVsublevelChangeCb(
      [&](uint32_t, uint32_t, int) {
        if (inside.fetch_add(1) != 0) ++overlaps;
        for (volatile int spin = 0; spin < 2000; ++spin) {
        }
        ++reports;
        inside.fetch_sub(1);
      },
      false);
  for (uint32_t i = 1; i <= 8; ++i) ASSERT_EQ(w->addMid2Ssrc("v" + std::to_string(i), i, ""), 0);
  auto recorder = [&](int first) {
    for (int round = 0; round < 100; ++round) {
      const std::string mid = "v" + std::to_string(first + round % 4);
      const float size = 0.2f + 0.1f * (round % 5);
      w->addUiLayout("video-add", IKpxFile::videoadd2string(mid, 0, 0, 0, size, size));
      w->addUiLayout("autolayout", IKpxFile::autolayout2string(round % 2 == 0));
      w->addUiLayout("autoparams4subv", IKpxFile::autoparams2string(0, 0, size, size));
      w->addMetaData("autolayout", round % 3 == 0 ? "true" : "false");
    }
  };
  std::thread a(recorder, 1), b(recorder, 5);
  a.join();
  b.join();
  EXPECT_GT(reports.load(), 0);
  EXPECT_EQ(overlaps.load(), 0);
  IKpxWriter::destroy(w);
}

// A mixer that only notes the codec the recording asks of it.
class CodecNotingMixer : public IAudioMixer {
 public:
  static vexo::ovk::AudioCodecInst asked;
  static int made;
  CodecNotingMixer() { ++made; }
  void setCb(const vexo::ovk::AudioCodecInst&, DataCb) override {}
  int init(const vexo::ovk::AudioCodecInst& codec, bool) override {
    asked = codec;
    return 0;
  }
  int start() override { return 0; }
  void stop() override {}
  int inputAudio(uint32_t, const uint8_t*, uint16_t, int) override { return 0; }
  int removeChannel(uint32_t) override { return 0; }
  void setCbUserData(const uint8_t*) override {}
  const uint8_t* getCbUserData() override { return nullptr; }
  void setFlag(bool) override {}
  void setStatsLog(bool) override {}
  std::string stats() override { return ""; }
  void setCb4Channels(ChannelDataCb, const vexo::ovk::AudioCodecInst&) override {}
};
vexo::ovk::AudioCodecInst CodecNotingMixer::asked{};
int CodecNotingMixer::made = 0;

// A mix stored as AAC takes the rate and channel count the recorder asked for; raw PCM stays
// 16 kHz mono whatever was asked.
TEST(KpxReadWrite, MixedAudioTakesTheAskedCodec) {
  testutil::TempDir dir("kpxmixcodec");
  CKpxfile::setAudioMixerFactoryForTesting([] { return static_cast<IAudioMixer*>(new CodecNotingMixer()); },
                                           [](IAudioMixer* m) { delete static_cast<CodecNotingMixer*>(m); });
  struct Case {
    bool aac;
    int askedRate, askedChannels, rate, channels;
  } cases[] = {{true, 48000, 2, 48000, 2}, {true, 44100, 1, 44100, 1}, {false, 48000, 2, 16000, 1}};
  for (const auto& c : cases) {
    CodecNotingMixer::made = 0;
    CodecNotingMixer::asked = vexo::ovk::AudioCodecInst{};
    IKpxWriter* w = IKpxWriter::create(dir.file("m" + std::to_string(c.askedRate) + (c.aac ? "a" : "p")), false);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(w->setAudioMixed(true, c.aac), 0);
    w->setMixerAudioCodec(makeAudioCodecInst(c.askedRate, "L16", c.askedChannels));
    ASSERT_EQ(w->setMediaFormat(1, 1), 0);
    ASSERT_EQ(w->addMid2Ssrc("a1", 1111, ""), 0);
    uint8_t packet[40] = {0x80, 111};
    ASSERT_EQ(w->addMediaData(1111u, 1, packet, sizeof packet, ""), 0);
    IKpxWriter::destroy(w);
    ASSERT_EQ(CodecNotingMixer::made, 1) << c.askedRate;
    EXPECT_EQ(CodecNotingMixer::asked.plfreq, c.rate) << c.askedRate << (c.aac ? " aac" : " pcm");
    EXPECT_EQ(CodecNotingMixer::asked.channels, c.channels) << c.askedRate << (c.aac ? " aac" : " pcm");
  }
  CKpxfile::setAudioMixerFactoryForTesting(nullptr, nullptr);
}

// A mixer that notes the lengths of the packets it is given.
class LengthNotingMixer : public CodecNotingMixer {
 public:
  static std::vector<uint16_t> lengths;
  int inputAudio(uint32_t, const uint8_t*, uint16_t len, int) override {
    lengths.push_back(len);
    return 0;
  }
};
std::vector<uint16_t> LengthNotingMixer::lengths;

// The mixer takes packets of at most 65535 bytes: a longer one is refused, never handed on cut
// to the low 16 bits of its length.
TEST(KpxReadWrite, AnAudioPacketTooLongForTheMixerIsRefused) {
  testutil::TempDir dir("kpxmixlen");
  CKpxfile::setAudioMixerFactoryForTesting([] { return static_cast<IAudioMixer*>(new LengthNotingMixer()); },
                                           [](IAudioMixer* m) { delete static_cast<LengthNotingMixer*>(m); });
  LengthNotingMixer::lengths.clear();
  IKpxWriter* w = IKpxWriter::create(dir.file("l"), false);
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(w->setAudioMixed(true, false), 0);
  ASSERT_EQ(w->setMediaFormat(1, 1), 0);
  ASSERT_EQ(w->addMid2Ssrc("a1", 1111, ""), 0);
  std::vector<uint8_t> packet(70000, 0);
  packet[0] = 0x80;
  EXPECT_EQ(w->addMediaData(1111u, 1, packet.data(), 65535, ""), 0);
  EXPECT_EQ(w->addMediaData(1111u, 1, packet.data(), 70000, ""), 1008);
  EXPECT_EQ(LengthNotingMixer::lengths, std::vector<uint16_t>{65535});
  IKpxWriter::destroy(w);
  CKpxfile::setAudioMixerFactoryForTesting(nullptr, nullptr);
}

// A mixer that tells its figures and notes, when it is stopped, whether the recording's closing
// line was already written.
class FigureTellingMixer : public CodecNotingMixer {
 public:
  static LogLines* log;
  static bool closingLoggedBeforeStop;
  static int stops;
  void stop() override {
    ++stops;
    closingLoggedBeforeStop = log && log->indexOf("begin... idx:") >= 0;
  }
  std::string stats() override { return "mixer figures 77"; }
};
LogLines* FigureTellingMixer::log = nullptr;
bool FigureTellingMixer::closingLoggedBeforeStop = false;
int FigureTellingMixer::stops = 0;

// A disk recording's periodic statistics line carries its mixer's figures; at close the
// recording says it is closing (with its figures) before it stops the mixer.
TEST(KpxReadWrite, TheMixersFiguresAreLoggedWithTheRecordings) {
  testutil::TempDir dir("kpxmixfigures");
  rtc::ScopedFakeClock clock;
  clock.AdvanceTimeMillis(10000);  // the first item is more than 5 s after the line's start
  CKpxfile::setAudioMixerFactoryForTesting([] { return static_cast<IAudioMixer*>(new FigureTellingMixer()); },
                                           [](IAudioMixer* m) { delete static_cast<FigureTellingMixer*>(m); });
  LogLines log;
  FigureTellingMixer::log = &log;
  FigureTellingMixer::closingLoggedBeforeStop = false;
  IKpxWriter* w = IKpxWriter::create(dir.file("f"), false);
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(w->setAudioMixed(true, false), 0);
  ASSERT_EQ(w->setMediaFormat(1, 1), 0);
  ASSERT_EQ(w->addMid2Ssrc("a1", 1111, ""), 0);
  ASSERT_EQ(w->addMid2Ssrc("v1", 2222, ""), 0);
  uint8_t packet[40] = {0x80, 111};
  ASSERT_EQ(w->addMediaData(1111u, 1, packet, sizeof packet, ""), 0);  // starts the mixer
  ASSERT_EQ(w->addMediaData(2222u, 2, packet, sizeof packet, ""), 0);  // written: the line comes
  const auto lines = log.with(" cnt:");
  bool withFigures = false;
  for (const auto& l : lines)
    if (l.find("kpx:[file:") != std::string::npos && l.find("mixer figures 77") != std::string::npos)
      withFigures = true;
  EXPECT_TRUE(withFigures) << (lines.empty() ? std::string("no statistics line") : lines.back());
  FigureTellingMixer::stops = 0;
  IKpxWriter::getFile(w)->close();
  EXPECT_EQ(FigureTellingMixer::stops, 1) << "the close itself stops the mixer";
  IKpxWriter::destroy(w);
  EXPECT_TRUE(FigureTellingMixer::closingLoggedBeforeStop);
  FigureTellingMixer::log = nullptr;
  CKpxfile::setAudioMixerFactoryForTesting(nullptr, nullptr);
}

}  // namespace
