// The gain on payloads and the audio-to-RTP transcoder.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <type_traits>

#include "audio/rtp/audio_trans2rtp.h"
#include "audio/transcoder/audio_gain.h"
#include "audio/transcoder/sw_audio_gain.h"
#include "codec_util.h"
#include "log_capture.h"
#include "rtc/audio/g711.h"
#include "signal_util.h"

using audiotest::codec;

TEST(Gain, SampleScaling) {
  struct Case {
    float gain;
    int16_t in;
    int16_t out;
  } cases[] = {{0.5f, 1000, 500},      {0.5f, -1001, -500},   {0.3f, 32767, 9830},
               {1.02f, 12345, 12345},  {0.95f, 777, 777},     {2.0f, 20000, 32767},
               {2.0f, -20000, -32768}, {2.0f, 16383, 32766},  {2.0f, 16384, 32767},
               {3.0f, -100, -300},     {1.5f, 21844, 32766},  {1.5f, 21845, 32767}};
  for (const auto& k : cases) {
    int16_t s = k.in;
    vexo::SWAudioGain::applyGain(k.gain, &s, 2);
    EXPECT_EQ(s, k.out) << k.gain << " " << k.in;
  }
}

TEST(Gain, Limits) {
  audiotest::LogCapture log;
  std::unique_ptr<vexo::AudioGain> g(vexo::AudioGain::Create());
  EXPECT_FLOAT_EQ(g->GetGain(), 1.0f);
  EXPECT_EQ(g->SetGain(0.2f), 1008);
  EXPECT_EQ(g->SetGain(5.0f), 1008);
  EXPECT_EQ(g->SetGain(-1.0f), 1008);
  EXPECT_TRUE(log.contains("invalid gain:"));
  EXPECT_FLOAT_EQ(g->GetGain(), 1.0f);
  EXPECT_EQ(g->SetGain(0.21f), 0);
  EXPECT_TRUE(log.contains("gain old:1 new:0.21"));
  EXPECT_EQ(g->SetGain(0.21f), 0);
  EXPECT_FLOAT_EQ(g->GetGain(), 0.21f);
  EXPECT_EQ(vexo::AudioGain::codecName(111), "opus");
  EXPECT_EQ(vexo::AudioGain::codecName(130), "L16");
  EXPECT_EQ(vexo::AudioGain::codecName(5), "");
}

TEST(Gain, ProcessCopiesAtUnityAndScalesOtherwise) {
  audiotest::LogCapture log;
  std::unique_ptr<vexo::AudioGain> g(vexo::AudioGain::Create());
  std::vector<int16_t> pcm(160, 20000);
  pcm[1] = -3000;
  const auto* src = reinterpret_cast<const uint8_t*>(pcm.data());
  std::vector<uint8_t> dst(1000);
  uint16_t len = 1000;
  ASSERT_EQ(g->Process(108, src, 320, dst.data(), &len), 0);
  ASSERT_EQ(len, 320);
  EXPECT_EQ(memcmp(dst.data(), src, 320), 0);
  EXPECT_FALSE(log.contains("audio payload:"));  // no codec was needed for a copy

  ASSERT_EQ(g->SetGain(2.0f), 0);
  len = 1000;
  ASSERT_EQ(g->Process(108, src, 320, dst.data(), &len), 0);
  ASSERT_EQ(len, 320);
  const auto out = audiotest::bytesToSamples(std::vector<uint8_t>(dst.begin(), dst.begin() + 320));
  EXPECT_EQ(out[0], 32767);
  EXPECT_EQ(out[1], -6000);
  EXPECT_TRUE(log.contains("audio payload:108"));

  // G.711 at half the level, in 20 ms packets.
  ASSERT_EQ(g->SetGain(0.5f), 0);
  std::vector<uint8_t> ulaw(160);
  for (auto& b : ulaw) b = webrtc::LinearToUlaw(8000);
  len = 1000;
  ASSERT_EQ(g->Process(0, ulaw.data(), 160, dst.data(), &len), 0);
  ASSERT_EQ(len, 160);
  EXPECT_NEAR(webrtc::UlawToLinear(dst[100]), 4000, 200);
}

TEST(Gain, ProcessFailures) {
  std::unique_ptr<vexo::AudioGain> g(vexo::AudioGain::Create());
  uint8_t src[80] = {0}, dst[200];
  uint16_t len = 200;
  EXPECT_EQ(g->Process(0, nullptr, 80, dst, &len), 1008);
  EXPECT_EQ(g->Process(0, src, 0, dst, &len), 1008);
  len = 0;
  EXPECT_EQ(g->Process(0, src, 80, dst, &len), 1008);
  ASSERT_EQ(g->SetGain(2.0f), 0);
  len = 200;
  EXPECT_EQ(g->Process(5, src, 80, dst, &len), 1015);   // no codec for the type
  // Bytes that are no iSAC or iLBC payload give nothing (their re-coding: test_isac_ilbc.cpp).
  EXPECT_EQ(g->Process(103, src, 80, dst, &len), 1009);
  EXPECT_EQ(g->Process(102, src, 7, dst, &len), 1009);
  // 10 ms of G.711 comes back as 10 ms, though the codec list's packets are 20 ms
  // (test_gain_frames.cpp has every codec).
  EXPECT_EQ(g->Process(0, src, 80, dst, &len), 0);
  EXPECT_EQ(len, 80);
  len = 200;
  // At unity a payload larger than the room is not copied.
  ASSERT_EQ(g->SetGain(1.0f), 0);
  len = 40;
  EXPECT_EQ(g->Process(0, src, 80, dst, &len), 1009);
}

namespace {

struct RtpPacket {
  unsigned int first;
  std::vector<uint8_t> bytes;
  OUT_GOING_DATA_TYPE kind;
};

std::vector<RtpPacket> runTrans2Rtp(AudioTrans2Rtp& t, const vexo::ovk::AudioCodecInst& out, double seconds,
                                    bool setCallback = true) {
  std::vector<RtpPacket> packets;
  if (setCallback) {
    EXPECT_EQ(t.SetRtpDataCb([&packets](unsigned int first, char* p, int n, OUT_GOING_DATA_TYPE kind) {
      packets.push_back({first, std::vector<uint8_t>(p, p + n), kind});
    }, out), 0);
  }
  const auto pcm = audiotest::sine(16000, 1, {500}, seconds);
  for (size_t pos = 0; pos + 320 <= pcm.size(); pos += 320) {
    EXPECT_EQ(t.Transcodec(0, reinterpret_cast<const unsigned char*>(pcm.data() + pos), 640), 0);
  }
  return packets;
}

uint32_t word(const std::vector<uint8_t>& b, size_t at) {
  return (static_cast<uint32_t>(b[at]) << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3];
}

}  // namespace

TEST(Trans2Rtp, NothingWithoutACallback) {
  const auto in = codec(108, "L16", 16000, 160, 1, 256000);
  const auto out = codec(0, "PCMU", 8000, 160, 1, 64000);
  AudioTrans2Rtp t(in, out);
  runTrans2Rtp(t, out, 0.1, false);
  EXPECT_EQ(t.SetRtpDataCb(nullptr, out), 1008);
  // Audio fed before the callback was set is not held back for it.
  const auto packets = runTrans2Rtp(t, out, 0.02);
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0].bytes[1] & 0x80, 0x80);
}

TEST(Trans2Rtp, PacketsCarryHeaderPayloadTypeSsrcAndTimestamps) {
  const auto in = codec(108, "L16", 16000, 160, 1, 256000);
  const auto out = codec(0, "PCMU", 8000, 160, 1, 64000);
  AudioTrans2Rtp t(in, out);
  t.SetSsrc(0xCAFEF00D);
  EXPECT_EQ(t.SetPayloadType(96), 0);
  const auto packets = runTrans2Rtp(t, out, 0.2);
  ASSERT_EQ(packets.size(), 10u);  // 20 ms packets
  for (size_t i = 0; i < packets.size(); ++i) {
    const auto& p = packets[i].bytes;
    ASSERT_EQ(p.size(), 12u + 160u);
    EXPECT_EQ(packets[i].first, 0u);
    EXPECT_EQ(packets[i].kind, OUT_GOING_DATA_RTP);
    EXPECT_EQ(p[0], 0x80);
    EXPECT_EQ(p[1] & 0x7F, 96);
    EXPECT_EQ((p[1] & 0x80) != 0, i == 0);
    EXPECT_EQ(((p[2] << 8) | p[3]), ((packets[0].bytes[2] << 8) + packets[0].bytes[3] + i) & 0xFFFF);
    EXPECT_EQ(word(p, 4), 80u + 160u * i);  // the encoder's timestamps: first block at 80
    EXPECT_EQ(word(p, 8), 0xCAFEF00Du);
  }
}

// A payload type that needs more than 7 bits used to be cut (300 went out as 44).
TEST(Trans2Rtp, PayloadTypesRtpCannotCarryAreRefused) {
  audiotest::LogCapture log;
  const auto in = codec(108, "L16", 16000, 160, 1, 256000);
  const auto out = codec(8, "PCMA", 8000, 160, 1, 64000);
  AudioTrans2Rtp t(in, out);
  EXPECT_EQ(t.SetPayloadType(300), 1008);
  EXPECT_EQ(t.SetPayloadType(128), 1008);
  EXPECT_EQ(t.SetPayloadType(-1), 1008);
  EXPECT_TRUE(log.contains("payload type out of 0..127: 300"));
  const auto packets = runTrans2Rtp(t, out, 0.1);
  ASSERT_FALSE(packets.empty());
  for (const auto& p : packets) EXPECT_EQ(p.bytes[1] & 0x7F, 8);
}

// A packet longer than RTP's 1500 bytes (10 ms of 48 kHz stereo L16 is 1920) is not sent, and
// Transcodec reports nothing, in its result or in the log.
TEST(Trans2Rtp, PacketsTooLongForRtpAreDroppedSilently) {
  audiotest::LogCapture log;
  const auto in = codec(108, "L16", 16000, 160, 1, 256000);
  const auto out = codec(112, "L16", 48000, 480, 2, 1536000);
  AudioTrans2Rtp t(in, out);
  const auto packets = runTrans2Rtp(t, out, 0.1);
  EXPECT_TRUE(packets.empty());
  EXPECT_TRUE(log.contains("SWAudioTranscoder::Resample: resampler src: 16000 1 dst:48000 2")) << log.all();
  EXPECT_FALSE(log.contains("AudioRtpSender::sendPacket")) << log.all();
}

// The object owns its transcoder and sender: a copy or a member-wise assignment would leave two
// owners that delete them twice.
static_assert(!std::is_copy_constructible<AudioTrans2Rtp>::value, "AudioTrans2Rtp owns its parts");
static_assert(!std::is_copy_assignable<AudioTrans2Rtp>::value, "AudioTrans2Rtp owns its parts");
