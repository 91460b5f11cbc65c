// Recordings are outside input: truncated and hostile files give result codes, never a crash,
// an over-read or a runaway allocation.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "IKpxFile.h"
#include "kpx_file.h"
#include "kpx_test_helpers.h"
#include "kpx_written_bytes.h"
#include "rtc_base/time_utils.h"
#include "test_util.h"

using namespace kpxtest;

namespace {

// Opens and drains a file; returns -1 when it does not open, else the result that ended
// reading, with the number of items read.
int drain(const std::string& path, int* items) {
  *items = 0;
  IKpxReader* r = IKpxReader::create(path, false);
  if (!r) return -1;
  std::vector<uint8_t> buf(IKpxFile::maxLenofData());
  int rv;
  for (int guard = 0; guard < 100000; ++guard) {
    uint32_t ssrc, t, len = static_cast<uint32_t>(buf.size());
    int kind;
    std::string p;
    rv = r->getMediaData(ssrc, kind, t, buf.data(), len, p);
    if (rv != 0) break;
    ++*items;
  }
  IKpxReader::destroy(r);
  return rv;
}

FileSpec smallSpec() {
  FileSpec spec;
  spec.minor = 6;  // no data offset: the whole file is small
  spec.layouts = {{5, "video-add", IKpxFile::videoadd2string("v1", 1, 0, 0, 1, 1)}};
  spec.items = {{10, 11, 1, IKpxFile::audioparm2string(vexo::ovk::kOpus), pattern(30, 1)},
                {20, 22, 2, IKpxFile::videoparm2string(vexo::ovk::kVp8, 64, 64, 0, true), pattern(70, 2)}};
  return spec;
}

TEST(KpxHostile, CutAtEveryByte) {
  testutil::TempDir dir("kpxcut");
  FileSpec spec = smallSpec();
  std::string whole = fileBytes(spec);
  size_t firstItemEnd = whole.size() - itemBytes(spec, spec.items[1]).size();
  size_t formatsEnd = firstItemEnd - itemBytes(spec, spec.items[0]).size();
  for (size_t cut = 0; cut <= whole.size(); ++cut) {
    ASSERT_TRUE(testutil::writeFile(dir.file("c.kpx"), whole.substr(0, cut)));
    int items = 0;
    int rv = drain(dir.file("c.kpx"), &items);
    SCOPED_TRACE(cut);
    if (cut < formatsEnd) {
      EXPECT_EQ(rv, -1) << "header, sections or formats incomplete";
    } else {
      // The header keeps the last item's time: a file that ends before that item was cut short.
      EXPECT_EQ(rv, cut < whole.size() ? 1015 : 1021);
      EXPECT_EQ(items, cut < firstItemEnd ? 0 : cut < whole.size() ? 1 : 2) << "only whole items are returned";
    }
  }
}

TEST(KpxHostile, CutsOfAWrittenFile) {
  testutil::TempDir dir("kpxcut2");
  rtc::ScopedFakeClock clock;
  const std::string whole = writtenBytes(dir, "w", [](IKpxWriter& w) {
    ASSERT_EQ(w.addMid2Ssrc("a", 1, ""), 0);
    for (int i = 0; i < 3; ++i) {
      std::string p = pattern(100, i);
      ASSERT_EQ(w.addMediaData(1u, 1, reinterpret_cast<const uint8_t*>(p.data()), 100, "x"), 0);
    }
  });
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(whole.size(), 1048576u + 5 + 3 * 116);
  for (size_t cut = 0; cut <= whole.size(); cut += (cut < 200 || cut > 1048570) ? 1 : 4093) {
    ASSERT_TRUE(testutil::writeFile(dir.file("c.kpx"), whole.substr(0, cut)));
    int items = 0;
    int rv = drain(dir.file("c.kpx"), &items);
    SCOPED_TRACE(cut);
    if (cut < 1048581) {
      EXPECT_EQ(rv, -1);
    } else {
      EXPECT_EQ(rv, 1021);
      EXPECT_EQ(items, static_cast<int>((cut - 1048581) / 116));
    }
  }
}

struct Bad {
  const char* what;
  std::string bytes;
  int expect;  // -1: refused at open; else the result that ends reading
};

TEST(KpxHostile, OversizedLengthsAndCounts) {
  testutil::TempDir dir("kpxbad");
  FileSpec spec = smallSpec();
  std::string good = fileBytes(spec);
  size_t itemAt = good.size() - itemBytes(spec, spec.items[1]).size() - itemBytes(spec, spec.items[0]).size();
  auto patched = [&](size_t at, const std::string& with) {
    std::string s = good;
    s.replace(at, with.size(), with);
    return s;
  };
  auto le32 = [](uint32_t v) {
    std::string s;
    u32(s, v);
    return s;
  };
  auto le16 = [](uint16_t v) {
    std::string s;
    u16(s, v);
    return s;
  };
  size_t metaAt = headerBytes(spec).size();
  std::vector<Bad> cases = {
      // Read as the end of the file, before the items the header says were written.
      {"item length huge", patched(itemAt, le32(0xffffffffu)), 1015},
      {"item length below nine", patched(itemAt, le32(5)), 1015},
      {"parameter longer than the item", patched(itemAt + 13, le16(200)), 1015},
      {"parameter count above 255", patched(itemAt + 13, le16(300)), 1015},
      {"metadata count huge", patched(metaAt, le16(65535)), -1},
      {"metadata text of 256", patched(metaAt + 2, le16(256)), -1},
      {"section count huge", patched(metaAt - 17, le16(65535)), -1},
      {"media formats count 4", patched(itemAt - 5, le16(4)), -1},
      {"wrong magic", patched(0, "TKPY"), -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(testutil::writeFile(dir.file("b.kpx"), c.bytes));
    int items = 0;
    EXPECT_EQ(drain(dir.file("b.kpx"), &items), c.expect);
    EXPECT_EQ(items, 0);
  }
  // A 255-byte text is still read.
  FileSpec ok = smallSpec();
  ok.meta.push_back({"long", std::string(255, 'x')});
  ASSERT_TRUE(testutil::writeFile(dir.file("b.kpx"), fileBytes(ok)));
  int items = 0;
  EXPECT_EQ(drain(dir.file("b.kpx"), &items), 1021);
  EXPECT_EQ(items, 2);
}

TEST(KpxHostile, SmallBufferKeepsTheItemForARetry) {
  testutil::TempDir dir("kpxbuf");
  FileSpec spec = smallSpec();
  ASSERT_TRUE(testutil::writeFile(dir.file("s.kpx"), fileBytes(spec)));
  IKpxReader* r = IKpxReader::create(dir.file("s.kpx"), false);
  ASSERT_NE(r, nullptr);
  uint8_t small[8], big[200];
  uint32_t ssrc, t, len = sizeof small;
  int kind;
  std::string p;
  EXPECT_EQ(r->getMediaData(ssrc, kind, t, small, len, p), 1008);
  EXPECT_EQ(len, 30u) << "the size it needs";
  len = sizeof big;
  ASSERT_EQ(r->getMediaData(ssrc, kind, t, big, len, p), 0);
  EXPECT_EQ(ssrc, 11u);
  EXPECT_EQ(t, 10u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(big), len), pattern(30, 1));
  IKpxReader::destroy(r);
}

// A file without a valid header is read through its own cache folder only: m10's folder is
// not m1's.
TEST(KpxHostile, WrongMagicUsesOnlyItsOwnCacheFolder) {
  testutil::TempDir dir("kpxmagic");
  const uint8_t b[4] = {};
  ASSERT_NO_FATAL_FAILURE(kpxtest::writeFolderRecording(dir.file("m10"), "other", 3, b));
  ASSERT_TRUE(testutil::writeFile(dir.file("m1.kpx"), std::string(2000000, '\0')));
  EXPECT_EQ(IKpxReader::create(dir.file("m1.kpx"), false), nullptr);
  // m10 itself is read through its folder.
  IKpxReader* r = IKpxReader::create(dir.file("m10.kpx"), false);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->mid2ssrcCount(), 1);
  IKpxReader::destroy(r);
}

// A media-format list and items behind a data offset that points past the end, or a
// negative one, refuse the open.
TEST(KpxHostile, BadDataOffset) {
  testutil::TempDir dir("kpxoff");
  FileSpec spec = smallSpec();
  spec.minor = 7;
  std::string s = fileBytes(spec);
  std::string off;
  u64(off, 0x7fffffffffffull);
  s.replace(38, 8, off);
  ASSERT_TRUE(testutil::writeFile(dir.file("o.kpx"), s));
  int items;
  EXPECT_EQ(drain(dir.file("o.kpx"), &items), -1);
  off.clear();
  u64(off, ~0ull);
  s.replace(38, 8, off);
  ASSERT_TRUE(testutil::writeFile(dir.file("o.kpx"), s));
  EXPECT_EQ(drain(dir.file("o.kpx"), &items), -1);
}

}  // namespace
