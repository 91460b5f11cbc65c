// iSAC and the iLBC encoder: what our iLBC encoder writes, the system's ffmpeg decodes back to
// the tone it was given; our iSAC decoder reads our iSAC encoder's packets at both rates; the
// gain re-codes both; sizes and rates the codecs do not have are refused without harm.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "audio/codec/audio_decoder.h"
#include "audio/codec/audio_encoder.h"
#include "audio/transcoder/audio_gain.h"
#include "codec_util.h"
#include "log_capture.h"
#include "signal_util.h"

using audiotest::codec;
using vexo::ovk::AudioCodecInst;

TEST(IlbcEncoder, FfmpegDecodesTheToneInEveryPacketSize) {
  struct Case {
    int pacsize;
    int modeMs;
    size_t packetBytes;
  } cases[] = {{160, 20, 38}, {320, 20, 76}, {240, 30, 50}, {480, 30, 100}};
  const std::vector<int16_t> pcm = audiotest::sine(8000, 1, {440.0}, 2.0);
  for (const Case& k : cases) {
    SCOPED_TRACE("packet of " + std::to_string(k.pacsize) + " samples");
    const auto packets = audiotest::encodeAll(codec(102, "ILBC", 8000, k.pacsize, 1, 13300), pcm);
    ASSERT_EQ(packets.size(), pcm.size() / static_cast<size_t>(k.pacsize));
    for (size_t i = 0; i < packets.size(); ++i) {
      ASSERT_EQ(packets[i].data.size(), k.packetBytes);
      // Each packet carries the time stamp of its first 10 ms block; the first block is 80.
      EXPECT_EQ(packets[i].timestamp, 80 + static_cast<int>(i) * k.pacsize);
    }
    const audiotest::FfmpegDecode decoded = audiotest::ffmpegDecodeIlbc(packets, k.modeMs);
    EXPECT_EQ(decoded.exitCode, 0) << decoded.errors;
    const auto& out = decoded.pcm;
    ASSERT_EQ(out.size(), packets.size() * static_cast<size_t>(k.pacsize));
    const auto x = audiotest::channel(out, 1, 0, 800);  // the codec's first 100 ms left out
    const audiotest::SineFit fit = audiotest::fitSine(x, 8000, 440.0);
    // Measured: 29.9 dB (20 ms frames) and 30.5 dB (30 ms), level 0.95 of the input.
    EXPECT_GT(fit.snrDb, 25.0);
    EXPECT_NEAR(fit.amplitude, 8000, 8000 * 0.1);
    EXPECT_NEAR(audiotest::zeroCrossingFrequency(x, 8000), 440.0, 440.0 * 0.01);
  }
}

// iSAC codes the waveform coarsely and a steady tone loses level in it (sound whose level moves
// as speech does keeps it): a tone comes back at its frequency with about two thirds of its
// level at 16 kHz and 32 kbit/s and a fitted-sine SNR of about 14 dB (measured: 14.0 dB and
// 0.66 of the level in 30 ms frames, 13.4 dB and 0.64 in 60 ms, 4.7 dB and 0.36 at 10 kbit/s;
// 14.6 dB and 0.78 at 32 kHz and 56 kbit/s, 6.1 dB and 0.89 for a 10 kHz tone, which only the
// 32 kHz codec's upper band can carry).
TEST(Isac, OurDecoderReadsOurEncoderAtBothRates) {
  struct Case {
    AudioCodecInst codec;
    size_t frameSamples;
    double freq;
    double snrFloorDb;
    double minLevel;  // of the input's
  } cases[] = {{codec(103, "ISAC", 16000, 480, 1, 32000), 480, 440.0, 11.0, 0.55},
               {codec(103, "isac", 16000, 960, 1, 32000), 960, 440.0, 11.0, 0.55},
               {codec(103, "ISAC", 16000, 480, 1, 10000), 480, 440.0, 3.0, 0.3},
               {codec(104, "ISAC", 32000, 960, 1, 56000), 960, 1000.0, 11.0, 0.65},
               {codec(104, "ISAC", 32000, 960, 1, 56000), 960, 10000.0, 4.0, 0.75}};
  std::vector<size_t> bytes;
  for (const Case& k : cases) {
    const int rate = k.codec.plfreq;
    SCOPED_TRACE(std::to_string(rate) + " Hz, " + std::to_string(k.codec.pacsize) + " samples, " +
                 std::to_string(k.codec.rate) + " bit/s, tone " + std::to_string(k.freq));
    const std::vector<int16_t> pcm = audiotest::sine(rate, 1, {k.freq}, 2.0);
    const auto packets = audiotest::encodeAll(k.codec, pcm);
    // Every whole frame is coded.
    ASSERT_EQ(packets.size(), pcm.size() / k.frameSamples);
    bytes.push_back(0);
    for (size_t i = 0; i < packets.size(); ++i) {
      bytes.back() += packets[i].data.size();
      if (i > 0) {
        EXPECT_EQ(packets[i].timestamp - packets[i - 1].timestamp, static_cast<int>(k.frameSamples));
      }
    }
    EXPECT_EQ(packets[0].timestamp, rate / 100);  // the first 10 ms block's
    const auto out = audiotest::decodeAll(k.codec, packets);
    EXPECT_EQ(out.size(), packets.size() * k.frameSamples);
    const auto x = audiotest::channel(out, 1, 0, static_cast<size_t>(rate) / 10);
    const audiotest::SineFit fit = audiotest::fitSine(x, rate, k.freq);
    EXPECT_GT(fit.snrDb, k.snrFloorDb);
    EXPECT_GT(fit.amplitude, 8000 * k.minLevel);
    EXPECT_LT(fit.amplitude, 8000 * 1.1);
    EXPECT_NEAR(audiotest::zeroCrossingFrequency(x, rate), k.freq, k.freq * 0.01);
  }
  // The rate is the codec's: 10 kbit/s spends far fewer bytes than 32 kbit/s.
  EXPECT_LT(bytes[2], bytes[0] * 0.7);
}

// The gain used to refuse both codecs (1015): it now decodes, scales and re-codes them.
TEST(Gain, RecodesIlbcAndIsacAtTheNewLevel) {
  struct Case {
    AudioCodecInst codec;
    double freq;
    double minRatio;
  } cases[] = {{codec(102, "ILBC", 8000, 240, 1, 13300), 440.0, 0.42},
               {codec(103, "ISAC", 16000, 480, 1, 32000), 440.0, 0.3},
               {codec(104, "ISAC", 32000, 960, 1, 56000), 1000.0, 0.3}};
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.codec.plname) + " " + std::to_string(k.codec.plfreq));
    const int rate = k.codec.plfreq;
    const auto in = audiotest::encodeAll(k.codec, audiotest::sine(rate, 1, {k.freq}, 2.0));
    std::unique_ptr<vexo::AudioGain> gain(vexo::AudioGain::Create());
    ASSERT_EQ(gain->SetGain(0.5f), 0);
    std::vector<audiotest::Packet> out;
    std::vector<uint8_t> dst(1500);
    int produced = 0, empty = 0, other = 0;
    for (const auto& p : in) {
      uint16_t len = static_cast<uint16_t>(dst.size());
      const int r = gain->Process(static_cast<uint16_t>(k.codec.pltype), p.data.data(), static_cast<uint16_t>(p.data.size()), dst.data(), &len);
      if (r == 0) {
        ++produced;
        out.push_back({std::vector<uint8_t>(dst.begin(), dst.begin() + len), 0});
      } else if (r == 1009) {
        ++empty;
      } else {
        ++other;
      }
    }
    // Every payload comes back re-coded (none longer than it was).
    EXPECT_EQ(produced, static_cast<int>(in.size()));
    EXPECT_EQ(empty + other, 0);
    const auto before = audiotest::decodeAll(k.codec, in);
    const auto after = audiotest::decodeAll(k.codec, out);
    const auto x = audiotest::channel(after, 1, 0, static_cast<size_t>(rate) / 10);
    const auto fb = audiotest::fitSine(audiotest::channel(before, 1, 0, static_cast<size_t>(rate) / 10), rate, k.freq);
    const auto fa = audiotest::fitSine(x, rate, k.freq);
    // Half the level, less what one more pass through the codec loses (measured: 0.48 for iLBC,
    // 0.38 and 0.43 for iSAC at 16 and 32 kHz).
    EXPECT_GT(fa.amplitude / fb.amplitude, k.minRatio);
    EXPECT_LT(fa.amplitude / fb.amplitude, 0.6);
    EXPECT_NEAR(audiotest::zeroCrossingFrequency(x, rate), k.freq, k.freq * 0.01);
  }
}

// Rates, channel counts and packet sizes the codecs do not have give no codec (the factories'
// null, logged), and payloads that are not the codec's give no samples: never a crash.
TEST(IsacIlbc, RefuseWhatTheCodecsDoNotHave) {
  audiotest::LogCapture log;
  for (const AudioCodecInst& c : {codec(105, "ISAC", 48000, 1440, 1, 56000), codec(103, "ISAC", 8000, 240, 1, 32000),
                                  codec(103, "ISAC", 44100, 441, 1, 32000)}) {
    SCOPED_TRACE(std::to_string(c.plfreq));
    EXPECT_EQ(vexo::AudioDecoder::Create(c), nullptr);
    EXPECT_EQ(vexo::AudioEncoder::Create(c), nullptr);
  }
  EXPECT_TRUE(log.contains("decoder:ac:ISAC 48000 1440 1"));  // its Init refused the rate
  EXPECT_TRUE(log.contains("encoder not supported. ac:ISAC 48000"));
  for (const AudioCodecInst& c : {codec(103, "ISAC", 16000, 480, 2, 32000), codec(102, "ILBC", 16000, 240, 1, 13300),
                                  codec(102, "ILBC", 8000, 200, 1, 13300), codec(102, "ILBC", 8000, 240, 2, 13300),
                                  codec(102, "ILBC", 8000, 640, 1, 13300)}) {
    SCOPED_TRACE(std::to_string(c.plfreq) + " " + std::to_string(c.pacsize) + " " + std::to_string(c.channels));
    EXPECT_EQ(vexo::AudioEncoder::Create(c), nullptr);
  }
  EXPECT_TRUE(log.contains("encoder not supported. ac:ILBC 8000 200 1"));

  for (const AudioCodecInst& c : {codec(103, "ISAC", 16000, 480, 1, 32000), codec(104, "ISAC", 32000, 960, 1, 56000)}) {
    SCOPED_TRACE(std::to_string(c.plfreq));
    std::unique_ptr<vexo::AudioDecoder> dec(vexo::AudioDecoder::Create(c));
    ASSERT_TRUE(dec);
    EXPECT_EQ(dec->channels(), 1);
    EXPECT_EQ(dec->sampleRate(), c.plfreq);
    std::vector<int16_t> pcm(32767);
    uint32_t x = 12345;
    // Noise of every length up to past the longest payload, and runs of one byte value.
    for (size_t len = 1; len <= 700; len += 3) {
      std::vector<uint8_t> junk(len);
      for (auto& b : junk) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(x >> 24);
      }
      if (len % 2 == 0) std::fill(junk.begin(), junk.end(), static_cast<uint8_t>(len % 256 < 128 ? 0xFF : 0x00));
      uint16_t bytes = static_cast<uint16_t>(pcm.size() * 2);
      EXPECT_EQ(dec->decode(junk.data(), static_cast<uint16_t>(len), dec->sampleRate(), &bytes, pcm.data()), 0);
      EXPECT_LE(bytes, 3840) << len;  // at most one 60 ms frame at 32 kHz
      if (len > 600) {
        EXPECT_EQ(bytes, 0) << len;
      }
    }
    // A real frame that does not fit the room given gives nothing.
    const auto packets = audiotest::encodeAll(c, audiotest::sine(c.plfreq, 1, {440.0}, 0.1));
    ASSERT_FALSE(packets.empty());
    uint16_t bytes = 100;
    EXPECT_EQ(dec->decode(packets[0].data.data(), static_cast<uint16_t>(packets[0].data.size()), dec->sampleRate(),
                          &bytes, pcm.data()), 0);
    EXPECT_EQ(bytes, 0);
    bytes = static_cast<uint16_t>(pcm.size() * 2);
    dec->decode(packets[0].data.data(), static_cast<uint16_t>(packets[0].data.size()), dec->sampleRate(), &bytes, pcm.data());
    EXPECT_EQ(bytes, 960 * c.plfreq / 16000);  // 30 ms
  }
}
