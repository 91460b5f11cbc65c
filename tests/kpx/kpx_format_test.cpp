// The byte layout of recording files as the writer produces it and the reader accepts it.
#include <gtest/gtest.h>

#include "IKpxFile.h"
#include "kpx_file.h"
#include "kpx_layout.h"
#include "kpx_test_helpers.h"
#include "kpx_written_bytes.h"
#include "rtc_base/time_utils.h"
#include "test_util.h"

using namespace kpxtest;

namespace {

// The loop variable is unsigned, so a byte of 0x80 or more still shifts to an index from 8 to 15;
// a plain char could turn negative there and read outside the digit table.
std::string hex(const std::string& s) {
  static const char* d = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (!out.empty()) out += ' ';
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

TEST(KpxFormat, WrittenFileLayout) {
  testutil::TempDir dir("kpxfmt");
  rtc::ScopedFakeClock clock;
  const std::string payload = pattern(100, 1);
  const std::string params = IKpxFile::videoparm2string(vexo::ovk::kH264, 640, 360, 0, true);
  ASSERT_EQ(params.size(), 8u);
  const std::string f = writtenBytes(dir, "rec", [&](IKpxWriter& w) {
    ASSERT_EQ(w.addMid2Ssrc("v1", 5, "channel:1"), 0);
    ASSERT_EQ(w.addUiLayout("video-add", IKpxFile::videoadd2string("v1", 1, 0, 0, 1, 1)), 0);
    ASSERT_EQ(w.addMediaData("v1", 2, reinterpret_cast<const uint8_t*>(payload.data()), 100, params), 0);
  });
  // An ASSERT inside the lambda leaves just the lambda, so the test must stop here itself before
  // it indexes into bytes that may not be there.
  ASSERT_FALSE(HasFatalFailure());

  // One MiB of header room, five bytes of media-format list, then the item: 4 length + 9 fixed
  // fields + 2 parameter count + 8 parameters + 100 payload = 123.
  ASSERT_EQ(f.size(), 1048576u + 5 + 123);
  EXPECT_EQ(f.substr(0, 4), "TKPX");
  EXPECT_EQ(f[4], 1);
  EXPECT_EQ(f[5], 7);
  EXPECT_EQ(f.substr(6, 16), std::string(16, '\0'));
  // The offset is a 64-bit number at bytes 38 to 45, low half first. The high half is widened
  // before the shift, since shifting a 32-bit value by 32 is undefined.
  EXPECT_EQ(rd32(f, 46 - 8) | (uint64_t(rd32(f, 42)) << 32), 1048576u) << "data offset";
  uint16_t sections = rd16(f, 46);
  ASSERT_EQ(sections, 3);
  // A section entry takes five bytes: one for the id, two for the changed flag, two for the
  // length. Three entries from byte 48 end at 63, where the metadata starts.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(uint8_t(f[48 + 5 * i]), i + 1);
    EXPECT_EQ(rd16(f, 49 + 5 * i), 0) << "changed flag of a finished file";
  }
  // Metadata right after the header: one entry, "starttime".
  size_t at = 63;
  EXPECT_EQ(rd16(f, at), 1);
  EXPECT_EQ(rd16(f, at + 2), 9);
  EXPECT_EQ(f.substr(at + 4, 9), "starttime");
  // Media-format list and the one item.
  EXPECT_EQ(hex(f.substr(1048576, 5)), "03 00 00 00 00");
  // The stored length leaves out its own four bytes and the two of the parameter count: 123 - 4 -
  // 2 = 117. A reader must add the count's two bytes to find the next item.
  EXPECT_EQ(rd32(f, 1048581), 117u);
  EXPECT_EQ(rd32(f, 1048581 + 8), 5u) << "ssrc";
  EXPECT_EQ(f[1048581 + 12], 2) << "kind";
  EXPECT_EQ(rd16(f, 1048581 + 13), 8) << "parameter count";
  EXPECT_EQ(f.substr(1048581 + 15, 8), params);
  EXPECT_EQ(f.substr(1048581 + 23), payload);
}

TEST(KpxFormat, UnfinishedFileStartsWithZeros) {
  testutil::TempDir dir("kpxfmt");
  // The name is given with another extension; the recording is still written as m1.kpx, which is
  // what is read below.
  IKpxWriter* w = IKpxWriter::create(dir.file("m1.mp4"), false);
  ASSERT_NE(w, nullptr);
  IKpxWriter::getFile(w);
  // This entry acts as a switch: with "false" the destroy does not join the recording, so the
  // header room stays zeroed and the cache folder remains. The reader does not hand the entry back
  // as metadata.
  w->addMetaData("kpxmgfile", "false");
  ASSERT_EQ(w->addMid2Ssrc("a", 1, ""), 0);
  uint8_t b[10] = {};
  ASSERT_EQ(w->addMediaData(1, 1, b, 10, IKpxFile::audioparm2string(vexo::ovk::kOpus)), 0);
  IKpxWriter::destroy(w);
  std::string f = testutil::readFile(dir.file("m1.kpx"));
  ASSERT_GE(f.size(), 1048576u);
  EXPECT_EQ(f.substr(0, 1048576), std::string(1048576, '\0'));
  // Still readable through its cache folder.
  IKpxReader* r = IKpxReader::create(dir.file("m1.kpx"), false);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->getMetaData("kpxmgfile"), "");
  EXPECT_EQ(r->mid2ssrcCount(), 1);
  // The length goes both ways: it carries the buffer's room in (64) and the item's size out (10).
  uint32_t ssrc, t, len = 64;
  int kind;
  std::string p;
  uint8_t buf[64];
  EXPECT_EQ(r->getMediaData(ssrc, kind, t, buf, len, p), 0);
  EXPECT_EQ(len, 10u);
  IKpxReader::destroy(r);
}

// Each version's header and item lengths, read back by the reader.
TEST(KpxFormat, ReadsEveryVersion) {
  struct Case {
    int minor;
    size_t firstEntryAt;  // where the section entries start
    size_t lengthBytes;   // width of an item length
    bool mediaInfo;
  } cases[] = {{0, 24, 2, false}, {1, 24, 2, true}, {2, 24, 4, true}, {5, 24, 4, true}, {6, 40, 4, true}, {7, 48, 4, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE("version 1." + std::to_string(c.minor));
    testutil::TempDir dir("kpxver");
    FileSpec spec;
    spec.minor = c.minor;
    spec.items = {{100, 11, 1, IKpxFile::audioparm2string(vexo::ovk::kOpus), pattern(20, 1)},
                  {140, 22, 2, IKpxFile::videoparm2string(vexo::ovk::kVp8, 320, 240, 0, false), pattern(300, 2)}};
    std::string bytes = fileBytes(spec);
    EXPECT_EQ(rd16(bytes, c.firstEntryAt - 2), 3) << "section count right before the entries";
    // Version 1.7 puts the format list at a fixed one MiB; in the older ones it follows the
    // sections directly.
    size_t formatsAt = c.minor == 7 ? 1048576 : headerBytes(spec).size() + sectionBytes(spec).size();
    // Besides its length field an item has 11 fixed bytes, the parameter count included.
    // Parameters are 1 and 8 bytes, payloads 20 and 300, so the two items take 355 bytes with
    // two-byte lengths and 359 with four-byte ones.
    EXPECT_EQ(bytes.size() - formatsAt - 5, 2 * (c.lengthBytes + 11) + 1 + 20 + 8 + 300);
    ASSERT_TRUE(testutil::writeFile(dir.file("v.kpx"), bytes));
    IKpxReader* r = IKpxReader::create(dir.file("v.kpx"), false);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(IKpxReader::getFile(r)->versionString(), "ver: 1." + std::to_string(c.minor));
    std::string mid, info;
    uint32_t ssrc;
    ASSERT_EQ(r->getMid2Ssrc(0, mid, ssrc, info), 0);
    EXPECT_EQ(mid, "a1");
    EXPECT_EQ(ssrc, 11u);
    EXPECT_EQ(info, c.mediaInfo ? "channel:2" : "");
    EXPECT_EQ(r->getMediaFormat(1), 1);
    for (const auto& it : spec.items) {
      std::vector<uint8_t> buf(1000);
      // Set afresh for each item, because the call replaces the room with the size of what it
      // read.
      uint32_t len = 1000, t;
      int kind;
      std::string params;
      ASSERT_EQ(r->getMediaData(mid, kind, t, buf.data(), len, params), 0);
      EXPECT_EQ(t, it.time);
      EXPECT_EQ(kind, it.kind);
      EXPECT_EQ(params, it.params);
      EXPECT_EQ(std::string(buf.begin(), buf.begin() + len), it.payload);
    }
    std::vector<uint8_t> buf(1000);
    uint32_t len = 1000, t;
    int kind;
    std::string params;
    // With both items taken, the next read reports the end as 1021.
    EXPECT_EQ(r->getMediaData(mid, kind, t, buf.data(), len, params), 1021);
    IKpxReader::destroy(r);
  }
}

TEST(KpxFormat, SectionLengthsAndMetadataOrder) {
  testutil::TempDir dir("kpxsec");
  IKpxWriter* w = IKpxWriter::create(dir.file("s"), false);
  ASSERT_NE(w, nullptr);
  // The writer's file object is also a reader, so the metadata can be looked at before the close.
  // It is not destroyed separately, and not used once the writer is gone.
  IKpxReader* r = dynamic_cast<IKpxReader*>(IKpxWriter::getFile(w));
  std::string start = r->getMetaData("starttime");
  ASSERT_FALSE(start.empty());
  ASSERT_EQ(w->addMetaData("audiomixed", "0"), 0);
  ASSERT_EQ(w->addMetaData("zz", "abc"), 0);
  ASSERT_EQ(w->addMetaData("zz", "ab"), 0);     // shorter: the length does not grow
  ASSERT_EQ(w->addMetaData("zz", "abcde"), 0);  // grows by three over the stored "ab"
  ASSERT_EQ(w->addMid2Ssrc("mid1", 7, "channel:1"), 0);
  ASSERT_EQ(w->addUiLayout("mergeview", IKpxFile::mergeview2string(1280, 720)), 0);
  std::string tag, value;
  // Entries are numbered by the order of their names, not by when they were added: "starttime" was
  // there first, yet comes second.
  ASSERT_EQ(r->getMetaData(0, tag, value), 0);
  EXPECT_EQ(tag, "audiomixed");
  ASSERT_EQ(r->getMetaData(1, tag, value), 0);
  EXPECT_EQ(tag, "starttime");
  ASSERT_EQ(r->getMetaData(2, tag, value), 0);
  EXPECT_EQ(value, "abcde");
  EXPECT_EQ(r->getMetaData(3, tag, value), 1008);
  IKpxWriter::destroy(w);

  std::string f = testutil::readFile(dir.file("s.kpx"));
  ASSERT_EQ(f.size(), 1048576u + 5) << "an empty recording still has its media-format list";
  // Each entry counts its name, its value and four bytes for their two lengths; the section's
  // entry count is left out. For "zz" the tally is 2 + 3 + 4 = 9, then nothing for "ab", then 3
  // for "abcde": 12, although the entry stored last takes 11.
  EXPECT_EQ(rd16(f, 48 + 3), 9 + start.size() + 4 + 15 + 9 + 3) << "metadata length";
  EXPECT_EQ(rd16(f, 53 + 3), 4 + 9 + 8) << "mid-to-ssrc length";
  EXPECT_EQ(rd16(f, 58 + 3), 9 + 4 + 8) << "ui-layout length";
  // Sections back to back after the header: metadata (3 entries), streams, layouts.
  size_t at = 63;
  EXPECT_EQ(rd16(f, at), 3);
  // Steps over the two-byte entry count and the three entries as they are stored, so "zz" counts
  // here with its final five-byte value.
  at += 2 + (2 + 10 + 2 + 1) + (2 + 9 + 2 + start.size()) + (2 + 2 + 2 + 5);
  EXPECT_EQ(rd16(f, at), 1);
  EXPECT_EQ(f.substr(at + 4, 4), "mid1");
  EXPECT_EQ(rd32(f, at + 8), 7u);
  at += 2 + 2 + 4 + 4 + 2 + 9;
  EXPECT_EQ(rd16(f, at), 1);
  EXPECT_EQ(f.substr(at + 2 + 4 + 2, 9), "mergeview");
}

TEST(KpxFormat, LayoutValueVectors) {
  // Numbers are stored low byte first: 1280 is 0x0500 and 720 is 0x02D0.
  EXPECT_EQ(hex(IKpxFile::mergeview2string(1280, 720)), "00 05 D0 02");
  std::string vp = IKpxFile::videoparm2string(vexo::ovk::kH264, 640, 360, 0, true);
  EXPECT_EQ(hex(vp), "01 80 02 68 01 01 00 00");
  vexo::ovk::VideoCodec codec;
  // The third value starts at 9 so that the 0 expected below must come from the decoder, even
  // though the six-byte form lacks the two bytes that hold it.
  uint16_t w, h, third = 9;
  bool key = false;
  ASSERT_TRUE(IKpxFile::videoparm4string(vp.substr(0, 6), codec, w, h, third, key));
  EXPECT_EQ(codec, vexo::ovk::kH264);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 360);
  EXPECT_EQ(third, 0);
  EXPECT_TRUE(key);
  // Shorter than six bytes: refused, nothing read past the end.
  EXPECT_FALSE(IKpxFile::videoparm4string(vp.substr(0, 5), codec, w, h, third, key));
  // The width held 640 from the call before, so a refused value also clears what the caller passed
  // in.
  EXPECT_EQ(w, 0);
  EXPECT_EQ(hex(IKpxFile::audiormv2string("a1")), "02 00 61 31 00 00");
  std::string osd = IKpxFile::osdtxtadd2string(7, "hi", 0.5f, 0.25f, 24, nullptr);
  // Without a colour the text gets white, kept in the last three bytes.
  EXPECT_EQ(hex(osd.substr(osd.size() - 3)), "FF FF FF");
  // A merged view is 8 to 4096 pixels each way, its width and its height each.
  struct View {
    uint16_t w, h;
    int result;
  };
  // Each limit is tried on both sides, for the width and the height separately, so that a check of
  // one cannot stand in for the other.
  const View views[] = {{4097, 720, 1008}, {4096, 720, 0}, {7, 720, 1008},  {8, 720, 0},      {640, 0, 1008},
                        {640, 7, 1008},   {640, 8, 0},     {640, 4096, 0}, {640, 4097, 1008}, {640, 9000, 1008}};
  for (const View& v : views)
    EXPECT_EQ(IsValiduiLayout("mergeview", IKpxFile::mergeview2string(v.w, v.h)), v.result) << v.w << "x" << v.h;
  EXPECT_EQ(IsValiduiLayout("osd-rmv", "anything"), 0);
  EXPECT_EQ(IsValiduiLayout("video-add", IKpxFile::videoadd2string("v", 0, 0, 0, 0.01f, 1)), 1008);
  // Only the rectangle of a video's value is judged: a trailing text cut short does not matter,
  // a value cut inside the rectangle leaves it too small.
  std::string cutText = IKpxFile::videoadd2string("v", 0, 0, 0, 1, 1);
  // Built from single characters because a string literal would end at the zero byte.
  cutText += std::string{'\x09', '\x00', 'a', 'b'};  // announces 9 bytes, holds 2
  EXPECT_EQ(IsValiduiLayout("video-add", cutText), 0);
  const std::string whole = IKpxFile::videoadd2string("v", 0, 0, 0, 1, 1);
  // An empty text adds no bytes after the rectangle, so dropping two bytes cuts into the
  // rectangle's last number.
  EXPECT_EQ(IsValiduiLayout("video-add", whole.substr(0, whole.size() - 2)), 1008);
  std::string text = vexo::uiLayoutToText(5, "video-type", IKpxFile::videotype2string("v1", 7));
  EXPECT_EQ(text.substr(text.size() - 6), "unknow");
  EXPECT_EQ(vexo::uiLayoutToText(5, "video-add", IKpxFile::videoadd2string("v1", 2, 0.5f, 0, 1, 1, "t")),
            "       5 video-add v1 z:2 pos:0.5 0 1 1 t");
  EXPECT_EQ(vexo::uintToPaddedString(5, 7), "      5");
  // The padding stops at 15 characters, however wide the request.
  EXPECT_EQ(vexo::uintToPaddedString(5, 40).size(), 15u);
  EXPECT_STREQ(toString_mt(0), "unknown");
  EXPECT_STREQ(vexo::payloadFormatName(2), "raw");
  EXPECT_EQ(IKpxFile::r_g_b2rgba(1, 2, 3), 0x010203FFu);
  EXPECT_STREQ(IKpxFile::kpxVersion(), "kpx_1.7");

  // Every decoder gives back what its encoder wrote.
  std::string mid, t2;
  uint16_t z;
  float x, y, fw, fh;
  ASSERT_TRUE(IKpxFile::videoadd4string(IKpxFile::videoadd2string("m", 3, .1f, .2f, .3f, .4f, "tx"), mid, z, x, y, fw,
                                        fh, t2));
  EXPECT_EQ(mid, "m");
  EXPECT_EQ(z, 3);
  EXPECT_FLOAT_EQ(fh, .4f);
  EXPECT_EQ(t2, "tx");
  uint8_t rgb[3];
  uint16_t id, fs;
  ASSERT_TRUE(IKpxFile::osdtxtadd4string(osd, id, t2, x, y, fs, rgb));
  EXPECT_EQ(id, 7);
  EXPECT_EQ(t2, "hi");
  EXPECT_EQ(fs, 24);
  EXPECT_FALSE(IKpxFile::osdtxtadd4string(osd.substr(0, osd.size() - 1), id, t2, x, y, fs, rgb));
  // A text count above 256 fails the decoder.
  std::string longId;
  // All 257 announced characters follow, so the refusal comes from the limit on the count and not
  // from a value cut short.
  u16(longId, 257);
  longId += std::string(257, 'x');
  EXPECT_FALSE(IKpxFile::idFromLayoutValue(longId, mid));
  // The last channel entry wins; one with a second colon, as in the next line, does not count and
  // leaves 0.
  EXPECT_EQ(vexo::channelsFromMediaInfo("a:1;channel:2;channel:6"), 6);
  EXPECT_EQ(vexo::channelsFromMediaInfo("channel:2:3"), 0);
}

}  // namespace
