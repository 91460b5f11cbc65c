// Every composed picture of a meeting shows, in every participant's tile, one of that camera's
// decoded pictures scaled into the tile, byte for byte, and never an older one after a newer:
// the composer scales each decoder's own picture as it comes (the decoder writes its next one
// over it right after), and nothing of a later picture, a half-written one or another
// camera's may show. The cameras' pictures are decoded by ffmpeg from the very streams that
// went into the recording, and scaled by the composer's nearest-point rule; the composed
// pictures are the ones the converter hands its picture callback before they are encoded.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kpx2player.h"
#include "meeting_recording.h"
#include "test_util.h"
#include "yuv_mixer_generic.h"

namespace {

struct Picture {
  int width = 0, height = 0;
  std::vector<uint8_t> data;  // I420, planes one after another without padding
  const uint8_t* y() const { return data.data(); }
  const uint8_t* u() const { return data.data() + size_t(width) * height; }
  const uint8_t* v() const { return u() + size_t((width + 1) / 2) * ((height + 1) / 2); }
};

Picture blank(int w, int h) {
  Picture p;
  p.width = w;
  p.height = h;
  p.data.resize(size_t(w) * h + 2 * size_t((w + 1) / 2) * ((h + 1) / 2));
  return p;
}

// Every picture of each H.264 stream as ffmpeg decodes it, all in one run (a start of ffmpeg
// costs seconds on a busy machine); empty when ffmpeg failed.
std::vector<std::vector<Picture>> decodeStreams(const std::vector<std::string>& paths, int w, int h,
                                                const testutil::TempDir& dir) {
  std::vector<std::string> args = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
  for (const auto& path : paths) args.insert(args.end(), {"-f", "h264", "-i", path});
  for (size_t i = 0; i < paths.size(); ++i)
    args.insert(args.end(), {"-map", std::to_string(i) + ":v", "-f", "rawvideo", "-pix_fmt", "yuv420p",
                             dir.file("raw" + std::to_string(i) + ".yuv")});
  std::vector<std::vector<Picture>> out;
  if (testutil::runProcess(args).exitCode != 0) return out;
  const size_t size = blank(w, h).data.size();
  for (size_t i = 0; i < paths.size(); ++i) {
    const std::string all = testutil::readFile(dir.file("raw" + std::to_string(i) + ".yuv"));
    out.emplace_back();
    for (size_t at = 0; at + size <= all.size(); at += size) {
      Picture p = blank(w, h);
      std::memcpy(p.data.data(), all.data() + at, size);
      out.back().push_back(std::move(p));
    }
  }
  return out;
}

Picture scaled(const Picture& from, int w, int h) {
  Picture p = blank(w, h);
  nearestScaleI420(from.y(), from.width, from.u(), (from.width + 1) / 2, from.v(), (from.width + 1) / 2, from.width,
                   from.height, const_cast<uint8_t*>(p.y()), w, const_cast<uint8_t*>(p.u()), (w + 1) / 2,
                   const_cast<uint8_t*>(p.v()), (w + 1) / 2, w, h);
  return p;
}

// Whether the tile at (x, y) of the view holds the picture (of the tile's size); x and y even.
bool tileHolds(const Picture& view, int x, int y, const Picture& tile) {
  for (int r = 0; r < tile.height; ++r)
    if (std::memcmp(view.y() + size_t(y + r) * view.width + x, tile.y() + size_t(r) * tile.width, size_t(tile.width)))
      return false;
  const int vcw = (view.width + 1) / 2, tcw = (tile.width + 1) / 2;
  for (int r = 0; r < (tile.height + 1) / 2; ++r) {
    const size_t at = size_t(y / 2 + r) * vcw + x / 2, from = size_t(r) * tcw;
    if (std::memcmp(view.u() + at, tile.u() + from, size_t(tcw)) ||
        std::memcmp(view.v() + at, tile.v() + from, size_t(tcw)))
      return false;
  }
  return true;
}

struct Composed {
  std::mutex lock;
  std::vector<Picture> views;  // guarded by lock
};

TEST(MixedTiles, EveryTileIsOneOfItsCamerasDecodedPicturesScaled) {
  if (testutil::findTool("ffmpeg").empty()) GTEST_SKIP() << "needs ffmpeg";
  // Cameras of 160 x 96 in tiles of their aspect, made smaller: four in 240 x 144 (120 x 72
  // each), sixteen in 320 x 192 (80 x 48 each).
  struct Case {
    int participants, outputWidth, outputHeight;
  } cases[] = {{4, 240, 144}, {16, 320, 192}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.participants) + " cameras");
    testutil::TempDir dir("mixtiles");
    recordings::MeetingOptions o;
    o.participants = c.participants;
    o.width = 160;
    o.height = 96;
    o.fps = 15;
    o.durationMs = 2000;
    o.moving = true;  // every picture differs from the one before
    o.outputWidth = c.outputWidth;
    o.outputHeight = c.outputHeight;
    o.streamsFolder = dir.path();
    auto rec = recordings::writeMeetingRecording(dir.file("meet"), o);
    ASSERT_TRUE(rec.ok) << rec.error;
    ASSERT_EQ(size_t(c.participants), rec.participants.size());
    std::vector<std::string> streams;
    for (const auto& p : rec.participants) streams.push_back(p.videoStreamFile);
    const auto decoded = decodeStreams(streams, o.width, o.height, dir);
    ASSERT_EQ(rec.participants.size(), decoded.size()) << "ffmpeg could not decode the cameras' streams";
    std::vector<std::vector<Picture>> tiles(rec.participants.size());
    for (const auto& p : rec.participants) {
      ASSERT_EQ(0, p.left % 2);
      ASSERT_EQ(0, p.top % 2);
      ASSERT_EQ(size_t(rec.videoFramesPerParticipant), decoded[size_t(p.index)].size()) << p.videoStreamFile;
      for (const auto& d : decoded[size_t(p.index)]) tiles[size_t(p.index)].push_back(scaled(d, p.width, p.height));
    }
    CKpx2Player* conv = static_cast<CKpx2Player*>(IKpx2Player::create(rec.path, false));
    ASSERT_NE(conv, nullptr);
    Composed composed;
    ASSERT_TRUE(conv->setTimestamp(false));
    ASSERT_TRUE(conv->setOutputFile(dir.file("out.mp4"), false));
    ASSERT_TRUE(conv->setYuvFrameCb(
        &composed, [](uint32_t, const uint8_t* data, uint32_t len, int w, int h, int, uint8_t, uint8_t, void* user) {
          auto* s = static_cast<Composed*>(user);
          Picture p = blank(w, h);
          if (len < p.data.size()) return;
          std::memcpy(p.data.data(), data, p.data.size());
          std::lock_guard<std::mutex> g(s->lock);
          s->views.push_back(std::move(p));
        }));
    ASSERT_TRUE(conv->transfer(nullptr, 100));
    // The conversion goes at the meeting's pace (2 s); the bound only catches a hang, with room
    // for a machine many times as busy.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (conv->isTransferring() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(conv->isTransferring());
    IKpxTransfer::destroy(conv);
    std::lock_guard<std::mutex> g(composed.lock);
    ASSERT_GE(composed.views.size(), size_t(rec.videoFramesPerParticipant) / 2);
    std::vector<int> shown(rec.participants.size(), -1);  // the picture each tile showed last
    int showing = 0;
    for (size_t v = 0; v < composed.views.size(); ++v) {
      const Picture& view = composed.views[v];
      ASSERT_EQ(rec.outputWidth, view.width);
      ASSERT_EQ(rec.outputHeight, view.height);
      for (const auto& p : rec.participants) {
        const auto& mine = tiles[size_t(p.index)];
        int found = -1;
        for (int k = std::max(0, shown[size_t(p.index)]); k < int(mine.size()) && found < 0; ++k)
          if (tileHolds(view, p.left, p.top, mine[size_t(k)])) found = k;
        // Before its camera's first picture a tile may show the background; after it, always
        // one of its pictures, the same or a later one.
        if (found < 0 && shown[size_t(p.index)] < 0) continue;
        EXPECT_GE(found, 0) << "view " << v << ", participant " << p.index << ", last shown " << shown[size_t(p.index)];
        if (found >= 0) shown[size_t(p.index)] = found;
      }
    }
    for (int s : shown) showing += s >= 0;
    EXPECT_EQ(c.participants, showing) << "every camera's pictures were seen";
    for (int s : shown) EXPECT_GE(s, rec.videoFramesPerParticipant - 3) << "the last pictures are shown";
  }
}

}  // namespace
