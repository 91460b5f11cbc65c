// Our encoders and decoders against Debian's ffmpeg: round trips with a quality floor, our
// streams played by ffmpeg, ffmpeg's streams decoded by us to the same pictures, key frames,
// bitrate, and a transcoded stream.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "software_decoder.h"
#include "software_encoder.h"
#include "test_util.h"
#include "video_test_util.h"
#include "video_transcoder.h"

namespace {

using vexo::ovk::kH264;
using vexo::ovk::kH265;
using vexo::ovk::kVp8;
using vexo::ovk::kVp9;

// Runs generated pictures through the encoders, decoders and the transcoder and holds the results
// against ffmpeg. encode() and decode() each collect a whole stream in memory through a transport;
// the tests write such a stream to a temporary folder for ffmpeg, or read back one that ffmpeg
// wrote, and compare picture by picture. The tests count on makePicture giving the same picture
// for the same size and index, so a source is made again for comparison instead of being kept. A
// CodecCase is one encoder set-up together with the file ending its stream is saved under.
struct CodecCase {
  const char* name;
  vexo::ovk::VideoCodec codec;
  bool x264;
  const char* extension;
};

// gtest puts this into the test's name, so it must be unique within a suite and hold only letters,
// digits and underscores.
std::string caseName(const testing::TestParamInfo<CodecCase>& info) { return info.param.name; }

const CodecCase kCodecs[] = {{"H264", kH264, false, "h264"},
                             {"H264x264", kH264, true, "h264"},
                             {"H265", kH265, false, "hevc"},
                             {"VP8", kVp8, false, "ivf"},
                             {"VP9", kVp9, false, "ivf"}};

// Encodes pictures 0 to count - 1, stamped step apart, and returns what reached the collector. A
// configured encoder is used exactly as it comes and c is then not read, so the caller must have
// set its codec; without one, a fresh encoder is made from c.
std::vector<vtest::EncodedRecord> encode(const CodecCase& c, int width, int height, int count,
                                         uint64_t step, SoftwareEncoder* configured = nullptr) {
  std::unique_ptr<SoftwareEncoder> own;
  SoftwareEncoder* enc = configured;
  if (!enc) {
    own.reset(new SoftwareEncoder(false, c.x264));
    enc = own.get();
    enc->setCodec(c.codec);
  }
  vtest::EncodedCollector out;
  enc->setTransport(&out);
  for (int i = 0; i < count; ++i) {
    webrtc::VideoFrame f(vtest::makePicture(width, height, i), static_cast<uint32_t>(step * i),
                         static_cast<int64_t>(step * i), webrtc::kVideoRotation_0);
    EXPECT_EQ(0, enc->inputFrame(f, false)) << i;
  }
  // A configured encoder outlives this function but out does not, so the pointer to it is taken
  // back before the return.
  enc->setTransport(static_cast<EncodedFrameTransport*>(nullptr));
  return out.frames();
}

// The check is an EXPECT because gtest's ASSERT needs a function returning void. A refused frame
// therefore does not end the loop, and callers check the number of pictures before they index
// them.
std::vector<vtest::RawRecord> decode(vexo::ovk::VideoCodec codec,
                                     const std::vector<vtest::EncodedRecord>& frames) {
  std::unique_ptr<SWDecoder> dec(SWDecoder::create(codec, false));
  vtest::RawCollector out;
  dec->setTransport(&out);
  for (const auto& f : frames)
    EXPECT_EQ(0, dec->inputEncoded(f.data.data(), static_cast<uint32_t>(f.data.size()), f.key,
                                   f.timestamp, 0));
  return out.frames();
}

class MediaRoundTripTest : public testing::TestWithParam<CodecCase> {};

TEST_P(MediaRoundTripTest, OurStreamDecodesToTheSourceHereAndInFfmpeg) {
  const CodecCase& c = GetParam();
  const int w = 176, h = 144, n = 12;
  auto encoded = encode(c, w, h, n, 40);
  ASSERT_EQ(size_t(n), encoded.size());
  EXPECT_TRUE(encoded[0].key);
  auto ours = decode(c.codec, encoded);
  ASSERT_EQ(size_t(n), ours.size());
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(40u * i, ours[i].timestamp);
    // The codecs are lossy, so the source is compared by a PSNR floor and not for equality.
    EXPECT_GT(vtest::psnr(*vtest::makePicture(w, h, i), *ours[i].picture), 30.0) << i;
  }

  testutil::TempDir dir("vrt");
  const std::string path = dir.file(std::string("ours.") + c.extension);
  ASSERT_TRUE(vtest::writeStream(path, c.codec, w, h, encoded));
  std::string err;
  int exit = -1;
  auto theirs = vtest::ffmpegDecode(path, w, h, &err, &exit);
  EXPECT_EQ(0, exit);
  // ffmpeg can complain about a damaged stream and still exit with 0, so its error text has to be
  // empty too.
  EXPECT_EQ("", err);
  ASSERT_EQ(size_t(n), theirs.size());
  // These formats define decoding exactly, so two decoders of one stream are held to the same
  // picture, not to a floor.
  for (int i = 0; i < n; ++i) EXPECT_TRUE(vtest::samePicture(*theirs[i], *ours[i].picture)) << i;
}

TEST_P(MediaRoundTripTest, KeyFramesComeByIntervalAndStartAPlayableStream) {
  const CodecCase& c = GetParam();
  SoftwareEncoder enc(false, c.x264);
  enc.setCodec(c.codec);
  // The interval is in the units of the timestamps: frames come 100 apart, so 1000 makes every
  // tenth one a key frame, here 0, 10 and 20.
  ASSERT_EQ(0, enc.setKeyFrameInterval(1000));
  auto encoded = encode(c, 96, 64, 25, 100, &enc);
  ASSERT_EQ(25u, encoded.size());
  std::vector<vtest::EncodedRecord> tail;
  for (size_t i = 0; i < encoded.size(); ++i) {
    EXPECT_EQ(i % 10 == 0, encoded[i].key) << i;
    // The tail is frames 10 to 24, 15 in all, and opens with a key frame. ffmpeg sees nothing of
    // the earlier frames, so playing it shows that the stream can be joined there.
    if (i >= 10) tail.push_back(encoded[i]);
  }
  testutil::TempDir dir("vkey");
  const std::string path = dir.file(std::string("tail.") + c.extension);
  ASSERT_TRUE(vtest::writeStream(path, c.codec, 96, 64, tail));
  std::string err;
  int exit = -1;
  auto theirs = vtest::ffmpegDecode(path, 96, 64, &err, &exit);
  EXPECT_EQ(0, exit);
  EXPECT_EQ("", err);
  EXPECT_EQ(15u, theirs.size());
}

INSTANTIATE_TEST_SUITE_P(Codecs, MediaRoundTripTest, testing::ValuesIn(kCodecs), caseName);

struct FfmpegCase {
  const char* name;
  vexo::ovk::VideoCodec codec;
  std::vector<std::string> args;
  const char* extension;
};

class FfmpegStreamTest : public testing::TestWithParam<FfmpegCase> {};

TEST_P(FfmpegStreamTest, OurDecoderGivesFfmpegsPictures) {
  const FfmpegCase& c = GetParam();
  testutil::TempDir dir("vff");
  const std::string path = dir.file(std::string("theirs.") + c.extension);
  // ffmpeg applies options to the next file named, so the source's options stand before -i, the
  // case's encoder options after it, and the output path last.
  std::vector<std::string> args{"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25",
                                "-frames:v", "10", "-pix_fmt", "yuv420p"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  args.push_back(path);
  std::string err;
  ASSERT_TRUE(vtest::runFfmpeg(args, &err)) << err;
  int exit = -1;
  auto theirs = vtest::ffmpegDecode(path, 160, 120, &err, &exit);
  ASSERT_EQ(0, exit) << err;
  ASSERT_EQ(10u, theirs.size());

  std::vector<vtest::EncodedRecord> units;
  // Each packet becomes one decoder input, with its pts as the timestamp.
  for (const vtest::Packet& p : vtest::readPackets(path))
    units.push_back(vtest::EncodedRecord{c.codec, p.data, 160, 120, 0,
                                         static_cast<uint64_t>(p.pts), p.key, 0});
  ASSERT_EQ(10u, units.size());
  auto ours = decode(c.codec, units);
  ASSERT_EQ(10u, ours.size());
  for (size_t i = 0; i < ours.size(); ++i)
    EXPECT_TRUE(vtest::samePicture(*theirs[i], *ours[i].picture)) << i;
}

// The H.264 and H.265 cases turn B-frames off, so packets come in display order and picture i of
// both decoders is the same one.
INSTANTIATE_TEST_SUITE_P(
    Codecs, FfmpegStreamTest,
    testing::Values(
        FfmpegCase{"H264", kH264, {"-c:v", "libx264", "-profile:v", "baseline", "-bf", "0", "-g", "5"}, "h264"},
        FfmpegCase{"H265", kH265, {"-c:v", "libx265", "-x265-params", "log-level=error:bframes=0:keyint=5"}, "hevc"},
        FfmpegCase{"VP8", kVp8, {"-c:v", "libvpx", "-b:v", "400k"}, "ivf"},
        FfmpegCase{"VP9", kVp9, {"-c:v", "libvpx-vp9", "-b:v", "400k", "-deadline", "realtime", "-cpu-used", "8"}, "ivf"}),
    [](const testing::TestParamInfo<FfmpegCase>& info) { return std::string(info.param.name); });

class BitrateTest : public testing::TestWithParam<CodecCase> {};

TEST_P(BitrateTest, StaysNearItsTargetOverSeconds) {
  const CodecCase& c = GetParam();
  SoftwareEncoder enc(false, c.x264);
  enc.setCodec(c.codec);
  ASSERT_EQ(0, enc.setFramerate(15));
  ASSERT_EQ(0, enc.setBitrate(200 * 1024));
  const int seconds = 4;
  // The step is a whole number, 1000 / 15 = 66, so 60 frames span just under the 4 seconds the
  // rate is worked out over.
  auto encoded = encode(c, 320, 240, 15 * seconds, 1000 / 15, &enc);
  size_t bytes = 0;
  for (const auto& f : encoded) bytes += f.data.size();
  // Kilobits of 1024 bits, as in the target: 102400 bytes over 4 seconds give 200. The rate may
  // lie between 120 and 280.
  const double kbps = bytes * 8.0 / 1024.0 / seconds;
  EXPECT_GT(kbps, 200 * 0.6) << c.name;
  EXPECT_LT(kbps, 200 * 1.4) << c.name;
  RecordProperty("kbps", std::to_string(kbps));
  std::printf("%s: %.1f kbit/s for a target of 200\n", c.name, kbps);
}

// The rows are picked by index, so a change in the order of kCodecs changes what runs here. Row 1,
// the x264 one, is left out.
INSTANTIATE_TEST_SUITE_P(Codecs, BitrateTest,
                         testing::Values(kCodecs[0], kCodecs[2], kCodecs[3], kCodecs[4]), caseName);

TEST(TranscodedMediaTest, NewCodecAndSizePlayInFfmpeg) {
  std::unique_ptr<vexo::VideoTranscoder> t(vexo::VideoTranscoder::create(false));
  ASSERT_EQ(0, t->setOutputCodec(kVp8, false));
  ASSERT_EQ(0, t->setTargetResolution(160, 120));
  vtest::EncodedCollector out;
  t->setTransport(&out);
  const CodecCase source{"H264", kH264, false, "h264"};
  for (const auto& f : encode(source, 320, 240, 8, 40))
    EXPECT_EQ(0, t->onEncodedFrame(f.codec, f.data.data(), static_cast<uint32_t>(f.data.size()),
                                   f.width, f.height, 0, f.timestamp, f.key, 0));
  auto frames = out.frames();
  ASSERT_EQ(8u, frames.size());
  testutil::TempDir dir("vtr");
  const std::string path = dir.file("trans.ivf");
  ASSERT_TRUE(vtest::writeStream(path, kVp8, 160, 120, frames));
  testutil::ProcessResult probe = testutil::runProcess(
      {"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
       "stream=codec_name,width,height", "-of", "csv=p=0", path});
  // Cuts the line end off ffprobe's answer. With no output at all, find_last_not_of gives npos,
  // npos + 1 wraps to 0, and an empty text is compared.
  EXPECT_EQ("vp8,160,120", probe.out.substr(0, probe.out.find_last_not_of("\r\n") + 1));
  std::string err;
  int exit = -1;
  auto pictures = vtest::ffmpegDecode(path, 160, 120, &err, &exit);
  EXPECT_EQ(0, exit);
  EXPECT_EQ("", err);
  ASSERT_EQ(8u, pictures.size());
  // Still the source picture, at half size.
  auto half = webrtc::I420Buffer::Create(160, 120);
  half->ScaleFrom(*vtest::makePicture(320, 240, 7));
  // The floor is lower than for a plain round trip, as two lossy encodings and a scaling lie in
  // between.
  EXPECT_GT(vtest::psnr(*half, *pictures[7]), 25.0);
}

}  // namespace
