// The sum of the users' PCM that stands in for a recording's missing sound of all users: every
// sample of every user is summed at its place on the time line, a user that starts a little
// after the others is summed in whole, a user gone quiet is waited for only so long, a stretch
// without any user's sound is silence, and what was held comes out at the end.
#include "pcm_user_mix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 16000;
constexpr int kItemMs = 20;
constexpr int kItemSamples = kRate * kItemMs / 1000;

std::vector<uint8_t> constant(int16_t v, int samples) {
  std::vector<uint8_t> b(size_t(samples) * 2);
  for (int i = 0; i < samples; ++i) {
    b[size_t(2 * i)] = uint8_t(v & 0xff);
    b[size_t(2 * i + 1)] = uint8_t((v >> 8) & 0xff);
  }
  return b;
}

// Everything the mix handed on, as one sound with the time of its first piece, checked to run
// on without a break (each piece at the time the one before ends).
struct Heard {
  explicit Heard(size_t ch = 1) : channels(ch) {}
  size_t channels;
  std::vector<int16_t> samples;
  uint32_t firstMs = 0;
  bool any = false;
  bool unbroken = true;
  PcmUserMix::Deliver deliver() {
    return [this](const uint8_t* d, uint32_t n, uint32_t t) {
      if (!any) {
        any = true;
        firstMs = t;
      }
      if (t != firstMs + uint32_t(ms())) unbroken = false;
      for (uint32_t i = 0; i + 1 < n; i += 2) samples.push_back(int16_t(d[i] | (d[i + 1] << 8)));
    };
  }
  // The first channel's sample at ms from the first piece.
  int16_t at(int ms) const { return samples.at(size_t(ms) * kRate / 1000 * channels); }
  int ms() const { return int(samples.size() / channels * 1000 / kRate); }
};

TEST(PcmUserMix, SumsEveryUserAtItsPlaceOnTheTimeLine) {
  // Three users at 1000, 2000 and 3000; the third starts 100 ms after the others, and the items
  // of one moment come one user after another (the third's first after the others' second).
  PcmUserMix mix(kRate, 1);
  Heard h;
  const auto d = h.deliver();
  const uint32_t start = 50000;
  for (int k = 0; k < 100; ++k) {
    const uint32_t t = start + uint32_t(k * kItemMs);
    mix.add("a", constant(1000, kItemSamples).data(), kItemSamples * 2, t, d);
    mix.add("b", constant(2000, kItemSamples).data(), kItemSamples * 2, t, d);
    if (k >= 5) mix.add("c", constant(3000, kItemSamples).data(), kItemSamples * 2, t, d);
  }
  mix.flush(d);
  EXPECT_EQ(h.firstMs, start);
  EXPECT_TRUE(h.unbroken);
  ASSERT_EQ(h.ms(), 100 * kItemMs);
  EXPECT_EQ(h.at(0), 3000);
  EXPECT_EQ(h.at(99), 3000);
  EXPECT_EQ(h.at(100), 6000) << "the third user from its first sample on";
  EXPECT_EQ(h.at(1999), 6000);
  EXPECT_EQ(mix.lateMs(), 0u);
}

TEST(PcmUserMix, SumsThatOverflowAreClipped) {
  PcmUserMix mix(kRate, 1);
  Heard h;
  const auto d = h.deliver();
  mix.add("a", constant(30000, kItemSamples).data(), kItemSamples * 2, 0, d);
  mix.add("b", constant(30000, kItemSamples).data(), kItemSamples * 2, 0, d);
  mix.add("c", constant(-30000, kItemSamples).data(), kItemSamples * 2, kItemMs, d);
  mix.add("d", constant(-30000, kItemSamples).data(), kItemSamples * 2, kItemMs, d);
  mix.flush(d);
  ASSERT_EQ(h.ms(), 2 * kItemMs);
  EXPECT_EQ(h.at(0), 32767);
  EXPECT_EQ(h.at(kItemMs), -32768);
}

TEST(PcmUserMix, HoldsBack200MsAndWaitsForAQuietUser1000MsAtMost) {
  // User a speaks on for 3 s; user b stops after 100 ms and comes back at 2.5 s: its pause,
  // filled with silence before it reaches the mix (as the converter fills it), comes first.
  PcmUserMix mix(kRate, 1);
  Heard h;
  const auto d = h.deliver();
  int longestHeldMs = 0;
  for (int k = 0; k < 150; ++k) {
    const uint32_t t = uint32_t(k * kItemMs);
    mix.add("a", constant(100, kItemSamples).data(), kItemSamples * 2, t, d);
    if (k == 125)
      for (int ms : {1000, 1000, 400})
        mix.add("b", constant(0, kRate * ms / 1000).data(), uint32_t(kRate * ms / 1000 * 2), 0, d);
    if (k < 5 || k >= 125) mix.add("b", constant(10, kItemSamples).data(), kItemSamples * 2, t, d);
    const int read = (k + 1) * kItemMs;
    longestHeldMs = std::max(longestHeldMs, read - h.ms());
    if (read <= 300 || read > 1100) {
      EXPECT_EQ(h.ms(), std::max(0, read - 200)) << "at " << read << " ms read";
    }
  }
  // b was waited for until it stood 1000 ms behind a, then no longer.
  EXPECT_EQ(longestHeldMs, 1000);
  EXPECT_EQ(h.at(50), 110);
  EXPECT_EQ(h.at(150), 100);
  EXPECT_EQ(h.at(2490), 100);
  EXPECT_EQ(h.at(2510), 110) << "b's sound after its return is summed";
  EXPECT_EQ(mix.lateMs(), 2220u) << "the silence of b's pause before the mix's place";
  mix.flush(d);
  EXPECT_TRUE(h.unbroken);
  EXPECT_EQ(h.ms(), 150 * kItemMs);
  EXPECT_EQ(h.at(2999), 110);
}

TEST(PcmUserMix, AStretchWithoutAnyUsersSoundIsSilenceHandedOnAsItComes) {
  // Every user quiet for two minutes, then one speaks again: the mix does not hold two minutes
  // of sums; it hands the silence on when the next sound comes. Two channels.
  PcmUserMix mix(kRate, 2);
  Heard h(2);
  const auto d = h.deliver();
  const int frames = kItemSamples;
  const int quietMs = 120000;
  mix.add("a", constant(500, frames * 2).data(), frames * 4, 1000, d);
  EXPECT_EQ(h.ms(), 0) << "held back";
  mix.add("b", constant(700, frames * 2).data(), frames * 4, 1000 + quietMs, d);
  EXPECT_EQ(h.ms(), quietMs) << "the silence went on at once";
  mix.flush(d);
  EXPECT_TRUE(h.unbroken);
  ASSERT_EQ(h.ms(), quietMs + kItemMs);
  EXPECT_EQ(h.firstMs, 1000u);
  EXPECT_EQ(h.at(0), 500);
  EXPECT_EQ(h.samples[1], 500) << "second channel";
  EXPECT_EQ(h.at(kItemMs), 0) << "silence after a's item";
  EXPECT_EQ(h.samples.back(), 700);
}

// A conversion that starts again starts its mix again: after reset the mix hands on from the
// new first piece's time, from its first sample, with nothing of the old run's place, users,
// sums or counts.
TEST(PcmUserMix, ResetStartsTheMixAgainFromTheNextPiece) {
  PcmUserMix mix(kRate, 1);
  Heard first;
  const auto d1 = first.deliver();
  for (int k = 0; k < 50; ++k) {
    const uint32_t t = 70000 + uint32_t(k * kItemMs);
    mix.add("a", constant(400, kItemSamples).data(), kItemSamples * 2, t, d1);
    mix.add("b", constant(20, kItemSamples).data(), kItemSamples * 2, t, d1);
  }
  ASSERT_GT(first.ms(), 0);
  ASSERT_TRUE(mix.started());

  mix.reset();
  EXPECT_FALSE(mix.started());
  EXPECT_EQ(mix.users(), 0);
  EXPECT_EQ(mix.handedMs(), 0u);
  EXPECT_EQ(mix.lateMs(), 0u);

  // Again from another place on the line, and earlier than where the first run stood.
  Heard again;
  const auto d2 = again.deliver();
  const uint32_t start = 1000;
  for (int k = 0; k < 30; ++k)
    mix.add("c", constant(300, kItemSamples).data(), kItemSamples * 2, start + uint32_t(k * kItemMs), d2);
  mix.flush(d2);
  EXPECT_EQ(again.firstMs, start);
  EXPECT_TRUE(again.unbroken);
  ASSERT_EQ(again.ms(), 30 * kItemMs) << "every sample of the new run, none left out as late";
  EXPECT_EQ(again.at(0), 300) << "no sum of the old run";
  EXPECT_EQ(again.at(30 * kItemMs - 1), 300);
  EXPECT_EQ(mix.lateMs(), 0u);
  EXPECT_EQ(mix.handedMs(), uint64_t(30 * kItemMs));
}

}  // namespace
