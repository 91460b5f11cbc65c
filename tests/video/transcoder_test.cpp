// The video transcoder: target sizes, listeners, synchronous and threaded pipelines.
#include <gtest/gtest.h>

#include <memory>

#include "software_encoder.h"
#include "video_test_util.h"
#include "video_transcoder_generic.h"

namespace {

using vexo::ovk::kH264;
using vexo::ovk::kH265;
using vexo::ovk::kVp8;
using vexo::ovk::kVp9;

// Sizes are expected at the nearest multiple of 8: 1279 becomes 1280 and 722 becomes 720, while
// 1276, exactly halfway between 1272 and 1280, goes down.
TEST(TranscoderTest, TargetResolutionIsRoundedAndChecked) {
  std::unique_ptr<VideoTranscoderGeneric> t(new SWCodecCreater<VideoTranscoderGeneric>(false));
  EXPECT_EQ(0, t->setTargetResolution(1279, 719));
  EXPECT_EQ(1280, t->targetWidth());
  EXPECT_EQ(720, t->targetHeight());
  EXPECT_EQ(0, t->setTargetResolution(1276, 722));
  EXPECT_EQ(1272, t->targetWidth());
  EXPECT_EQ(720, t->targetHeight());
  // A width of 15 and a height of 2161 are each refused with 1008. The getters below must still
  // give 1272x720, so a refused call may not change even the one side that was acceptable.
  EXPECT_EQ(1008, t->setTargetResolution(15, 100));
  EXPECT_EQ(1008, t->setTargetResolution(100, 2161));
  EXPECT_EQ(1272, t->targetWidth());
  EXPECT_EQ(720, t->targetHeight());
}

// Both setters answer 1001 until setOutputCodec has run; the same values are then accepted.
// Callers therefore have to choose the codec first.
TEST(TranscoderTest, SettersNeedAnEncoder) {
  std::unique_ptr<vexo::VideoTranscoder> t(vexo::VideoTranscoder::create(false));
  EXPECT_EQ(1001, t->setBitrate(500000));
  EXPECT_EQ(1001, t->setCodecThreadNum(2));
  ASSERT_EQ(0, t->setOutputCodec(kVp8, false));
  EXPECT_EQ(0, t->setBitrate(500000));
  EXPECT_EQ(0, t->setCodecThreadNum(2));
}

TEST(TranscoderTest, SynchronousPipelineDeliversDuringEachInput) {
  std::unique_ptr<vexo::VideoTranscoder> t(vexo::VideoTranscoder::create(false));
  ASSERT_EQ(0, t->setOutputCodec(kH264, false));
  vtest::EncodedCollector out;
  t->setTransport(&out);
  auto input = vtest::encodeFrames(kVp8, 96, 64, 4);
  ASSERT_EQ(4u, input.size());
  for (size_t i = 0; i < input.size(); ++i) {
    const auto& f = input[i];
    EXPECT_EQ(0, t->onEncodedFrame(f.codec, f.data.data(), static_cast<uint32_t>(f.data.size()),
                                   f.width, f.height, 0, f.timestamp, f.key, 0));
    // Nothing waits here: output i must have arrived by the time onEncodedFrame returns, so a
    // pipeline that holds back a frame stops at this check. It is an ASSERT because the next lines
    // index frames()[i].
    ASSERT_EQ(i + 1, out.frames().size());
    EXPECT_EQ(kH264, out.frames()[i].codec);
    EXPECT_EQ(f.timestamp, out.frames()[i].timestamp);
    EXPECT_EQ(96, out.frames()[i].width);
  }
  EXPECT_TRUE(out.frames()[0].key);
}

TEST(TranscoderTest, ScalesToTheTargetAndKeepsTimeStamps) {
  std::unique_ptr<vexo::VideoTranscoder> t(vexo::VideoTranscoder::create(false));
  ASSERT_EQ(0, t->setOutputCodec(kVp9, false));
  ASSERT_EQ(0, t->setTargetResolution(80, 48));
  vtest::EncodedCollector out;
  t->setTransport(&out);
  for (const auto& f : vtest::encodeFrames(kH264, 160, 96, 3))
    t->onEncodedFrame(f.codec, f.data.data(), static_cast<uint32_t>(f.data.size()), f.width,
                      f.height, 0, f.timestamp, f.key, 0);
  auto frames = out.frames();
  ASSERT_EQ(3u, frames.size());
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(80, frames[i].width);
    EXPECT_EQ(48, frames[i].height);
    // encodeFrames stamps its pictures 40 apart, so 0, 40 and 80 have to survive decoding, scaling
    // and encoding unchanged.
    EXPECT_EQ(40u * i, frames[i].timestamp);
    EXPECT_EQ(kVp9, frames[i].codec);
  }
}

TEST(TranscoderTest, PlaneBufferInputIsScaledFromTheSharedLayout) {
  // The decoder's side takes plane buffers too; odd sizes use the rounded-up chroma planes.
  std::unique_ptr<vexo::VideoTranscoder> real(vexo::VideoTranscoder::create(false));
  ASSERT_EQ(0, real->setOutputCodec(kVp8, false));
  ASSERT_EQ(0, real->setTargetResolution(48, 32));
  vtest::EncodedCollector out;
  real->setTransport(&out);
  // For 95x63 the chroma planes are 48x32, so at stride 95 the planes take 95*63 + 2*48*32 = 9057
  // bytes. Only DataY and a total size are passed on, so the three planes must lie one after
  // another.
  auto pic = vtest::makePicture(95, 63, 0);
  YUVFrameTransport* face = real.get();
  EXPECT_EQ(1008, face->onFrame(pic->DataY(), 50, 95, 63, 0, 95, 7, true));  // too short
  EXPECT_EQ(0, face->onFrame(pic->DataY(), static_cast<uint32_t>(pic->size()), 95, 63, 0, 95, 7, true));
  // A count of one also shows that the refused short buffer delivered nothing.
  ASSERT_EQ(1u, out.frames().size());
  EXPECT_EQ(48, out.frames()[0].width);
  EXPECT_EQ(7u, out.frames()[0].timestamp);
}

TEST(TranscoderTest, RawListenerReachesOnlyAnExistingEncoder) {
  std::unique_ptr<vexo::VideoTranscoder> t(vexo::VideoTranscoder::create(false));
  vtest::EncodedCollector early;
  // A raw pointer set before setOutputCodec is not remembered, so this collector has to stay empty
  // even though a frame goes through.
  t->setTransport(&early);
  ASSERT_EQ(0, t->setOutputCodec(kVp8, false));
  auto input = vtest::encodeFrames(kVp8, 64, 48, 2);
  t->onEncodedFrame(kVp8, input[0].data.data(), static_cast<uint32_t>(input[0].data.size()), 64,
                    48, 0, 0, true, 0);
  EXPECT_EQ(0u, early.frames().size());
  vtest::EncodedCollector late;
  t->setTransport(&late);
  // This frame is sent as a non-key frame and relies on the decoder having taken input[0] above.
  // The new collector must hold just this one.
  t->onEncodedFrame(kVp8, input[1].data.data(), static_cast<uint32_t>(input[1].data.size()), 64,
                    48, 0, 40, false, 0);
  EXPECT_EQ(1u, late.frames().size());

  // The shared listener given before the encoder exists is handed on to it.
  std::unique_ptr<vexo::VideoTranscoder> t2(vexo::VideoTranscoder::create(false));
  // The transcoder gets only a weak_ptr, so this local shared_ptr is what keeps the collector
  // alive during the call.
  auto shared = std::make_shared<vtest::EncodedCollector>();
  t2->setTransport(std::weak_ptr<EncodedFrameTransport>(shared));
  ASSERT_EQ(0, t2->setOutputCodec(kVp8, false));
  t2->onEncodedFrame(kVp8, input[0].data.data(), static_cast<uint32_t>(input[0].data.size()), 64,
                     48, 0, 0, true, 0);
  EXPECT_EQ(1u, shared->frames().size());
}

TEST(TranscoderTest, ThreadedPipelineChangesCodec) {
  std::unique_ptr<vexo::VideoTranscoder> t(vexo::VideoTranscoder::create(true));
  ASSERT_EQ(0, t->setOutputCodec(kH265, true));
  vtest::EncodedCollector out;
  t->setTransport(&out);
  auto input = vtest::encodeFrames(kH264, 96, 64, 5);
  for (const auto& f : input)
    EXPECT_EQ(0, t->onEncodedFrame(f.codec, f.data.data(), static_cast<uint32_t>(f.data.size()),
                                   f.width, f.height, 0, f.timestamp, f.key, 0));
  // Frames may arrive after onEncodedFrame has returned, so the test waits for all five before
  // indexing the last, whose time stamp is 4 * 40 = 160.
  ASSERT_TRUE(out.waitFor(5));
  EXPECT_EQ(kH265, out.frames()[4].codec);
  EXPECT_EQ(160u, out.frames()[4].timestamp);
  // Destroys the transcoder while the collector still exists. Locals die in reverse order, so
  // otherwise the collector would go first and leave the transcoder with a dangling pointer.
  t.reset();
}

}  // namespace
