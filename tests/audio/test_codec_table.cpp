// The codec table of the coding module, the codec descriptions and their builders.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "audio/codec/audio_codec_inst.h"
#include "comm/ovk_types.h"
#include "audio/kit/aac_codec_set.h"
#include "audio/mixer/voice_codec_set.h"
#include "rtc/audio/acm_codec_database.h"

using vexo::ovk::AudioCodecInst;
using webrtc::CodecInst;
using webrtc::acm2::ACMCodecDB;

namespace {

CodecInst kit(int pltype, const char* name, int plfreq, int pacsize, int channels, int rate) {
  CodecInst c{};
  c.pltype = pltype;
  // One byte less than the field, so that the zero from c{} stays as the terminator even after a
  // name that is too long.
  strncpy(c.plname, name, sizeof c.plname - 1);
  c.plfreq = plfreq;
  c.pacsize = pacsize;
  c.channels = channels;
  c.rate = rate;
  return c;
}

// Compares field by field because the type's own == leaves out the name; a failure also tells
// which field is wrong.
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
  // Thirty rows make 0 to 29 the valid indexes, so 30 and -1 are the nearest ones outside on
  // either side.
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
  // The index is the row found, or -1. Names match in any case, and a frequency of -1 leaves the
  // rate open. The opus row is found for one channel as well as two but not for three, while L16
  // and AAC have rows of their own for mono and stereo.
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
  // The result is the row's index or the code of the check that failed. The refused AAC cases each
  // change one field of the valid first case, so the code can be pinned to that field. CN passes
  // with a bit rate of 77, and ISAC takes -1 but not 9000. For ILBC the rate has to suit the
  // packet: 160 samples go with 15200, while 13300 belongs to packets of 240.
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
  // An RTP payload type has seven bits, which makes 127 the highest.
  EXPECT_TRUE(ACMCodecDB::ValidPayloadType(127));
  EXPECT_FALSE(ACMCodecDB::ValidPayloadType(128));
  EXPECT_FALSE(ACMCodecDB::ValidPayloadType(-1));
}

TEST(CodecInst, EqualityIgnoresTheNameAndAssignmentKeepsIt) {
  AudioCodecInst aac = vexo::aacCodecInst(48000, 2);
  AudioCodecInst raw = aac;
  // Changes the name and none of the five numbers, so raw still equals aac, and the assignment
  // below finds nothing to copy: aac keeps its own name.
  vexo::setAACRaw(raw);
  EXPECT_STREQ(raw.plname, "aac_raw");
  EXPECT_FALSE(aac != raw);
  aac = raw;
  EXPECT_STREQ(aac.plname, "AAC");
  AudioCodecInst other = vexo::aacCodecInst(16000, 1);
  EXPECT_TRUE(other != raw);
  // Here the numbers differ, so the whole description is copied, name included; 123 is the type of
  // 48000 Hz stereo, where other had 114 before.
  other = raw;
  EXPECT_STREQ(other.plname, "aac_raw");
  EXPECT_EQ(other.pltype, 123);
}

TEST(CodecInst, SetAACRawOnlyWritesTheName) {
  AudioCodecInst c = vexo::aacCodecInst(16000, 1);
  // Filled without a terminator, so the name reads right only if setAACRaw writes the zero itself.
  // Seven characters and that zero take bytes 0 to 7, which makes byte 8 the first that must stay.
  memset(c.plname, 'x', sizeof c.plname);
  vexo::setAACRaw(c);
  EXPECT_STREQ(c.plname, "aac_raw");
  EXPECT_EQ(c.plname[8], 'x');  // bytes behind the terminator stay
  EXPECT_EQ(c.pltype, 114);
}

TEST(CodecInst, RawMarker) {
  // The cases fit a comparison of the first six characters in any case: "Aac_Ra" is enough,
  // "aac_r" is one short, and what follows, as in "aac_rawer", does not matter.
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
  // The arguments are rate, name and channels, and the builder answers with a format it knows,
  // which need not have the rate or channels asked for. A caller must read them back from the
  // result.
  expectCodec(makeAudioCodecInst(44100, "AAC", 2), 125, "AAC", 44100, 1024, 2, 32000);
  // 22050 Hz has no AAC format of its own here and becomes 16000 Hz, with the payload type of that
  // rate.
  expectCodec(makeAudioCodecInst(22050, "AAC", 1), 114, "AAC", 16000, 1024, 1, 32000);
  expectCodec(makeAudioCodecInst(32000, "L16", 2), 108, "L16", 32000, 320, 2, 1024000);
  // PCMU at 32000 Hz falls back to 8000 Hz and to mono as well, though stereo was asked for; at
  // 16000 Hz, in the next case, both are kept.
  expectCodec(makeAudioCodecInst(32000, "PCMU", 2), 0, "PCMU", 8000, 160, 1, 64000);
  expectCodec(makeAudioCodecInst(16000, "PCMU", 2), 96, "PCMU", 16000, 320, 2, 256000);
  expectCodec(makeAudioCodecInst(8000, "PCMA", 2), 118, "PCMA", 8000, 160, 2, 128000);
  // An unknown name gives 16 kHz mono L16, whatever rate and channels came with it.
  expectCodec(makeAudioCodecInst(44100, "mp3", 2), 108, "L16", 16000, 160, 1, 256000);
  // This builder tells upper from lower case: "aac" counts as unknown and ends as L16, although
  // the table lookup above finds AAC under either spelling.
  expectCodec(makeAudioCodecInst(16000, "aac", 1), 108, "L16", 16000, 160, 1, 256000);
  // Opus comes out as 48000 Hz stereo even for a request of 8000 Hz mono.
  expectCodec(makeAudioCodecInst(8000, "opus", 1), 111, "opus", 48000, 960, 2, 64000);
  expectCodec(makeAudioCodecInst(8000, "G722", 2), 119, "G722", 16000, 320, 2, 128000);
  expectCodec(makeAudioCodecInst(32000, "ISAC", 1), 104, "ISAC", 32000, 960, 1, 56000);
  expectCodec(vexo::isacCodecInst(8000), 103, "ISAC", 16000, 480, 1, 32000);
  expectCodec(vexo::aacCodecInst(48000, 1), 116, "AAC", 48000, 1024, 1, 32000);
  expectCodec(vexo::aacCodecInst(32000, 2), 122, "AAC", 32000, 1024, 2, 32000);
}

TEST(CodecInst, Text) {
  // After the name come the sampling rate, the samples per packet and the channels; payload type
  // and bit rate are not in the text.
  EXPECT_EQ(vexo::toString(vexo::defaultAudioCodecInst()), "ac:L16 16000 160 1");
  AudioCodecInst c = vexo::defaultAudioCodecInst();
  memset(c.plname, 'n', sizeof c.plname);  // no terminator at all
  // The name must end at the field's 32 bytes; a plain C string read would run on into plfreq.
  EXPECT_EQ(vexo::toString(c), "ac:" + std::string(32, 'n') + " 16000 160 1");
}

TEST(CodecSet, AacDecoderTypes) {
  // 35 is the last type of the set, so 36 and -1 are the first ones outside it.
  EXPECT_TRUE(webrtc::CodecSupported(35));
  EXPECT_FALSE(webrtc::CodecSupported(36));
  EXPECT_FALSE(webrtc::CodecSupported(-1));
  struct Case {
    int type;
    int rate;
    size_t channels;
  } cases[] = {{28, 16000, 1}, {29, 32000, 1}, {30, 48000, 1}, {31, 16000, 2},
               {32, 32000, 2}, {33, 48000, 2}, {34, 44100, 1}, {35, 44100, 2}};
  for (const Case& k : cases) {
    EXPECT_EQ(webrtc::CodecSampleRateHz(k.type), k.rate);
    std::unique_ptr<webrtc::AudioDecoder> d(webrtc::CreateAudioDecoder(k.type));
    ASSERT_TRUE(d) << k.type;
    EXPECT_EQ(d->Channels(), k.channels);
    // Not a real AAC frame: the duration is expected to be 1024 samples for a payload of any
    // content, and -1 for an empty one.
    const uint8_t payload[4] = {1, 2, 3, 4};
    EXPECT_EQ(d->PacketDuration(payload, 4), 1024);
    EXPECT_EQ(d->PacketDuration(payload, 0), -1);
    // The way back from rate and channels must lead to the same type, or a stream would get a
    // decoder of another format.
    EXPECT_EQ(webrtc::AacDecoderType(k.rate, static_cast<int>(k.channels)), k.type);
  }
  // A rate without a type of its own gets this one, for stereo just as for mono. The voice
  // engine's set, tested below, refuses 22050 Hz instead.
  EXPECT_EQ(webrtc::AacDecoderType(22050, 1), webrtc::kDecoderAAC_44kHz);
  EXPECT_EQ(webrtc::AacDecoderType(22050, 2), webrtc::kDecoderAAC_44kHz);
  std::unique_ptr<webrtc::AudioDecoder> ilbc(webrtc::CreateAudioDecoder(webrtc::kDecoderILBC));
  ASSERT_TRUE(ilbc);
  EXPECT_EQ(ilbc->Channels(), 1u);
  std::unique_ptr<webrtc::AudioDecoder> pcmu(webrtc::CreateAudioDecoder(webrtc::kDecoderPCMu_2ch));
  ASSERT_TRUE(pcmu);
  EXPECT_EQ(pcmu->Channels(), 2u);
}

// The voice engine's channels decode AAC at every rate the codec table has a row for, 44.1 kHz
// included (a participant sending it would be silent otherwise), mono and stereo; other rates
// and channel counts get no decoder.
TEST(CodecSet, TheVoiceEngineDecodesEveryAacRowOfTheTable) {
  const vexo::AacVoiceCodecSet& set = vexo::aacVoiceCodecSet();
  struct Case {
    int rate;
    int channels;
    int type;
  } cases[] = {{16000, 1, 28}, {32000, 1, 29}, {48000, 1, 30}, {16000, 2, 31}, {32000, 2, 32}, {48000, 2, 33},
               {44100, 1, 34}, {44100, 2, 35}, {22050, 1, -1},  {8000, 1, -1},  {44100, 3, -1}, {44100, 0, -1}};
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.rate) + " Hz, " + std::to_string(k.channels) + " channels");
    webrtc::CodecInst codec;
    memset(&codec, 0, sizeof codec);
    // The same payload type in all cases, while the expected decoders differ: the choice has to
    // come from the name, rate and channels.
    codec.pltype = 116;
    strcpy(codec.plname, "aac");  // the name in any case
    codec.plfreq = k.rate;
    codec.pacsize = 1024;
    codec.channels = k.channels;
    codec.rate = 32000;
    EXPECT_EQ(set.DecoderType(codec), k.type);
    // A refused format has no decoder to create, so the checks below are for the accepted ones.
    if (k.type < 0) continue;
    std::unique_ptr<webrtc::AudioDecoder> d(set.CreateDecoder(k.type));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->Channels(), static_cast<size_t>(k.channels));
    EXPECT_EQ(set.DecoderSampleRateHz(k.type), k.rate);
  }
}

TEST(CodecSet, EncoderFactory) {
  // The timestamp rate has its own column because of G722, which samples at 16000 Hz but whose RTP
  // clock runs at 8000. A format that gets no encoder has 0 there, which is not compared.
  struct Case {
    const char* name;
    int rate;
    int channels;
    bool made;
    int timestampRate;
  } cases[] = {{"aac", 16000, 1, true, 16000},   {"AAC", 48000, 2, true, 48000},  {"aac_raw", 16000, 1, false, 0},
               {"opus", 48000, 2, true, 48000},  {"PCMU", 8000, 1, true, 8000},   {"pcma", 8000, 2, true, 8000},
               {"L16", 32000, 1, true, 32000},   {"G722", 16000, 1, true, 8000},  {"ISAC", 16000, 1, true, 16000},
               {"ISAC", 32000, 1, true, 32000},  {"ISAC", 48000, 1, false, 0},    {"ILBC", 8000, 1, true, 8000},
               {"red", 8000, 1, false, 0}};
  for (const Case& k : cases) {
    // A fiftieth of the rate is 20 ms, 320 samples at 16000 Hz. AAC is given that too, although
    // its table rows want 1024, so the factory must not insist on the table's packet size.
    CodecInst c = kit(100, k.name, k.rate, k.rate / 50, k.channels, 64000);
    std::unique_ptr<webrtc::AudioEncoder> e = webrtc::acm2::CreateSpeechEncoder(c);
    EXPECT_EQ(e != nullptr, k.made) << k.name;
    if (!e) continue;
    EXPECT_EQ(e->SampleRateHz(), k.rate) << k.name;
    EXPECT_EQ(e->NumChannels(), static_cast<size_t>(k.channels)) << k.name;
    EXPECT_EQ(e->RtpTimestampRateHz(), k.timestampRate) << k.name;
  }
  // The coding module's AAC encoder frames in ADTS and stamps its own timestamps.
  std::unique_ptr<webrtc::AudioEncoder> aac = webrtc::acm2::CreateSpeechEncoder(kit(114, "aac", 16000, 1024, 1, 32000));
  // 160 samples are 10 ms at 16000 Hz. One AAC frame of 1024 samples needs 6.4 such blocks, so
  // many calls return no bytes.
  std::vector<int16_t> block(160, 500);
  std::vector<uint8_t> out(aac->MaxEncodedBytes());
  std::vector<uint32_t> stamps;
  // 40 blocks hold 6400 samples, a little over six frames, which leaves room for the encoder's
  // delay before the two stamps needed below.
  for (int i = 0; i < 40; ++i) {
    // The same timestamp goes in each time; stamps of 1024 and 2048 can come only from the
    // encoder's own count of samples.
    const auto info = aac->Encode(99999, block.data(), 160, out.size(), out.data());
    if (info.encoded_bytes) {
      // An ADTS header begins with 0xFF, which raw AAC frames would not promise.
      EXPECT_EQ(out[0], 0xFF);
      EXPECT_EQ(info.payload_type, 114);
      stamps.push_back(info.encoded_timestamp);
    }
  }
  // Has to stop the test when it fails, because the next lines index the first two stamps.
  ASSERT_GE(stamps.size(), 2u);
  EXPECT_EQ(stamps[0], 1024u);
  EXPECT_EQ(stamps[1], 2048u);
  // A block of the wrong length is not taken.
  EXPECT_EQ(aac->Encode(0, block.data(), 159, out.size(), out.data()).encoded_bytes, 0u);
}
