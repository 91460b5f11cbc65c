// The gain re-codes a payload in the payload's own frame size, whatever the codec description
// it looks the payload type up in says: every payload comes back, as long in time as it went
// in, at the new level, and decodes (iLBC with the system's ffmpeg too).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "audio/codec/audio_decoder.h"
#include "audio/transcoder/audio_gain.h"
#include "codec_util.h"
#include "signal_util.h"

using audiotest::codec;
using vexo::ovk::AudioCodecInst;

namespace {

// Samples (per channel) each payload decodes to, and all the samples, through one decoder of
// the codec the gain uses for the payload type.
struct Decoded {
  std::vector<size_t> perPacket;
  std::vector<int16_t> pcm;
};
Decoded decode(const AudioCodecInst& c, const std::vector<audiotest::Packet>& packets) {
  Decoded d;
  std::unique_ptr<vexo::AudioDecoder> dec(vexo::AudioDecoder::Create(c));
  if (!dec) return d;
  std::vector<int16_t> buffer(32767);
  for (const auto& p : packets) {
    uint16_t bytes = static_cast<uint16_t>(buffer.size() * 2);
    dec->decode(p.data.data(), static_cast<uint16_t>(p.data.size()), dec->sampleRate(), &bytes, buffer.data());
    d.perPacket.push_back(bytes / 2 / static_cast<size_t>(dec->channels()));
    d.pcm.insert(d.pcm.end(), buffer.begin(), buffer.begin() + bytes / 2);
  }
  return d;
}

struct Case {
  const char* label;
  AudioCodecInst input;  // how the payloads were made: the frame size is its packet size
  AudioCodecInst table;  // the gain's own description of the payload type
  double freq;
  int ilbcModeMs;  // iLBC: the mode ffmpeg is told; 0 otherwise
  bool fixedFrames;  // every frame of a size the codec fixes (not Opus or iSAC)
};

}  // namespace

TEST(GainFrames, EveryPayloadComesBackInItsOwnFrameSizeAtTheNewLevel) {
  const AudioCodecInst ilbc = codec(102, "ILBC", 8000, 240, 1, 13300);
  const AudioCodecInst pcmu = codec(0, "PCMU", 8000, 160, 1, 64000);
  const AudioCodecInst pcma = codec(8, "PCMA", 8000, 160, 1, 64000);
  const AudioCodecInst l16 = codec(108, "L16", 16000, 160, 1, 256000);
  const AudioCodecInst l16at44 = codec(130, "L16", 44100, 441, 1, 705600);
  const AudioCodecInst g722 = codec(9, "G722", 16000, 320, 1, 64000);
  const AudioCodecInst opus = codec(111, "opus", 48000, 960, 2, 64000);
  const AudioCodecInst isac = codec(103, "ISAC", 16000, 480, 1, 32000);
  const Case cases[] = {
      {"iLBC 20 ms (38 bytes)", codec(102, "ILBC", 8000, 160, 1, 13300), ilbc, 440.0, 20, true},
      {"iLBC 30 ms (50 bytes)", ilbc, ilbc, 440.0, 30, true},
      {"iLBC 40 ms (two 20 ms frames)", codec(102, "ILBC", 8000, 320, 1, 13300), ilbc, 440.0, 20, true},
      {"iLBC 60 ms (two 30 ms frames)", codec(102, "ILBC", 8000, 480, 1, 13300), ilbc, 440.0, 30, true},
      {"PCMU 10 ms", codec(0, "PCMU", 8000, 80, 1, 64000), pcmu, 440.0, 0, true},
      {"PCMU 20 ms", pcmu, pcmu, 440.0, 0, true},
      {"PCMA 30 ms", codec(8, "PCMA", 8000, 240, 1, 64000), pcma, 440.0, 0, true},
      {"L16 16 kHz 20 ms", codec(108, "L16", 16000, 320, 1, 256000), l16, 440.0, 0, true},
      {"L16 44.1 kHz 10 ms", l16at44, l16at44, 440.0, 0, true},
      {"G.722 10 ms", codec(9, "G722", 16000, 160, 1, 64000), g722, 440.0, 0, true},
      {"G.722 20 ms", g722, g722, 440.0, 0, true},
      {"Opus 20 ms", opus, opus, 440.0, 0, false},
      {"Opus 10 ms", codec(111, "opus", 48000, 480, 2, 64000), opus, 440.0, 0, false},
      {"iSAC 30 ms", isac, isac, 440.0, 0, false},
      {"iSAC 60 ms", codec(103, "ISAC", 16000, 960, 1, 32000), isac, 440.0, 0, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.label);
    const int rate = k.input.plfreq, channels = k.input.channels;
    std::vector<double> freqs(static_cast<size_t>(channels), k.freq);
    const auto in = audiotest::encodeAll(k.input, audiotest::sine(rate, channels, freqs, 2.0));
    ASSERT_GT(in.size(), 20u);
    std::unique_ptr<vexo::AudioGain> gain(vexo::AudioGain::Create());
    ASSERT_EQ(gain->SetGain(0.5f), 0);
    std::vector<audiotest::Packet> out;
    std::vector<uint8_t> dst(4000);
    std::string refused;
    for (size_t i = 0; i < in.size(); ++i) {
      uint16_t len = static_cast<uint16_t>(dst.size());
      const int r = gain->Process(static_cast<uint16_t>(k.table.pltype), in[i].data.data(),
                                  static_cast<uint16_t>(in[i].data.size()), dst.data(), &len);
      if (r != 0) {
        refused += " " + std::to_string(i) + ":" + std::to_string(r);
        continue;
      }
      out.push_back({std::vector<uint8_t>(dst.begin(), dst.begin() + len), 0});
      // A codec of fixed frames comes back byte for byte as long.
      if (k.fixedFrames) { EXPECT_EQ(out.back().data.size(), in[i].data.size()) << "payload " << i; }
    }
    EXPECT_EQ(out.size(), in.size()) << "refused (payload:result):" << refused;
    if (out.size() != in.size()) continue;

    const Decoded before = decode(k.table, in), after = decode(k.table, out);
    EXPECT_EQ(after.perPacket, before.perPacket) << "each payload keeps its frame size";
    const size_t skip = static_cast<size_t>(rate) / 10;  // the codecs' first 100 ms left out
    const auto x = audiotest::channel(after.pcm, channels, 0, skip);
    const auto fb = audiotest::fitSine(audiotest::channel(before.pcm, channels, 0, skip), rate, k.freq);
    const auto fa = audiotest::fitSine(x, rate, k.freq);
    // Half the level, less what one more pass through the codec loses.
    EXPECT_GT(fa.amplitude / fb.amplitude, 0.3);
    EXPECT_LT(fa.amplitude / fb.amplitude, 0.6);
    EXPECT_NEAR(audiotest::zeroCrossingFrequency(x, rate), k.freq, k.freq * 0.02);

    if (k.ilbcModeMs) {
      const audiotest::FfmpegDecode byFfmpeg = audiotest::ffmpegDecodeIlbc(out, k.ilbcModeMs);
      EXPECT_EQ(byFfmpeg.exitCode, 0) << byFfmpeg.errors;
      EXPECT_EQ(byFfmpeg.pcm.size(), after.pcm.size());
      const auto fy = audiotest::fitSine(audiotest::channel(byFfmpeg.pcm, 1, 0, skip), rate, k.freq);
      EXPECT_NEAR(fy.amplitude / fb.amplitude, fa.amplitude / fb.amplitude, 0.05);
    }
  }
}
