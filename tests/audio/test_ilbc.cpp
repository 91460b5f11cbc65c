// The iLBC decoder: every frame of both modes decodes to exactly what the system's ffmpeg makes
// of the same frames, and payloads that hold no whole frames are refused.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "audio/codec/audio_decoder.h"
#include "codec_util.h"
#include "rtc/audio/ilbc_codecs.h"
#include "audio/kit/aac_codec_set.h"
#include "test_util.h"

using audiotest::codec;

namespace {

// Frames with every bit field filled from a fixed sequence: the decoder accepts any bit
// pattern of the right length, and a fixed sequence gives the same frames every run.
std::vector<uint8_t> frames(size_t frameBytes, size_t count, uint32_t seed) {
  std::vector<uint8_t> out(frameBytes * count);
  uint32_t x = seed;
  for (auto& b : out) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(x >> 24);
  }
  return out;
}

// The reference: ffmpeg decodes the frames from the RFC 3952 storage format.
std::vector<int16_t> ffmpegDecode(const std::vector<uint8_t>& data, int modeMs) {
  testutil::TempDir dir("ilbc");
  const std::string in = dir.file("in.lbc");
  const std::string out = dir.file("out.raw");
  std::string content = "#!iLBC" + std::to_string(modeMs) + "\n";
  content.append(reinterpret_cast<const char*>(data.data()), data.size());
  EXPECT_TRUE(testutil::writeFile(in, content));
  const testutil::ProcessResult r = testutil::runProcess(
      {"ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "ilbc", "-i", in, "-f", "s16le", "-ac", "1", out});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const std::string raw = testutil::readFile(out);
  std::vector<int16_t> pcm(raw.size() / 2);
  std::memcpy(pcm.data(), raw.data(), pcm.size() * 2);
  return pcm;
}

}  // namespace

TEST(Ilbc, DecodesBothModesAsFfmpegDoes) {
  struct Case {
    int modeMs;
    size_t frameBytes;
    size_t samplesPerFrame;
    size_t framesPerPayload;
  } cases[] = {{20, 38, 160, 1}, {30, 50, 240, 1}, {20, 38, 160, 3}, {30, 50, 240, 2}};
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.modeMs) + " ms, frames per payload " + std::to_string(k.framesPerPayload));
    const size_t count = 12;
    const std::vector<uint8_t> data = frames(k.frameBytes, count, 17u + static_cast<uint32_t>(k.modeMs));
    const std::vector<int16_t> expected = ffmpegDecode(data, k.modeMs);
    ASSERT_EQ(expected.size(), count * k.samplesPerFrame);

    std::unique_ptr<vexo::AudioDecoder> dec(vexo::AudioDecoder::Create(codec(102, "ILBC", 8000, 240, 1, 13300)));
    ASSERT_TRUE(dec);
    EXPECT_EQ(dec->sampleRate(), 8000);
    EXPECT_EQ(dec->channels(), 1);
    std::vector<int16_t> got;
    const size_t payloadBytes = k.frameBytes * k.framesPerPayload;
    for (size_t off = 0; off < data.size(); off += payloadBytes) {
      std::vector<int16_t> out(2000);
      uint16_t bytes = static_cast<uint16_t>(out.size() * 2);
      EXPECT_EQ(dec->decode(data.data() + off, static_cast<uint16_t>(payloadBytes), 8000, &bytes, out.data()), 0);
      ASSERT_EQ(bytes, k.samplesPerFrame * k.framesPerPayload * 2);
      got.insert(got.end(), out.begin(), out.begin() + bytes / 2);
    }
    EXPECT_EQ(got, expected);
  }
}

TEST(Ilbc, PayloadsWithoutWholeFramesAreRefused) {
  std::unique_ptr<webrtc::AudioDecoder> dec(webrtc::CreateAudioDecoder(webrtc::kDecoderILBC));
  ASSERT_TRUE(dec);
  ASSERT_EQ(dec->Init(), 0);
  EXPECT_EQ(dec->Channels(), 1u);
  EXPECT_EQ(webrtc::CodecSampleRateHz(webrtc::kDecoderILBC), 8000);
  const std::vector<uint8_t> data = frames(50, 4, 5);
  std::vector<int16_t> out(2000);
  webrtc::AudioDecoder::SpeechType speech;
  for (size_t len : {size_t(0), size_t(1), size_t(37), size_t(39), size_t(49), size_t(51), size_t(99)}) {
    SCOPED_TRACE(len);
    EXPECT_EQ(dec->PacketDuration(data.data(), len), -1);
    EXPECT_EQ(dec->Decode(data.data(), len, 8000, out.size() * 2, out.data(), &speech), -1);
  }
  EXPECT_EQ(dec->PacketDuration(data.data(), 38), 160);
  EXPECT_EQ(dec->PacketDuration(data.data(), 76), 320);
  EXPECT_EQ(dec->PacketDuration(data.data(), 50), 240);
  EXPECT_EQ(dec->PacketDuration(data.data(), 150), 720);
  // Room for less than the payload holds: nothing is written past it.
  EXPECT_EQ(dec->Decode(data.data(), 100, 8000, 479 * 2, out.data(), &speech), -1);
  // The modes may change from payload to payload.
  EXPECT_EQ(dec->Decode(data.data(), 38, 8000, out.size() * 2, out.data(), &speech), 160);
  EXPECT_EQ(dec->Decode(data.data(), 50, 8000, out.size() * 2, out.data(), &speech), 240);
  EXPECT_EQ(dec->Decode(data.data(), 38, 8000, out.size() * 2, out.data(), &speech), 160);
  EXPECT_EQ(speech, webrtc::AudioDecoder::kSpeech);
  // Through the library's wrapper a refused payload decodes to nothing.
  std::unique_ptr<vexo::AudioDecoder> wrapped(vexo::AudioDecoder::Create(codec(102, "ILBC", 8000, 240, 1, 13300)));
  ASSERT_TRUE(wrapped);
  uint16_t bytes = static_cast<uint16_t>(out.size() * 2);
  EXPECT_EQ(wrapped->decode(data.data(), 37, 8000, &bytes, out.data()), 0);
  EXPECT_EQ(bytes, 0);
}
