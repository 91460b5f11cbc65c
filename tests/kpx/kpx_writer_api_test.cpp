// The plain writer functions, called through the shared library as programs call them.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "IKpxFile.h"
#include "kpx_writer_api.h"
#include "test_util.h"

namespace {

// Drives the plain writer functions through a pointer to the caller's handle, then opens the
// finished file with IKpxReader to see what reached the disk. The writing tests go through the
// same steps: create with a path, set switches, declare streams, add layouts and media, destroy,
// read back. Null handles are expected to give -1, and success 0. The last test leaves recordings
// aside and checks that log settings given to IKpxFile also reach the libraries beneath it.
TEST(KpxWriterApi, NullHandles) {
  IKpxWriter* none = nullptr;
  uint8_t b[4] = {};
  EXPECT_EQ(kpx_writer_addMetaData(&none, "t", "v"), -1);
  EXPECT_EQ(kpx_writer_addMediaData(&none, "m", 1, b, 4, 3), -1);
  EXPECT_EQ(kpx_writer_addMediaData2(&none, "m", 2, b, 4, 1, 2, 2, 0, true), -1);
  EXPECT_EQ(kpx_writer_addUiLayout_videomerge(&none, 640, 360), -1);
  EXPECT_EQ(kpx_writer_addUiLayout_videoadd(&none, "m", 0, 0, 0, 1, 1), -1);
  EXPECT_EQ(kpx_writer_addUiLayout_videotype(&none, "m", 1), -1);
  EXPECT_EQ(kpx_writer_addUiLayout_videormv(&none, "m"), -1);
  EXPECT_EQ(kpx_writer_addMid2Ssrc(&none, "m", 1, ""), -1);
  EXPECT_EQ(kpx_writer_setMediaFormat(&none, 1, 1), -1);
  EXPECT_EQ(setAudioMixed(&none, false, false), -1);
  EXPECT_EQ(setRecScrnMwh(&none, 1), -1);
  // Destroy returns nothing to compare, so these two calls pass simply by coming back, for a null
  // handle and for a null pointer to one.
  kpx_writer_destroy(&none);
  kpx_writer_destroy(nullptr);
  EXPECT_EQ(kpx_writer_create(nullptr, false), nullptr);
}

TEST(KpxWriterApi, WritesARecording) {
  testutil::TempDir dir("kpxapi");
  std::string path = dir.file("api");
  // The path goes in without an extension; the reader below opens the same path with ".kpx" added.
  IKpxWriter* h = kpx_writer_create(path.c_str(), false);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(setAudioMixed(&h, true, false), 0);
  EXPECT_EQ(setRecScrnMwh(&h, 0), 0);
  EXPECT_EQ(kpx_writer_addMetaData(&h, "room", "42"), 0);
  EXPECT_EQ(kpx_writer_addMid2Ssrc(&h, "a", 1, "channel:1"), 0);
  EXPECT_EQ(kpx_writer_addMid2Ssrc(&h, "v", 2, ""), 0);
  EXPECT_EQ(kpx_writer_setMediaFormat(&h, 2, 0), 0);
  EXPECT_EQ(kpx_writer_addUiLayout_videomerge(&h, 1280, 720), 0);
  EXPECT_EQ(kpx_writer_addUiLayout_videoadd(&h, "v", 1, 0, 0, 1, 1), 0);
  EXPECT_EQ(kpx_writer_addUiLayout_videotype(&h, "v", 2), 0);
  uint8_t b[16] = {9, 8, 7};
  EXPECT_EQ(kpx_writer_addMediaData(&h, "a", 1, b, 16, 3), 0);
  EXPECT_EQ(kpx_writer_addMediaData2(&h, "v", 2, b, 16, 1, 640, 360, 0, true), 0);
  EXPECT_EQ(kpx_writer_addMediaData2(&h, "v", 2, b, 16, 1, 640, 360, 12345, true), 0);
  EXPECT_EQ(kpx_writer_addUiLayout_videormv(&h, "v"), 0);
  // A copy of the pointer value, needed only for the comparison after destroy; neither variable
  // may be used as a writer from then on.
  IKpxWriter* kept = h;
  kpx_writer_destroy(&h);
  EXPECT_EQ(h, kept) << "the caller's variable is left alone";

  IKpxReader* r = IKpxReader::create(path + ".kpx", false);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->getMetaData("room"), "42");
  // One each for videomerge, videoadd, videotype and videormv.
  EXPECT_EQ(r->uiLayoutCount(), 4);
  std::vector<std::string> params;
  std::vector<uint8_t> buf(64);
  for (;;) {
    // len goes in as the buffer's room and comes back as the item's size, so it is set to 64 again
    // on each pass; carried over, the second call would be offered only 16.
    uint32_t ssrc, t, len = 64;
    int kind;
    std::string p;
    if (r->getMediaData(ssrc, kind, t, buf.data(), len, p) != 0) break;
    EXPECT_EQ(len, 16u);
    params.push_back(p);
  }
  // Any non-zero result ends the loop above, so this count shows that no item was lost, and it
  // guards the indexing below.
  ASSERT_EQ(params.size(), 3u);
  EXPECT_EQ(params[0], IKpxFile::audioparm2string(vexo::ovk::kOpus));
  EXPECT_EQ(params[1], IKpxFile::videoparm2string(vexo::ovk::kH264, 640, 360, 0, true));
  EXPECT_EQ(params[2], params[1]) << "the ninth argument is not used";
  IKpxReader::destroy(r);
}

// A screen's largest picture size is noted in the recording only while tracking is on; the
// writer function takes any non-zero value as on.
TEST(KpxWriterApi, ScreenSizeTrackingSwitch) {
  testutil::TempDir dir("kpxapiscr");
  for (unsigned track : {0u, 1u, 7u}) {
    // Each value gets its own file: scr0 must hold no size, while scr1 and scr7 must both hold
    // 1920 and 1080.
    std::string path = dir.file("scr" + std::to_string(track));
    IKpxWriter* h = kpx_writer_create(path.c_str(), false);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(setRecScrnMwh(&h, track), 0);
    EXPECT_EQ(kpx_writer_addMid2Ssrc(&h, "scr", 4, ""), 0);
    EXPECT_EQ(kpx_writer_addUiLayout_videotype(&h, "scr", 1), 0);
    uint8_t b[16] = {};
    EXPECT_EQ(kpx_writer_addMediaData2(&h, "scr", 2, b, 16, 1, 1920, 1080, 0, true), 0);
    kpx_writer_destroy(&h);
    IKpxReader* r = IKpxReader::create(path + ".kpx", false);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->getMetaData("scrnwidth"), track ? "1920" : "") << track;
    EXPECT_EQ(r->getMetaData("scrnheight"), track ? "1080" : "") << track;
    IKpxReader::destroy(r);
  }
}

}  // namespace

namespace {

// The recording library hands its log settings on to the media-file library (and through it
// to the muxer), so one sink or one file receives the lines of all three.
TEST(KpxLogSettings, ReachTheMediaFileLibrary) {
  std::vector<std::string> lines;
  std::mutex lock;
  ASSERT_EQ(0, IKpxFile::setLogParams("info", [&](const std::string& line) {
    // The sink may be called from another thread, so lines is touched only under the lock.
    std::lock_guard<std::mutex> guard(lock);
    lines.push_back(line);
  }));
  size_t banners = 0;
  bool muxerBanner = false;
  {
    // The inner block frees the lock before setLogParams is called again; a line sent to the sink
    // while this thread held it would block.
    std::lock_guard<std::mutex> guard(lock);
    for (const auto& l : lines) {
      if (l.find(": ver=") == std::string::npos) continue;
      ++banners;
      if (l.find(" ffmpeg:") != std::string::npos) muxerBanner = true;
    }
  }
  // At least three, so further banners do no harm.
  EXPECT_GE(banners, 3u);  // this library, the media-file library and the muxer
  EXPECT_TRUE(muxerBanner);

  testutil::TempDir dir("kpxlog");
  const std::string file = dir.file("brisel.log");
  ASSERT_EQ(0, IKpxFile::setLogParams("info", file));
  const std::string text = testutil::readFile(file);
  EXPECT_NE(std::string::npos, text.find(" ffmpeg:"));
  // The spelled-out empty function selects the callback form of setLogParams, not the file name
  // form.
  IKpxFile::setLogParams("info", std::function<void(const std::string&)>());
}

}  // namespace
