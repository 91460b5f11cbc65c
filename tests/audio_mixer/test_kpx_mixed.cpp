// Recordings that mix their participants' audio: written through the writer face with the
// sound card on a stepped clock, then read back.
#include <gtest/gtest.h>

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
