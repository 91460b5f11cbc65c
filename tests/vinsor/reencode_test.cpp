// Re-encoding through the player controller: H.264 frames handed out as VP8, PCM handed out
// as AAC and as Opus; each result is written to a file and judged by ffprobe.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/codec_id.h>
}

#include "VinsorTestSupport.h"
#include "audio/codec/audio_codec_inst.h"

namespace {

using vinsortest::FakePacket;
using vinsortest::FakePlayer;
using vinsortest::FakeScript;
using vinsortest::field;
using vinsortest::probeStream;
using vinsortest::runFfmpeg;
using vinsortest::waitFor;

const uint8_t kApp[] = "reencode";

// Collects what a player hands out.
struct Collected {
  std::mutex lock;
  // guarded by lock:
  std::vector<std::vector<uint8_t>> items;
  std::vector<unsigned> rates;
  std::vector<unsigned> channels;
  std::vector<unsigned> stamps;
  std::vector<bool> keys;
  size_t count() {
    std::lock_guard<std::mutex> l(lock);
    return items.size();
  }
};

// PCM of a file split into packets of ms milliseconds.
std::vector<FakePacket> pcmPackets(const std::string& pcm, int rate, int channels, int ms) {
  const size_t bytes = static_cast<size_t>(rate / 1000 * ms * channels * 2);
  std::vector<FakePacket> packets;
  for (size_t off = 0; off + bytes <= pcm.size(); off += bytes) {
    FakePacket p;
    p.ts = static_cast<uint32_t>(packets.size() * ms);
    p.data.assign(pcm.begin() + off, pcm.begin() + off + bytes);
    packets.push_back(std::move(p));
  }
  return packets;
}

class ReencodeTest : public ::testing::Test {
 protected:
  // Plays the packets through a stand-in source and collects the audio handed out.
  void playAudio(const std::vector<FakePacket>& packets, int rate, int channels,
                 const vexo::ovk::AudioCodecInst& out_codec, size_t expected_items, Collected* out) {
    FakePlayer p;
    p->setOutputCodec(out_codec);
    p->getAudioDataListener()->setOutputCb(kApp, [out](unsigned ts, const unsigned char* d, unsigned len, unsigned r,
                                                       unsigned c, const unsigned char*) {
      std::lock_guard<std::mutex> l(out->lock);
      out->stamps.push_back(ts);
      out->items.emplace_back(d, d + len);
      out->rates.push_back(r);
      out->channels.push_back(c);
    });
    FakeScript s;
    s.packets = packets;
    s.audio_rate = static_cast<uint32_t>(rate);
    s.audio_channels = static_cast<uint32_t>(channels);
    p->setScript(s);
    ASSERT_TRUE(p->play("pcm.raw"));
    EXPECT_TRUE(waitFor([&] { return out->count() >= expected_items; })) << out->count();
    p->stop();
  }

  testutil::TempDir dir_{"vinsor-reencode"};
};

TEST_F(ReencodeTest, H264FramesAreHandedOutAsVp8) {
  const std::string h264 = dir_.file("in.h264");
  // Constrained baseline: the profile the kit's H.264 decoder takes whole.
  runFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2", "-c:v", "libx264", "-profile:v",
             "baseline", "-g", "25", "-f", "h264", h264});
  FakeScript s;
  s.packets = vinsortest::readPackets(h264, true);
  ASSERT_EQ(50u, s.packets.size());
  s.video_codec = vexo::ovk::kH264;

  FakePlayer p;
  Collected out;
  p->getVideoDataListener()->setOutputCodec(vexo::ovk::kVp8);
  p->getVideoDataListener()->setOutputCb(kApp, [&](unsigned, const unsigned char* d, unsigned len, unsigned w,
                                                   unsigned h, int, bool key, unsigned char, const unsigned char*) {
    EXPECT_EQ(320u, w);
    EXPECT_EQ(240u, h);
    std::lock_guard<std::mutex> l(out.lock);
    out.items.emplace_back(d, d + len);
    out.keys.push_back(key);
  });
  p->setScript(s);
  ASSERT_TRUE(p->play("in.h264"));
  EXPECT_TRUE(waitFor([&] { return out.count() >= 50; })) << out.count();
  p->stop();

  std::lock_guard<std::mutex> l(out.lock);
  ASSERT_FALSE(out.keys.empty());
  EXPECT_TRUE(out.keys.front()) << "the first VP8 frame is a key frame";
  const std::string ivf = dir_.file("out.ivf");
  vinsortest::ContainerSpec vp8;
  vp8.muxer = "ivf";
  vp8.codec_id = AV_CODEC_ID_VP8;
  vp8.width = 320;
  vp8.height = 240;
  ASSERT_TRUE(vinsortest::writePackets(ivf, vp8, out.items));
  const auto probe = probeStream(ivf, "v:0");
  EXPECT_EQ("vp8", field(probe, "codec_name"));
  EXPECT_EQ("320", field(probe, "width"));
  EXPECT_EQ(std::to_string(out.items.size()), field(probe, "nb_read_frames"));
  EXPECT_EQ(50u, out.items.size());
}

struct AudioCase {
  const char* name;
  int rate;
  int channels;
  vexo::ovk::AudioCodecInst codec;
  size_t expected_packets;  // of 2 s of sound
  vinsortest::ContainerSpec container;
  std::string codec_name;
};

vinsortest::ContainerSpec audioContainer(const char* muxer, int codec_id, int rate, int channels, int64_t ticks) {
  vinsortest::ContainerSpec spec;
  spec.muxer = muxer;
  spec.codec_id = codec_id;
  spec.rate = rate;
  spec.channels = channels;
  spec.time_base = AVRational{1, rate};
  spec.packet_ticks = ticks;
  return spec;
}

TEST_F(ReencodeTest, PcmIsHandedOutInTheOutputCodec) {
  const std::vector<AudioCase> cases = {
      // 1024-sample AAC frames with ADTS headers: 31 whole frames of 2 s at 16 kHz, the
      // encoder's first one held back as its look-ahead.
      {"aac 16 kHz mono", 16000, 1, vexo::aacCodecInst(16000, 1), 30,
       audioContainer("adts", AV_CODEC_ID_AAC, 16000, 1, 1024), "aac"},
      // 20 ms Opus packets.
      {"opus 48 kHz stereo", 48000, 2, makeAudioCodecInst(48000, "opus", 2), 100,
       audioContainer("ogg", AV_CODEC_ID_OPUS, 48000, 2, 960), "opus"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string pcm = dir_.file("in.pcm");
    runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=" + std::to_string(c.rate) + ":duration=2", "-f",
               "s16le", "-ac", std::to_string(c.channels), pcm});
    const auto packets = pcmPackets(testutil::readFile(pcm), c.rate, c.channels, 20);
    ASSERT_EQ(100u, packets.size());
    Collected out;
    playAudio(packets, c.rate, c.channels, c.codec, c.expected_packets, &out);

    std::lock_guard<std::mutex> l(out.lock);
    EXPECT_EQ(c.expected_packets, out.items.size());
    for (size_t i = 0; i < out.items.size(); ++i) {
      EXPECT_EQ(static_cast<unsigned>(c.rate), out.rates[i]);
      EXPECT_EQ(static_cast<unsigned>(c.channels), out.channels[i]);
      // Stamped in samples by the sound each packet holds: the first at the sound's start.
      EXPECT_EQ(i * c.container.packet_ticks, out.stamps[i]) << "packet " << i;
    }
    const std::string path = dir_.file(std::string("out.") + c.container.muxer);
    ASSERT_TRUE(vinsortest::writePackets(path, c.container, out.items));
    const auto probe = probeStream(path, "a:0");
    EXPECT_EQ(c.codec_name, field(probe, "codec_name"));
    EXPECT_EQ(std::to_string(c.rate), field(probe, "sample_rate"));
    EXPECT_EQ(std::to_string(c.channels), field(probe, "channels"));
    EXPECT_EQ(std::to_string(out.items.size()), field(probe, "nb_read_frames"));
    // A full ffmpeg decode of the result: the sound of every packet (within one packet, which
    // a decoder may skip at the start), and nearly all of the 2 s that went in.
    auto decoded = testutil::runProcess({"ffmpeg", "-v", "error", "-i", path, "-f", "s16le", "-"});
    ASSERT_EQ(0, decoded.exitCode) << decoded.err;
    const double samples = decoded.out.size() / (2.0 * c.channels);
    EXPECT_NEAR(static_cast<double>(out.items.size() * c.container.packet_ticks), samples,
                static_cast<double>(c.container.packet_ticks));
    EXPECT_GT(samples, 1.9 * c.rate);
  }
}

}  // namespace
