// Pictures and text to I420: BMP and raw files (also truncated and crafted ones), colours,
// text rendering with its limits, and blending at the frame's edges.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "comm/comm_utils.h"
#include "mixer_resources.h"
#include "mixer_test_util.h"
#include "test_util.h"

namespace {

using mtest::at;
using mtest::Yuv;

void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

// A BMP of w x h at the bit depth, every stored row filled by rowColour(stored row index).
std::vector<uint8_t> makeBmp(int w, int h, int bits, const std::function<std::array<uint8_t, 3>(int)>& rowColour) {
  const int rowBytes = (w * bits / 8 + 3) / 4 * 4;
  std::vector<uint8_t> b(54 + static_cast<size_t>(rowBytes) * std::abs(h), 0);
  b[0] = 'B';
  b[1] = 'M';
  put32(b, 2, static_cast<uint32_t>(b.size()));
  put32(b, 10, 54);
  put32(b, 14, 40);
  put32(b, 18, static_cast<uint32_t>(w));
  put32(b, 22, static_cast<uint32_t>(h));
  put16(b, 26, 1);
  put16(b, 28, static_cast<uint16_t>(bits));
  for (int r = 0; r < std::abs(h) && bits == 24; ++r) {
    auto rgb = rowColour(r);
    for (int x = 0; x < w; ++x) {
      b[54 + r * rowBytes + x * 3] = rgb[2];
      b[54 + r * rowBytes + x * 3 + 1] = rgb[1];
      b[54 + r * rowBytes + x * 3 + 2] = rgb[0];
    }
  }
  return b;
}

std::string asText(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

TEST(YuvImage, BmpRowsAreStoredBottomUp) {
  testutil::TempDir dir("yuvimg");
  // Stored row 0 is the picture's bottom row: red; the top row is blue.
  auto bmp = makeBmp(2, 2, 24, [](int r) { return r == 0 ? std::array<uint8_t, 3>{255, 0, 0} : std::array<uint8_t, 3>{0, 0, 255}; });
  ASSERT_TRUE(testutil::writeFile(dir.file("a.bmp"), asText(bmp)));
  rtc::scoped_refptr<webrtc::I420Buffer> frame;
  ASSERT_EQ(0, file_read2yuv(dir.file("a.bmp"), &frame));
  ASSERT_TRUE(frame);
  EXPECT_EQ(2, frame->width());
  uint8_t y, u, v;
  rgb2yuv(255, 0, 0, y, u, v);
  EXPECT_NEAR(y, at(*frame, 0, 1).y, 2);  // lower row red
  rgb2yuv(0, 0, 255, y, u, v);
  EXPECT_NEAR(y, at(*frame, 0, 0).y, 2);  // upper row blue
}

TEST(YuvImage, BadBmpsFailCleanly) {
  testutil::TempDir dir("yuvimg");
  auto red = [](int) { return std::array<uint8_t, 3>{255, 0, 0}; };
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int rc;
  };
  std::vector<Case> cases;
  cases.push_back({"wide.bmp", makeBmp(1281, 1, 24, red), 1015});
  cases.push_back({"header.bmp", std::vector<uint8_t>(54, 0), 0});
  cases.push_back({"depth32.bmp", makeBmp(4, 4, 32, red), 1004});
  auto cut = makeBmp(16, 16, 24, red);
  cut.resize(cut.size() - 100);  // truncated pixel rows
  cases.push_back({"cut.bmp", cut, 1015});
  auto offset = makeBmp(4, 4, 24, red);
  put32(offset, 10, 0x7ffffff0);  // data offset far beyond the file
  cases.push_back({"offset.bmp", offset, 1015});
  auto negative = makeBmp(4, 4, 24, red);
  put32(negative, 22, static_cast<uint32_t>(-4));
  cases.push_back({"topdown.bmp", negative, 1015});
  auto zero = makeBmp(4, 4, 24, red);
  put32(zero, 18, 0);
  cases.push_back({"zero.bmp", zero, 1015});
  for (const Case& c : cases) {
    ASSERT_TRUE(testutil::writeFile(dir.file(c.name), asText(c.bytes)));
    rtc::scoped_refptr<webrtc::I420Buffer> frame;
    EXPECT_EQ(c.rc, file_bmp2yuv(dir.file(c.name), &frame)) << c.name;
    EXPECT_FALSE(frame) << c.name;
  }
}

TEST(YuvImage, OnlyLowerCaseBmpIsRead) {
  testutil::TempDir dir("yuvimg");
  auto bmp = makeBmp(2, 2, 24, [](int) { return std::array<uint8_t, 3>{1, 2, 3}; });
  ASSERT_TRUE(testutil::writeFile(dir.file("A.BMP"), asText(bmp)));
  ASSERT_TRUE(testutil::writeFile(dir.file("a.png"), "\x89PNG\r\n"));
  rtc::scoped_refptr<webrtc::I420Buffer> frame;
  EXPECT_EQ(1004, file_read2yuv(dir.file("A.BMP"), &frame));
  EXPECT_EQ(1004, file_read2yuv(dir.file("a.png"), &frame));
  EXPECT_EQ(1008, file_read2yuv(dir.file("missing.bmp"), &frame));
  EXPECT_EQ(1008, file_read2yuv("", &frame));
}

TEST(YuvImage, RawFilesNeedOneWholePicture) {
  testutil::TempDir dir("yuvimg");
  auto pic = mtest::solid(8, 6, mtest::kGreen);
  ASSERT_EQ(0, file_writeyuv(dir.file("p.yuv"), pic.get()));
  EXPECT_EQ(8u * 6 + 2 * 4 * 3, testutil::readFile(dir.file("p.yuv")).size());
  rtc::scoped_refptr<webrtc::I420Buffer> back;
  ASSERT_EQ(0, file_readyuv(dir.file("p.yuv"), 8, 6, &back));
  EXPECT_TRUE(vtest::samePicture(*pic, *back));
  // A larger size than the file holds is refused instead of reading past the buffer.
  back = nullptr;
  EXPECT_EQ(1008, file_readyuv(dir.file("p.yuv"), 16, 16, &back));
  EXPECT_FALSE(back);
  EXPECT_EQ(1008, file_readyuv(dir.file("p.yuv"), 0, 6, &back));
  EXPECT_NE(0, file_readyuv(dir.file("none.yuv"), 8, 6, &back));
  // A write that does not reach the disk whole is a failure.
  EXPECT_EQ(1001, file_writeyuv("/dev/full", pic.get()));
  const uint8_t bytes[4] = {1, 2, 3, 4};
  EXPECT_EQ(1001, write2file_i("/dev/full", bytes, sizeof(bytes)));
  EXPECT_EQ(0, write2file_i(dir.file("b.bin"), bytes, sizeof(bytes)));
}

TEST(YuvImage, ColoursAndFontTable) {
  uint8_t y, u, v;
  rgb2yuv(0xFFFFFF00u, y, u, v);
  EXPECT_EQ(255, y);
  EXPECT_EQ(128, u);
  rgb2yuv(0x00000000u, y, u, v);
  EXPECT_EQ(0, y);
  rgb2yuv(255, 255, 255, y, u, v);
  EXPECT_EQ(235, y);
  rgb2yuv(0, 0, 0, y, u, v);
  EXPECT_EQ(16, y);
  const int table[][2] = {{320, 12}, {321, 18}, {720, 18}, {1280, 28}, {1281, 38}};
  for (auto& row : table) EXPECT_EQ(row[1], osdfontByResolution(row[0])) << row[0];

  auto frame = webrtc::I420Buffer::Create(4, 4);
  EXPECT_TRUE(frameSetColor(frame.get(), 0xFF000000u));
  rgb2yuv(0xFF000000u, y, u, v);
  EXPECT_EQ(y, at(*frame, 3, 3).y);
  EXPECT_EQ(v, at(*frame, 3, 3).v);
  EXPECT_FALSE(frameSetColor(nullptr, 0));

  std::vector<uint8_t> yuy2(4 * 8 * 2);
  GenerateYUY2Data(yuy2.data(), 16, 2);
  EXPECT_EQ(0x4c, yuy2[0]);
  EXPECT_EQ(0x50, yuy2[7 * 4]);  // pair 7 of 8: the last bar
  EXPECT_EQ(0xb2, yuy2[1 * 4]);
}

class TextTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(initFreetype(&lib_, &face_, vexo::mixerFontPath())); }
  void TearDown() override { closeFreetype(lib_, face_); }
  FT_Library lib_ = nullptr;
  FT_Face face_ = nullptr;
};

TEST_F(TextTest, CoverageHasInkAndFontSizeIsBounded) {
  uint8_t* buf = nullptr;
  int w = 0, h = 0;
  ASSERT_TRUE(createTextBuffer(face_, "Hi 中文", &buf, 20, &w, &h));
  int ink = 0;
  for (int i = 0; i < w * h; ++i) ink += buf[i] > 128;
  EXPECT_GT(ink, 20);
  EXPECT_LE(h, 20);
  std::free(buf);
  // A size from a recording of 65535 would ask for about 10^12 bytes: clamped.
  buf = nullptr;
  w = 0;
  ASSERT_TRUE(createTextBuffer(face_, "12:00:00", &buf, 65535, &w, &h));
  EXPECT_LE(h, vexo::kMaxOsdFontSize);
  std::free(buf);
  buf = nullptr;
  EXPECT_FALSE(createTextBuffer(face_, "", &buf, 20, &w, &h));
  EXPECT_FALSE(createTextBuffer(nullptr, "x", &buf, 20, &w, &h));
}

TEST_F(TextTest, GlyphsReachingAboveTheFirstRowStayInTheBuffer) {
  // Capitals with marks above and below are taller than a small line and start above it. The buffer given is
  // one line, narrower than the text (so it is used as it is, not replaced by a tighter
  // one), and lies between guard bytes that must not change.
  for (int size : {6, 8, 10, 12}) {
    const int W = 12, H = (size + 1) / 2 * 2;
    const size_t guard = 256;
    std::vector<uint8_t> block(guard + W * H + guard, 0xAB);
    uint8_t* buf = block.data() + guard;
    int w = W, h = H;
    ASSERT_TRUE(createTextBuffer(face_, "ỆỚỆỚỆ", &buf, size, &w, &h)) << size;
    ASSERT_EQ(block.data() + guard, buf) << size;
    for (size_t i = 0; i < guard; ++i) {
      ASSERT_EQ(0xAB, block[i]) << "before the buffer, size " << size;
      ASSERT_EQ(0xAB, block[guard + W * H + i]) << "after the buffer, size " << size;
    }
    int ink = 0;
    for (int i = 0; i < W * H; ++i) ink += buf[i] != 0;
    EXPECT_GT(ink, 0) << size;
  }
}

TEST_F(TextTest, OsdFrameCutsLongTextsAndSizesRows) {
  OsdFrame frame;
  const std::string ascii(120, 'x');
  ASSERT_TRUE(generateOSDFrame(ascii, 12, &frame, lib_, face_, 0, 0, 0, nullptr));
  // 100 characters of (12 + 1) | 1 = 13 pixels: 1300, then rows padded to the next multiple
  // of 4 with at least one more pixel.
  EXPECT_EQ(1304, frame.buffer->width());
  std::string chinese;
  for (int i = 0; i < 60; ++i) chinese += "中";
  OsdFrame cjk;
  ASSERT_TRUE(generateOSDFrame(chinese, 12, &cjk, lib_, face_, 0, 0, 0, nullptr));
  EXPECT_EQ(50 * 13 / 4 * 4 + 4, cjk.buffer->width());
  EXPECT_FALSE(generateOSDFrame("", 12, &frame, lib_, face_, 0, 0, 0, nullptr));
  // The key colour is the text colour made 5 lighter; the default (255, 0, 255) has
  // lightness 50, its key 55.
  EXPECT_TRUE(frame.hasKey);
  uint8_t* alpha = nullptr;
  OsdFrame withAlpha;
  ASSERT_TRUE(generateOSDFrame("AB", 24, &withAlpha, &alpha, lib_, face_, 0, 0, 0, nullptr));
  ASSERT_NE(nullptr, alpha);
  int covered = 0;
  for (int i = 0; i < withAlpha.buffer->width() * withAlpha.buffer->height(); ++i) covered += alpha[i] > 0;
  EXPECT_GT(covered, 10);
  std::free(alpha);
}

TEST(YuvImage, KeyColourIsFiveLighter) {
  const uint8_t magenta[3] = {255, 0, 255};
  EXPECT_EQ(50, vexo::osdLightness(magenta));
  uint8_t key[3];
  vexo::osdKeyColor(magenta, key);
  EXPECT_EQ(55, vexo::osdLightness(key));
  const uint8_t white[3] = {255, 255, 255};
  vexo::osdKeyColor(white, key);  // cannot get lighter: 5 darker
  EXPECT_EQ(95, vexo::osdLightness(key));
}

TEST(YuvImage, BlendingAtTheEdges) {
  auto view = mtest::solid(32, 16, mtest::kBlack);
  OsdFrame osd;
  osd.buffer = mtest::solid(8, 4, mtest::kWhite);
  osd.hasKey = true;
  osd.keyY = 1;  // no pixel is the key
  EXPECT_FALSE(mixOSDFrame(view.get(), &osd, -8, 0));  // wholly left of the frame
  EXPECT_FALSE(mixOSDFrame(view.get(), &osd, 0, -4));
  EXPECT_FALSE(mixOSDFrame(view.get(), &osd, 33, 0));
  ASSERT_TRUE(mixOSDFrame(view.get(), &osd, -7, 0));
  EXPECT_EQ(235, at(*view, 0, 0).y);  // its last column
  EXPECT_EQ(16, at(*view, 1, 0).y);
  // Pixels equal to the key stay see-through.
  auto view2 = mtest::solid(32, 16, mtest::kBlack);
  osd.keyY = 235;
  ASSERT_TRUE(mixOSDFrame(view2.get(), &osd, 4, 4));
  EXPECT_EQ(16, at(*view2, 5, 5).y);
  // A coverage mask in a colour: full coverage gives the colour, none leaves the frame.
  const uint8_t mask[4] = {255, 0, 255, 0};
  const uint8_t colour[3] = {200, 100, 150};
  ASSERT_TRUE(mixOSDFrame(view2.get(), 10, 10, mask, colour, 4, 1));
  EXPECT_EQ(200, at(*view2, 10, 10).y);
  EXPECT_EQ(16, at(*view2, 11, 10).y);
  EXPECT_EQ(100, at(*view2, 10, 10).u);
}

}  // namespace
