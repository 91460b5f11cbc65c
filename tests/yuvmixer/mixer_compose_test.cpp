// What the mixer composes, checked pixel by pixel: inputs in their rectangles (fit and crop),
// z order, the main and focus videos, background colour and picture, labels, text, picture
// and time-stamp items, and the limits on items that come from recordings.
#include <gtest/gtest.h>
#include <libyuv/scale.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "comm/comm_log.h"
#include "mixer_resources.h"
#include "mixer_test_util.h"
#include "test_util.h"

namespace {

using namespace mtest;

// Pixels of a rectangle whose luma differs from the colour's.
// An 8 x 8 picture of one grey as a 24-bit uncompressed BMP (white by default).
std::string bmp8x8White(char grey = '\xff') {
  std::string bmp(54 + 24 * 8, grey);
  auto put32 = [&](size_t at, uint32_t val) {
    for (int i = 0; i < 4; ++i) bmp[at + i] = static_cast<char>(val >> (8 * i));
  };
  std::fill(bmp.begin(), bmp.begin() + 54, '\0');
  bmp[0] = 'B', bmp[1] = 'M';
  put32(10, 54), put32(14, 40), put32(18, 8), put32(22, 8);
  bmp[26] = 1, bmp[28] = 24;
  return bmp;
}

int inkIn(const webrtc::VideoFrameBuffer& b, int x0, int y0, int x1, int y1, int lumaOfPlain) {
  int ink = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) ink += std::abs(at(b, x, y).y - lumaOfPlain) > 40;
  return ink;
}

// The two pictures' pixels are the same.
bool sameView(const webrtc::VideoFrameBuffer& a, const webrtc::VideoFrameBuffer& b) {
  if (a.width() != b.width() || a.height() != b.height()) return false;
  for (int y = 0; y < a.height(); ++y)
    if (std::memcmp(a.DataY() + y * a.StrideY(), b.DataY() + y * b.StrideY(), size_t(a.width())) != 0) return false;
  for (int y = 0; y < (a.height() + 1) / 2; ++y) {
    const size_t n = size_t((a.width() + 1) / 2);
    if (std::memcmp(a.DataU() + y * a.StrideU(), b.DataU() + y * b.StrideU(), n) != 0) return false;
    if (std::memcmp(a.DataV() + y * a.StrideV(), b.DataV() + y * b.StrideV(), n) != 0) return false;
  }
  return true;
}

TEST(MixerCompose, InputsLandInTheirRectanglesFitAndCrop) {
  for (bool crop : {false, true}) {
    DrivenMixer m(160, 96);
    m.mixer->setVideoCrop(crop);
    // A 2:1 picture in an 80 x 48 layer: fitted it fills 80 x 40, 4 rows down; cropped it
    // fills the whole layer.
    auto in = m.mixer->addOverlayVideo("a", 0, 0, 0, 80, 48);
    ASSERT_TRUE(in);
    in->onFrame(frameOf(solid(64, 32, kRed), 1000), false);
    auto view = m.cycle();
    ASSERT_TRUE(view);
    EXPECT_TRUE(near(at(*view, 40, 24), kRed)) << crop;
    EXPECT_EQ(crop, near(at(*view, 40, 1), kRed)) << crop;
    EXPECT_TRUE(near(at(*view, 120, 24), kBlack)) << "outside the layer, crop " << crop;
  }
}

TEST(MixerCompose, HigherZCoversLowerAndFractionsPlace) {
  DrivenMixer m(160, 96);
  auto a = m.mixer->addOverlayVideo("a", 5, 0.0f, 0.0f, 0.5f, 0.5f);
  auto b = m.mixer->addOverlayVideo("b", 1, 0.25f, 0.25f, 0.5f, 0.5f);
  ASSERT_TRUE(a && b);
  a->onFrame(frameOf(solid(80, 48, kRed), 1000), false);
  b->onFrame(frameOf(solid(80, 48, kBlue), 1000), false);
  auto view = m.cycle();
  ASSERT_TRUE(view);
  EXPECT_TRUE(near(at(*view, 60, 36), kRed));    // overlap: a (z 5) on top
  EXPECT_TRUE(near(at(*view, 100, 60), kBlue));  // b alone
  EXPECT_TRUE(near(at(*view, 150, 90), kBlack));
  // Raising b above a changes the overlap.
  ASSERT_EQ(0, m.mixer->updateOverlayVideo("b", 9, 0.25f, 0.25f, 0.5f, 0.5f));
  a->onFrame(frameOf(solid(80, 48, kRed), 1040), false);
  b->onFrame(frameOf(solid(80, 48, kBlue), 1040), false);
  view = m.cycle();
  ASSERT_TRUE(view);
  EXPECT_TRUE(near(at(*view, 60, 36), kBlue));
}

TEST(MixerCompose, MainVideoFillsTheViewAndFocusGetsABorder) {
  DrivenMixer m(160, 96);
  auto a = m.mixer->addOverlayVideo("a", 0, 0.0f, 0.0f, 0.25f, 0.25f);
  ASSERT_EQ(0, m.mixer->setMainVideo("a"));
  a->onFrame(frameOf(solid(64, 48, kGreen), 1000), false);
  auto view = m.cycle();
  ASSERT_TRUE(view);
  EXPECT_TRUE(near(at(*view, 80, 48), kGreen));
  EXPECT_EQ(1009, m.mixer->setVideoFocus("a"));  // no focus while a main video is set
  ASSERT_EQ(0, m.mixer->setMainVideo(""));

  // Focus: a 2-pixel border of Y 100, U 135, V 0, the picture inside it.
  auto b = m.mixer->addOverlayVideo("b", 1, 40, 24, 64, 40);
  ASSERT_TRUE(b);
  ASSERT_EQ(0, m.mixer->setVideoFocus("b"));
  b->onFrame(frameOf(solid(64, 40, kRed), 1100), false);
  view = m.cycle();
  ASSERT_TRUE(view);
  EXPECT_TRUE(near(at(*view, 40, 24), Yuv{100, 135, 0}));
  EXPECT_TRUE(near(at(*view, 41, 40), Yuv{100, 135, 0}));
  EXPECT_TRUE(near(at(*view, 43, 40), kRed));
  EXPECT_TRUE(near(at(*view, 102, 62), Yuv{100, 135, 0}));
}

TEST(MixerCompose, BackgroundColourAndPicture) {
  DrivenMixer m(160, 96);
  ASSERT_EQ(0, m.mixer->setViewsBgColor(0x0000FF00u));  // blue
  uint8_t y, u, v;
  rgb2yuv(0x0000FF00u, y, u, v);
  auto in = m.mixer->addOverlayVideo("a", 0, 0, 0, 40, 24);
  in->onFrame(frameOf(solid(40, 24, kRed), 1000), false);
  auto view = m.cycle();
  ASSERT_TRUE(view);
  EXPECT_TRUE(near(at(*view, 120, 80), Yuv{y, u, v}, 1));
  EXPECT_TRUE(near(at(*view, 10, 10), kRed));

  // A picture: a BMP whose upper half is white and lower half black, stretched over the view.
  testutil::TempDir dir("mixbg");
  const int w = 16, h = 16, rowBytes = 48;
  std::string bmp(54 + rowBytes * h, '\0');
  auto put32 = [&](size_t at, uint32_t val) {
    for (int i = 0; i < 4; ++i) bmp[at + i] = static_cast<char>(val >> (8 * i));
  };
  bmp[0] = 'B', bmp[1] = 'M';
  put32(10, 54), put32(14, 40), put32(18, w), put32(22, h);
  bmp[26] = 1, bmp[28] = 24;
  for (int r = h / 2; r < h; ++r)  // stored rows from the bottom: the upper half is white
    for (int i = 0; i < rowBytes; ++i) bmp[54 + r * rowBytes + i] = static_cast<char>(0xff);
  ASSERT_TRUE(testutil::writeFile(dir.file("bg.bmp"), bmp));
  ASSERT_EQ(0, m.mixer->setViewsBgImage(dir.file("bg.bmp")));
  in->onFrame(frameOf(solid(40, 24, kRed), 1040), false);
  view = m.cycle();
  ASSERT_TRUE(view);
  EXPECT_GT(at(*view, 120, 10).y, 200);
  EXPECT_LT(at(*view, 120, 90).y, 40);
  EXPECT_TRUE(near(at(*view, 10, 10), kRed));
}

TEST(MixerCompose, LabelInkLiesInsideTheLabelBox) {
  DrivenMixer m(320, 192);
  auto in = m.mixer->addOverlayVideo("a", 0, 0, 0, 160, 96);
  const uint8_t white[3] = {255, 255, 255};
  ASSERT_EQ(0, m.mixer->setVideoInfo("a", "Alice 张", white));
  EXPECT_EQ(1008, m.mixer->setVideoInfo("nobody", "x", white));
  EXPECT_EQ(1008, m.mixer->setVideoInfo("", "x", white));
  in->onFrame(frameOf(solid(160, 96, kBlue), 1000), false);
  auto view = m.cycle();
  ASSERT_TRUE(view);
  // Labels start 4 pixels into the layer; font 12 for a 160-pixel layer.
  EXPECT_GT(inkIn(*view, 4, 4, 150, 20, kBlue.y), 15);
  EXPECT_EQ(0, inkIn(*view, 0, 40, 160, 96, kBlue.y));
}

// A label given to a still video shows in the next view, without waiting for a new picture.
TEST(MixerCompose, ANewLabelShowsOverAStillVideo) {
  DrivenMixer m(320, 192, true);
  auto in = m.mixer->addOverlayVideo("a", 0, 0, 0, 160, 96);
  in->onFrame(frameOf(solid(160, 96, kBlue), 1000), false);
  auto view = m.cycle();
  ASSERT_TRUE(view);
  EXPECT_EQ(0, inkIn(*view, 4, 4, 150, 20, kBlue.y));
  const uint8_t white[3] = {255, 255, 255};
  ASSERT_EQ(0, m.mixer->setVideoInfo("a", "Alice", white));
  view = m.cycle(1);
  ASSERT_TRUE(view) << "the paced mixer's next cycle draws the label";
  EXPECT_GT(inkIn(*view, 4, 4, 150, 20, kBlue.y), 15);
}

TEST(MixerCompose, TextAndPictureItemsAndTheirLimits) {
  testutil::TempDir dir("mixosd");
  vexo::setMixerPictureFolder(dir.path());
  DrivenMixer m(320, 192);
  auto in = m.mixer->addOverlayVideo("a", 0, 0.0f, 0.0f, 1.0f, 1.0f);
  const uint8_t white[3] = {255, 255, 255};
  ASSERT_EQ(0, m.mixer->updateOsdtxt(1, "OK", 0.75f, 0.5f, 24, white));
  in->onFrame(frameOf(solid(320, 192, kBlack), 1000), false);
  auto view = m.cycle();
  ASSERT_TRUE(view);
  // Drawn from column 240 (0.75 of 320), row 96.
  EXPECT_GT(inkIn(*view, 240, 96, 320, 130, kBlack.y), 20);
  EXPECT_EQ(0, inkIn(*view, 0, 0, 235, 192, kBlack.y));
  const int narrow = inkIn(*view, 240, 96, 320, 130, kBlack.y);

  // Sent again with its id, it moves (see ATextItemSentAgainOnlyMoves).
  ASSERT_EQ(0, m.mixer->updateOsdtxt(1, "OK", 0.5f, 0.5f, 24, white));
  EXPECT_EQ(1u, m.mixer->osdCount());
  in->onFrame(frameOf(solid(320, 192, kBlack), 1040), false);
  view = m.cycle();
  ASSERT_TRUE(view);
  EXPECT_EQ(narrow, inkIn(*view, 160, 96, 240, 130, kBlack.y));
  EXPECT_EQ(0, inkIn(*view, 240, 96, 320, 130, kBlack.y)) << "nothing left where it was";

  // Items from recordings: ids beyond 16 bits, positions that are not finite fractions.
  EXPECT_EQ(1008, m.mixer->updateOsdtxt(65536, "x", 0.1f, 0.1f, 12, white));
  EXPECT_EQ(1008, m.mixer->updateOsdtxt(2, "x", std::numeric_limits<float>::quiet_NaN(), 0.1f, 12, white));
  EXPECT_EQ(1008, m.mixer->updateOsdtxt(2, "x", 0.1f, 1.5f, 12, white));
  EXPECT_EQ(1008, m.mixer->updateOsdimg(-1, "p.bmp", 0.1f, 0.1f));
  EXPECT_EQ(1008, m.mixer->updateOsdtsi("hh:mm:ss", INFINITY, 0.1f, 12, white));
  EXPECT_EQ(1u, m.mixer->osdCount());
  ASSERT_EQ(0, m.mixer->updateOsdtxt(3, "big", 0.0f, 0.0f, 65535, white));  // clamped, not refused
  EXPECT_EQ(2u, m.mixer->osdCount());
  // Removing takes exactly the item named: an unknown id takes none, and the other stays drawn.
  ASSERT_EQ(0, m.mixer->removeOsd(99));
  EXPECT_EQ(2u, m.mixer->osdCount());
  ASSERT_EQ(0, m.mixer->removeOsd(3));
  EXPECT_EQ(1u, m.mixer->osdCount());
  in->onFrame(frameOf(solid(320, 192, kBlack), 1060), false);
  view = m.cycle();
  ASSERT_TRUE(view);
  EXPECT_EQ(narrow, inkIn(*view, 160, 96, 320, 130, kBlack.y)) << "item 1 is still drawn";
  EXPECT_EQ(0, inkIn(*view, 0, 0, 320, 90, kBlack.y)) << "the big item is gone";
  ASSERT_EQ(0, m.mixer->removeOsd(1));
  EXPECT_EQ(0u, m.mixer->osdCount());

  // A picture item inside the picture folder is copied at its place.
  ASSERT_TRUE(testutil::writeFile(dir.file("logo.bmp"), bmp8x8White()));
  ASSERT_EQ(0, m.mixer->updateOsdimg(7, "logo.bmp", 0.5f, 0.5f));
  in->onFrame(frameOf(solid(320, 192, kBlack), 1080), false);
  view = m.cycle();
  ASSERT_TRUE(view);
  EXPECT_GT(at(*view, 162, 98).y, 230);
  vexo::setMixerPictureFolder("");
}

// A text item sent again with its id moves and keeps what it shows: its text, size and colour
// stay those it was made with, and a picture's path under its id adds no picture. The view is
// the one an item made at the new place shows, to the pixel.
TEST(MixerCompose, ATextItemSentAgainOnlyMoves) {
  testutil::TempDir dir("mixmove");
  vexo::setMixerPictureFolder(dir.path());
  ASSERT_TRUE(testutil::writeFile(dir.file("logo.bmp"), bmp8x8White()));
  const uint8_t white[3] = {255, 255, 255};
  const uint8_t red[3] = {255, 0, 0};
  auto viewWith = [](const std::function<void(YUVMixer&)>& items, size_t* count) {
    DrivenMixer m(320, 192);
    auto in = m.mixer->addOverlayVideo("a", 0, 0.0f, 0.0f, 1.0f, 1.0f);
    items(*m.mixer);
    *count = m.mixer->osdCount();
    in->onFrame(frameOf(solid(320, 192, kBlack), 1000), false);
    return m.cycle();
  };
  size_t count = 0;
  const auto want = viewWith([&](YUVMixer& mx) { mx.updateOsdtxt(1, "OK", 0.25f, 0.5f, 24, white); }, &count);
  ASSERT_TRUE(want);
  ASSERT_GT(inkIn(*want, 80, 96, 160, 130, kBlack.y), 20);
  const struct {
    const char* what;
    std::function<int(YUVMixer&)> again;
  } cases[] = {
      {"a new text", [&](YUVMixer& mx) { return mx.updateOsdtxt(1, "OKOKOK", 0.25f, 0.5f, 24, white); }},
      {"another size", [&](YUVMixer& mx) { return mx.updateOsdtxt(1, "OK", 0.25f, 0.5f, 40, white); }},
      {"another colour", [&](YUVMixer& mx) { return mx.updateOsdtxt(1, "OK", 0.25f, 0.5f, 24, red); }},
      {"a picture", [&](YUVMixer& mx) { return mx.updateOsdimg(1, "logo.bmp", 0.25f, 0.5f); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto view = viewWith(
        [&](YUVMixer& mx) {
          ASSERT_EQ(0, mx.updateOsdtxt(1, "OK", 0.75f, 0.5f, 24, white));
          EXPECT_EQ(0, c.again(mx)) << "a move is a success";
        },
        &count);
    ASSERT_TRUE(view);
    EXPECT_EQ(1u, count);
    int differing = 0;
    for (int y = 0; y < 192; ++y)
      for (int x = 0; x < 320; ++x) differing += !near(at(*view, x, y), at(*want, x, y));
    EXPECT_EQ(0, differing) << "pixels unlike those of \"OK\" made at the new place";
  }
  vexo::setMixerPictureFolder("");
}

// A picture item sent again with its id and its path only moves; with another path it is
// replaced, by that picture or, for a text, by a text item.
TEST(MixerCompose, APictureItemSentAgainWithAnotherPathIsReplaced) {
  testutil::TempDir dir("mixpicagain");
  vexo::setMixerPictureFolder(dir.path());
  ASSERT_TRUE(testutil::writeFile(dir.file("white.bmp"), bmp8x8White()));
  ASSERT_TRUE(testutil::writeFile(dir.file("dark.bmp"), bmp8x8White('\x40')));
  DrivenMixer m(320, 192);
  auto in = m.mixer->addOverlayVideo("a", 0, 0.0f, 0.0f, 1.0f, 1.0f);
  int64_t ts = 1000;
  auto view = [&] {
    in->onFrame(frameOf(solid(320, 192, kBlack), ts += 40), false);
    return m.cycle();
  };
  ASSERT_EQ(0, m.mixer->updateOsdimg(7, "white.bmp", 0.5f, 0.5f));
  auto v = view();
  ASSERT_TRUE(v);
  EXPECT_GT(at(*v, 162, 98).y, 230);
  ASSERT_EQ(0, m.mixer->updateOsdimg(7, "dark.bmp", 0.25f, 0.25f));
  EXPECT_EQ(1u, m.mixer->osdCount());
  v = view();
  ASSERT_TRUE(v);
  EXPECT_NEAR(at(*v, 82, 50).y, 0x40 * 219 / 255 + 16, 3) << "the other picture";
  EXPECT_TRUE(near(at(*v, 162, 98), kBlack)) << "the first picture is gone";
  ASSERT_EQ(0, m.mixer->updateOsdimg(7, "dark.bmp", 0.75f, 0.25f));
  EXPECT_EQ(1u, m.mixer->osdCount());
  v = view();
  ASSERT_TRUE(v);
  EXPECT_NEAR(at(*v, 242, 50).y, 0x40 * 219 / 255 + 16, 3) << "moved";
  EXPECT_TRUE(near(at(*v, 82, 50), kBlack)) << "moved, not copied";
  const uint8_t white[3] = {255, 255, 255};
  ASSERT_EQ(0, m.mixer->updateOsdtxt(7, "OK", 0.0f, 0.5f, 24, white));
  EXPECT_EQ(1u, m.mixer->osdCount());
  v = view();
  ASSERT_TRUE(v);
  EXPECT_TRUE(near(at(*v, 242, 50), kBlack)) << "the picture is replaced";
  EXPECT_GT(inkIn(*v, 0, 96, 80, 130, kBlack.y), 20) << "by the text";
  vexo::setMixerPictureFolder("");
}

TEST(MixerCompose, PicturePathsStayInsideThePictureFolder) {
  testutil::TempDir dir("mixpic");
  testutil::TempDir other("mixother");
  ASSERT_TRUE(testutil::writeFile(dir.file("in.bmp"), "x"));
  ASSERT_TRUE(testutil::writeFile(other.file("out.bmp"), "x"));
  vexo::setMixerPictureFolder(dir.path());
  std::string full;
  EXPECT_EQ(0, vexo::resolveMixerPicture("in.bmp", &full));
  EXPECT_EQ(dir.file("in.bmp"), full);
  const std::string escapes[] = {other.file("out.bmp"), "../" + other.path().substr(other.path().rfind('/') + 1) + "/out.bmp",
                                 "a/../../x.bmp", ""};
  for (const std::string& name : escapes) EXPECT_EQ(1008, vexo::resolveMixerPicture(name, &full)) << name;
  // A link inside the folder that points out of it.
  ASSERT_EQ(0, ::symlink(other.path().c_str(), dir.file("link").c_str()));
  EXPECT_EQ(1008, vexo::resolveMixerPicture("link/out.bmp", &full));
  vexo::setMixerPictureFolder("");
}

// With the pipeline steps logged, a mixed picture's line names the main video when there is
// one; without one it still mixes.
TEST(MixerCompose, LogicLogNamesTheMainVideo) {
  std::mutex lock;
  std::vector<std::string> lines;
  vexo::setLogParamsSink("info", [&](const std::string& l) {
    std::lock_guard<std::mutex> guard(lock);
    if (l.find("MixerFrame") != std::string::npos && l.find("new frame") != std::string::npos) lines.push_back(l);
  });
  vexo::enableLogicLog(true);
  {
    DrivenMixer m(320, 192);
    auto in = m.mixer->addOverlayVideo("a", 0, 0.0f, 0.0f, 1.0f, 1.0f);
    in->onFrame(frameOf(solid(320, 192, kBlack), 1000), false);
    EXPECT_TRUE(m.cycle()) << "no main video";
    ASSERT_EQ(0, m.mixer->setMainVideo("a"));
    in->onFrame(frameOf(solid(320, 192, kBlack), 1040), false);
    EXPECT_TRUE(m.cycle()) << "a main video";
  }
  vexo::enableLogicLog(false);
  vexo::setLogParamsSink("error", nullptr);
  std::lock_guard<std::mutex> guard(lock);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(std::string::npos, lines.front().find(" main:")) << lines.front();
  EXPECT_NE(std::string::npos, lines.back().find(" main:a ")) << lines.back();
}

// The time stamp is drawn in the colour it is given: over black, its fully covered pixels are
// that colour.
TEST(MixerCompose, TheTimeStampIsDrawnInItsColour) {
  DrivenMixer m(320, 192);
  auto in = m.mixer->addOverlayVideo("a", 0, 0.0f, 0.0f, 1.0f, 1.0f);
  // Orange, whose three channels differ; in BT.601 studio range Y 146, U 53, V 193.
  const uint8_t orange[3] = {255, 128, 0};
  const Yuv kOrange{146, 53, 193};
  ASSERT_EQ(0, m.mixer->setBegins4ts(1700000000));
  ASSERT_EQ(0, m.mixer->updateOsdtsi("hh:mm:ss", 0.01f, 0.01f, 24, orange));
  in->onFrame(frameOf(solid(320, 192, kBlack), 1000), false);
  auto view = m.cycle();
  ASSERT_TRUE(view);
  int inColour = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 160; ++x) inColour += near(at(*view, x, y), kOrange, 2);
  EXPECT_GT(inColour, 20) << "pixels of the stamp's own colour";
}

TEST(MixerCompose, TimeStampChangesFromFrameToFrame) {
  DrivenMixer m(320, 192);
  auto in = m.mixer->addOverlayVideo("a", 0, 0.0f, 0.0f, 1.0f, 1.0f);
  const uint8_t white[3] = {255, 255, 255};
  ASSERT_EQ(0, m.mixer->setBegins4ts(1700000000));
  ASSERT_EQ(0, m.mixer->updateOsdtsi("hh:mm:ss", 0.01f, 0.01f, 24, white));
  std::vector<rtc::scoped_refptr<webrtc::I420Buffer>> views;
  for (int i = 0; i < 4; ++i) {
    in->onFrame(frameOf(solid(320, 192, kBlack), 1000 + i * 1000), false);
    auto view = m.cycle();
    ASSERT_TRUE(view) << i;
    views.push_back(view);
  }
  // Ink in the top-left corner in every view, and the seconds change between views one
  // second apart (the first output time is the origin, so views 2 and 3 show +1 s, +2 s).
  for (auto& v : views) EXPECT_GT(inkIn(*v, 0, 0, 160, 40, kBlack.y), 30);
  auto differs = [](const webrtc::VideoFrameBuffer& a, const webrtc::VideoFrameBuffer& b) {
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 160; ++x)
        if (at(a, x, y).y != at(b, x, y).y) return true;
    return false;
  };
  EXPECT_TRUE(differs(*views[1], *views[2]));
  EXPECT_TRUE(differs(*views[2], *views[3]));
  ASSERT_EQ(0, m.mixer->setBegins4ts(0));  // removes the item
  in->onFrame(frameOf(solid(320, 192, kBlack), 6000), false);
  // The picture after the removal carries no time stamp: the first cycle that composes one.
  auto view = m.cycle();
  if (!view) view = m.cycle();
  ASSERT_TRUE(view);
  EXPECT_EQ(0, inkIn(*view, 0, 0, 160, 40, kBlack.y));
}

// The time stamp of a recording: its start, and where it begins on the frames' clock.
constexpr int kStampStart = 1700000000;
constexpr int64_t kStampOrigin = 100000;
constexpr int kStampW = 320, kStampH = 192;
const uint8_t kStampColour[3] = {255, 255, 0};

// A solid tile that shows the same colour in each of its frames.
struct Tile {
  const char* id;
  float x, y, w, h;
  Yuv colour;
};

// What a view of these tiles at a given second of the recording must look like, the time stamp
// at (x, y): the first view of a mixer of its own, whose first view stands for the start it is
// given.
rtc::scoped_refptr<webrtc::I420Buffer> viewOfSecond(const std::vector<Tile>& tiles, int seconds, float x = 0.01f,
                                                    float y = 0.01f) {
  DrivenMixer r(kStampW, kStampH);
  EXPECT_EQ(0, r.mixer->setBegins4ts(kStampStart + seconds));
  EXPECT_EQ(0, r.mixer->updateOsdtsi("hh:mm:ss", x, y, 24, kStampColour));
  std::vector<std::shared_ptr<YUVFrameTransport>> inputs;
  for (const Tile& t : tiles) inputs.push_back(r.mixer->addOverlayVideo(t.id, 0, t.x, t.y, t.w, t.h));
  for (size_t i = 0; i < tiles.size(); ++i)
    inputs[i]->onFrame(frameOf(solid(64, 48, tiles[i].colour), 1000), false);
  return r.cycle(8);
}

// Every view carries the recording's start plus its own time's whole seconds from the recording's
// origin: not the time of the view before it, nor counted from the first view composed (which
// may come seconds in), and a view exactly a second in shows the next second.
TEST(MixerCompose, TheTimeStampShowsEachViewsOwnTimeFromTheRecordingsOrigin) {
  const std::vector<Tile> tiles = {{"a", 0.0f, 0.0f, 1.0f, 1.0f, kBlue}};
  struct Case {
    const char* what;
    std::vector<int64_t> framesMs;  // after the origin
    std::vector<int> seconds;       // each view's
  } cases[] = {
      {"views just before and exactly at a second", {0, 980, 1000, 1020}, {0, 0, 1, 1}},
      {"a first view 999 ms in", {999}, {0}},
      {"a first view 1.5 s in", {1500, 1600}, {1, 1}},
      {"a first view 2 s in", {2000}, {2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DrivenMixer m(kStampW, kStampH);
    ASSERT_EQ(0, m.mixer->setBegins4ts(kStampStart));
    m.mixer->setTimeOrigin4ts(kStampOrigin);
    ASSERT_EQ(0, m.mixer->updateOsdtsi("hh:mm:ss", 0.01f, 0.01f, 24, kStampColour));
    auto in = m.mixer->addOverlayVideo("a", 0, 0.0f, 0.0f, 1.0f, 1.0f);
    for (size_t k = 0; k < c.framesMs.size(); ++k) {
      in->onFrame(frameOf(solid(64, 48, kBlue), kStampOrigin + c.framesMs[k]), false);
      auto view = m.cycle();
      ASSERT_TRUE(view) << "frame " << k;
      ASSERT_EQ(uint64_t(kStampOrigin + c.framesMs[k]), m.out->frames().back().timestamp);
      EXPECT_TRUE(sameView(*view, *viewOfSecond(tiles, c.seconds[k])))
          << "view " << k << " at " << c.framesMs[k] << " ms does not show second " << c.seconds[k];
    }
  }
}

// When its second changes, the time stamp replaces its old text (over the background, over a
// tile not drawn again because its camera stopped, in views that fill a stretch without
// pictures, away from the view's corner over the edges of tiles), and an unchanged text is never
// blended again over itself (where a tile covers only part of it); a view cleared under it (a
// tile taken off) gets nothing back of what lay under it before: every view is the view of its
// second as a fresh mixer composes it.
TEST(MixerCompose, TheTimeStampLeavesNothingOfItsOldTextAndIsNotDrawnOverItself) {
  auto every = [](int64_t from, int64_t to, int64_t step) {
    std::vector<int64_t> v;
    for (int64_t t = from; t <= to; t += step) v.push_back(t);
    return v;
  };
  struct Case {
    const char* what;
    std::vector<Tile> tiles;
    std::vector<std::vector<int64_t>> framesMs;  // of each tile, after the origin
    int64_t endMs;                               // where the meeting's sound ends
    float stampX = 0.01f, stampY = 0.01f;
    const char* removed = nullptr;  // a tile taken off at removeAtMs
    int64_t removeAtMs = 0;
  } cases[] = {
      {"over the background", {{"b", 0.5f, 0.0f, 0.5f, 1.0f, kBlue}}, {every(0, 2400, 200)}, 2500},
      {"over a camera that stopped",
       {{"b", 0.5f, 0.0f, 0.5f, 1.0f, kBlue}, {"z", 0.0f, 0.0f, 0.5f, 1.0f, kRed}},
       {every(0, 2400, 200), {0}},
       2500},
      {"a tile under part of it", {{"b", 0.05f, 0.0f, 0.95f, 1.0f, kBlue}}, {every(0, 2400, 200)}, 2500},
      {"views filling a stretch without pictures",
       {{"a", 0.0f, 0.0f, 1.0f, 1.0f, kRed}},
       {every(0, 400, 100)},
       2600},
      {"in the middle of the view, over the edges of cameras that stopped",
       {{"z", 0.0f, 0.0f, 0.4f, 0.5f, kRed},
        {"y", 0.4f, 0.0f, 0.6f, 0.5f, kGreen},
        {"b", 0.0f, 0.5f, 1.0f, 0.5f, kBlue}},
       {{0}, {0}, every(0, 2400, 200)},
       2500,
       0.35f,
       0.42f},
      {"a tile under it taken off",
       {{"b", 0.5f, 0.0f, 0.5f, 1.0f, kBlue}, {"z", 0.0f, 0.0f, 0.5f, 1.0f, kRed}},
       {every(0, 2400, 200), {0}},
       2500,
       0.01f,
       0.3f,  // over z's picture, below the bar above it
       "z",
       1300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DrivenMixer m(kStampW, kStampH);
    ASSERT_EQ(0, m.mixer->setBegins4ts(kStampStart));
    m.mixer->setTimeOrigin4ts(kStampOrigin);
    ASSERT_EQ(0, m.mixer->updateOsdtsi("hh:mm:ss", c.stampX, c.stampY, 24, kStampColour));
    // Read at once: every tile's pictures are settled as they come.
    m.mixer->setReadPosition(YUVMixer::kReadToEnd);
    std::vector<std::shared_ptr<YUVFrameTransport>> inputs;
    for (const Tile& t : c.tiles) inputs.push_back(m.mixer->addOverlayVideo(t.id, 0, t.x, t.y, t.w, t.h));
    std::vector<size_t> next(c.tiles.size(), 0);
    bool taken = false;
    size_t beforeRemoval = 0;  // views made before the tile was taken off
    auto drain = [&m] {
      for (int i = 0; i < 1000 && m.mixer->runCycle() == 0; ++i) {
      }
    };
    for (int64_t t = 0; t < c.endMs; t += 20) {
      m.mixer->setMeetingTime(kStampOrigin + t, kStampOrigin, false);
      if (c.removed && !taken && t >= c.removeAtMs) {
        taken = true;
        beforeRemoval = m.out->frames().size();
        ASSERT_EQ(0, m.mixer->removeVideo(c.removed));
      }
      for (size_t i = 0; i < c.tiles.size(); ++i)
        while (next[i] < c.framesMs[i].size() && c.framesMs[i][next[i]] <= t)
          inputs[i]->onFrame(
              frameOf(solid(64, 48, c.tiles[i].colour), kStampOrigin + c.framesMs[i][next[i]++]), false);
      drain();
    }
    m.mixer->setMeetingTime(kStampOrigin + c.endMs, kStampOrigin, true);
    drain();
    const auto views = m.out->frames();
    ASSERT_GT(views.size(), 10u);
    EXPECT_GE(views.back().timestamp, uint64_t(kStampOrigin + 2000)) << "views into the third second";
    if (!taken) beforeRemoval = views.size();
    std::vector<Tile> left;  // after the removal
    for (const Tile& t : c.tiles)
      if (!c.removed || std::string(t.id) != c.removed) left.push_back(t);
    std::vector<rtc::scoped_refptr<webrtc::I420Buffer>> want[2];
    for (int second = 0; second < 3; ++second) {
      want[0].push_back(viewOfSecond(c.tiles, second, c.stampX, c.stampY));
      want[1].push_back(viewOfSecond(left, second, c.stampX, c.stampY));
    }
    int wrong = 0;
    for (size_t j = 0; j < views.size(); ++j) {
      const auto& v = views[j];
      const int second = int((int64_t(v.timestamp) - kStampOrigin) / 1000);
      ASSERT_LT(second, 3);
      if (!sameView(*v.picture, *want[j < beforeRemoval ? 0 : 1][size_t(second)]) && ++wrong <= 3)
        ADD_FAILURE() << "the view at " << (int64_t(v.timestamp) - kStampOrigin)
                      << " ms is not the view of second " << second;
    }
    EXPECT_EQ(0, wrong) << "views of " << views.size();
  }
}

TEST(MixerCompose, CreateFrameIsBlack) {
  std::unique_ptr<YUVMixer> mixer(SoftwareYUVMixer::Create());
  std::unique_ptr<webrtc::VideoFrame> frame(mixer->createFrame(0, 32, 16, 90));
  ASSERT_TRUE(frame);
  EXPECT_EQ(32, frame->width());
  EXPECT_TRUE(near(at(*frame->video_frame_buffer(), 31, 15), kBlack));
  EXPECT_EQ(0, frame->render_time_ms());
}

// The mixer's own nearest-point scaling gives libyuv's pictures, byte for byte, for
// enlargements (where it reuses rows), reductions and odd sizes.
TEST(MixerScaling, NearestScalingSamplesAsLibyuv) {
  struct Size {
    int sw, sh, dw, dh;
  } sizes[] = {{320, 240, 1280, 720}, {640, 360, 1280, 720}, {176, 144, 1280, 720}, {640, 360, 426, 240},
               {7, 5, 13, 11},       {320, 180, 320, 540},  {321, 181, 1279, 719}, {1280, 720, 320, 180},
               {99, 77, 1000, 563},  {1, 1, 16, 9},         {33, 17, 640, 360}};
  uint32_t seed = 12345;
  auto next = [&seed] { return uint8_t((seed = seed * 1103515245u + 12345u) >> 24); };
  for (const auto& z : sizes) {
    SCOPED_TRACE(std::to_string(z.sw) + "x" + std::to_string(z.sh) + " to " + std::to_string(z.dw) + "x" +
                 std::to_string(z.dh));
    const int csw = (z.sw + 1) / 2, csh = (z.sh + 1) / 2, cdw = (z.dw + 1) / 2, cdh = (z.dh + 1) / 2;
    std::vector<uint8_t> y(size_t(z.sw) * z.sh), u(size_t(csw) * csh), v(size_t(csw) * csh);
    for (auto* p : {&y, &u, &v})
      for (auto& b : *p) b = next();
    std::vector<uint8_t> wy(size_t(z.dw) * z.dh), wu(size_t(cdw) * cdh), wv(size_t(cdw) * cdh);
    auto gy = wy, gu = wu, gv = wv;
    libyuv::I420Scale(y.data(), z.sw, u.data(), csw, v.data(), csw, z.sw, z.sh, wy.data(), z.dw, wu.data(), cdw,
                      wv.data(), cdw, z.dw, z.dh, libyuv::kFilterNone);
    nearestScaleI420(y.data(), z.sw, u.data(), csw, v.data(), csw, z.sw, z.sh, gy.data(), z.dw, gu.data(), cdw,
                     gv.data(), cdw, z.dw, z.dh);
    EXPECT_TRUE(gy == wy);
    EXPECT_TRUE(gu == wu);
    EXPECT_TRUE(gv == wv);
  }
}

// A producer that lends its own memory, as a decoder does: the picture is valid only during
// the call, and the producer's next picture is written over it right after.
struct LendingProducer {
  std::vector<rtc::scoped_refptr<webrtc::I420Buffer>> lent;  // kept, so a reference would see the writing
  void lend(YUVFrameTransport& input, const webrtc::VideoFrameBuffer& picture, int64_t ts) {
    rtc::scoped_refptr<webrtc::I420Buffer> memory = webrtc::I420Buffer::Copy(picture);
    input.onFrame(frameOf(memory, ts), true);
    const Yuv next{250, 20, 230};
    auto over = solid(memory->width(), memory->height(), next);
    memory->CopyFromPlaneBuffer(over->DataY(), over->size(), over->StrideY());
    lent.push_back(memory);
  }
};

// A lent picture (the producer writes over it once the call returns) is scaled into its layer
// as it comes: every view is byte for byte the one composed from the same pictures kept by
// reference, bars, crop, odd offsets, enlargement and a picture of the layer's own size alike.
TEST(MixerCompose, ALentPictureComposesAsThePictureKeptByReference) {
  struct Case {
    const char* what;
    int x, y, w, h;  // the layer in the 160 x 96 view
    int picW, picH;
    bool crop;
  } cases[] = {
      {"fitted, bars above and below", 0, 0, 80, 48, 64, 32, false},
      {"fitted, an odd top offset", 0, 0, 80, 48, 64, 30, false},
      {"fitted, bars at the sides", 0, 0, 80, 48, 40, 40, false},
      {"cropped", 0, 0, 80, 48, 64, 32, true},
      {"a picture of the layer's own size", 8, 8, 80, 48, 80, 48, false},
      {"enlarged", 0, 0, 160, 96, 32, 18, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DrivenMixer byReference(160, 96), lent(160, 96);
    byReference.mixer->setVideoCrop(c.crop);
    lent.mixer->setVideoCrop(c.crop);
    auto kept = byReference.mixer->addOverlayVideo("a", 0, c.x, c.y, c.w, c.h);
    auto taken = lent.mixer->addOverlayVideo("a", 0, c.x, c.y, c.w, c.h);
    ASSERT_TRUE(kept && taken);
    LendingProducer producer;
    // The first picture comes before the input knows its layer; the later ones after.
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE("picture " + std::to_string(i));
      auto picture = vtest::makePicture(c.picW, c.picH, i);
      const int64_t ts = 1000 + 67 * i;
      kept->onFrame(frameOf(picture, ts), false);
      producer.lend(*taken, *picture, ts);
      auto want = byReference.cycle();
      auto got = lent.cycle();
      ASSERT_TRUE(want && got);
      EXPECT_TRUE(sameView(*want, *got));
    }
  }
}

// A smooth picture: scaled twice it stays near the picture scaled once.
rtc::scoped_refptr<webrtc::I420Buffer> ramp(int w, int h) {
  auto b = webrtc::I420Buffer::Create(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b->MutableDataY()[y * b->StrideY() + x] = static_cast<uint8_t>(40 + x * 160 / w);
  for (int y = 0; y < (h + 1) / 2; ++y)
    for (int x = 0; x < (w + 1) / 2; ++x) {
      b->MutableDataU()[y * b->StrideU() + x] = static_cast<uint8_t>(100 + y * 40 / h);
      b->MutableDataV()[y * b->StrideV() + x] = 128;
    }
  return b;
}

// A lent picture scaled for a layer that changes before the picture is shown is scaled again
// from its video (not from its bars) into the new layer: near the picture scaled once, none of
// what the producer wrote over it later; the next picture is exact again.
TEST(MixerCompose, ALentPictureWaitingThroughALayerChangeIsScaledAgainFromItsVideo) {
  DrivenMixer byReference(160, 96), lent(160, 96);
  auto kept = byReference.mixer->addOverlayVideo("a", 0, 0, 0, 80, 48);
  auto taken = lent.mixer->addOverlayVideo("a", 0, 0, 0, 80, 48);
  ASSERT_TRUE(kept && taken);
  LendingProducer producer;
  auto picture = ramp(64, 32);  // 2:1 in a 5:3 layer: bars above and below
  kept->onFrame(frameOf(picture, 1000), false);
  producer.lend(*taken, *picture, 1000);
  ASSERT_TRUE(byReference.cycle() && lent.cycle());
  kept->onFrame(frameOf(picture, 1067), false);
  producer.lend(*taken, *picture, 1067);  // scaled for 80 x 48 as it comes
  // A wide layer: the 2:1 video fills 96 x 48 of it, 32 columns in.
  ASSERT_EQ(0, byReference.mixer->updateOverlayVideo("a", 0, 0, 0, 160, 48));
  ASSERT_EQ(0, lent.mixer->updateOverlayVideo("a", 0, 0, 0, 160, 48));
  auto want = byReference.cycle();
  auto got = lent.cycle();
  ASSERT_TRUE(want && got);
  int worst = 0;
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 160; ++x) worst = std::max(worst, std::abs(at(*want, x, y).y - at(*got, x, y).y));
  EXPECT_LE(worst, 8) << "a luma step of the ramp is 2.5";
  EXPECT_TRUE(near(at(*got, 16, 24), kBlack)) << "the bar left of the video";
  EXPECT_TRUE(near(at(*got, 80, 1), at(*want, 80, 1), 8)) << "the video's first row, not a bar";
  kept->onFrame(frameOf(picture, 1134), false);
  producer.lend(*taken, *picture, 1134);
  want = byReference.cycle();
  got = lent.cycle();
  ASSERT_TRUE(want && got);
  EXPECT_TRUE(sameView(*want, *got));
}

}  // namespace
