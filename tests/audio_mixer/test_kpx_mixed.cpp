// Recordings that mix their participants' audio: written through the writer face with the
// sound card on a stepped clock, then read back.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "IKpxFile.h"
#include "audio/mixer/audio_mixer.h"
#include "codec_util.h"
#include "kpx_file.h"
#include "mixer_test_util.h"
#include "rtc_base/time_utils.h"
#include "signal_util.h"
#include "test_util.h"

namespace {

constexpr double kAmp = 3000;

struct ReadBack {
  int audioFormat = -1;
  std::string mixedMeta, aacMeta;
  std::map<std::string, uint32_t> streams;
  std::map<uint32_t, std::string> payloadBySsrc;  // items of each stream joined
  std::map<uint32_t, int> kindBySsrc;
};

ReadBack readBack(const std::string& path) {
  ReadBack rb;
  IKpxReader* r = IKpxReader::create(path, false);
  EXPECT_NE(r, nullptr);
  if (!r) return rb;
  rb.audioFormat = r->getMediaFormat(1);
  rb.mixedMeta = r->getMetaData("audiomixed");
  rb.aacMeta = r->getMetaData("audioenaac");
  for (uint16_t i = 0; i < r->mid2ssrcCount(); ++i) {
    std::string mid, info;
    uint32_t ssrc = 0;
    if (r->getMid2Ssrc(i, mid, ssrc, info) == 0) rb.streams[mid] = ssrc;
  }
  std::vector<uint8_t> buf(1 << 20);
  for (;;) {
    uint32_t ssrc = 0, time = 0, len = static_cast<uint32_t>(buf.size());
    int kind = 0;
    std::string params;
    if (r->getMediaData(ssrc, kind, time, buf.data(), len, params) != 0) break;
    rb.payloadBySsrc[ssrc].append(reinterpret_cast<const char*>(buf.data()), len);
    rb.kindBySsrc[ssrc] = kind;
  }
  IKpxReader::destroy(r);
  return rb;
}

class KpxMixedRecording : public ::testing::Test {
 protected:
  // Two participants' Opus tones, 1.2 s, one packet each per 20 ms step.
  void writeTones(IKpxWriter* w, bool videoFirst) {
    const auto a = mixertest::opusTone(440, 1.2, kAmp);
    const auto b = mixertest::opusTone(1370, 1.2, kAmp);
    if (videoFirst) {
      const auto video = mixertest::rtp(96, 1, 0, 3333, std::vector<uint8_t>(200, 7));
      ASSERT_EQ(w->addMediaData(3333, 2, video.data(), static_cast<uint32_t>(video.size()), ""), 0);
    }
    for (size_t i = 0; i < a.size(); ++i) {
      const auto pa = mixertest::rtp(111, static_cast<uint16_t>(i), static_cast<uint32_t>(i * 960), 1111, a[i].data);
      const auto pb = mixertest::rtp(111, static_cast<uint16_t>(i), static_cast<uint32_t>(i * 960), 2222, b[i].data);
      ASSERT_EQ(w->addMediaData(1111, 1, pa.data(), static_cast<uint32_t>(pa.size()), ""), 0);
      ASSERT_EQ(w->addMediaData(2222, 1, pb.data(), static_cast<uint32_t>(pb.size()), ""), 0);
      ASSERT_TRUE(stepped_.clock().advance(0));
      ASSERT_TRUE(stepped_.clock().advance(10));
      ASSERT_TRUE(stepped_.clock().advance(10));
    }
  }
  IKpxWriter* makeWriter(const std::string& path, bool aac, bool video) {
    IKpxWriter* w = IKpxWriter::create(path, false);
    EXPECT_NE(w, nullptr);
    if (!w) return nullptr;
    EXPECT_EQ(w->setAudioMixed(true, aac), 0);
    EXPECT_EQ(w->setMediaFormat(1, 1), 0);
    EXPECT_EQ(w->addMid2Ssrc("a1", 1111, ""), 0);
    EXPECT_EQ(w->addMid2Ssrc("a2", 2222, ""), 0);
    if (video) {
      EXPECT_EQ(w->setMediaFormat(2, 1), 0);
      EXPECT_EQ(w->addMid2Ssrc("v1", 3333, ""), 0);
    }
    return w;
  }

  testutil::TempDir dir_{"kpxmix"};
  mixertest::ScopedSteppedClock stepped_;
};

double level(const std::vector<int16_t>& pcm, size_t from, size_t to, int rate, double freq) {
  to = std::min(to, pcm.size());
  if (from >= to) return 0;
  return mixertest::toneLevel(std::vector<double>(pcm.begin() + from, pcm.begin() + to), rate, freq);
}

}  // namespace

// Mixed PCM replaces the participants' packets; the format list says raw audio, even when a
// video item came first.
class KpxMixedPcm : public KpxMixedRecording, public ::testing::WithParamInterface<bool> {};

TEST_P(KpxMixedPcm, WrittenAndReadBack) {
  const bool videoFirst = GetParam();
  const std::string path = dir_.file("mix.kpx");
  IKpxWriter* w = makeWriter(path, false, videoFirst);
  ASSERT_NE(w, nullptr);
  writeTones(w, videoFirst);
  IKpxWriter::destroy(w);

  const ReadBack rb = readBack(path);
  EXPECT_EQ(rb.audioFormat, 0);
  EXPECT_EQ(rb.mixedMeta, "1");
  EXPECT_EQ(rb.aacMeta, "0");
  ASSERT_EQ(rb.streams.count("mixedaudio"), 1u);
  const uint32_t mixed = rb.streams.at("mixedaudio");
  EXPECT_EQ(rb.payloadBySsrc.count(1111), 0u) << "participants' packets are not stored";
  EXPECT_EQ(rb.payloadBySsrc.count(2222), 0u);
  ASSERT_EQ(rb.payloadBySsrc.count(mixed), 1u);
  EXPECT_EQ(rb.kindBySsrc.at(mixed), 1);
  const auto pcm = audiotest::bytesToSamples(rb.payloadBySsrc.at(mixed));
  EXPECT_GE(pcm.size(), 16000u);  // 16 kHz mono, about 1.2 s
  EXPECT_GT(level(pcm, 4000, 16000, 16000, 440), 0.6 * kAmp);
  EXPECT_GT(level(pcm, 4000, 16000, 16000, 1370), 0.6 * kAmp);
}

INSTANTIATE_TEST_SUITE_P(FirstItem, KpxMixedPcm, ::testing::Values(false, true));

TEST_F(KpxMixedRecording, AacMixReadBackDecodesWithFfmpeg) {
  if (testutil::findTool("ffmpeg").empty()) GTEST_SKIP() << "ffmpeg not installed";
  const std::string path = dir_.file("mixaac.kpx");
  IKpxWriter* w = makeWriter(path, true, false);
  ASSERT_NE(w, nullptr);
  std::vector<uint8_t> delivered;
  w->setMixerAudioDataCb([&](const uint8_t* d, uint16_t n, uint32_t) { delivered.insert(delivered.end(), d, d + n); });
  writeTones(w, false);
  IKpxWriter::destroy(w);

  const ReadBack rb = readBack(path);
  EXPECT_EQ(rb.audioFormat, 0);
  EXPECT_EQ(rb.aacMeta, "1");
  ASSERT_EQ(rb.streams.count("mixedaudio"), 1u);
  const std::string& adts = rb.payloadBySsrc.at(rb.streams.at("mixedaudio"));
  EXPECT_EQ(adts, std::string(delivered.begin(), delivered.end())) << "the callback sees what is stored";
  const auto frames = audiotest::splitAdts(adts);
  ASSERT_GT(frames.size(), 10u);
  const std::string aacPath = dir_.file("mix.aac");
  ASSERT_TRUE(testutil::writeFile(aacPath, adts));
  const auto decoded = audiotest::ffmpegDecode(aacPath);
  ASSERT_EQ(decoded.exitCode, 0) << decoded.errors;
  EXPECT_GT(level(decoded.pcm, 4000, 16000, 16000, 440), 0.5 * kAmp);
  EXPECT_GT(level(decoded.pcm, 4000, 16000, 16000, 1370), 0.5 * kAmp);
}

namespace {

// A mixer whose set-up always fails, counting how often one is made.
class FailingMixer : public IAudioMixer {
 public:
  static int made;
  FailingMixer() { ++made; }
  ~FailingMixer() override = default;
  void setCb(const vexo::ovk::AudioCodecInst&, DataCb) override {}
  int init(const vexo::ovk::AudioCodecInst&, bool) override { return 1001; }
  int start() override { return 1015; }
  void stop() override {}
  int inputAudio(uint32_t, const uint8_t*, uint16_t, int) override { return 1015; }
  int removeChannel(uint32_t) override { return 1011; }
  void setCbUserData(const uint8_t*) override {}
  const uint8_t* getCbUserData() override { return nullptr; }
  void setFlag(bool) override {}
  void setStatsLog(bool) override {}
  std::string stats() override { return ""; }
  void setCb4Channels(ChannelDataCb, const vexo::ovk::AudioCodecInst&) override {}
};
int FailingMixer::made = 0;

}  // namespace

// A mixer that cannot be set up is not made again for every packet; the packets are stored
// as they came, and the format list keeps saying RTP for them.
TEST_F(KpxMixedRecording, FailedMixerIsNotRetriedPerPacket) {
  FailingMixer::made = 0;
  CKpxfile::setAudioMixerFactoryForTesting([] { return static_cast<IAudioMixer*>(new FailingMixer()); },
                                           [](IAudioMixer* m) { delete static_cast<FailingMixer*>(m); });
  const std::string path = dir_.file("fail.kpx");
  IKpxWriter* w = makeWriter(path, false, false);
  ASSERT_NE(w, nullptr);
  const auto a = mixertest::opusTone(440, 0.2, kAmp);
  for (size_t i = 0; i < a.size(); ++i) {
    const auto p = mixertest::rtp(111, static_cast<uint16_t>(i), static_cast<uint32_t>(i * 960), 1111, a[i].data);
    ASSERT_EQ(w->addMediaData(1111, 1, p.data(), static_cast<uint32_t>(p.size()), ""), 0);
  }
  IKpxWriter::destroy(w);
  CKpxfile::setAudioMixerFactoryForTesting(nullptr, nullptr);
  EXPECT_EQ(FailingMixer::made, 1);
  const ReadBack rb = readBack(path);
  EXPECT_EQ(rb.audioFormat, 1);
  EXPECT_EQ(rb.streams.count("mixedaudio"), 0u);
  ASSERT_EQ(rb.payloadBySsrc.count(1111), 1u);
}

namespace {

// The items of one stream of a recording: each one's time and bytes, in file order.
struct TimedItem {
  uint32_t time;
  std::string data;
};
std::vector<TimedItem> itemsOf(const std::string& path, const std::string& mid) {
  std::vector<TimedItem> items;
  IKpxReader* r = IKpxReader::create(path, false);
  EXPECT_NE(r, nullptr);
  if (!r) return items;
  std::vector<uint8_t> buf(1 << 20);
  for (;;) {
    std::string itemMid, params;
    uint32_t time = 0, len = static_cast<uint32_t>(buf.size());
    int kind = 0;
    if (r->getMediaData(itemMid, kind, time, buf.data(), len, params) != 0) break;
    if (itemMid == mid) items.push_back({time, std::string(reinterpret_cast<const char*>(buf.data()), len)});
  }
  IKpxReader::destroy(r);
  return items;
}

}  // namespace

// A mix held to the caller's media: the packets of a replay come late, in a burst, after its
// threads stalled for half a second while the sound card ran on. The mix waits for them and
// places each at its own time: every block is stamped with the time of the sound it holds, one
// after the other from the mix's start, the tone starts where its first packet lies (given
// while the caller's other media stood 200 ms before it), and the stalled span holds the tone,
// not silence. Packets given without a time (a second participant's, right after the burst)
// arrive where the media stand. A video item given with its time keeps it.
TEST_F(KpxMixedRecording, AMixOnTheCallersClockKeepsEveryPacketAtItsTimeThroughAStall) {
  // The caller's time line, on the writer's clock, past 2^31 ms (a machine up for 25 days).
  constexpr uint32_t kStart = 0x80000000u + 500000;
  constexpr uint32_t kToneAt = 300;    // ms into the mix
  constexpr int kStallFrom = 10, kStallTo = 35;  // the packets that come late
  const std::string path = dir_.file("clocked.kpx");
  IKpxWriter* w = makeWriter(path, false, true);
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(w->addMid2Ssrc("a3", 4444, ""), 0);
  std::atomic<uint32_t> media{kStart};
  ASSERT_EQ(w->setMixClock([&media] { return media.load(); }), 0);
  EXPECT_FALSE(w->waitForMix(kStart, 0)) << "no mix runs yet";
  const auto video = mixertest::rtp(96, 1, 0, 3333, std::vector<uint8_t>(200, 7));
  ASSERT_EQ(w->addMediaDataAt(3333, 2, video.data(), static_cast<uint32_t>(video.size()), "", kStart + 20), 0);
  std::atomic<int> blocks{0};
  w->setMixerAudioDataCb([&blocks](const uint8_t*, uint16_t, uint32_t) { ++blocks; });
  EXPECT_FALSE(w->waitForMix(kStart, 0)) << "nothing mixed yet";

  const auto tone = mixertest::opusTone(440, 1.0, kAmp);
  auto give = [&](size_t k) {
    const auto p = mixertest::rtp(111, static_cast<uint16_t>(k), static_cast<uint32_t>(k * 960), 1111, tone[k].data);
    return w->addMediaDataAt(1111, 1, p.data(), static_cast<uint32_t>(p.size()), "",
                             kStart + kToneAt + 20 * static_cast<uint32_t>(k));
  };
  auto step = [&](int ms) {
    for (int i = 0; i < ms; i += 10) ASSERT_TRUE(stepped_.clock().advance(10));
  };
  // The first packet comes while the caller's other media stand 200 ms before it, and then
  // those of a third participant that lie from the mix's very start on.
  media = kStart + kToneAt - 200;
  ASSERT_EQ(give(0), 0);
  const auto first = mixertest::opusTone(1760, 0.06, kAmp);
  for (size_t k = 0; k < first.size(); ++k) {
    const auto p = mixertest::rtp(111, static_cast<uint16_t>(k), static_cast<uint32_t>(k * 960), 4444, first[k].data);
    ASSERT_EQ(w->addMediaDataAt(4444, 1, p.data(), static_cast<uint32_t>(p.size()), "", kStart + 20 * uint32_t(k)), 0);
  }
  media = kStart + kToneAt + 20;
  step(kToneAt + 20);
  for (int k = 1; k < kStallFrom; ++k) {
    ASSERT_EQ(give(size_t(k)), 0);
    media = kStart + kToneAt + 20 * uint32_t(k + 1);
    step(20);
  }
  // The stall: the card runs on for 500 ms, the media do not.
  const int before = blocks.load();
  step(500);
  EXPECT_LE(blocks.load() - before, 3) << "the mix waits for the media, past what it may play already";
  for (int k = kStallFrom; k < kStallTo; ++k) ASSERT_EQ(give(size_t(k)), 0);
  const uint32_t otherAt = media.load() - kStart;
  const auto other = mixertest::opusTone(1370, 0.1, kAmp);
  for (size_t k = 0; k < other.size(); ++k) {
    const auto p = mixertest::rtp(111, static_cast<uint16_t>(k), static_cast<uint32_t>(k * 960), 2222, other[k].data);
    ASSERT_EQ(w->addMediaData(2222, 1, p.data(), static_cast<uint32_t>(p.size()), ""), 0);
  }
  for (size_t k = kStallTo; k < tone.size(); ++k) {
    media = kStart + kToneAt + 20 * uint32_t(k);
    ASSERT_EQ(give(k), 0);
    step(20);
  }
  const uint32_t end = kStart + kToneAt + 20 * uint32_t(tone.size());
  media = end + 100;
  step(200);
  EXPECT_TRUE(w->waitForMix(end, 0)) << "the mix reached the media's end";
  EXPECT_FALSE(w->waitForMix(end + 1000, 50)) << "nor further, however long one waits";
  IKpxWriter::destroy(w);

  const auto videoItems = itemsOf(path, "v1");
  ASSERT_EQ(videoItems.size(), 1u);
  EXPECT_EQ(videoItems[0].time, kStart + 20) << "the caller's time";
  const auto mixed = itemsOf(path, "mixedaudio");
  ASSERT_FALSE(mixed.empty());
  EXPECT_EQ(mixed[0].time, kStart) << "the mix starts where the caller's media stood";
  std::string pcmBytes;
  for (size_t i = 0; i < mixed.size(); ++i) {
    SCOPED_TRACE("block " + std::to_string(i));
    ASSERT_EQ(mixed[i].time, kStart + pcmBytes.size() / 32) << "each block after the sound of those before it";
    pcmBytes += mixed[i].data;
  }
  ASSERT_GE(pcmBytes.size() / 32, kToneAt + 20 * tone.size()) << "the mix covers every packet";
  const auto pcm = audiotest::bytesToSamples(pcmBytes);
  const size_t perMs = 16;
  // In 20 ms windows: silence before the tone's time, and the tone from there on, in the
  // stalled span as elsewhere.
  for (uint32_t ms = 0; ms + 20 <= kToneAt + 20 * tone.size(); ms += 20) {
    SCOPED_TRACE("at " + std::to_string(ms) + " ms");
    const double at = level(pcm, ms * perMs, (ms + 20) * perMs, 16000, 440);
    if (ms < kToneAt)
      EXPECT_LT(at, 0.05 * kAmp);
    else
      EXPECT_GT(at, 0.4 * kAmp);
  }
  EXPECT_GT(level(pcm, (kToneAt + 20 * kStallFrom) * perMs, (kToneAt + 20 * kStallTo) * perMs, 16000, 440), 0.6 * kAmp)
      << "the packets that came late are in their places";
  EXPECT_GT(level(pcm, 20 * perMs, 60 * perMs, 16000, 1760), 0.4 * kAmp) << "from the mix's start";
  EXPECT_LT(level(pcm, 100 * perMs, 200 * perMs, 16000, 1760), 0.05 * kAmp) << "not where the media stood";
  EXPECT_GT(level(pcm, (otherAt + 20) * perMs, (otherAt + 80) * perMs, 16000, 1370), 0.4 * kAmp)
      << "the packets without a time where the media stood, at " << otherAt << " ms";
  EXPECT_LT(level(pcm, (otherAt + 120) * perMs, (otherAt + 400) * perMs, 16000, 1370), 0.05 * kAmp)
      << "and nowhere later";
}

// The mix clock is set before the first item, only for a PCM mix, and an AAC mix is refused
// while one is set.
TEST_F(KpxMixedRecording, TheMixClockIsForAPcmMixBeforeTheFirstItem) {
  IKpxWriter* w = makeWriter(dir_.file("refused.kpx"), false, true);
  ASSERT_NE(w, nullptr);
  auto clock = [] { return 1000u; };
  ASSERT_EQ(w->setMixClock(clock), 0);
  EXPECT_EQ(w->setAudioMixed(true, true), 1004) << "an AAC mix keeps the wall clock";
  ASSERT_EQ(w->setMixClock(nullptr), 0);
  ASSERT_EQ(w->setAudioMixed(true, true), 0);
  EXPECT_EQ(w->setMixClock(clock), 1004);
  ASSERT_EQ(w->setAudioMixed(true, false), 0);
  const auto video = mixertest::rtp(96, 1, 0, 3333, std::vector<uint8_t>(200, 7));
  ASSERT_EQ(w->addMediaData(3333, 2, video.data(), static_cast<uint32_t>(video.size()), ""), 0);
  EXPECT_EQ(w->setMixClock(clock), 1015) << "too late once an item was written";
  EXPECT_FALSE(w->waitForMix(0, 0)) << "a mix on the wall clock is not waited for";
  IKpxWriter::destroy(w);
}
