// The codecs and the transcoder as a program reaches them: through the shared library's
// exported factories and interfaces only.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "rtc/video/video_frame_buffer.h"
#include "video_decoder.h"
#include "video_encoder.h"
#include "video_transcoder.h"

namespace {

// Sends three small pictures through a VP8 encoder, then hands the encoded frames first to a
// decoder and after that to a transcoder that makes smaller H.264 frames of them. Encoded keeps
// all it is given about a compressed frame that the checks need, while Raw keeps only picture
// sizes. Both later stages read the frames the encoder left in its collector, so their number is
// asserted before anything uses them. A stage gets its transport before its first input, because
// its results come back only through that callback.
struct Encoded : EncodedFrameTransport {
  int onEncodedFrame(vexo::ovk::VideoCodec codec, const uint8_t* data, uint32_t length, int width,
                     int height, int, uint64_t timestamp, bool key, uint8_t) override {
    // The bytes are copied, so the stored frame does not depend on how long the caller keeps data
    // alive.
    frames.push_back({std::vector<uint8_t>(data, data + length), timestamp, key, width, height, codec});
    return 0;
  }
  struct Frame {
    std::vector<uint8_t> data;
    uint64_t timestamp;
    bool key;
    int width, height;
    vexo::ovk::VideoCodec codec;
  };
  std::vector<Frame> frames;
};

struct Raw : YUVFrameTransport {
  int onFrame(const webrtc::VideoFrame& frame, bool) override {
    sizes.push_back({frame.width(), frame.height()});
    return 0;
  }
  int onFrame(const uint8_t*, uint32_t, int width, int height, int, int, uint64_t, bool) override {
    sizes.push_back({width, height});
    return 0;
  }
  std::vector<std::pair<int, int>> sizes;
};

TEST(BriselVideoApiTest, EncodeDecodeAndTranscodeThroughTheLibrary) {
  std::unique_ptr<SWEncoder> enc(SWEncoder::create(vexo::ovk::kVp8, false, false));
  Encoded encoded;
  enc->setTransport(&encoded);
  for (int i = 0; i < 3; ++i) {
    auto pic = webrtc::I420Buffer::Create(64, 48);
    pic->SetToBlack();
    // One bright pixel moves along the top row, so the three pictures differ.
    pic->MutableDataY()[i] = 200;
    ASSERT_EQ(0, enc->inputRaw(pic->DataY(), static_cast<uint32_t>(pic->size()), 64, 48, 0, 64,
                               10u * i, true));
  }
  ASSERT_EQ(3u, encoded.frames.size());
  EXPECT_TRUE(encoded.frames[0].key);

  std::unique_ptr<SWDecoder> dec(SWDecoder::create(vexo::ovk::kVp8, false));
  auto raw = std::make_shared<Raw>();
  // The decoder gets only a weak pointer, so raw has to stay owned here while frames come out.
  dec->setTransport(std::weak_ptr<YUVFrameTransport>(raw));
  for (const auto& f : encoded.frames)
    EXPECT_EQ(0, dec->inputEncoded(f.data.data(), static_cast<uint32_t>(f.data.size()), f.key,
                                   f.timestamp, 0));
  ASSERT_EQ(3u, raw->sizes.size());
  EXPECT_EQ(std::make_pair(64, 48), raw->sizes[2]);

  std::unique_ptr<vexo::VideoTranscoder> t(vexo::VideoTranscoder::create(false));
  ASSERT_EQ(0, t->setOutputCodec(vexo::ovk::kH264, false));
  ASSERT_EQ(0, t->setTargetResolution(32, 24));
  Encoded out;
  t->setTransport(&out);
  for (const auto& f : encoded.frames)
    t->onEncodedFrame(f.codec, f.data.data(), static_cast<uint32_t>(f.data.size()), f.width,
                      f.height, 0, f.timestamp, f.key, 0);
  ASSERT_EQ(3u, out.frames.size());
  EXPECT_EQ(vexo::ovk::kH264, out.frames[0].codec);
  EXPECT_EQ(32, out.frames[0].width);
  // The inputs were stamped 0, 10 and 20, and the transcoder has to carry them over.
  EXPECT_EQ(20u, out.frames[2].timestamp);
}

}  // namespace
