// The audio mixer driven through its interface, with the sound card on a stepped clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>

#include "audio/codec/audio_codec_inst.h"
#include "audio/mixer/audio_mixer_imp.h"
#include "codec_util.h"
#include "comm/media_helpers.h"
#include "log_capture.h"
#include "mixer_test_util.h"
#include "signal_util.h"
#include "test_util.h"

namespace {

constexpr int kRate = 16000;

vexo::ovk::AudioCodecInst l16(int rate, int channels, int pacsize) {
  return vexo::audioCodecInst(108, "L16", rate, pacsize, channels, rate * 16 * channels);
}

struct Input {
  Input(uint32_t k, int pt, std::vector<audiotest::Packet> p) : key(k), payloadType(pt), packets(std::move(p)) {}
  uint32_t key;
  int payloadType;
  std::vector<audiotest::Packet> packets;
  int startStep = 0;               // the step (20 ms) of the first packet
  std::vector<size_t> order;       // the order packets are sent in (default: as coded)
  std::vector<bool> lost;
};

class MixRig {
 public:
  explicit MixRig(const vexo::ovk::AudioCodecInst& out = l16(kRate, 1, 160)) : mixer_(IAudioMixer::create()) {
    mixer_->setCb(out, [this](const uint8_t* d, uint16_t n, uint32_t ts, const uint8_t*) {
      std::lock_guard<std::mutex> g(lock_);
      mixed.insert(mixed.end(), d, d + n);
      blocks.push_back({n, ts});
    });
  }
  ~MixRig() {
    mixer_->stop();
    IAudioMixer::destroy(mixer_);
  }
  IAudioMixer* operator->() { return mixer_; }
  void tapInputs() {
    mixer_->setCb4Channels(
        [this](uint32_t key, const uint8_t* d, uint16_t n, uint32_t, const uint8_t*) {
          std::lock_guard<std::mutex> g(lock_);
          const int16_t* s = reinterpret_cast<const int16_t*>(d);
          taps[key].insert(taps[key].end(), s, s + n / 2);
        },
        l16(kRate, 1, 160));
  }
  // Sends every input's packets, one 20 ms packet per input per step, and lets the sound card
  // play 20 ms per step.
  void run(std::vector<Input>& inputs, int steps) {
    for (auto& in : inputs) {
      if (in.order.empty()) {
        for (size_t i = 0; i < in.packets.size(); ++i) in.order.push_back(i);
      }
      in.lost.resize(in.packets.size(), false);
    }
    for (int step = 0; step < steps; ++step) {
      for (auto& in : inputs) {
        const int k = step - in.startStep;
        if (k < 0 || static_cast<size_t>(k) >= in.order.size()) continue;
        const size_t i = in.order[static_cast<size_t>(k)];
        if (in.lost[i]) continue;
        const auto packet = mixertest::rtp(in.payloadType, static_cast<uint16_t>(1000 + i),
                                           static_cast<uint32_t>(i * 960), in.key, in.packets[i].data);
        ASSERT_EQ(mixer_->inputAudio(in.key, packet.data(), static_cast<uint16_t>(packet.size()), 1), 0);
      }
      // The sound card starts with the first input and plays its first frame at once.
      ASSERT_TRUE(stepped_.clock().advance(0));
      ASSERT_TRUE(stepped_.clock().advance(10));
      ASSERT_TRUE(stepped_.clock().advance(10));
    }
  }
  std::vector<int16_t> mixedPcm() {
    std::lock_guard<std::mutex> g(lock_);
    return audiotest::bytesToSamples(mixed);
  }

  std::vector<uint8_t> mixed;
  std::vector<std::pair<uint16_t, uint32_t>> blocks;
  std::map<uint32_t, std::vector<int16_t>> taps;

 private:
  mixertest::ScopedSteppedClock stepped_;
  IAudioMixer* mixer_;
  std::mutex lock_;
};

const double kFreqs[8] = {310, 530, 770, 1030, 1370, 1730, 2110, 2590};
constexpr double kAmp = 3000;

double level(const std::vector<int16_t>& pcm, size_t from, size_t to, double freq) {
  to = std::min(to, pcm.size());
  if (from >= to) return 0;
  return mixertest::toneLevel(std::vector<double>(pcm.begin() + from, pcm.begin() + to), kRate, freq);
}

size_t occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace

TEST(AudioMixer, LifecycleAnswers) {
  MixRig rig;
  EXPECT_EQ(rig->start(), 1015);
  const uint8_t packet[12] = {0x80};
  EXPECT_EQ(rig->inputAudio(1, packet, sizeof packet, 1), 1015);
  EXPECT_EQ(IAudioMixer::inputAudioAt(rig.operator->(), 1, packet, sizeof packet, 1, 0), 1015) << "the same with an arrival";
  EXPECT_EQ(IAudioMixer::inputAudioAt(nullptr, 1, packet, sizeof packet, 1, 0), 1015) << "no mixer";
  ASSERT_EQ(rig->init(l16(kRate, 1, 160), false), 0);
  EXPECT_EQ(rig->init(l16(48000, 2, 480), false), 0);  // changes nothing
  EXPECT_EQ(rig->removeChannel(99), 1011);
  ASSERT_EQ(rig->start(), 0);
  EXPECT_EQ(rig->start(), 0);
  EXPECT_EQ(rig->stats().rfind("amixer:[chs:0 pcm:i-", 0), 0u) << rig->stats();
}

// A mixed format the engine cannot record: start fails, and fails again instead of reporting
// success the second time.
TEST(AudioMixer, FailedStartIsNotStarted) {
  MixRig rig;
  ASSERT_EQ(rig->init(vexo::audioCodecInst(105, "ISAC", 48000, 1440, 1, 56000), false), 0);
  EXPECT_EQ(rig->start(), 1001);
  EXPECT_EQ(rig->start(), 1001);
}

class MixTones : public ::testing::TestWithParam<int> {};

TEST_P(MixTones, EveryToneInTheMixAndEachTapHasOnlyItsOwn) {
  const int n = GetParam();
  MixRig rig;
  rig.tapInputs();
  ASSERT_EQ(rig->init(l16(kRate, 1, 160), false), 0);
  rig->setStatsLog(false);
  ASSERT_EQ(rig->start(), 0);
  std::vector<Input> inputs;
  for (int i = 0; i < n; ++i) inputs.emplace_back(static_cast<uint32_t>(100 + i), 111, mixertest::opusTone(kFreqs[i], 1.0, kAmp));
  rig.run(inputs, 55);
  const auto mix = rig.mixedPcm();
  ASSERT_GE(mix.size(), 16000u);
  const size_t from = kRate / 4, to = kRate;  // past the jitter buffer's start
  int peak = 0;
  for (int16_t s : mix) peak = std::max(peak, std::abs(static_cast<int>(s)));
  EXPECT_LE(peak, static_cast<int>(n * kAmp * 1.3));  // a plain sum, nothing amplified
  for (int i = 0; i < n; ++i) {
    const double l = level(mix, from, to, kFreqs[i]);
    EXPECT_GT(l, 0.6 * kAmp) << "tone " << kFreqs[i];
    EXPECT_LT(l, 1.3 * kAmp) << "tone " << kFreqs[i];
    const auto& tap = rig.taps[static_cast<uint32_t>(100 + i)];
    ASSERT_GE(tap.size(), to) << "input " << i;
    EXPECT_GT(level(tap, from, to, kFreqs[i]), 0.6 * kAmp);
    for (int j = 0; j < n; ++j) {
      if (j == i) continue;
      EXPECT_LT(level(tap, from, to, kFreqs[j]), 0.03 * kAmp) << "input " << i << " tone " << j;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Inputs, MixTones, ::testing::Values(2, 5, 8));

struct SatCase {
  int16_t a, b, expected;
};

class MixSaturation : public ::testing::TestWithParam<SatCase> {};

// L16 inputs decode exactly, so the mix must be their sum, held at the 16-bit limits.
TEST_P(MixSaturation, SumsAndSaturates) {
  const SatCase c = GetParam();
  MixRig rig;
  ASSERT_EQ(rig->init(l16(kRate, 1, 160), false), 0);
  ASSERT_EQ(rig->start(), 0);
  auto constant = [](int16_t v) {
    std::vector<audiotest::Packet> packets(40);
    for (auto& p : packets) {
      for (int i = 0; i < 320; ++i) {
        p.data.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8));
        p.data.push_back(static_cast<uint8_t>(v));
      }
    }
    return packets;
  };
  std::vector<Input> inputs = {{1, 108, constant(c.a)}, {2, 108, constant(c.b)}};
  rig.run(inputs, 30);
  const auto mix = rig.mixedPcm();
  ASSERT_GE(mix.size(), 9600u);
  const std::vector<int16_t> tail(mix.begin() + 4800, mix.begin() + 9600);
  for (int16_t s : tail) ASSERT_EQ(s, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, MixSaturation,
                         ::testing::Values(SatCase{20000, 20000, 32767}, SatCase{-20000, -20000, -32768},
                                           SatCase{20000, -5000, 15000}));

// Lost and reordered packets of one input, and a second input that joins later.
TEST(AudioMixer, LossReorderingAndALateJoiner) {
  MixRig rig;
  ASSERT_EQ(rig->init(l16(kRate, 1, 160), false), 0);
  ASSERT_EQ(rig->start(), 0);
  Input a{7, 111, mixertest::opusTone(440, 2.0, kAmp)};
  for (size_t i = 0; i < a.packets.size(); ++i) a.order.push_back(i);
  for (size_t i = 5; i + 1 < a.order.size(); i += 7) std::swap(a.order[i], a.order[i + 1]);
  a.lost.assign(a.packets.size(), false);
  for (size_t i = 9; i < a.lost.size(); i += 10) a.lost[i] = true;
  Input b{8, 111, mixertest::opusTone(1000, 1.0, kAmp)};
  b.startStep = 50;  // one second in
  std::vector<Input> inputs = {a, b};
  rig.run(inputs, 100);
  const auto mix = rig.mixedPcm();
  ASSERT_EQ(mix.size(), 100u * 320 + 160);  // the clock never stalls for missing packets
  // Before the joiner: only the first tone, and concealment leaves no silent 10 ms block.
  EXPECT_GT(level(mix, 4000, 15000, 440), 0.6 * kAmp);
  EXPECT_LT(level(mix, 4000, 15000, 1000), 0.03 * kAmp);
  for (size_t pos = 4000; pos + 160 <= 15000; pos += 160) {
    const bool silent = std::all_of(mix.begin() + pos, mix.begin() + pos + 160, [](int16_t s) { return s == 0; });
    ASSERT_FALSE(silent) << "silent block at sample " << pos;
  }
  // After it: both.
  EXPECT_GT(level(mix, 21000, 32000, 440), 0.6 * kAmp);
  EXPECT_GT(level(mix, 21000, 32000, 1000), 0.6 * kAmp);
}

// Mixed PCM encoded to AAC by the mixer; the ADTS stream decoded by ffmpeg.
TEST(AudioMixer, AacOutputDecodesWithFfmpeg) {
  if (testutil::findTool("ffmpeg").empty()) GTEST_SKIP() << "ffmpeg not installed";
  MixRig rig(vexo::aacCodecInst(16000, 1));
  ASSERT_EQ(rig->init(l16(kRate, 1, 160), false), 0);
  ASSERT_EQ(rig->start(), 0);
  std::vector<Input> inputs = {{1, 111, mixertest::opusTone(440, 1.5, kAmp)}, {2, 111, mixertest::opusTone(1370, 1.5, kAmp)}};
  rig.run(inputs, 75);
  ASSERT_GT(rig.blocks.size(), 10u);
  for (size_t i = 0; i < rig.blocks.size(); ++i) EXPECT_EQ(rig.blocks[i].second, 1024u * (i + 1));
  testutil::TempDir dir("mixer_aac");
  const std::string path = dir.file("mix.aac");
  ASSERT_TRUE(testutil::writeFile(path, std::string(rig.mixed.begin(), rig.mixed.end())));
  const auto decoded = audiotest::ffmpegDecode(path);
  ASSERT_EQ(decoded.exitCode, 0) << decoded.errors;
  ASSERT_GT(decoded.pcm.size(), 16000u);
  EXPECT_GT(level(decoded.pcm, 6000, 20000, 440), 0.5 * kAmp);
  EXPECT_GT(level(decoded.pcm, 6000, 20000, 1370), 0.5 * kAmp);
}

// An output codec with the mixed codec's numbers under another name is the same format: the
// PCM blocks go out directly, stamped with the running sample count.
TEST(AudioMixer, SameNumbersOtherNameDeliversPcmDirectly) {
  vexo::ovk::AudioCodecInst out = l16(kRate, 1, 160);
  strcpy(out.plname, "pcm16");
  MixRig rig(out);
  ASSERT_EQ(rig->init(l16(kRate, 1, 160), false), 0);
  ASSERT_EQ(rig->start(), 0);
  std::vector<Input> inputs = {{1, 111, mixertest::opusTone(440, 0.2, kAmp)}};
  rig.run(inputs, 10);
  ASSERT_EQ(rig.blocks.size(), 21u);
  for (size_t i = 0; i < rig.blocks.size(); ++i) {
    EXPECT_EQ(rig.blocks[i].first, 320u);
    EXPECT_EQ(rig.blocks[i].second, 160u * i);
  }
}

TEST(AudioMixer, RemovesInputs) {
  MixRig rig;
  ASSERT_EQ(rig->init(l16(kRate, 1, 160), false), 0);
  ASSERT_EQ(rig->start(), 0);
  std::vector<Input> inputs = {{1, 111, mixertest::opusTone(440, 0.2, kAmp)}, {2, 111, mixertest::opusTone(880, 0.2, kAmp)}};
  rig.run(inputs, 5);
  EXPECT_EQ(rig->stats().rfind("amixer:[chs:2 ", 0), 0u) << rig->stats();
  EXPECT_EQ(rig->removeChannel(1), 0);
  EXPECT_EQ(rig->removeChannel(1), 1011);
  EXPECT_EQ(rig->stats().rfind("amixer:[chs:1 ", 0), 0u) << rig->stats();
}

// A block longer than 16384 bytes is counted but never delivered; one of 16384 bytes is.
TEST(AudioMixer, OversizedBlockIsCountedNotDelivered) {
  AudioMixerImp mixer;
  std::vector<size_t> delivered;
  mixer.setCb(l16(kRate, 1, 160), [&](const uint8_t*, uint16_t n, uint32_t, const uint8_t*) { delivered.push_back(n); });
  const struct {
    size_t bytes;
    bool delivered;
  } cases[] = {{16386, false}, {16385, false}, {16384, true}, {320, true}};
  int written = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.bytes) + " bytes");
    std::vector<uint8_t> block(c.bytes);
    delivered.clear();
    EXPECT_TRUE(mixer.Write(block.data(), block.size()));
    ++written;
    EXPECT_EQ(delivered, c.delivered ? std::vector<size_t>{c.bytes} : std::vector<size_t>{});
    EXPECT_NE(mixer.stats().find("pcm:i-" + std::to_string(written) + " "), std::string::npos) << mixer.stats();
  }
}

// The output's line names the codec and nothing else, with or without a callback.
TEST(AudioMixer, SetCbLogsTheOutputCodec) {
  audiotest::LogCapture log;
  AudioMixerImp mixer;
  const vexo::ovk::AudioCodecInst out = vexo::aacCodecInst(48000, 2);
  mixer.setCb(out, nullptr);
  const std::string all = log.all();
  EXPECT_EQ(occurrences(all, "AudioMixerImp::setCb: " + vexo::codecInstToString(out) + "\n"), 1u) << all;
}

// A key whose channel could not be made (a mix of three channels no sound card plays) keeps
// its entry: its packets are counted and dropped, no channel is tried again, removal answers
// the engine's refusal to delete it, and the tear-down lists it.
TEST(AudioMixer, AKeyWithoutAChannelIsKeptCountedAndNeverRetried) {
  audiotest::LogCapture log;
  MixRig rig;
  ASSERT_EQ(rig->init(l16(kRate, 3, 160), false), 0);
  const auto packet = mixertest::rtp(108, 1, 0, 5, std::vector<uint8_t>(320));
  for (uint32_t key : {5u, 5u, 6u, 6u, 6u}) {
    ASSERT_EQ(rig->inputAudio(key, packet.data(), static_cast<uint16_t>(packet.size()), 1), 0);
  }
  std::string all = log.all();
  EXPECT_EQ(occurrences(all, "create channel:5,"), 1u) << all;
  EXPECT_EQ(occurrences(all, "create channel:6,"), 1u) << all;
  EXPECT_EQ(rig->stats().rfind("amixer:[chs:2 ", 0), 0u) << rig->stats();
  const int removed = rig->removeChannel(5);
  EXPECT_NE(removed, 0);
  EXPECT_NE(removed, 1011);
  EXPECT_EQ(rig->removeChannel(5), 1011);
  static_cast<AudioMixerImp*>(rig.operator->())->uninit();
  all = log.all();
  EXPECT_NE(all.find("cId:6 channel:-1 rtp:3"), std::string::npos) << all;
}

// Stopping stops every input's playout and reception; starting again brings them back, so the
// inputs that were there before the stop are heard again.
TEST(AudioMixer, InputsArePlayedAgainAfterAStopAndAStart) {
  MixRig rig;
  ASSERT_EQ(rig->init(l16(kRate, 1, 160), false), 0);
  ASSERT_EQ(rig->start(), 0);
  std::vector<Input> before = {{1, 111, mixertest::opusTone(440, 2.0, kAmp)}};
  rig.run(before, 25);
  rig->stop();
  const size_t atStop = rig.mixedPcm().size();
  ASSERT_GT(atStop, 0u);
  ASSERT_EQ(rig->start(), 0);
  std::vector<Input> after = {{1, 111, mixertest::opusTone(440, 2.0, kAmp)}};
  after[0].startStep = -25;  // the same input goes on where it stopped
  rig.run(after, 50);
  const auto mix = rig.mixedPcm();
  ASSERT_GE(mix.size(), atStop + 12000);
  EXPECT_GT(level(mix, atStop + 4000, atStop + 12000, 440), 0.6 * kAmp);
}

// The span counts the sound the blocks hold: three 10 ms blocks of a mix played in 30 ms frames
// are 30 ms.
TEST(AudioMixer, SpanCountsTheSoundOfTheBlocks) {
  AudioMixerImp mixer;
  ASSERT_EQ(mixer.init(l16(kRate, 1, 480), false), 0);
  std::vector<uint8_t> block(320);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(mixer.Write(block.data(), block.size()));
  EXPECT_NE(mixer.stats().find("pcm:i-3 30ms "), std::string::npos) << mixer.stats();
  mixer.uninit();
}

// A mixer deleted while it still plays (without its uninit) stops its sound card's thread
// first, instead of leaving it to write into the deleted object.
TEST(AudioMixer, DeletingAPlayingMixerStopsItsSoundCard) {
  mixertest::ScopedSteppedClock stepped;
  audiotest::LogCapture log;
  auto* mixer = new AudioMixerImp();
  ASSERT_EQ(mixer->init(l16(kRate, 1, 160), false), 0);
  ASSERT_EQ(mixer->start(), 0);
  const auto tone = mixertest::opusTone(440, 0.1, kAmp);
  const auto packet = mixertest::rtp(111, 1, 0, 9, tone[0].data);
  ASSERT_EQ(mixer->inputAudio(9, packet.data(), static_cast<uint16_t>(packet.size()), 1), 0);
  ASSERT_TRUE(stepped.clock().advance(10));
  ASSERT_TRUE(log.contains("sim adevice start..."));
  EXPECT_FALSE(log.contains("sim adevice stop."));
  delete mixer;
  EXPECT_TRUE(log.contains("sim adevice stop.")) << log.all();
}
