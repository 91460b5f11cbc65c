// G.711 companding, the byte ring, the RTP packetiser and the 10 ms resamplers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "audio/transcoder/audio_resampler.h"
#include "rtc/audio/circular_buffer.h"
#include "rtc/audio/g711.h"
#include "rtc/audio/resampler.h"
#include "rtc/audio/rtp_sender.h"
#include "signal_util.h"

// In each pair of opposite samples here the two codes differ in the top bit, which carries the
// sign: 1000 gives 0xCE and 0xFA, -1000 gives 0x4E and 0x7A.
TEST(G711, KnownCodes) {
  struct Case {
    int16_t sample;
    uint8_t ulaw;
    uint8_t alaw;
  } cases[] = {{0, 0xFF, 0xD5}, {-1, 0x7E, 0x55}, {32767, 0x80, 0xAA}, {-32768, 0x00, 0x2A},
               {1000, 0xCE, 0xFA}, {-1000, 0x4E, 0x7A}};
  for (const Case& k : cases) {
    EXPECT_EQ(webrtc::LinearToUlaw(k.sample), k.ulaw) << k.sample;
    EXPECT_EQ(webrtc::LinearToAlaw(k.sample), k.alaw) << k.sample;
  }
  // Decoding gives the level that stands for a code, not the sample that went in: 32767 becomes
  // 0x80 and comes back as 32124. A-law has no code for zero, so 0 becomes 0xD5 and comes back as
  // 8.
  EXPECT_EQ(webrtc::UlawToLinear(0x80), 32124);
  EXPECT_EQ(webrtc::AlawToLinear(0xAA), 32256);
  EXPECT_EQ(webrtc::UlawToLinear(0xFF), 0);
  EXPECT_EQ(webrtc::AlawToLinear(0xD5), 8);
}

TEST(G711, ErrorStaysWithinTheSegmentStep) {
  // The counter is an int because the last step goes from 32766 to 32773, which an int16_t cannot
  // hold.
  for (int s = -32768; s <= 32767; s += 7) {
    const int16_t v = static_cast<int16_t>(s);
    // Companding steps grow with the level, so the allowed error is a sixteenth of the sample,
    // with a floor of 16 that holds up to 256. At 32767 it is about 2048.
    const double tolerance = std::max(16.0, std::abs(s) / 16.0);
    EXPECT_NEAR(webrtc::UlawToLinear(webrtc::LinearToUlaw(v)), s, tolerance) << s;
    EXPECT_NEAR(webrtc::AlawToLinear(webrtc::LinearToAlaw(v)), s, tolerance) << s;
  }
}

TEST(CircularBuffer, KeepsOrderAcrossTheWrapAndRefusesOverflow) {
  rtc::CircularBuffer ring(10);
  const uint8_t a[7] = {1, 2, 3, 4, 5, 6, 7};
  uint8_t out[10] = {0};
  EXPECT_EQ(ring.Write(a, 7), 7u);
  EXPECT_EQ(ring.Read(out, 5), 5u);
  // Two bytes are still stored, so these seven bring the ring to nine of its ten.
  EXPECT_EQ(ring.Write(a, 7), 7u);  // wraps
  // A write that does not fit is cut short and returns the count it stored, so the leading 1 of
  // this block ends up last in the expected order.
  EXPECT_EQ(ring.Write(a, 7), 1u);  // only one byte of room left
  EXPECT_EQ(ring.Size(), 10u);
  EXPECT_EQ(ring.Read(out, 10), 10u);
  const uint8_t expect[10] = {6, 7, 1, 2, 3, 4, 5, 6, 7, 1};
  EXPECT_EQ(memcmp(out, expect, 10), 0);
  EXPECT_EQ(ring.Read(out, 1), 0u);
}

namespace {

// Stands in for the network: RTPSenderAudio builds a packet and hands it to SendToNetwork, which
// keeps a copy for the test to take apart.
class CapturingSender : public webrtc::RTPSender {
 public:
  CapturingSender() : webrtc::RTPSender(0, true) {}
  int32_t SendToNetwork(uint8_t* buffer, size_t payload_length, size_t header_length, int64_t,
                        webrtc::StorageType, int) override {
    // Header and payload lie one after the other in buffer, so the packet's size is the sum of
    // both lengths.
    packets.emplace_back(buffer, buffer + payload_length + header_length);
    return 0;
  }
  std::vector<std::vector<uint8_t>> packets;
};

}  // namespace

TEST(RtpSender, BuildsRfc3550Headers) {
  CapturingSender sender;
  webrtc::RTPSenderAudio audio(0, &sender);
  sender.SetSSRC(0x11223344);
  // Starting at the highest 16-bit number makes the second packet show the wrap to 0.
  sender.SetSequenceNumber(0xFFFF);
  const uint8_t payload[3] = {9, 8, 7};
  ASSERT_EQ(audio.SendAudio(webrtc::kAudioFrameSpeech, 96, 1000, payload, 3, nullptr), 0);
  ASSERT_EQ(audio.SendAudio(webrtc::kAudioFrameSpeech, 96, 1960, payload, 3, nullptr), 0);
  ASSERT_EQ(sender.packets.size(), 2u);
  const std::vector<uint8_t>& p = sender.packets[0];
  // A fixed header of 12 bytes and 3 bytes of payload.
  ASSERT_EQ(p.size(), 15u);
  // Version 2 in the top two bits, with no padding, no extension and no CSRC entries.
  EXPECT_EQ(p[0], 0x80);
  EXPECT_EQ(p[1], 0x80 | 96);  // marker on the first packet
  EXPECT_EQ((p[2] << 8) | p[3], 0xFFFF);
  EXPECT_EQ((p[4] << 24) | (p[5] << 16) | (p[6] << 8) | p[7], 1000);
  EXPECT_EQ(static_cast<uint32_t>((p[8] << 24) | (p[9] << 16) | (p[10] << 8) | p[11]), 0x11223344u);
  EXPECT_EQ(p[12], 9);
  const std::vector<uint8_t>& q = sender.packets[1];
  // The marker bit is clear here, since the second packet continues the same speech.
  EXPECT_EQ(q[1], 96);
  EXPECT_EQ((q[2] << 8) | q[3], 0);  // wrapped
  EXPECT_EQ((q[6] << 8) | q[7], 1960);
}

TEST(RtpSender, RefusesWhatAPacketCannotCarry) {
  CapturingSender sender;
  webrtc::RTPSenderAudio audio(0, &sender);
  const uint8_t payload[2000] = {0};
  // The payload type field has seven bits, so 128 and -1 both fall outside its range of 0 to 127.
  EXPECT_EQ(audio.SendAudio(webrtc::kAudioFrameSpeech, 128, 0, payload, 10, nullptr), -1);
  EXPECT_EQ(audio.SendAudio(webrtc::kAudioFrameSpeech, -1, 0, payload, 10, nullptr), -1);
  EXPECT_EQ(audio.SendAudio(webrtc::kAudioFrameSpeech, 0, 0, payload, sizeof payload, nullptr), -1);
  EXPECT_TRUE(sender.packets.empty());
  // The plain base class has no override that takes the packet, so sending through it has to
  // report failure.
  webrtc::RTPSender unconnected(0, true);
  webrtc::RTPSenderAudio nowhere(0, &unconnected);
  EXPECT_EQ(nowhere.SendAudio(webrtc::kAudioFrameSpeech, 0, 0, payload, 10, nullptr), -1);
}

namespace {

// The tone freq belongs to channel 0; a second channel carries 1.5 times that frequency, so
// swapped or mixed channels fail the fit.
struct ResampleCase {
  int in;
  int out;
  int channels;
  double freq;
};

// Runs one second through a resampler made by make and checks length, frequency and level.
template <typename Make>
void checkResampler(const ResampleCase& k, Make make) {
  const std::vector<int16_t> input = audiotest::sine(k.in, k.channels, {k.freq, k.freq * 1.5}, 1.0);
  auto r = make();
  // Ten milliseconds are rate / 100 samples per channel. For 48000 to 44100 in stereo that is 960
  // values in and 882 out.
  const size_t inBlock = static_cast<size_t>(k.in / 100 * k.channels);
  const size_t outBlock = static_cast<size_t>(k.out / 100 * k.channels);
  std::vector<int16_t> output;
  std::vector<int16_t> block(outBlock + 16);
  for (size_t pos = 0; pos + inBlock <= input.size(); pos += inBlock) {
    // r must return the count over all channels, or a negative value on failure, which fails the
    // comparison below as a huge size_t.
    const int n = r(input.data() + pos, block.data(), static_cast<int>(block.size()));
    ASSERT_EQ(static_cast<size_t>(n), outBlock) << k.in << "->" << k.out;
    output.insert(output.end(), block.begin(), block.begin() + n);
  }
  // One second is exactly 100 blocks, so no input is left over and the output length is exact.
  ASSERT_EQ(output.size(), static_cast<size_t>(k.out * k.channels));
  for (int c = 0; c < k.channels; ++c) {
    const double f = c == 0 ? k.freq : k.freq * 1.5;
    // The first k.out / 20 samples per channel, 50 ms, are left out so that the resampler's start
    // does not count against the fit.
    const auto x = audiotest::channel(output, k.channels, c, static_cast<size_t>(k.out / 20));
    const audiotest::SineFit fit = audiotest::fitSine(x, k.out, f);
    EXPECT_GT(fit.snrDb, 45.0) << k.in << "->" << k.out << " ch" << c;
    EXPECT_NEAR(fit.amplitude, 8000.0, 8000.0 * 0.06) << k.in << "->" << k.out;
    EXPECT_NEAR(audiotest::zeroCrossingFrequency(x, k.out), f, f * 0.01);
  }
}

const ResampleCase kResampleCases[] = {
    {48000, 16000, 1, 1000}, {16000, 48000, 2, 700}, {44100, 48000, 1, 997},
    {8000, 16000, 1, 440},   {48000, 44100, 2, 1200}, {32000, 32000, 2, 500},
};

}  // namespace

TEST(Resampler, ExportedResamplerKeepsLengthFrequencyAndLevel) {
  for (const ResampleCase& k : kResampleCases) {
    checkResampler(k, [&] {
      // The returned lambda outlives this factory call, so it shares ownership of the resampler
      // and copies the channel count.
      std::shared_ptr<vexo::AudioResampler> r(vexo::AudioResampler::Create(k.in, k.out, k.channels));
      const int channels = k.channels;
      // The exported resampler counts per channel.
      return [r, channels](const int16_t* src, int16_t* dst, int cap) {
        const int n = r->Resample10Msec(src, dst, cap);
        // A negative result passes through unscaled; 480 samples per channel in stereo become the
        // 960 that checkResampler expects.
        return n < 0 ? n : n * channels;
      };
    });
  }
}

TEST(Resampler, PushResamplerKeepsLengthFrequencyAndLevel) {
  for (const ResampleCase& k : kResampleCases) {
    checkResampler(k, [&] {
      auto r = std::make_shared<webrtc::PushResampler<int16_t>>();
      EXPECT_EQ(r->InitializeIfNeeded(k.in, k.out, static_cast<size_t>(k.channels)), 0);
      // Unlike the exported resampler, this one takes and returns counts over all channels, so
      // nothing is scaled here.
      const size_t len = static_cast<size_t>(k.in / 100 * k.channels);
      return [r, len](const int16_t* src, int16_t* dst, int cap) {
        return r->Resample(src, len, dst, static_cast<size_t>(cap));
      };
    });
  }
}

TEST(Resampler, RefusesBadSettingsAndShortRoom) {
  webrtc::PushResampler<int16_t> r;
  // 44050 Hz would need 440.5 samples in 10 ms, which is no whole block.
  EXPECT_EQ(r.InitializeIfNeeded(44000 + 50, 16000, 1), -1);
  EXPECT_EQ(r.InitializeIfNeeded(48000, 16000, 0), -1);
  std::vector<int16_t> in(480), out(160);
  EXPECT_EQ(r.Resample(in.data(), in.size(), out.data(), out.size()), -1);  // not initialised
  ASSERT_EQ(r.InitializeIfNeeded(48000, 16000, 1), 0);
  // The input must be exactly one block of 480, and the output needs room for all 160 samples; one
  // less of either is refused.
  EXPECT_EQ(r.Resample(in.data(), 479, out.data(), out.size()), -1);
  EXPECT_EQ(r.Resample(in.data(), in.size(), out.data(), 159), -1);
  EXPECT_EQ(r.Resample(in.data(), in.size(), out.data(), out.size()), 160);
  // Create hands back an object even for a rate it cannot serve, and the refusal comes with the
  // first block.
  std::unique_ptr<vexo::AudioResampler> bad(vexo::AudioResampler::Create(12345, 16000, 1));
  EXPECT_EQ(bad->Resample10Msec(in.data(), out.data(), 160), -1);
}
