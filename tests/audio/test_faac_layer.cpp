// The AAC encoder interface over libavcodec: framing, draining, refusals.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "codec_util.h"
#include "faac.h"
#include "signal_util.h"
#include "test_util.h"

namespace {

// What one run of encode() gives, held two ways: the frames one by one, for counting and for
// writing an MP4, and the same bytes joined up, which can be written out as a file when the frames
// carry ADTS headers.
struct Encoded {
  std::vector<audiotest::Packet> frames;
  std::string stream;
};

// The handle must already be configured for 16-bit input, since the cast below only fits the
// int16_t samples to the int32_t* parameter. inputSamples counts samples over all channels, so a
// stereo step is 2048 values. The last step may be shorter.
Encoded encode(faacEncHandle h, std::vector<int16_t> pcm, unsigned long inputSamples, unsigned long maxBytes) {
  Encoded e;
  std::vector<unsigned char> out(maxBytes);
  // Zero is a normal result, meaning the encoder has taken the input but has no frame ready yet;
  // only a negative result fails the test.
  auto take = [&](int n) {
    EXPECT_GE(n, 0);
    if (n <= 0) return;
    e.frames.push_back({std::vector<uint8_t>(out.begin(), out.begin() + n), 0});
    e.stream.append(out.begin(), out.begin() + n);
  };
  for (size_t pos = 0; pos < pcm.size(); pos += inputSamples) {
    const unsigned n = static_cast<unsigned>(std::min<size_t>(inputSamples, pcm.size() - pos));
    take(faacEncEncode(h, reinterpret_cast<int32_t*>(pcm.data() + pos), n, out.data(), static_cast<unsigned>(out.size())));
  }
  // Null input with a count of 0 asks for what the encoder still holds, one frame a call. Without
  // this the end of the signal would be missing.
  for (;;) {  // drain
    const int n = faacEncEncode(h, nullptr, 0, out.data(), static_cast<unsigned>(out.size()));
    if (n <= 0) break;
    take(n);
  }
  return e;
}

}  // namespace

TEST(FaacLayer, DrainedAdtsStreamHasTheFullDurationInFfmpeg) {
  struct Case {
    unsigned long rate;
    unsigned channels;
    double seconds;
  } cases[] = {{16000, 1, 1.3}, {48000, 2, 0.7}};
  for (const Case& k : cases) {
    unsigned long inputSamples = 0, maxBytes = 0;
    faacEncHandle h = faacEncOpen(k.rate, k.channels, &inputSamples, &maxBytes);
    ASSERT_TRUE(h);
    EXPECT_EQ(inputSamples, 1024u * k.channels);
    faacEncConfigurationPtr config = faacEncGetCurrentConfiguration(h);
    config->inputFormat = FAAC_INPUT_16BIT;
    config->outputFormat = ADTS_STREAM;
    config->bitRate = 48000;
    ASSERT_EQ(faacEncSetConfiguration(h, config), 1);
    const auto pcm = audiotest::sine(static_cast<int>(k.rate), static_cast<int>(k.channels), {700, 900}, k.seconds);
    const Encoded e = encode(h, pcm, inputSamples, maxBytes);
    EXPECT_EQ(faacEncSetConfiguration(h, config), 0);  // too late once encoding began
    faacEncClose(h);
    // Rounded up, because a partly filled last block still makes a frame: 1.3 s at 16000 Hz is
    // 20800 samples, so 21 input frames and 22 encoded ones.
    const size_t inputFrames = (pcm.size() / k.channels + 1023) / 1024;
    // Every input frame comes out, plus the codec's priming frame in front.
    EXPECT_EQ(e.frames.size(), inputFrames + 1);
    testutil::TempDir dir("faac");
    ASSERT_TRUE(testutil::writeFile(dir.file("a.aac"), e.stream));
    const audiotest::FfmpegDecode d = audiotest::ffmpegDecode(dir.file("a.aac"));
    ASSERT_EQ(d.exitCode, 0) << d.errors;
    EXPECT_EQ(d.errors, "");
    EXPECT_EQ(d.pcm.size(), e.frames.size() * 1024 * k.channels);
    // The signal sits one frame late; after it, the tone is there in full.
    auto x = audiotest::channel(d.pcm, static_cast<int>(k.channels), 0, 3072);
    // For 20800 samples, 22 frames decode to 22528; skipping 3072 leaves 19456, cut here to 17728.
    // That keeps the padding after the tone out of the fit.
    x.resize(pcm.size() / k.channels - 3072);  // up to where the input ended
    EXPECT_GT(audiotest::fitSine(x, static_cast<int>(k.rate), 700).snrDb, 15) << k.rate;
  }
}

TEST(FaacLayer, Refusals) {
  unsigned long in = 0, max = 0;
  EXPECT_EQ(faacEncOpen(12345, 1, &in, &max), nullptr);
  EXPECT_EQ(faacEncOpen(16000, 0, &in, &max), nullptr);
  EXPECT_EQ(faacEncOpen(16000, 3, &in, &max), nullptr);
  faacEncHandle h = faacEncOpen(16000, 1, &in, &max);
  ASSERT_TRUE(h);
  // Works on a copy, taken afresh for the second case, so that each refusal has a single wrong
  // field as its cause.
  faacEncConfiguration bad = *faacEncGetCurrentConfiguration(h);
  bad.aacObjectType = MAIN;
  EXPECT_EQ(faacEncSetConfiguration(h, &bad), 0);
  bad = *faacEncGetCurrentConfiguration(h);
  bad.outputFormat = 7;
  EXPECT_EQ(faacEncSetConfiguration(h, &bad), 0);
  std::vector<int32_t> pcm(2048, 1000);
  std::vector<unsigned char> out(max);
  EXPECT_EQ(faacEncEncode(h, pcm.data(), 2048, out.data(), static_cast<unsigned>(out.size())), -1);  // too many
  // A frame that does not fit the buffer is kept for the next call.
  EXPECT_EQ(faacEncEncode(h, pcm.data(), 1024, out.data(), static_cast<unsigned>(out.size())), 0);
  // Four bytes cannot hold even the 7 bytes of a plain ADTS header. The call fails, yet the next
  // one, with no input and full room, still gets the frame.
  EXPECT_EQ(faacEncEncode(h, pcm.data(), 1024, out.data(), 4), -1);
  EXPECT_GT(faacEncEncode(h, nullptr, 0, out.data(), static_cast<unsigned>(out.size())), 7);
  faacEncClose(h);
}

TEST(FaacLayer, RawStreamAndItsConfig) {
  unsigned long in = 0, max = 0;
  faacEncHandle h = faacEncOpen(32000, 1, &in, &max);
  ASSERT_TRUE(h);
  faacEncConfigurationPtr config = faacEncGetCurrentConfiguration(h);
  config->inputFormat = FAAC_INPUT_16BIT;
  config->outputFormat = RAW_STREAM;
  config->bitRate = 32000;
  ASSERT_EQ(faacEncSetConfiguration(h, config), 1);
  unsigned char* asc = nullptr;
  unsigned long ascSize = 0;
  ASSERT_EQ(faacEncGetDecoderSpecificInfo(h, &asc, &ascSize), 0);
  ASSERT_GE(ascSize, 2u);
  // 0x12 0x88 is 00010 0101 0001 000 in bits: object type 2, rate index 5, one channel.
  EXPECT_EQ(asc[0], 0x12);  // AAC-LC, 32000 Hz (index 5)
  EXPECT_EQ(asc[1], 0x88);  // mono
  // Copied because the buffer is the caller's to free, while the bytes are needed again for the
  // MP4.
  const std::vector<uint8_t> config_bytes(asc, asc + ascSize);
  free(asc);
  const auto pcm = audiotest::sine(32000, 1, {440}, 1.0);
  const Encoded e = encode(h, pcm, in, max);
  faacEncClose(h);
  // 32000 samples fill 31.25 blocks, so 32 frames and the priming one make 33.
  ASSERT_EQ(e.frames.size(), (32000 + 1023) / 1024 + 1u);
  // Raw frames must not open with the 12-bit ADTS sync word, 0xFFF.
  for (const auto& f : e.frames) EXPECT_FALSE(f.data.size() >= 2 && f.data[0] == 0xFF && (f.data[1] & 0xF0) == 0xF0);
  testutil::TempDir dir("faacraw");
  ASSERT_TRUE(audiotest::writeMp4(dir.file("a.m4a"), e.frames, config_bytes, 32000, 1));
  const audiotest::FfmpegDecode d = audiotest::ffmpegDecode(dir.file("a.m4a"));
  ASSERT_EQ(d.exitCode, 0) << d.errors;
  EXPECT_EQ(d.errors, "");
  EXPECT_EQ(d.pcm.size(), e.frames.size() * 1024);
  const testutil::ProcessResult probe = testutil::runProcess(
      {"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,profile,sample_rate,channels", "-of", "csv=p=0",
       dir.file("a.m4a")});
  EXPECT_EQ(probe.out, "aac,LC,32000,1\n");
}
