// Replaying dump files and H.264 files: what reaches the listeners, in which order, when
// (on a fake clock) and how bad files end.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "RtpDumpFile.h"
#include "RtpFileReaderImp.h"
#include "dump_test_util.h"
#include "rtc_base/time_utils.h"
#include "test_util.h"

using dumptest::record;

namespace {

struct Delivery {
  int kind;  // 0, 1, or 2 for an H.264 unit
  std::string data;
  int64_t at;
};

class Collector : public FileReader::Listener {
 public:
  void onRtpRecord(const uint8_t* d, int n) override { add(0, d, n); }
  void onRtpRecord1(const uint8_t* d, int n) override { add(1, d, n); }
  void onH264Unit(const uint8_t* d, int n) override { add(2, d, n); }
  std::vector<Delivery> got() {
    std::lock_guard<std::mutex> l(lock_);
    return got_;
  }
  std::function<void(int count)> each;

 private:
  void add(int kind, const uint8_t* d, int n) {
    int count;
    {
      std::lock_guard<std::mutex> l(lock_);
      got_.push_back({kind, std::string(reinterpret_cast<const char*>(d), size_t(n)), rtc::TimeMillis()});
      count = int(got_.size());
    }
    if (each) each(count);
  }
  std::mutex lock_;
  std::vector<Delivery> got_;  // guarded by lock_
};

// A reader over a file of the given bytes, sleeping on the fake clock.
struct Fixture {
  Fixture(const std::string& bytes, bool h264 = false, bool payloadOnly = false) {
    path = dir.file(h264 ? "f.h264" : "f.rtp");
    EXPECT_TRUE(testutil::writeFile(path, bytes));
    clock.AdvanceTimeMillis(50000);
    reader.reset(h264 ? H264FileReader::create(path.c_str()) : RtpFileReader::create(path.c_str(), payloadOnly));
    auto* imp = dynamic_cast<FileReaderImp*>(reader.get());
    EXPECT_NE(imp, nullptr);
    if (imp) imp->setSleepForTesting([this](int ms) {
        sleeps += ms;
        clock.AdvanceTimeMillis(ms + overshootMs);
      });
    reader->setListener(&collector);
  }
  std::vector<Delivery> run() {
    EXPECT_TRUE(reader->start());
    reader->waitForEnd();
    EXPECT_FALSE(reader->isRunning());
    return collector.got();
  }
  testutil::TempDir dir{"rtpreader"};
  std::string path;
  rtc::ScopedFakeClock clock;
  std::atomic<int64_t> sleeps{0};
  // How much later than asked each sleep ends, as a real one does.
  std::atomic<int> overshootMs{0};
  Collector collector;
  std::unique_ptr<FileReader> reader;
};

std::string rtp(uint16_t seq, const std::string& payload, uint8_t first = 0x80) {
  std::string p{char(first), char(96), char(seq >> 8), char(seq & 0xff), 0, 0, 0x10, 0, 0, 0, 0, 7};
  return p + payload;
}

TEST(RtpFileReader, DeliversEachKindToItsCallInFileOrder) {
  Fixture f(record("v-one", 0, 10) + record("a-one", 1, 10) + record("v-two", 0, 10));
  f.reader->setNoPacing(true);
  const auto got = f.run();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].kind, 0);
  EXPECT_EQ(got[0].data, "v-one");
  EXPECT_EQ(got[1].kind, 1);
  EXPECT_EQ(got[1].data, "a-one");
  EXPECT_EQ(got[2].data, "v-two");
  EXPECT_EQ(dynamic_cast<FileReaderImp*>(f.reader.get())->unitsDelivered(), 2) << "kind-0 records are counted";
  EXPECT_FALSE(f.reader->start()) << "a reader reads once";
}

TEST(RtpFileReader, PacesRecordsByTheirTimes) {
  Fixture f(record("a", 0, 1000) + record("b", 0, 1800) + record("c", 0, 2800) + record("d", 0, 2500));
  const auto got = f.run();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[1].at - got[0].at, 800);
  EXPECT_EQ(got[2].at - got[0].at, 1800);
  EXPECT_EQ(got[3].at, got[2].at) << "a time that goes back is not waited for";
}

// Each record is due at its time after the first one's, counted from the moment the first
// was read: a sleep that ends late makes its record late, never the records after it.
TEST(RtpFileReader, PacesEveryRecordFromTheFirstSoLateWakingsDoNotAddUp) {
  std::string bytes;
  for (uint32_t i = 0; i < 1000; ++i) bytes += record("r", 0, 100000 + i * 10);
  Fixture f(bytes);
  f.overshootMs = 1;
  const auto got = f.run();
  ASSERT_EQ(got.size(), 1000u);
  const int64_t span = got.back().at - got.front().at;
  EXPECT_GE(span, 9990);
  EXPECT_LE(span, 9990 + 9990 / 100) << "within 1 % of the records' own span";
}

// Readers given one origin replay their files on one time line: a file whose first record lies
// 2 s after the origin delivers it 2 s after the common start, and the rest from there.
TEST(RtpFileReader, ASharedOriginPlacesAFileThatStartsLaterLater) {
  Fixture f(record("a", 0, 3000) + record("b", 0, 3020));
  uint32_t first = 0;
  ASSERT_TRUE(f.reader->firstRecordTime(&first));
  EXPECT_EQ(first, 3000u);
  const int64_t start = rtc::TimeMillis() + 100;
  f.reader->setPaceOrigin(start, 1000);
  const auto got = f.run();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].at, start + 2000);
  EXPECT_EQ(got[1].at, start + 2020);
  EXPECT_FALSE(f.reader->firstRecordTime(&first)) << "read once";

  Fixture untimed(record("a", 0, 0) + record("b", 0, 5));
  EXPECT_FALSE(untimed.reader->firstRecordTime(&first)) << "a first record without a time gives no origin";
  Fixture empty("");
  EXPECT_FALSE(empty.reader->firstRecordTime(&first));
}

// Where the reading stands on the records' times: in the listener's call the time of the
// record handed on, while the reader waits the time of the record it waits for (every record
// before it was handed on; the first one too, when a shared origin puts it later), never before
// the first record was read, and never for H.264 units.
TEST(RtpFileReader, TellsTheTimeUpToWhichItHandedItsRecordsOn) {
  Fixture f(record("a", 0, 1000) + record("b", 1, 1040) + record("c", 0, 1100));
  uint32_t at = 0;
  EXPECT_FALSE(f.reader->timeHandedOn(&at)) << "nothing read yet";
  std::vector<uint32_t> inCalls, inWaits;
  f.collector.each = [&](int) {
    uint32_t t = 0;
    EXPECT_TRUE(f.reader->timeHandedOn(&t));
    inCalls.push_back(t);
  };
  auto* imp = dynamic_cast<FileReaderImp*>(f.reader.get());
  ASSERT_NE(imp, nullptr);
  imp->setSleepForTesting([&](int ms) {
    uint32_t t = 0;
    EXPECT_TRUE(f.reader->timeHandedOn(&t));
    inWaits.push_back(t);
    f.clock.AdvanceTimeMillis(ms);
  });
  // The first record lies 100 ms after the shared origin: it is waited for too.
  f.reader->setPaceOrigin(rtc::TimeMillis(), 900);
  const auto got = f.run();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(inCalls, (std::vector<uint32_t>{1000, 1040, 1100}));
  EXPECT_EQ(inWaits, (std::vector<uint32_t>{1000, 1040, 1100}));
  EXPECT_FALSE(f.reader->timeHandedOn(nullptr));

  const std::string unit = std::string("\0\0\0\1\x41", 5) + std::string(10, 'n');
  Fixture h264(unit + unit, true);
  h264.run();
  EXPECT_FALSE(h264.reader->timeHandedOn(&at)) << "H.264 units carry no times";
}

TEST(RtpFileReader, RecordsWithoutTimeAreFiveMillisecondsApart) {
  Fixture f(record("a", 0, 0) + record("b", 0, 0) + record("c", 0, 0));
  const auto got = f.run();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1].at - got[0].at, 5);
  EXPECT_EQ(got[2].at - got[1].at, 5);
}

TEST(RtpFileReader, PayloadModeStripsHeaderExtensionAndPadding) {
  // Two CSRCs, a one-word extension and three bytes of padding around "payload!".
  std::string csrc(8, '\x01'), ext("\xbe\xde\x00\x01\x10\xaa\x00\x00", 8);
  const std::string full = rtp(5, csrc + ext + "payload!" + std::string("\0\0\3", 3), 0x80 | 0x20 | 0x10 | 2);
  const std::string small = rtp(6, "");  // 12 bytes: delivered as it is
  const std::string broken = std::string(1, '\x00') + std::string(25, 'z');  // not version 2
  // Version 2 with its numbers set, but an extension said to run past the packet's end: no
  // header length is known, so the packet goes on whole, counted like any other.
  const std::string cut = rtp(9, std::string("\xbe\xde\x00\x09", 4) + std::string(8, 'e'), 0x80 | 0x10);
  const std::string next = rtp(10, "in order");
  dumptest::LogCapture log;
  Fixture f(record(full) + record(small) + record(broken) + record(cut) + record(next), false, true);
  f.reader->setNoPacing(true);
  const auto got = f.run();
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[4].data, "in order");
  EXPECT_FALSE(log.contains("disorder prev:9"));
  EXPECT_EQ(got[0].data, "payload!");
  EXPECT_EQ(got[1].data, small);
  EXPECT_EQ(got[2].data, broken);
  EXPECT_EQ(got[3].data, cut);
  EXPECT_TRUE(log.contains("rtp pkt parse header failed. len:26"));
  EXPECT_FALSE(log.contains("rtp pkt parse header failed. len:24"));
  // The first packet follows no sequence number: it is logged, as out of order after 0.
  EXPECT_TRUE(log.contains("rtp pkt seq:5 ts:4096 len:39 sum:1 disorder prev:0"));
  EXPECT_TRUE(log.contains("rtp pkt seq:9 ts:4096 len:24 sum:2 disorder prev:5"));
  EXPECT_TRUE(log.contains("out:payload"));
}

TEST(RtpFileReader, StopsPastTheReadShare) {
  std::string bytes;
  for (uint32_t i = 0; i < 1000; ++i) bytes += record(std::string(91, 'x'), 0, 1000 + i);
  Fixture f(bytes);
  f.reader->setReadPercent(50);
  const auto got = f.run();
  // The share counts packet bytes (91 of each 100) and is checked every 10 records.
  EXPECT_GE(got.size(), 550u);
  EXPECT_LE(got.size(), 570u);
}

TEST(RtpFileReader, WithoutPacingTheReadShareIsNotApplied) {
  std::string bytes;
  for (uint32_t i = 0; i < 1000; ++i) bytes += record(std::string(91, 'x'), 0, 1000 + i);
  Fixture f(bytes);
  f.reader->setReadPercent(50);
  f.reader->setNoPacing(true);
  EXPECT_EQ(f.run().size(), 1000u);
  EXPECT_EQ(f.sleeps.load(), 0) << "delivered at once";
}

TEST(RtpFileReader, LoopsUntilStoppedFromAListener) {
  Fixture f(record("a", 0, 1) + record("b", 0, 2));
  f.reader->setLoop(true);
  f.reader->setNoPacing(true);
  f.collector.each = [&](int count) {
    if (count == 7) f.reader->stop();
  };
  const auto got = f.run();
  ASSERT_EQ(got.size(), 7u);
  EXPECT_EQ(got[6].data, "a");
}

// A looping reader starts its time line again with each pass: the file's first record comes at
// once after its last, and the records after it keep their own spacing.
TEST(RtpFileReader, ALoopPacesEveryPassByTheRecordsTimes) {
  Fixture f(record("a", 0, 1000) + record("b", 0, 1010) + record("c", 0, 1030));
  f.reader->setLoop(true);
  f.collector.each = [&](int count) {
    if (count == 9) f.reader->stop();
  };
  const auto got = f.run();
  ASSERT_EQ(got.size(), 9u);
  for (size_t pass = 0; pass < 3; ++pass) {
    SCOPED_TRACE("pass " + std::to_string(pass));
    EXPECT_EQ(got[pass * 3].data, "a");
    EXPECT_EQ(got[pass * 3 + 1].at - got[pass * 3].at, 10);
    EXPECT_EQ(got[pass * 3 + 2].at - got[pass * 3 + 1].at, 20);
  }
  EXPECT_EQ(got[3].at, got[2].at) << "the file's start comes at once after its end";
}

// A reader stopped while its first record waits for its place on a shared time line delivers
// nothing and ends.
TEST(RtpFileReader, AStopWhileTheFirstRecordWaitsDeliversNothing) {
  Fixture f(record("a", 0, 3000) + record("b", 0, 3020));
  f.reader->setPaceOrigin(rtc::TimeMillis(), 1000);  // the first record is due 2 s on
  dynamic_cast<FileReaderImp*>(f.reader.get())->setSleepForTesting([&](int ms) {
    f.sleeps += ms;
    f.reader->stop();
  });
  EXPECT_TRUE(f.run().empty());
  EXPECT_LT(f.sleeps.load(), 2000) << "the wait ends with the stop";
}

TEST(RtpFileReader, BadFilesEndTheReadingWithoutOverrun) {
  struct Case {
    const char* name;
    std::string bytes;
    bool loop;
    size_t delivered;
  } cases[] = {
      {"record longer than the buffer is skipped", record("a") + record(std::string(5000, 'L')) + record("b"), false, 2},
      {"huge length at the end", record("a") + dumptest::be32(0xffffffffu) + std::string(5, '\0') + "xy", false, 1},
      {"cut packet", record("a") + record("bcdef").substr(0, 11), false, 1},
      {"cut header", record("a") + std::string("\0\0", 2), false, 1},
      {"empty file", "", false, 0},
      {"empty file with loop", "", true, 0},
      {"only records too long, with loop", record(std::string(3000, 'L')), true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(c.bytes);
    f.reader->setNoPacing(true);
    f.reader->setLoop(c.loop);
    EXPECT_EQ(f.run().size(), c.delivered);
  }
}

TEST(RtpFileReader, AnExpiredWeakListenerIsForgotten) {
  Fixture f(record("a", 0, 1) + record("b", 0, 2));
  f.reader->clearListeners();
  auto weak = std::make_shared<Collector>();
  f.reader->setListener(std::weak_ptr<FileReader::Listener>(weak));
  weak->each = [&](int) { f.reader->setListener(&f.collector); };
  std::weak_ptr<Collector> gone = weak;
  f.reader->setNoPacing(true);
  ASSERT_TRUE(f.reader->start());
  f.reader->waitForEnd();
  EXPECT_EQ(gone.lock()->got().size(), 2u);
  EXPECT_EQ(f.collector.got().size(), 1u);
}

TEST(RtpFileReader, FilesThatCannotBeOpenedGiveNoReader) {
  EXPECT_EQ(RtpFileReader::create("/no/such/file.rtp", false), nullptr);
  EXPECT_EQ(H264FileReader::create("/no/such/file.h264"), nullptr);
  EXPECT_EQ(RtpFileReader::create(nullptr, false), nullptr);
}

TEST(H264FileReader, DeliversEachUnitWithItsStartCode30msApart) {
  const std::string sps = std::string("\0\0\0\1\x67", 5) + std::string(200000, 's');
  const std::string pps = std::string("\0\0\0\1\x68", 5) + std::string(100000, 'p');
  const std::string idr = std::string("\0\0\1\x65", 4) + std::string(1000, 'i');
  Fixture f(std::string(3, 'j') + sps + pps + idr, true);  // bytes before the first start code are dropped
  const auto got = f.run();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].data, sps);
  EXPECT_EQ(got[1].data, pps);
  EXPECT_EQ(got[2].data, idr) << "the last unit ends with the file";
  EXPECT_EQ(got[1].at - got[0].at, 30);
  EXPECT_EQ(got[2].at - got[1].at, 30);
  uint32_t first = 0;
  EXPECT_FALSE(f.reader->firstRecordTime(&first)) << "its fixed pace gives no origin";
}

TEST(H264FileReader, AUnitLongerThanTheBufferIsDropped) {
  const std::string big = std::string("\0\0\0\1\x65", 5) + std::string(300000, 'b');
  const std::string next = std::string("\0\0\0\1\x41", 5) + std::string(10, 'n');
  Fixture f(next + big + next, true);
  f.reader->setNoPacing(true);
  const auto got = f.run();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].data, next);
  EXPECT_EQ(got[1].data, next);
}

TEST(H264FileReader, LoopsOverTheFile) {
  const std::string unit = std::string("\0\0\0\1\x41", 5) + std::string(10, 'n');
  Fixture f(unit + unit, true);
  f.reader->setLoop(true);
  f.reader->setNoPacing(true);
  f.collector.each = [&](int count) {
    if (count == 5) f.reader->stop();
  };
  const auto got = f.run();
  ASSERT_EQ(got.size(), 5u);
  for (const auto& d : got) EXPECT_EQ(d.data, unit);
}

}  // namespace
