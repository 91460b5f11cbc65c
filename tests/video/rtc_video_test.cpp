// The platform video layer: frame memory, conversions, codec settings, VP8 and VP9 through
// the kit interfaces, and the H.265 decoder layer against ffmpeg.
#include <gtest/gtest.h>

#include <memory>

#include <libyuv/planar_functions.h>

#include <cstring>
#include <string>
#include <utility>

#include "comm/media_helpers.h"
#include "openhevc.h"
#include "test_util.h"
#include "rtc/video/config.h"
#include "rtc/video/video_codec.h"
#include "rtc/video/video_codec_interface.h"
#include "rtc/video/vp8.h"
#include "rtc/video/vp9.h"
#include "rtc/video/webrtc_libyuv.h"
#include "video_test_util.h"

namespace {

// Checks the video layer from single pictures up to whole codecs: the memory layout, copying,
// turning and scaling of I420Buffer, then colour conversion, the table of codec settings and the
// options kept per type. VP8 and VP9 then run from encoder to decoder with one KitCollector as the
// callback of both, so the encoder's output is stored first and fed to the decoder afterwards. The
// H.265 decoder is driven through its C functions, and its pictures are compared with those ffmpeg
// decodes from the same stream.
TEST(I420BufferTest, PlanesAreContiguousWithHalfStrideRoundedUp) {
  rtc::scoped_refptr<webrtc::I420Buffer> b = webrtc::I420Buffer::Create(7, 5);
  ASSERT_TRUE(b);
  EXPECT_EQ(7, b->StrideY());
  EXPECT_EQ(4, b->StrideU());
  EXPECT_EQ(4, b->StrideV());
  // The chroma planes have half the size, rounded up: 7x5 gives 4x3. U thus starts after 35 bytes
  // and V 12 bytes later, 59 bytes in all.
  EXPECT_EQ(7 * 5, b->DataU() - b->DataY());
  EXPECT_EQ(4 * 3, b->DataV() - b->DataU());
  EXPECT_EQ(size_t(35 + 2 * 12), b->size());

  rtc::scoped_refptr<webrtc::I420Buffer> wide = webrtc::I420Buffer::Create(6, 4, 9);
  ASSERT_TRUE(wide);
  // The chroma stride follows the luma stride and not the width: (9 + 1) / 2 = 5, where the width
  // of 6 would give 3. The padding counts in the plane offsets too.
  EXPECT_EQ(5, wide->StrideU());
  EXPECT_EQ(9 * 4, wide->DataU() - wide->DataY());
}

TEST(I420BufferTest, CountsLiveAndMadePictures) {
  // The counters also cover pictures made elsewhere in the process, so only the change from these
  // starting values is checked. The live count falls back when the last reference goes, while the
  // created count stays up.
  const int64_t live = webrtc::I420Buffer::liveCount();
  const int64_t made = webrtc::I420Buffer::createdCount();
  {
    auto a = webrtc::I420Buffer::Create(16, 16);
    auto b = webrtc::I420Buffer::Copy(*a);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(live + 2, webrtc::I420Buffer::liveCount());
    EXPECT_EQ(made + 2, webrtc::I420Buffer::createdCount());
  }
  EXPECT_EQ(live, webrtc::I420Buffer::liveCount());
  EXPECT_EQ(made + 2, webrtc::I420Buffer::createdCount());
}

TEST(I420BufferTest, RefusesBadSizes) {
  EXPECT_FALSE(webrtc::I420Buffer::Create(0, 10));
  EXPECT_FALSE(webrtc::I420Buffer::Create(10, -1));
  // The stride may not be smaller than the width.
  EXPECT_FALSE(webrtc::I420Buffer::Create(10, 10, 9));
  EXPECT_FALSE(webrtc::I420Buffer::Create(100000, 10));
}

TEST(I420BufferTest, CopyFromPlanesReadsTheOddSizedLayoutAndRefusesShortBuffers) {
  // 5x3 with stride 6: Y 18 bytes, U and V each 3 x 2 = 6 bytes.
  std::vector<uint8_t> data(18 + 12);
  // Every byte holds its own index, so a value read from the copy tells which source byte it came
  // from.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
  rtc::scoped_refptr<webrtc::I420Buffer> b =
      webrtc::I420Buffer::CopyFromPlanes(data.data(), data.size(), 5, 3, 6);
  ASSERT_TRUE(b);
  // The second luma row starts at source byte 6, one source stride in. The copy is read through
  // its own strides, which need not be those of the source.
  EXPECT_EQ(6, b->DataY()[b->StrideY() + 0]);
  EXPECT_EQ(18, b->DataU()[0]);
  EXPECT_EQ(18 + 3, b->DataU()[b->StrideU()]);
  EXPECT_EQ(24, b->DataV()[0]);
  // V starts at 18 + 6 = 24; its second row is 3 bytes further and the third pixel 2 more, so byte
  // 29, the last one.
  EXPECT_EQ(24 + 5, b->DataV()[b->StrideV() + 2]);
  // The layout needs all 30 bytes, so one byte less must be refused rather than read past the end.
  EXPECT_FALSE(webrtc::I420Buffer::CopyFromPlanes(data.data(), data.size() - 1, 5, 3, 6));
  EXPECT_FALSE(webrtc::I420Buffer::CopyFromPlanes(nullptr, data.size(), 5, 3, 6));
}

TEST(I420BufferTest, RotateTurnsClockwise) {
  rtc::scoped_refptr<webrtc::I420Buffer> b = webrtc::I420Buffer::Create(4, 2);
  // Both rows can be filled in one run because the stride equals the width of 4. The chroma planes
  // are 2x1, hence the 2 bytes set in each.
  for (int i = 0; i < 8; ++i) b->MutableDataY()[i] = static_cast<uint8_t>(i + 1);
  std::memset(b->MutableDataU(), 128, 2);
  std::memset(b->MutableDataV(), 128, 2);
  // 1 2 3 4 / 5 6 7 8 turned clockwise: 5 1 / 6 2 / 7 3 / 8 4
  rtc::scoped_refptr<webrtc::I420Buffer> r = webrtc::I420Buffer::Rotate(*b, webrtc::kVideoRotation_90);
  ASSERT_TRUE(r);
  ASSERT_EQ(2, r->width());
  ASSERT_EQ(4, r->height());
  const uint8_t expected[] = {5, 1, 6, 2, 7, 3, 8, 4};
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 2; ++x) EXPECT_EQ(expected[y * 2 + x], r->DataY()[y * r->StrideY() + x]);
}

TEST(I420BufferTest, ScaleKeepsAFlatPictureFlatAndCropKeepsTheCentre) {
  rtc::scoped_refptr<webrtc::I420Buffer> src = vtest::makePicture(64, 48, 0);
  rtc::scoped_refptr<webrtc::I420Buffer> half = webrtc::I420Buffer::Create(32, 24);
  ASSERT_TRUE(half->ScaleFrom(*src));
  rtc::scoped_refptr<webrtc::I420Buffer> back = webrtc::I420Buffer::Create(64, 48);
  ASSERT_TRUE(back->ScaleFrom(*half));
  // Scaling to half size loses detail that scaling up cannot bring back, so the floor is far below
  // the 35 asked of a colour conversion.
  EXPECT_GT(vtest::psnr(*src, *back), 22.0);

  rtc::scoped_refptr<webrtc::I420Buffer> flat = webrtc::I420Buffer::Create(40, 20);
  flat->SetToBlack();
  rtc::scoped_refptr<webrtc::I420Buffer> square = webrtc::I420Buffer::Create(10, 10);
  ASSERT_TRUE(square->CropAndScaleFrom(*flat));
  // SetToBlack writes a luma of 0, not the 16 of limited-range video. The diagonal touches each
  // row and each column once.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(0, square->DataY()[i * square->StrideY() + i]);
}

TEST(ColourConversionTest, ArgbRoundTripKeepsThePicture) {
  rtc::scoped_refptr<webrtc::I420Buffer> src = vtest::makePicture(32, 16, 3);
  std::vector<uint8_t> argb(webrtc::CalcBufferSize(webrtc::VideoType::kARGB, 32, 16));
  ASSERT_EQ(0, webrtc::ConvertFromI420(*src, webrtc::VideoType::kARGB, argb.data(), argb.size()));
  rtc::scoped_refptr<webrtc::I420Buffer> back = webrtc::I420Buffer::Create(32, 16);
  ASSERT_EQ(0, webrtc::ConvertToI420(webrtc::VideoType::kARGB, argb.data(), argb.size(), 32, 16,
                                     webrtc::kVideoRotation_0, back.get()));
  EXPECT_GT(vtest::psnr(*src, *back), 35.0);
  // Short source, wrong destination size.
  EXPECT_EQ(-1, webrtc::ConvertToI420(webrtc::VideoType::kARGB, argb.data(), argb.size() - 1, 32,
                                      16, webrtc::kVideoRotation_0, back.get()));
  // Turned by 90 degrees, the 32x16 picture becomes 16x32, which does not fit the 32x16
  // destination.
  EXPECT_EQ(-1, webrtc::ConvertToI420(webrtc::VideoType::kARGB, argb.data(), argb.size(), 32, 16,
                                      webrtc::kVideoRotation_90, back.get()));
}

TEST(VideoCodecTest, TheListHoldsFiveCodecsInTheKitsOrder) {
  const std::pair<webrtc::VideoCodecType, const char*> expected[] = {
      {webrtc::kVideoCodecVP8, "VP8"},   {webrtc::kVideoCodecVP9, "VP9"},   {webrtc::kVideoCodecH264, "H264"},
      {webrtc::kVideoCodecH265, "H265"}, {webrtc::kVideoCodecI420, "I420"},
  };
  ASSERT_EQ(5, webrtc::VideoCodingModule::NumberOfCodecs());
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(std::string("list entry ") + std::to_string(i) + " " + expected[i].second);
    webrtc::VideoCodec byIndex, byType;
    // Codec() is asked in two ways: an int is a place in the list, while a VideoCodecType is
    // looked up by type. Both have to lead to the same entry.
    ASSERT_TRUE(webrtc::VideoCodingModule::Codec(i, &byIndex));
    EXPECT_EQ(expected[i].first, byIndex.codecType);
    EXPECT_STREQ(expected[i].second, byIndex.plName);
    ASSERT_TRUE(webrtc::VideoCodingModule::Codec(expected[i].first, &byType));
    EXPECT_TRUE(byIndex == byType);
    EXPECT_EQ(176, byType.width);
    EXPECT_EQ(144, byType.height);
    EXPECT_EQ(30, byType.maxFramerate);
    EXPECT_EQ(300u, byType.startBitrate);
  }
  webrtc::VideoCodec c;
  // One past the end, one before the start, and a type that has no entry in the list.
  EXPECT_FALSE(webrtc::VideoCodingModule::Codec(5, &c));
  EXPECT_FALSE(webrtc::VideoCodingModule::Codec(-1, &c));
  EXPECT_FALSE(webrtc::VideoCodingModule::Codec(webrtc::kVideoCodecGeneric, &c));
}

TEST(VideoCodecTest, H265HasTheDefaultsOfH264) {
  webrtc::VideoCodec h264, h265;
  ASSERT_TRUE(webrtc::VideoCodingModule::Codec(webrtc::kVideoCodecH264, &h264));
  ASSERT_TRUE(webrtc::VideoCodingModule::Codec(webrtc::kVideoCodecH265, &h265));
  // One set of checks runs over both entries; the trace names the codec in a failure, which the
  // line number alone would not tell.
  for (const webrtc::VideoCodec* c : {&h264, &h265}) {
    SCOPED_TRACE(c->plName);
    EXPECT_EQ(100, c->plType);
    EXPECT_EQ(300u, c->startBitrate);
    EXPECT_EQ(30u, c->minBitrate);
    EXPECT_EQ(0u, c->maxBitrate);
    EXPECT_EQ(30, c->maxFramerate);
    EXPECT_EQ(176, c->width);
    EXPECT_EQ(144, c->height);
    EXPECT_EQ(56u, c->qpMax);
    EXPECT_EQ(0, c->numberOfSimulcastStreams);
  }
  // The codec-specific settings sit in a separate member for each codec, so they are checked
  // outside the loop.
  EXPECT_EQ(webrtc::kProfileBase, h264.codecSpecific.H264.profile);
  EXPECT_TRUE(h264.codecSpecific.H264.frameDroppingOn);
  EXPECT_EQ(3000, h264.codecSpecific.H264.keyFrameInterval);
  EXPECT_TRUE(h265.codecSpecific.H265.frameDroppingOn);
  EXPECT_EQ(3000, h265.codecSpecific.H265.keyFrameInterval);
  // The table's payload type is a sender's default only: a received or recorded stream is
  // still known by its own payload type, where 119 is H.265 and 100 is VP8.
  EXPECT_EQ(vexo::ovk::kH265, vexo::videoCodecFromPayloadType(119));
  EXPECT_EQ(vexo::ovk::kVp8, vexo::videoCodecFromPayloadType(100));
}

TEST(VideoCodecTest, ComparisonIgnoresOptionsAndTheNamesCase) {
  webrtc::VideoCodec a, b;
  webrtc::VideoCodingModule::Codec(webrtc::kVideoCodecH264, &a);
  webrtc::VideoCodingModule::Codec(webrtc::kVideoCodecH264, &b);
  webrtc::Config options;
  // b now differs from a in its options pointer and, after the next line, in the case of its name,
  // and must still compare equal. The key frame interval changed after that does count.
  b.extra_options = &options;
  std::strcpy(b.plName, "h264");
  EXPECT_TRUE(a == b);
  b.codecSpecific.H264.keyFrameInterval += 1;
  EXPECT_FALSE(a == b);
}

struct Marker {
  int value;
};
TEST(ConfigTest, KeepsOneOptionPerType) {
  webrtc::Config config;
  EXPECT_EQ(nullptr, config.Get<Marker>());
  config.Set<Marker>(new Marker{1});
  // A second option of the same type replaces the first instead of joining it. The test deletes
  // neither object and leaves them to the Config.
  config.Set<Marker>(new Marker{2});
  ASSERT_NE(nullptr, config.Get<Marker>());
  EXPECT_EQ(2, config.Get<Marker>()->value);
  // A type that was never set gives a null pointer, not a default value, so callers have to check
  // for it.
  EXPECT_EQ(nullptr, config.Get<int>());
}

// Takes the results of both directions, so one object can be registered with the encoder and the
// decoder. Neither callback checks anything itself; the test looks at the lists once the frames
// are through.
class KitCollector : public webrtc::EncodedImageCallback, public webrtc::DecodedImageCallback {
 public:
  int32_t Encoded(const webrtc::EncodedImage& image, const webrtc::CodecSpecificInfo* info,
                  const webrtc::RTPFragmentationHeader*) override {
    // Copies just the _length bytes that hold data, since the image's buffer may be larger than
    // that.
    encoded.push_back({std::vector<uint8_t>(image._buffer, image._buffer + image._length),
                       image._frameType == webrtc::kVideoFrameKey, image._timeStamp});
    // Keeps the type of the latest image only; an image that comes without info sets it back to
    // unknown.
    codec = info ? info->codecType : webrtc::kVideoCodecUnknown;
    return 0;
  }
  int32_t Decoded(webrtc::VideoFrame& frame) override {
    decoded.push_back(frame);
    return 0;
  }
  struct Unit {
    std::vector<uint8_t> data;
    bool key;
    uint32_t ts;
  };
  std::vector<Unit> encoded;
  std::vector<webrtc::VideoFrame> decoded;
  webrtc::VideoCodecType codec = webrtc::kVideoCodecUnknown;
};

// One codec with the functions that make its encoder and decoder. They are plain function
// pointers, so only lambdas without captures fit, and the caller owns what they return.
struct VpxCase {
  webrtc::VideoCodecType type;
  webrtc::VideoEncoder* (*encoder)();
  webrtc::VideoDecoder* (*decoder)();
};

class LibvpxTest : public testing::TestWithParam<VpxCase> {};

TEST_P(LibvpxTest, EncodesDecodesAndHonoursForcedKeyFrames) {
  const VpxCase& c = GetParam();
  std::unique_ptr<webrtc::VideoEncoder> enc(c.encoder());
  std::unique_ptr<webrtc::VideoDecoder> dec(c.decoder());
  webrtc::VideoCodec settings;
  ASSERT_TRUE(webrtc::VideoCodingModule::Codec(c.type, &settings));
  settings.width = 160;
  settings.height = 120;
  settings.startBitrate = settings.targetBitrate = 400;
  KitCollector out;
  webrtc::VideoFrame probe(vtest::makePicture(160, 120, 0), 0, 0, webrtc::kVideoRotation_0);
  // Encoding before InitEncode has to be refused with its own code, and a refused InitEncode must
  // not stop the proper one that follows.
  EXPECT_EQ(WEBRTC_VIDEO_CODEC_UNINITIALIZED, enc->Encode(probe, nullptr, nullptr));
  webrtc::VideoCodec bad = settings;
  bad.maxFramerate = 0;
  EXPECT_EQ(WEBRTC_VIDEO_CODEC_ERR_PARAMETER, enc->InitEncode(&bad, 1, 1200));
  ASSERT_EQ(0, enc->InitEncode(&settings, 1, 1200));
  enc->RegisterEncodeCompleteCallback(&out);
  ASSERT_EQ(0, dec->InitDecode(&settings, 1));
  dec->RegisterDecodeCompleteCallback(&out);

  std::vector<rtc::scoped_refptr<webrtc::I420Buffer>> inputs;
  for (int i = 0; i < 12; ++i) {
    inputs.push_back(vtest::makePicture(160, 120, i));
    // Timestamps run on the 90 kHz clock of RTP video: 3000 ticks are one frame at 30 per second.
    webrtc::VideoFrame frame(inputs.back(), 3000u * i, 0, webrtc::kVideoRotation_0);
    // The list has one entry for the single stream. Frame 7 asks for a key frame; frame 0 asks for
    // a delta frame but has to come out as a key frame, as there is nothing before it to build on.
    std::vector<webrtc::FrameType> types{i == 7 ? webrtc::kVideoFrameKey : webrtc::kVideoFrameDelta};
    ASSERT_EQ(0, enc->Encode(frame, nullptr, &types));
  }
  ASSERT_EQ(12u, out.encoded.size());
  EXPECT_EQ(c.type, out.codec);
  for (size_t i = 0; i < out.encoded.size(); ++i) {
    EXPECT_EQ(i == 0 || i == 7, out.encoded[i].key) << i;
    EXPECT_EQ(3000u * i, out.encoded[i].ts);
  }
  // A key frame starts a decodable stream on its own.
  for (size_t i = 7; i < out.encoded.size(); ++i) {
    webrtc::EncodedImage image(out.encoded[i].data.data(), out.encoded[i].data.size(),
                               out.encoded[i].data.size());
    image._timeStamp = out.encoded[i].ts;
    webrtc::CodecSpecificInfo info;
    info.codecType = c.type;
    EXPECT_EQ(0, dec->Decode(image, false, nullptr, &info, -1));
  }
  ASSERT_EQ(5u, out.decoded.size());
  for (size_t i = 0; i < out.decoded.size(); ++i) {
    // Output i belongs to input i + 7, so the first picture has to carry 21000.
    EXPECT_EQ(3000u * (i + 7), out.decoded[i].timestamp());
    EXPECT_GT(vtest::psnr(*inputs[i + 7], *out.decoded[i].video_frame_buffer()), 28.0) << i;
  }
}

// The casts give each lambda the exact return type of VpxCase's function pointers; one returning a
// pointer to the derived class would not convert.
INSTANTIATE_TEST_SUITE_P(
    Codecs, LibvpxTest,
    testing::Values(
        VpxCase{webrtc::kVideoCodecVP8, [] { return static_cast<webrtc::VideoEncoder*>(webrtc::VP8Encoder::Create()); },
                [] { return static_cast<webrtc::VideoDecoder*>(webrtc::VP8Decoder::Create()); }},
        VpxCase{webrtc::kVideoCodecVP9, [] { return static_cast<webrtc::VideoEncoder*>(webrtc::VP9Encoder::Create()); },
                [] { return static_cast<webrtc::VideoDecoder*>(webrtc::VP9Decoder::Create()); }}));

TEST(OpenHevcTest, DecodesWhatFfmpegMadeToTheSameFrames) {
  testutil::TempDir dir("hevc");
  const std::string stream = dir.file("in.hevc");
  // B-frames are wanted here: packets then arrive in another order than the pictures are shown in,
  // and the decoder has to sort them out.
  ASSERT_TRUE(vtest::runFfmpeg({"-f", "lavfi", "-i", "testsrc=size=96x64:rate=25", "-frames:v",
                                "8", "-c:v", "libx265", "-x265-params", "log-level=error:bframes=2",
                                "-pix_fmt", "yuv420p", stream}));
  std::string err;
  int exit = -1;
  auto expected = vtest::ffmpegDecode(stream, 96, 64, &err, &exit);
  ASSERT_EQ(0, exit) << err;
  ASSERT_EQ(8u, expected.size());

  OpenHevc_Handle h = libOpenHevcInit(1, 1);
  ASSERT_NE(nullptr, h);
  ASSERT_EQ(1, libOpenHevcStartDecoder(h));
  std::vector<rtc::scoped_refptr<webrtc::I420Buffer>> ours;
  // Fetches pictures until the decoder has no more ready, as one packet may release none or
  // several. f only points at the planes, so each picture is copied into a buffer of its own
  // before the next call fills f again; the copy goes by the decoder's pitches, which may be wider
  // than the picture.
  auto take = [&] {
    OpenHevc_Frame f;
    while (libOpenHevcGetOutput(h, 1, &f) == 1) {
      auto b = webrtc::I420Buffer::Create(f.frameInfo.nWidth, f.frameInfo.nHeight);
      libyuv::I420Copy(f.pvY, f.frameInfo.nYPitch, f.pvU, f.frameInfo.nUPitch, f.pvV,
                       f.frameInfo.nVPitch, b->MutableDataY(), b->StrideY(), b->MutableDataU(),
                       b->StrideU(), b->MutableDataV(), b->StrideV(), b->width(), b->height());
      ours.push_back(b);
    }
  };
  for (const vtest::Packet& p : vtest::readPackets(stream)) {
    // A result of 0 is accepted as well, since a packet may be taken in without a picture coming
    // out yet.
    EXPECT_GE(libOpenHevcDecode(h, p.data.data(), static_cast<int>(p.data.size()), p.pts), 0);
    take();
  }
  // B-frames are held back for reordering until the end of the stream.
  libOpenHevcFlush(h);
  take();
  // The number has to match before the loop below uses one index for both lists.
  ASSERT_EQ(expected.size(), ours.size());
  for (size_t i = 0; i < ours.size(); ++i) EXPECT_TRUE(vtest::samePicture(*expected[i], *ours[i])) << i;
  libOpenHevcClose(h);
}

TEST(OpenHevcTest, BadInputIsRefusedWithoutACrash) {
  // A null handle must give an error from both calls, not be followed.
  EXPECT_EQ(-1, libOpenHevcDecode(nullptr, nullptr, 0, 0));
  OpenHevc_Frame f;
  EXPECT_EQ(-1, libOpenHevcGetOutput(nullptr, 1, &f));
  OpenHevc_Handle h = libOpenHevcInit(1, 1);
  ASSERT_NE(nullptr, h);
  // Not started yet.
  const uint8_t junk[] = {0, 0, 0, 1, 0x40, 1, 0xff, 0xff, 0x12, 0x34};
  EXPECT_EQ(-1, libOpenHevcDecode(h, junk, sizeof(junk), 0));
  ASSERT_EQ(1, libOpenHevcStartDecoder(h));
  // Once the decoder is started, the length of 0 is what has to be refused.
  EXPECT_EQ(-1, libOpenHevcDecode(h, junk, 0, 0));
  std::vector<uint8_t> noise(4096);
  // The noise comes from a formula, 11, 48, 85 and so on modulo 256, so a failure can be repeated
  // with the same bytes.
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<uint8_t>(i * 37 + 11);
  // Either an error or a normal return will do for noise; what matters is that the call comes back
  // and that no picture can be fetched afterwards.
  EXPECT_LE(libOpenHevcDecode(h, noise.data(), static_cast<int>(noise.size()), 0), 1);
  EXPECT_EQ(0, libOpenHevcGetOutput(h, 0, &f));
  libOpenHevcClose(h);
  // Closing a null handle has to be harmless too.
  libOpenHevcClose(nullptr);
}

}  // namespace
