// Layout rules: the automatic grid for 1 to 36 inputs, the sub-video strip beside a main
// video (every sub video gets a place), view sizes, adding and moving inputs, the main
// video's slot, and the view turning for the main video's orientation.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "comm/media_helpers.h"
#include "mixer_test_util.h"
#include "video_merger.h"

namespace {

using namespace mtest;

std::string idOf(int k) {
  char buf[16];
  std::snprintf(buf, sizeof(buf), "v%02d", k);
  return buf;
}

TEST(MixerLayout, AutoGridForOneToThirtySixInputs) {
  for (bool portrait : {false, true}) {
    for (int n = 1; n <= 36; ++n) {
      DrivenMixer m(portrait ? 720 : 1280, portrait ? 1280 : 720);
      for (int k = 0; k < n; ++k) ASSERT_TRUE(m.mixer->addOverlayVideo(idOf(k), 0, 0.0f, 0.0f, 0.5f, 0.5f));
      ASSERT_EQ(0, m.mixer->setAutoLayout(true));
      int columns, rows;
      float cw, ch;
      vexo::gridForCount(n, columns, rows, cw, ch);
      if (portrait) std::swap(columns, rows), std::swap(cw, ch);
      for (int k = 0; k < n; ++k) {
        YUVLayerRect r;
        ASSERT_TRUE(m.mixer->inputRect(idOf(k), &r));
        EXPECT_FLOAT_EQ((k % columns) * cw, r.fx) << n << " " << k;
        EXPECT_FLOAT_EQ((k / columns) * ch, r.fy) << n << " " << k;
        EXPECT_FLOAT_EQ(cw, r.fw);
        EXPECT_FLOAT_EQ(ch, r.fh);
        EXPECT_GT(r.w, 0);
        EXPECT_LE(r.x + r.w, m.mixer->viewWidth());
        EXPECT_LE(r.y + r.h, m.mixer->viewHeight());
      }
      // Moving by hand is refused while the layout is automatic.
      EXPECT_EQ(1009, m.mixer->updateOverlayVideo(idOf(0), 0, 0.0f, 0.0f, 0.5f, 0.5f));
    }
  }
}

TEST(MixerLayout, EverySubVideoBesideTheMainGetsAPlace) {
  for (int n = 2; n <= 36; ++n) {
    DrivenMixer m(1280, 720);
    for (int k = 0; k < n; ++k) ASSERT_TRUE(m.mixer->addOverlayVideo(idOf(k), 0, 0.0f, 0.0f, 0.5f, 0.5f));
    ASSERT_EQ(0, m.mixer->setMainVideo(idOf(0)));
    ASSERT_EQ(0, m.mixer->setAutoLayout(true));
    std::vector<YUVLayerRect> subs;
    for (int k = 1; k < n; ++k) {
      YUVLayerRect r;
      ASSERT_TRUE(m.mixer->inputRect(idOf(k), &r));
      EXPECT_GT(r.w, 0) << n << " " << k;
      EXPECT_GT(r.h, 0) << n << " " << k;
      EXPECT_LE(r.x + r.w, 1280);
      EXPECT_LE(r.y + r.h, 720);
      for (const YUVLayerRect& o : subs)
        EXPECT_FALSE(r.x < o.x + o.w && o.x < r.x + r.w && r.y < o.y + o.h && o.y < r.y + r.h) << n << " " << k;
      subs.push_back(r);
    }
    YUVLayerRect main;
    ASSERT_TRUE(m.mixer->inputRect(idOf(0), &main));
    EXPECT_EQ(1280, main.w);
  }
  // Four inputs with a main video: a column at the right edge.
  DrivenMixer m(1280, 720);
  for (int k = 0; k < 4; ++k) m.mixer->addOverlayVideo(idOf(k), 0, 0.0f, 0.0f, 0.5f, 0.5f);
  m.mixer->setMainVideo(idOf(0));
  m.mixer->setAutoLayout(true);
  const float expected[][2] = {{0.8f, 0.0f}, {0.8f, 0.2f}, {0.8f, 0.4f}};
  for (int k = 1; k < 4; ++k) {
    YUVLayerRect r;
    m.mixer->inputRect(idOf(k), &r);
    EXPECT_FLOAT_EQ(expected[k - 1][0], r.fx);
    EXPECT_FLOAT_EQ(expected[k - 1][1], r.fy);
    EXPECT_FLOAT_EQ(0.2f, r.fw);
  }
}

// The sub-video strips beside a main video, to the pixel, where the sub videos just fill their
// strips and one more begins the next: a strip takes as many cells as fit from the sub y (sub x
// in a portrait view) to the edge, further strips go on away from the edge when they would not
// fit towards it, and cells shrink only when the strips would not fit in the view at all; no
// strip is ever pushed over another.
TEST(MixerLayout, SubVideoStripsThatJustFillOrJustOverflowAreExact) {
  struct StripCase {
    const char* name;
    int view_w, view_h;
    float sub[4];  // the sub-video parameters (x, y, w, h); x < 0 for the default (0.8, 0, 0.2, 0.2)
    int subs;
    int per_strip;
    std::vector<int> strips;  // pixel offset of each strip across it (x in landscape, y in portrait)
    std::vector<int> cells;   // pixel offset of each cell along its strip
    int cell_w, cell_h;
  };
  const std::vector<StripCase> cases = {
      {"five fill the one strip", 1280, 720, {-1}, 5, 5, {1024}, {0, 144, 288, 432, 576}, 256, 144},
      {"a sixth begins a second strip, to the left", 1280, 720, {-1}, 6, 5, {1024, 768}, {0, 144, 288, 432, 576},
       256, 144},
      {"ten fill two strips", 1280, 720, {-1}, 10, 5, {1024, 768}, {0, 144, 288, 432, 576}, 256, 144},
      {"twenty-five fill the view without shrinking", 1280, 720, {-1}, 25, 5, {1024, 768, 512, 256, 0},
       {0, 144, 288, 432, 576}, 256, 144},
      {"a twenty-sixth shrinks the cells to six a strip", 1280, 720, {-1}, 26, 6, {1024, 811, 597, 384, 171},
       {0, 120, 240, 360, 480, 600}, 213, 120},
      // (1 - 0.1) / 0.3 is 3 exactly: a strip of three from y 0.1 to the bottom edge.
      {"three fill a strip that starts below the top", 1280, 720, {0.75f, 0.1f, 0.25f, 0.3f}, 3, 3, {960},
       {72, 288, 504}, 320, 216},
      {"a fourth begins a second strip", 1280, 720, {0.75f, 0.1f, 0.25f, 0.3f}, 4, 3, {960, 640}, {72, 288, 504},
       320, 216},
      {"twelve fill four strips, the view's width", 1280, 720, {0.75f, 0.1f, 0.25f, 0.3f}, 12, 3,
       {960, 640, 320, 0}, {72, 288, 504}, 320, 216},
      // Five strips of the shrunk width fill the view only when the first moves right of x 0.75.
      {"a thirteenth shrinks the cells, and the strips still lie side by side", 1280, 720,
       {0.75f, 0.1f, 0.25f, 0.3f}, 13, 3, {1024, 768, 512, 256, 0}, {72, 245, 418}, 256, 172},
      {"portrait: four fill the strip along the bottom", 720, 1280, {0, 0.8f, 0.25f, 0.2f}, 4, 4, {1024},
       {0, 180, 360, 540}, 180, 256},
      {"portrait: a fifth begins a strip above it", 720, 1280, {0, 0.8f, 0.25f, 0.2f}, 5, 4, {1024, 768},
       {0, 180, 360, 540}, 180, 256},
  };
  for (const StripCase& c : cases) {
    SCOPED_TRACE(c.name);
    DrivenMixer m(c.view_w, c.view_h);
    ASSERT_EQ(c.view_w, m.mixer->viewWidth());
    ASSERT_EQ(c.view_h, m.mixer->viewHeight());
    const bool portrait = c.view_h > c.view_w;
    if (c.sub[0] >= 0) { ASSERT_EQ(0, m.mixer->setAutoParams4Subv(c.sub[0], c.sub[1], c.sub[2], c.sub[3])); }
    for (int k = 0; k <= c.subs; ++k) ASSERT_TRUE(m.mixer->addOverlayVideo(idOf(k), 0, 0.0f, 0.0f, 0.5f, 0.5f));
    ASSERT_EQ(0, m.mixer->setMainVideo(idOf(0)));
    ASSERT_EQ(0, m.mixer->setAutoLayout(true));
    YUVLayerRect main;
    ASSERT_TRUE(m.mixer->inputRect(idOf(0), &main));
    EXPECT_EQ(0, main.x);
    EXPECT_EQ(0, main.y);
    EXPECT_EQ(c.view_w, main.w);
    EXPECT_EQ(c.view_h, main.h);
    ASSERT_EQ(static_cast<size_t>((c.subs + c.per_strip - 1) / c.per_strip), c.strips.size());
    // Cells whose fractions meet also meet in pixels: where the rounded offsets of two
    // neighbours lie one pixel more than a cell apart, the first is a pixel larger (no line of
    // background between them). Strips are listed from the first one placed, so the neighbour
    // of strip s along the view is strip s - 1; of a cell, the next one.
    auto extent = [](int at, int next, int size) { return next - at == size + 1 ? size + 1 : size; };
    for (int k = 0; k < c.subs; ++k) {
      const size_t s = static_cast<size_t>(k / c.per_strip), i = static_cast<size_t>(k % c.per_strip);
      const int strip = c.strips[s];
      const int cell = c.cells[i];
      const int across = portrait ? c.cell_h : c.cell_w, along = portrait ? c.cell_w : c.cell_h;
      const int stripSize = s > 0 ? extent(strip, c.strips[s - 1], across) : across;
      const int cellSize = i + 1 < c.cells.size() ? extent(cell, c.cells[i + 1], along) : along;
      YUVLayerRect r;
      ASSERT_TRUE(m.mixer->inputRect(idOf(k + 1), &r));
      const std::string rect = std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.w) + "x" +
                               std::to_string(r.h);
      EXPECT_EQ(portrait ? cell : strip, r.x) << "sub video " << k << " at " << rect;
      EXPECT_EQ(portrait ? strip : cell, r.y) << "sub video " << k << " at " << rect;
      EXPECT_EQ(portrait ? cellSize : stripSize, r.w) << "sub video " << k << " at " << rect;
      EXPECT_EQ(portrait ? stripSize : cellSize, r.h) << "sub video " << k << " at " << rect;
    }
  }
}

TEST(MixerLayout, ViewSizes) {
  struct Case {
    int w, h, rc, W, H;
  } cases[] = {{1366, 768, 0, 1368, 768}, {1918, 1078, 0, 1920, 1076}, {3840, 2160, 0, 3840, 2160},
               {15, 720, 1008, 0, 0},      {640, 2161, 1008, 0, 0}};
  for (const Case& c : cases) {
    DrivenMixer m(320, 240);
    EXPECT_EQ(c.rc, m.mixer->setViewSize(c.w, c.h)) << c.w << "x" << c.h;
    EXPECT_EQ(c.rc ? 320 : c.W, m.mixer->viewWidth());
    EXPECT_EQ(c.rc ? 240 : c.H, m.mixer->viewHeight());
  }
}

// A view made anew for a size is painted once, by the background (black or the views' colour):
// every pixel where no input lies shows it, whatever memory the view was made in.
TEST(MixerLayout, EveryNewViewShowsTheBackgroundWhereNoInputLies) {
  struct Case {
    const char* name;
    uint32_t bg;  // 0: none, black
  } cases[] = {{"black", 0}, {"coloured", 0x0000FF00u}};
  const int sizes[][2] = {{64, 48}, {160, 96}, {96, 64}, {320, 180}, {64, 48}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Yuv want = kBlack;
    if (c.bg) {
      uint8_t y, u, v;
      rgb2yuv(c.bg, y, u, v);
      want = Yuv{y, u, v};
    }
    DrivenMixer m(32, 32);
    if (c.bg) { ASSERT_EQ(0, m.mixer->setViewsBgColor(c.bg)); }
    auto in = m.mixer->addOverlayVideo("a", 0, 0, 0, 16, 16);
    int64_t ts = 1000;
    for (const auto& size : sizes) {
      SCOPED_TRACE(std::to_string(size[0]) + "x" + std::to_string(size[1]));
      ASSERT_EQ(0, m.mixer->setViewSize(size[0], size[1]));
      ASSERT_EQ(size[0], m.mixer->viewWidth());
      ASSERT_EQ(size[1], m.mixer->viewHeight());
      in->onFrame(frameOf(solid(16, 16, kRed), ts += 40), false);
      auto view = m.cycle();
      ASSERT_TRUE(view);
      ASSERT_EQ(size[0], view->width());
      int wrong = 0;
      for (int y = 0; y < size[1]; ++y)
        for (int x = 0; x < size[0]; ++x)
          if (x >= 16 || y >= 16) wrong += !near(at(*view, x, y), want, 1);
      EXPECT_EQ(0, wrong);
      EXPECT_TRUE(near(at(*view, 8, 8), kRed));
    }
  }
}

// A mixer or merger made for a known view size has that view from the start; a size no view
// can have gives the default 1280 x 720.
TEST(MixerLayout, AMixerMadeForAViewSizeStartsWithIt) {
  struct Case {
    int w, h, W, H;
  } cases[] = {{320, 180, 320, 180}, {1366, 768, 1368, 768}, {15, 720, 1280, 720},
               {640, 2161, 1280, 720}, {0, 0, 1280, 720}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    std::unique_ptr<YUVMixer> mixer(SoftwareYUVMixer::Create(c.w, c.h));
    auto* generic = dynamic_cast<YUVMixerGeneric*>(mixer.get());
    ASSERT_TRUE(generic);
    EXPECT_EQ(c.W, generic->viewWidth());
    EXPECT_EQ(c.H, generic->viewHeight());
    std::unique_ptr<VideoMerger> merger(VideoMerger::create(c.w, c.h));
    ASSERT_TRUE(merger);
    generic = dynamic_cast<YUVMixerGeneric*>(merger->getMixer());
    ASSERT_TRUE(generic);
    EXPECT_EQ(c.W, generic->viewWidth());
    EXPECT_EQ(c.H, generic->viewHeight());
  }
  std::unique_ptr<YUVMixer> byDefault(SoftwareYUVMixer::Create());
  std::unique_ptr<VideoMerger> mergerByDefault(VideoMerger::create());
  for (YUVMixer* m : {byDefault.get(), mergerByDefault->getMixer()}) {
    auto* generic = dynamic_cast<YUVMixerGeneric*>(m);
    ASSERT_TRUE(generic);
    EXPECT_EQ(1280, generic->viewWidth());
    EXPECT_EQ(720, generic->viewHeight());
  }
}

TEST(MixerLayout, AddingAndMovingInputs) {
  DrivenMixer m(320, 240);
  auto a = m.mixer->addOverlayVideo("a", 150, 0, 0, 64, 48);
  ASSERT_TRUE(a);
  YUVLayerRect r;
  ASSERT_TRUE(m.mixer->inputRect("a", &r));
  EXPECT_EQ(99, r.z);
  EXPECT_FALSE(r.relative);
  // The same id again moves the existing input.
  auto again = m.mixer->addOverlayVideo("a", 3, 100, 100, 64, 48);
  EXPECT_EQ(a.get(), again.get());
  EXPECT_EQ(1u, m.mixer->inputCount());
  ASSERT_TRUE(m.mixer->inputRect("a", &r));
  EXPECT_EQ(100, r.x);
  EXPECT_FALSE(m.mixer->addOverlayVideo("b", 0, 0, 0, 4, 48));          // too narrow
  EXPECT_FALSE(m.mixer->addOverlayVideo("b", 0, 0.0f, 0.0f, 0.01f, 0.5f));
  EXPECT_EQ(1008, m.mixer->updateOverlayVideo("zz", 0, 0, 0, 64, 48));
  EXPECT_EQ(1008, m.mixer->removeVideo(""));
  EXPECT_EQ(0, m.mixer->removeVideo("unknown"));
  // A rectangle running past the view is cut at its edge.
  ASSERT_EQ(0, m.mixer->updateOverlayVideo("a", 0, 300, 200, 64, 48));
  ASSERT_TRUE(m.mixer->inputRect("a", &r));
  EXPECT_EQ(20, r.w);
  EXPECT_EQ(40, r.h);
}

TEST(MixerLayout, MainVideoSlotsAreSavedAndRestored) {
  DrivenMixer m(320, 240);
  ASSERT_EQ(0, m.mixer->setMainVideo("A"));  // made at z 0 over the whole view
  ASSERT_EQ(1u, m.mixer->inputCount());
  ASSERT_TRUE(m.mixer->addOverlayVideo("B", 3, 0.7f, 0.7f, 0.3f, 0.3f));
  EXPECT_EQ(1009, m.mixer->updateOverlayVideo("A", 0, 0.0f, 0.0f, 0.5f, 0.5f));
  ASSERT_EQ(0, m.mixer->setMainVideo("B"));
  YUVLayerRect a, b;
  ASSERT_TRUE(m.mixer->inputRect("A", &a));
  ASSERT_TRUE(m.mixer->inputRect("B", &b));
  EXPECT_EQ(-1, b.z);
  EXPECT_FLOAT_EQ(1.0f, b.fw);
  EXPECT_EQ(0, a.z);
  EXPECT_FLOAT_EQ(1.0f, a.fw);
  ASSERT_EQ(0, m.mixer->setMainVideo("A"));
  ASSERT_TRUE(m.mixer->inputRect("B", &b));
  EXPECT_EQ(3, b.z);
  EXPECT_FLOAT_EQ(0.7f, b.fx);
  EXPECT_NEAR(0.3f, b.fw, 1e-6);
  // No main video: A goes back to its own slot.
  ASSERT_EQ(0, m.mixer->setMainVideo(""));
  EXPECT_EQ("", m.mixer->getMainVideo());
  ASSERT_TRUE(m.mixer->inputRect("A", &a));
  EXPECT_EQ(0, a.z);
}

TEST(MixerLayout, ViewTurnsForAPortraitMainButNotForASquareOne) {
  DrivenMixer m(320, 192);
  auto in = m.mixer->addOverlayVideo("a", 0, 0.0f, 0.0f, 1.0f, 1.0f);
  ASSERT_EQ(0, m.mixer->setMainVideo("a"));
  in->onFrame(frameOf(solid(96, 160, kRed), 1000), false);
  m.cycle();
  EXPECT_EQ(192, m.mixer->viewWidth());
  EXPECT_EQ(320, m.mixer->viewHeight());
  // A square picture suits the view as it is, whatever its orientation; size changes of a
  // square main video must not turn the view each time.
  in->onFrame(frameOf(solid(64, 64, kRed), 1040), false);
  m.cycle();
  in->onFrame(frameOf(solid(80, 80, kRed), 1080), false);
  m.cycle();
  EXPECT_EQ(192, m.mixer->viewWidth());
  in->onFrame(frameOf(solid(96, 96, kRed), 1120), false);
  m.cycle();
  EXPECT_EQ(192, m.mixer->viewWidth());
  // A picture flagged as turned by 90 degrees counts with its sides exchanged.
  in->onFrame(frameOf(solid(96, 160, kRed), 1160, 90), false);
  m.cycle();
  EXPECT_EQ(320, m.mixer->viewWidth());
  // Main as view: the view takes the main video's size.
  ASSERT_EQ(0, m.mixer->setMainAsview(true));
  EXPECT_EQ(160, m.mixer->viewWidth());
  EXPECT_EQ(96, m.mixer->viewHeight());
}

// A mixer starts with a black 1280 x 720 view that nobody asked for: main as view turned off
// again keeps the main video's size until a view size is set.
TEST(MixerLayout, MainAsViewOffReturnsOnlyToAViewSizeThatWasSet) {
  std::unique_ptr<SWYUVMixerImp> mixer(new SWYUVMixerImp());  // driven here, without its thread
  auto out = std::make_shared<vtest::RawCollector>();
  mixer->setRealTime(false);
  mixer->setTransport(std::weak_ptr<YUVFrameTransport>(out));
  EXPECT_EQ(1280, mixer->viewWidth());
  EXPECT_EQ(720, mixer->viewHeight());
  auto in = mixer->addOverlayVideo("a", 0, 0.0f, 0.0f, 1.0f, 1.0f);
  ASSERT_EQ(0, mixer->setMainVideo("a"));
  ASSERT_EQ(0, mixer->setMainAsview(true));
  in->onFrame(frameOf(solid(640, 480, kRed), 1000), false);
  mixer->runCycle();
  EXPECT_EQ(640, mixer->viewWidth());
  ASSERT_EQ(0, mixer->setMainAsview(false));
  EXPECT_EQ(640, mixer->viewWidth()) << "no view size was set to return to";
  EXPECT_EQ(480, mixer->viewHeight());
  ASSERT_EQ(0, mixer->setViewSize(320, 240));
  ASSERT_EQ(0, mixer->setMainAsview(true));
  EXPECT_EQ(640, mixer->viewWidth());
  ASSERT_EQ(0, mixer->setMainAsview(false));
  EXPECT_EQ(320, mixer->viewWidth()) << "the size set before";
}

// Main as view takes the main video's size whatever it is, also beyond the sizes a caller may
// set (a 4096-wide camera).
TEST(MixerLayout, MainAsViewTakesAMainVideoWiderThanTheLargestViewSizeToSet) {
  DrivenMixer m(320, 192);
  auto in = m.mixer->addOverlayVideo("a", 0, 0.0f, 0.0f, 1.0f, 1.0f);
  ASSERT_EQ(0, m.mixer->setMainVideo("a"));
  ASSERT_EQ(0, m.mixer->setMainAsview(true));
  EXPECT_EQ(1008, m.mixer->setViewSize(4096, 2304));
  in->onFrame(frameOf(solid(4096, 2304, kRed), 1000), false);
  m.cycle();
  EXPECT_EQ(4096, m.mixer->viewWidth());
  EXPECT_EQ(2304, m.mixer->viewHeight());
}

}  // namespace
