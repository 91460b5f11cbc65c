// The codec table of the coding module, the codec descriptions and their builders.
#include <gtest/gtest.h>

#include <cstring>

#include "audio/codec/audio_codec_inst.h"
#include "comm/ovk_types.h"
#include "rtc/audio/acm_codec_database.h"

using vexo::ovk::AudioCodecInst;
using webrtc::CodecInst;
using webrtc::acm2::ACMCodecDB;

namespace {

CodecInst kit(int pltype, const char* name, int plfreq, int pacsize, int channels, int rate) {
  CodecInst c{};
  c.pltype = pltype;
  strncpy(c.plname, name, sizeof c.plname - 1);
  c.plfreq = plfreq;
  c.pacsize = pacsize;
  c.channels = channels;
  c.rate = rate;
  return c;
}

void expectCodec(const AudioCodecInst& c, int pltype, const char* name, int plfreq, int pacsize,
                 int channels, int rate) {
  EXPECT_EQ(c.pltype, pltype);
  EXPECT_STREQ(c.plname, name);
  EXPECT_EQ(c.plfreq, plfreq);
  EXPECT_EQ(c.pacsize, pacsize);
  EXPECT_EQ(c.channels, channels);
  EXPECT_EQ(c.rate, rate);
}

}  // namespace

TEST(CodecTable, IndexesOutsideTheTableAreRefused) {
  CodecInst c{};
  EXPECT_EQ(ACMCodecDB::NoOfCodecs(), 30);
  EXPECT_EQ(ACMCodecDB::Codec(30, &c), -1);
  EXPECT_EQ(ACMCodecDB::Codec(-1, &c), -1);
  EXPECT_EQ(ACMCodecDB::CodecFreq(30), -1);
  ASSERT_EQ(ACMCodecDB::Codec(29, &c), 0);
  EXPECT_STREQ(c.plname, "AAC");
  EXPECT_EQ(c.pltype, 125);
  EXPECT_EQ(c.plfreq, 44100);
  EXPECT_EQ(c.channels, 2);
  EXPECT_EQ(ACMCodecDB::CodecFreq(16), 48000);
}

TEST(CodecTable, Lookups) {
  struct Case {
    const char* name;
    int freq;
    int channels;
    int index;
  } cases[] = {
      {"opus", 48000, 1, 16}, {"OPUS", -1, 2, 16}, {"opus", 48000, 3, -1}, {"aac", 44100, 2, 29},
      {"AAC", 16000, 1, 22},  {"L16", 8000, 2, 6},  {"pcmu", 8000, 2, 11}, {"ISAC", 16000, 2, -1},
      {"mp3", 44100, 2, -1},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(ACMCodecDB::CodecId(k.name, k.freq, k.channels), k.index) << k.name << " " << k.freq;
  }
}

TEST(CodecTable, Validity) {
  struct Case {
    CodecInst codec;
    int result;
  } cases[] = {
      {kit(114, "AAC", 16000, 1024, 1, 32000), 22},
      {kit(114, "AAC", 16000, 960, 1, 32000), ACMCodecDB::kInvalidPacketSize},
      {kit(114, "AAC", 16000, 1024, 1, 64000), ACMCodecDB::kInvalidRate},
      {kit(114, "AAC", 22050, 1024, 1, 32000), ACMCodecDB::kInvalidCodec},
      {kit(128, "AAC", 16000, 1024, 1, 32000), ACMCodecDB::kInvalidPayloadType},
      // The stereo 8 kHz L16 row itself carries a type no RTP packet can hold.
      {kit(300, "L16", 8000, 80, 2, 128000), ACMCodecDB::kInvalidPayloadType},
      {kit(111, "opus", 48000, 960, 1, 32000), 16},
      {kit(111, "opus", 48000, 960, 2, 5000), ACMCodecDB::kInvalidRate},
      {kit(111, "opus", 48000, 0, 2, 64000), ACMCodecDB::kInvalidPacketSize},
      {kit(13, "CN", 8000, 1, 1, 77), 17},
      {kit(102, "ILBC", 8000, 160, 1, 15200), 13},
      {kit(102, "ILBC", 8000, 160, 1, 13300), ACMCodecDB::kInvalidRate},
      {kit(103, "ISAC", 16000, 960, 1, -1), 0},
      {kit(103, "ISAC", 16000, 960, 1, 9000), ACMCodecDB::kInvalidRate},
      {kit(0, "PCMU", 8000, 400, 1, 64000), 9},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(ACMCodecDB::CodecNumber(k.codec), k.result)
        << k.codec.plname << " " << k.codec.pltype << " " << k.codec.pacsize << " " << k.codec.rate;
  }
  EXPECT_TRUE(ACMCodecDB::ValidPayloadType(127));
  EXPECT_FALSE(ACMCodecDB::ValidPayloadType(128));
  EXPECT_FALSE(ACMCodecDB::ValidPayloadType(-1));
}

TEST(CodecInst, EqualityIgnoresTheNameAndAssignmentKeepsIt) {
  AudioCodecInst aac = vexo::aacCodecInst(48000, 2);
  AudioCodecInst raw = aac;
  vexo::setAACRaw(raw);
  EXPECT_STREQ(raw.plname, "aac_raw");
  EXPECT_FALSE(aac != raw);
  aac = raw;
  EXPECT_STREQ(aac.plname, "AAC");
  AudioCodecInst other = vexo::aacCodecInst(16000, 1);
  EXPECT_TRUE(other != raw);
  other = raw;
  EXPECT_STREQ(other.plname, "aac_raw");
  EXPECT_EQ(other.pltype, 123);
}

TEST(CodecInst, SetAACRawOnlyWritesTheName) {
  AudioCodecInst c = vexo::aacCodecInst(16000, 1);
  memset(c.plname, 'x', sizeof c.plname);
  vexo::setAACRaw(c);
  EXPECT_STREQ(c.plname, "aac_raw");
  EXPECT_EQ(c.plname[8], 'x');  // bytes behind the terminator stay
  EXPECT_EQ(c.pltype, 114);
}

TEST(CodecInst, RawMarker) {
  struct Case {
    const char* name;
    bool raw;
  } cases[] = {{"aac_raw", true}, {"AAC_RAW", true}, {"Aac_Ra", true}, {"aac_rawer", true},
               {"AAC", false},    {"aac_r", false},  {"", false}};
  for (const Case& k : cases) {
    AudioCodecInst c{};
    strncpy(c.plname, k.name, sizeof c.plname - 1);
    EXPECT_EQ(vexo::isaAACRaw(c), k.raw) << k.name;
  }
}

TEST(CodecInst, Builders) {
  expectCodec(makeAudioCodecInst(44100, "AAC", 2), 125, "AAC", 44100, 1024, 2, 32000);
  expectCodec(makeAudioCodecInst(22050, "AAC", 1), 114, "AAC", 16000, 1024, 1, 32000);
  expectCodec(makeAudioCodecInst(32000, "L16", 2), 108, "L16", 32000, 320, 2, 1024000);
  expectCodec(makeAudioCodecInst(32000, "PCMU", 2), 0, "PCMU", 8000, 160, 1, 64000);
  expectCodec(makeAudioCodecInst(16000, "PCMU", 2), 96, "PCMU", 16000, 320, 2, 256000);
  expectCodec(makeAudioCodecInst(8000, "PCMA", 2), 118, "PCMA", 8000, 160, 2, 128000);
  expectCodec(makeAudioCodecInst(44100, "mp3", 2), 108, "L16", 16000, 160, 1, 256000);
  expectCodec(makeAudioCodecInst(16000, "aac", 1), 108, "L16", 16000, 160, 1, 256000);
  expectCodec(makeAudioCodecInst(8000, "opus", 1), 111, "opus", 48000, 960, 2, 64000);
  expectCodec(makeAudioCodecInst(8000, "G722", 2), 119, "G722", 16000, 320, 2, 128000);
  expectCodec(makeAudioCodecInst(32000, "ISAC", 1), 104, "ISAC", 32000, 960, 1, 56000);
  expectCodec(vexo::isacCodecInst(8000), 103, "ISAC", 16000, 480, 1, 32000);
  expectCodec(vexo::aacCodecInst(48000, 1), 116, "AAC", 48000, 1024, 1, 32000);
  expectCodec(vexo::aacCodecInst(32000, 2), 122, "AAC", 32000, 1024, 2, 32000);
}

TEST(CodecInst, Text) {
  EXPECT_EQ(vexo::toString(vexo::defaultAudioCodecInst()), "ac:L16 16000 160 1");
  AudioCodecInst c = vexo::defaultAudioCodecInst();
  memset(c.plname, 'n', sizeof c.plname);  // no terminator at all
  EXPECT_EQ(vexo::toString(c), "ac:" + std::string(32, 'n') + " 16000 160 1");
}
