// The byte streams and the retransmission-request bookkeeping under the recording files.
#include <gtest/gtest.h>

#include "kpx_file.h"
#include "kpx_stream.h"
#include "kpx_test_helpers.h"
#include "nack_control.h"
#include "rtc_base/time_utils.h"
#include "test_util.h"

namespace {

// Drives the memory buffer, the file stream with its ring, the recording reader and writer, and
// the missing-packet lists through their limits, checking exact sizes, positions and return codes.
// Payloads come from a seeded pattern, so a test can rebuild the expected bytes instead of keeping
// them. The stream tests write, then read back, since order and position are what they check. The
// recording tests go through a writer and a reader that meet by file path or by memory name. Tests
// that depend on time install a fake clock before creating the objects under test.
std::vector<uint8_t> bytes(size_t n, uint32_t seed) {
  std::string p = kpxtest::pattern(n, seed);
  return std::vector<uint8_t>(p.begin(), p.end());
}

TEST(ClrBuffer, GrowsKeepsOrderAndStartsAfresh) {
  ClrBuffer b;
  b.open();
  EXPECT_EQ(b.capacity(), 8388608u);
  EXPECT_EQ(b.used(), 0u);
  EXPECT_EQ(b.status(), 0);
  auto first = bytes(8388608, 1);
  ASSERT_TRUE(b.write(first.data(), 8388608));
  EXPECT_EQ(b.freeBytes(), 0u);
  uint8_t one = 0x5a;
  // The buffer is exactly full, so this single byte forces the growth from 8388608 to 16777216.
  // The read below then proves that the earlier bytes were carried over in order.
  ASSERT_TRUE(b.write(&one, 1));
  EXPECT_EQ(b.capacity(), 16777216u);
  std::vector<uint8_t> back(8388609);
  ASSERT_TRUE(b.read(back.data(), 8388609));
  EXPECT_TRUE(std::equal(first.begin(), first.end(), back.begin()));
  EXPECT_EQ(back.back(), 0x5a);

  uint8_t five[5] = {1, 2, 3, 4, 5}, ten[10];
  ASSERT_TRUE(b.write(five, 5));
  EXPECT_FALSE(b.read(ten, 10));
  EXPECT_EQ(b.used(), 5u) << "a short read consumes nothing";

  // Fill to the maximum, then one more write starts afresh with only the new bytes.
  b.clear();
  auto chunk = bytes(8388608, 2);
  // Taken after clear, so the difference checked below can come only from the writes that follow.
  uint32_t gen = b.generation();
  while (b.capacity() < 67108864u || b.freeBytes() > 0) ASSERT_TRUE(b.write(chunk.data(), 8388608));
  // All 67108864 bytes are in use and growth has ended. These 5 bytes cause the old contents to be
  // dropped and the capacity to return to 8388608, and the changed generation tells a reader that
  // its position is void.
  ASSERT_TRUE(b.write(five, 5));
  EXPECT_EQ(b.capacity(), 8388608u);
  EXPECT_EQ(b.used(), 5u);
  EXPECT_NE(b.generation(), gen);
  b.close();
  EXPECT_EQ(b.status(), 1002);
  EXPECT_FALSE(b.write(five, 5));
  EXPECT_FALSE(b.read(ten, 1));
}

TEST(KpxClrbufStream, UnopenedAndSharedOpen) {
  KpxClrbufStream s;
  EXPECT_TRUE(s.eof());
  EXPECT_EQ(s.freeCapacity(), 0u);
  EXPECT_EQ(s.size(), 0u);
  s.open("a", std::ios_base::binary);
  // Opens are counted: a second open of the same stream needs its own close before isOpen turns
  // false.
  s.open("a", std::ios_base::binary);
  uint8_t x[3] = {7, 8, 9}, y[3];
  ASSERT_TRUE(s.write(x, 3));
  EXPECT_TRUE(s.seekg(1000));
  ASSERT_TRUE(s.read(y, 1));
  EXPECT_EQ(y[0], 7) << "seekg leaves the oldest unread bytes first";
  s.close();
  EXPECT_TRUE(s.isOpen()) << "one open is still unmatched";
  s.close();
  EXPECT_FALSE(s.isOpen());
}

TEST(KpxFileStream, BufferedWritesReadsAndEnd) {
  testutil::TempDir dir("kpxfs");
  std::string path = dir.file("f");
  {
    KpxFileStream w(true);
    w.open(path, std::ios_base::out | std::ios_base::binary);
    auto small = bytes(1000, 1);
    ASSERT_TRUE(w.write(small.data(), 1000));
    EXPECT_EQ(testutil::readFile(path).size(), 0u) << "still in the ring";
    auto big = bytes(4194304, 2);
    // 4194304 bytes is the largest single write accepted. One byte more is refused whole, which
    // the final size confirms: it counts only the 1000, 4194304 and 500 byte writes.
    ASSERT_TRUE(w.write(big.data(), 4194304));
    auto tooBig = bytes(4194305, 3);
    EXPECT_FALSE(w.write(tooBig.data(), 4194305));
    EXPECT_FALSE(w.expand());
    EXPECT_EQ(w.freeCapacity(), ~0ull);
    ASSERT_TRUE(w.write(small.data(), 500));
    w.close();
  }
  EXPECT_EQ(testutil::readFile(path).size(), 1000u + 4194304 + 500) << "close writes out the ring";
  KpxFileStream r(true);
  r.open(path, std::ios_base::in | std::ios_base::binary);
  std::vector<uint8_t> buf(4194304);
  ASSERT_TRUE(r.read(buf.data(), 1000));
  EXPECT_EQ(buf[0], bytes(1, 1)[0]);
  ASSERT_TRUE(r.read(buf.data(), 4194304));
  EXPECT_TRUE(buf == bytes(4194304, 2)) << "a read larger than the ring gives back what was read ahead";
  EXPECT_FALSE(r.eof());
  ASSERT_TRUE(r.read(buf.data(), 500));
  // The end is reported as soon as the last byte is handed out. A standard stream would report it
  // only after a read had run past the end.
  EXPECT_TRUE(r.eof()) << "every byte read";
  EXPECT_EQ(r.size(), 0u);
  EXPECT_FALSE(r.read(buf.data(), 1));
  // Rewinding also clears the end state left by the failed read, so the stream can be used again.
  EXPECT_TRUE(r.rewind());
  EXPECT_FALSE(r.eof());
}

// A reader pulls the file in transfers of at most 64 KiB into a ring of 128 KiB; a read larger
// than the ring first gives back what was read ahead (the file position moves back by it) and
// then reads straight from the file.
TEST(KpxFileStream, ReadsPullTheFileIn64KiBTransfersThroughA128KiBRing) {
  testutil::TempDir dir("kpxfsring");
  const std::string path = dir.file("f");
  const std::string content = kpxtest::pattern(400000, 9);
  ASSERT_TRUE(testutil::writeFile(path, content));
  KpxFileStream r(true);
  r.open(path, std::ios_base::in | std::ios_base::binary);
  std::vector<uint8_t> buf(200000);
  ASSERT_NE(r.readAhead(), nullptr);
  EXPECT_EQ(r.readAhead()->capacity(), 131072u);
  ASSERT_TRUE(r.read(buf.data(), 1000));
  EXPECT_EQ(r.filePosition(), 65536u) << "one transfer of 64 KiB";
  ASSERT_TRUE(r.read(buf.data(), 63536));
  EXPECT_EQ(r.filePosition(), 65536u) << "served from the ring";
  // 1000 + 63536 = 64536 bytes are consumed and 65536 - 64536 = 1000 remain in the ring. The size
  // counts what the caller has yet to read, not what lies beyond the file position.
  EXPECT_EQ(r.size(), 400000u - 64536) << "1000 bytes in the ring and the rest of the file";
  // 132072 bytes is 1000 more than the ring can hold, which selects the direct read.
  ASSERT_TRUE(r.read(buf.data(), 131072 + 1000));
  EXPECT_EQ(std::string(buf.begin(), buf.begin() + 132072), content.substr(64536, 132072))
      << "the 1000 bytes read ahead come first";
  EXPECT_EQ(r.filePosition(), 64536u + 132072) << "moved back by 1000, then read directly";
  ASSERT_TRUE(r.read(buf.data(), 131072));
  EXPECT_EQ(std::string(buf.begin(), buf.begin() + 131072), content.substr(196608, 131072))
      << "a read of the ring's size still goes through the ring";
  // The ring was empty at 196608, so two transfers of 65536 supply the 131072 bytes exactly and
  // nothing is read ahead.
  EXPECT_EQ(r.filePosition(), 196608u + 131072);
}

// A stream that accepts a number of bytes and then fails, as a full disk does.
class FailingStream : public KpxStream {
 public:
  explicit FailingStream(uint64_t budget) : budget_(budget) {}
  void open(const std::string&, std::ios_base::openmode) override {}
  void close() override {}
  bool write(const uint8_t*, uint32_t n) override {
    // A write over the budget is refused whole and leaves the budget as it was, but bad_ stays set
    // from then on.
    if (n > budget_) {
      bad_ = true;
      return false;
    }
    budget_ -= n;
    return true;
  }
  bool read(uint8_t*, uint32_t) override { return false; }
  bool isOpen() override { return true; }
  bool good() override { return !bad_; }
  bool eof() override { return false; }
  // Reports unlimited room, so a check of free space cannot stop the caller before write itself
  // fails.
  uint64_t freeCapacity() override { return ~0ull; }
  uint64_t size() override { return 0; }
  bool expand() override { return false; }
  bool reset() override { return true; }
  bool seekg(int64_t, int) override { return true; }

 private:
  uint64_t budget_;
  bool bad_ = false;
};

TEST(KpxWriteFailure, PayloadFailureIsReported) {
  IKpxFile* f = KpxFile_create("fail-mem", false, true);
  ASSERT_NE(f, nullptr);
  auto* file = static_cast<CKpxfile*>(f);
  ASSERT_EQ(file->addMid2Ssrc("a", 1, ""), 0);
  uint8_t payload[100] = {};
  // The format list takes a 2-byte count and 3 entries. The item header takes 4 for length, 4 for
  // time, 4 for SSRC, 1 for kind and 2 for the empty parameter string. That leaves 10 bytes of
  // budget for a payload of 100.
  FailingStream s(5 + 15 + 10);  // formats, item header, part of the payload
  EXPECT_EQ(file->writeMediaData(s, 1, 1, payload, 100, ""), 1015);
  IKpxFile::release(f);
}

TEST(KpxWriteFailure, SectionsMustFitBeforeTheMedia) {
  testutil::TempDir dir("kpxfit");
  IKpxWriter* w = IKpxWriter::create(dir.file("fit"), false);
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(w->addMid2Ssrc("a", 1, ""), 0);
  uint8_t b[10] = {1};
  // Media is written before the sections are filled, so a section that outgrew its room would run
  // into data already in the file.
  ASSERT_EQ(w->addMediaData(1u, 1, b, 10, ""), 0);
  std::string value = IKpxFile::osdrmv2string(1) + std::string(240, 'v');
  int rv = 0, added = 0;
  while ((rv = w->addUiLayout("osd-rmv", value)) == 0) ++added;
  EXPECT_EQ(rv, 1007);
  EXPECT_GT(added, 3900);
  // Metadata shares the room that the layouts have used up, so it is refused with the same code.
  EXPECT_EQ(w->addMetaData("more", std::string(200, 'm')), 1007);
  ASSERT_EQ(w->addMediaData(1u, 1, b, 10, ""), 0);
  IKpxWriter::destroy(w);
  IKpxReader* r = IKpxReader::create(dir.file("fit.kpx"), false);
  ASSERT_NE(r, nullptr) << "the media-format list was not overwritten";
  EXPECT_EQ(r->uiLayoutCount(), added);
  uint8_t buf[16];
  uint32_t ssrc, t, len = 16;
  int kind;
  std::string p;
  EXPECT_EQ(r->getMediaData(ssrc, kind, t, buf, len, p), 0);
  // The length goes in as the buffer's capacity and comes back as the item's size, so it has to be
  // set again before each read.
  len = 16;
  EXPECT_EQ(r->getMediaData(ssrc, kind, t, buf, len, p), 0);
  IKpxReader::destroy(r);
}

// A reader that holds part of an item when the memory buffer starts afresh picks up at the
// next whole item instead of reading payload bytes as a header.
TEST(KpxMemoryReset, ReaderResynchronises) {
  rtc::ScopedFakeClock clock;
  IKpxWriter* w = IKpxWriter::create("reset-mem", true);
  ASSERT_NE(w, nullptr);
  IKpxReader* r = IKpxReader::create("reset-mem", true);
  ASSERT_EQ(w->addMid2Ssrc("v", 9, ""), 0);
  // The first 4 bytes of each payload carry its index, so the reader side can tell which item it
  // received.
  auto item = [](uint32_t n) {
    std::string p = kpxtest::pattern(800000, n);
    p.replace(0, 4, std::string(reinterpret_cast<char*>(&n), 4));
    return p;
  };
  std::string p0 = item(0);
  ASSERT_EQ(w->addMediaData(9u, 2, reinterpret_cast<const uint8_t*>(p0.data()), 800000, ""), 0);
  uint8_t small[4];
  uint32_t ssrc, t, len = 4;
  int kind;
  std::string params;
  // The 4-byte buffer is too small for the item, so the call fails after the reader has taken up
  // item 0. This leaves it in the middle of an item when the buffer starts afresh.
  ASSERT_EQ(r->getMediaData(ssrc, kind, t, small, len, params), 1008) << "item 0 now pending";
  // The 101 items hold 80800000 payload bytes, more than the buffer's maximum of 67108864, so a
  // fresh start must happen during this loop.
  for (uint32_t n = 1; n <= 100; ++n) {
    std::string p = item(n);
    ASSERT_EQ(w->addMediaData(9u, 2, reinterpret_cast<const uint8_t*>(p.data()), 800000, ""), 0) << n;
  }
  std::vector<uint8_t> buf(IKpxFile::maxLenofData());
  uint32_t expect = 0;
  int got = 0;
  for (;;) {
    len = static_cast<uint32_t>(buf.size());
    int rv = r->getMediaData(ssrc, kind, t, buf.data(), len, params);
    if (rv != 0) {
      EXPECT_EQ(rv, 1009);
      break;
    }
    ASSERT_EQ(len, 800000u);
    uint32_t n;
    memcpy(&n, buf.data(), 4);
    // Which item survives first depends on where the fresh start fell, so the first one received
    // sets the count and the later ones must follow without a gap.
    if (got == 0) expect = n;
    EXPECT_EQ(n, expect) << "items in order after the reset";
    EXPECT_EQ(memcmp(buf.data() + 4, item(n).data() + 4, len - 4), 0);
    ++expect;
    ++got;
  }
  EXPECT_GT(got, 0);
  EXPECT_EQ(expect, 101u) << "the last item written is the last one read";
  IKpxWriter::destroy(w);
  IKpxReader::destroy(r);
}

TEST(NackControl, EdgeCases) {
  rtc::ScopedFakeClock clock;
  FirNackControl c;
  EXPECT_NE(c.toString().find(" nack{ last sn:0 mis:0 get:0 bps:0 pkt:0 0 0% no tmmbr.}"), std::string::npos);
  for (uint16_t s : {10, 11, 15}) c.onPacket(s, 100);
  EXPECT_EQ(c.listSize(), 3u);
  std::vector<uint16_t> out;
  EXPECT_FALSE(c.getNackList(out));
  // These 64 packets arrive in order after the gap, while the clock stands still. It is therefore
  // the packets, not elapsed time, that release the list refused above.
  for (uint16_t s = 16; s <= 79; ++s) c.onPacket(s, 100);
  ASSERT_TRUE(c.getNackList(out));
  EXPECT_EQ(out, (std::vector<uint16_t>{12, 13, 14}));
  EXPECT_EQ(c.listSize(), 0u);
  // The same list again holds only what is missing now, not what was asked for before.
  c.onPacket(81, 100);  // 80 missing
  for (uint16_t s = 82; s <= 145; ++s) c.onPacket(s, 100);
  ASSERT_TRUE(c.getNackList(out));
  EXPECT_EQ(out, (std::vector<uint16_t>{80}));

  c.reset();
  c.onPacket(65534, 10);
  c.onPacket(2, 10);
  EXPECT_EQ(c.listSize(), 3u) << "65535, 0 and 1 across the wrap";

  NackControl plain;
  plain.onPacket(0, 10);
  plain.onPacket(130, 10);  // 129 missing
  // Packets 1 to 129 are missing, but the plain list keeps only 113 of them. The FirNackControl
  // below, given the same gap, empties its list and asks for a key frame instead.
  EXPECT_EQ(plain.listSize(), 113u);
  FirNackControl fir;
  fir.onPacket(0, 10);
  fir.onPacket(130, 10);
  EXPECT_EQ(fir.listSize(), 0u);
  EXPECT_TRUE(fir.keyFrameRequestPending);

  FirNackControl old;
  old.onPacket(11, 10);
  old.onPacket(13, 10);  // 12 missing
  // Packet 12 is 256 behind 268, which is still tolerated. Packet 269 makes the distance 257 and
  // turns the loss into a key frame request.
  for (uint16_t s = 14; s <= 268; ++s) old.onPacket(s, 10);
  EXPECT_FALSE(old.keyFrameRequestPending);
  old.onPacket(269, 10);
  EXPECT_TRUE(old.keyFrameRequestPending);

  // A window of 2001 ms with 400000 bytes, 200 packets and 10 missing.
  NackControl rate;
  rate.onPacket(0, 0);
  int missingLeft = 10;
  uint16_t seq = 0;
  for (int i = 1; i < 200; ++i) {
    // The first ten steps advance by 2 and skip one number each; the other 189 advance by 1. The
    // loop ends at 199 + 10 = 209.
    seq = static_cast<uint16_t>(seq + (missingLeft-- > 0 ? 2 : 1));
    rate.onPacket(seq, 2000);
  }
  // The loop's packets all arrived at the same instant. The window passes only here, and packet
  // 210 brings the total to 200 * 2000 = 400000 bytes and triggers the evaluation.
  clock.AdvanceTimeMillis(2001);
  seq = static_cast<uint16_t>(seq + 1);
  rate.onPacket(seq, 2000);
  EXPECT_TRUE(rate.rateRequestPending);
  EXPECT_EQ(rate.rateRequestValue, 180000);
}

TEST(KpxFileStream, WritesReachTheFileInAlignedPieces) {
  testutil::TempDir dir("kpxalign");
  const std::string path = dir.file("a.bin");
  std::string want;
  {
    KpxFileStream s(true);
    s.open(path, std::ios_base::out | std::ios_base::binary);
    ASSERT_TRUE(s.isOpen());
    for (int i = 0; i < 300; ++i) {
      // Items of odd sizes, as a recording writes them.
      std::string item = kpxtest::pattern(997 + (i % 13), i);
      ASSERT_TRUE(s.write(reinterpret_cast<const uint8_t*>(item.data()), static_cast<uint32_t>(item.size())));
      want += item;
      const uint64_t onDisk = testutil::readFile(path).size();
      ASSERT_EQ(onDisk % KpxFileStream::kTransferSize, 0u) << "after item " << i;
      // Less than one transfer may wait in memory, so a full piece must reach the file during the
      // write that completes it, not at a later flush.
      ASSERT_LT(want.size() - onDisk, uint64_t(KpxFileStream::kTransferSize)) << "after item " << i;
    }
    ASSERT_TRUE(s.flush());
    EXPECT_EQ(testutil::readFile(path), want) << "a flush writes the rest";
  }
  KpxFileStream r(true);
  r.open(path, std::ios_base::in | std::ios_base::binary);
  std::string got(want.size(), '\0');
  ASSERT_TRUE(r.read(reinterpret_cast<uint8_t*>(&got[0]), 5));
  // The 5-byte read leaves the position off a transfer boundary with data read ahead. The
  // remaining 300889 bytes exceed the ring, so this read has to join the bytes given back with
  // those read directly.
  ASSERT_TRUE(r.read(reinterpret_cast<uint8_t*>(&got[5]), static_cast<uint32_t>(want.size() - 5)));
  EXPECT_EQ(got, want);
  EXPECT_TRUE(r.eof());
}

}  // namespace
