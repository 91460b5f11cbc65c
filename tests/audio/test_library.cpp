// The library as a program outside it sees it: only the exported names.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "audio/codec/audio_codec_inst.h"
#include "audio/rtp/audio_trans2rtp.h"
#include "audio/transcoder/audio_gain.h"
#include "audio/transcoder/audio_resampler.h"
#include "audio/transcoder/audio_transcoder.h"
#include "signal_util.h"

// One second of 48 kHz stereo PCM goes in by 20 ms blocks, and the listener counts and checks the
// 16 kHz mono AAC packets as they come out.
TEST(AudioLibrary, TranscodesPcmToAacThroughTheExports) {
  vexo::ovk::AudioCodecInst in = makeAudioCodecInst(48000, "L16", 2);
  vexo::ovk::AudioCodecInst out = vexo::aacCodecInst(16000, 1);
  std::unique_ptr<vexo::AudioTranscoder> t(vexo::AudioTranscoder::Create(in, out));
  ASSERT_TRUE(t);
  size_t packets = 0, adts = 0;
  ASSERT_EQ(t->SetListener([&](const uint8_t* d, uint16_t n, uint32_t ts) {
    ++packets;
    // The 12-bit ADTS sync word is 0xFFF; its header takes at least 7 bytes, so a longer packet
    // also holds data.
    if (n > 7 && d[0] == 0xFF && (d[1] & 0xF0) == 0xF0) ++adts;
    // The count is already raised here, so the first packet must be stamped 1024, not 0.
    EXPECT_EQ(ts, 1024u * packets);
  }), 0);
  const auto pcm = audiotest::sine(48000, 2, {500}, 1.0);
  // Steps count interleaved samples: 1920 are 960 per channel, or 3840 bytes.
  for (size_t pos = 0; pos < pcm.size(); pos += 960 * 2) {
    EXPECT_EQ(t->Transcodec(0, reinterpret_cast<const uint8_t*>(pcm.data() + pos), 960 * 2 * 2), 0);
  }
  // 16000 / 1024 gives 15 whole frames, of which 14 must have come out.
  EXPECT_EQ(packets, 16000u / 1024 - 1);
  EXPECT_EQ(adts, packets);
}

TEST(AudioLibrary, OtherExports) {
  std::unique_ptr<vexo::AudioResampler> r(vexo::AudioResampler::Create(16000, 8000, 1));
  std::vector<int16_t> in(160, 100), out(80);
  // 10 ms is 160 samples at 16 kHz and 80 at 8 kHz.
  EXPECT_EQ(r->Resample10Msec(in.data(), out.data(), 80), 80);
  std::unique_ptr<vexo::AudioGain> g(vexo::AudioGain::Create());
  EXPECT_EQ(vexo::AudioGain::codecName(0), "PCMU");
  EXPECT_EQ(g->SetGain(7.0f), 1008);
  AudioTrans2Rtp rtp(makeAudioCodecInst(16000, "L16", 1), makeAudioCodecInst(8000, "PCMA", 1));
  EXPECT_EQ(rtp.SetPayloadType(300), 1008);
  EXPECT_EQ(vexo::toString(vexo::aacCodecInst(44100, 2)), "ac:AAC 44100 1024 2");
}
