// The decoder and encoder wrappers over every codec of the set, AAC included.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "audio/codec/audio_decoder.h"
#include "audio/codec/audio_encoder.h"
#include "audio/codec/audio_codec_inst.h"
#include "audio/codec/sw_audio_encoder.h"
#include "audio/kit/audio_decoder_acc.h"
#include "audio/kit/audio_encoder_software_aac.h"
#include "codec_util.h"
#include "log_capture.h"
#include "rtc/audio/g711.h"
#include "signal_util.h"
#include "test_util.h"

using audiotest::codec;
using vexo::ovk::AudioCodecInst;

namespace {

struct RoundTrip {
  AudioCodecInst codec;
  double snrFloorDb;
  size_t skipMs;  // codec start-up left out of the measurement
};

}  // namespace

TEST(CodecRoundTrip, SineKeepsFrequencyAndLevel) {
  const RoundTrip cases[] = {
      {codec(108, "L16", 16000, 160, 1, 256000), 80, 0},
      {codec(112, "l16", 48000, 480, 2, 1536000), 80, 0},
      {codec(123, "AAC", 48000, 1024, 2, 128000), 25, 200},
      {codec(0, "PCMU", 8000, 160, 1, 64000), 30, 0},
      {codec(8, "PCMA", 8000, 160, 1, 64000), 30, 0},
      {codec(110, "PCMU", 8000, 160, 2, 128000), 30, 0},
      {codec(9, "G722", 16000, 320, 1, 64000), 20, 20},
      {codec(119, "G722", 16000, 320, 2, 128000), 20, 20},
      {codec(111, "opus", 48000, 960, 2, 64000), 15, 60},
      {codec(111, "opus", 48000, 960, 1, 32000), 15, 60},
      {codec(114, "AAC", 16000, 1024, 1, 32000), 15, 200},
      // 16 kbit/s a channel is coarse even for a pure tone.
      {codec(123, "AAC", 48000, 1024, 2, 32000), 8, 200},
      {codec(125, "aac_raw", 44100, 1024, 2, 32000), 8, 200},
  };
  for (const RoundTrip& k : cases) {
    const int rate = k.codec.plfreq;
    const int channels = k.codec.channels;
    const std::vector<double> freqs = {rate >= 16000 ? 1000.0 : 440.0, rate >= 16000 ? 1500.0 : 660.0};
    const std::vector<int16_t> pcm = audiotest::sine(rate, channels, freqs, 1.0);
    const auto packets = audiotest::encodeAll(k.codec, pcm);
    ASSERT_FALSE(packets.empty()) << k.codec.plname;
    const std::vector<int16_t> out = audiotest::decodeAll(k.codec, packets);
    // Some codecs hold back their last frame; never more than a few.
    ASSERT_GE(out.size() + static_cast<size_t>(3 * 1024 * channels), pcm.size()) << k.codec.plname;
    ASSERT_LE(out.size(), pcm.size()) << k.codec.plname;
    for (int c = 0; c < channels; ++c) {
      const auto x = audiotest::channel(out, channels, c, static_cast<size_t>(rate) * k.skipMs / 1000);
      const audiotest::SineFit fit = audiotest::fitSine(x, rate, freqs[static_cast<size_t>(c)]);
      EXPECT_GT(fit.snrDb, k.snrFloorDb) << k.codec.plname << " " << rate << " ch" << c;
      EXPECT_NEAR(fit.amplitude, 8000, 8000 * 0.25) << k.codec.plname << " ch" << c;
      EXPECT_NEAR(audiotest::zeroCrossingFrequency(x, rate), freqs[static_cast<size_t>(c)],
                  freqs[static_cast<size_t>(c)] * 0.01)
          << k.codec.plname << " ch" << c;
    }
  }
}

TEST(CodecSupport, UnknownCodecsAndFormatsAreNotSupported) {
  audiotest::LogCapture log;
  const AudioCodecInst mp3 = codec(0, "mp3", 44100, 1152, 2, 128000);
  EXPECT_EQ(vexo::AudioDecoder::Create(mp3), nullptr);
  EXPECT_EQ(vexo::AudioEncoder::Create(mp3), nullptr);
  // Formats the wrappers cannot describe: rates beyond 16 bits, more than two channels.
  for (const AudioCodecInst& c : {codec(108, "L16", 96000, 960, 1, 1536000), codec(108, "L16", 16000, 160, 3, 768000),
                                  codec(0, "PCMU", 8000, 160, 0, 64000), codec(0, "PCMU", -8000, 160, 1, 64000)}) {
    EXPECT_EQ(vexo::AudioDecoder::Create(c), nullptr) << c.plfreq << " " << c.channels;
    EXPECT_EQ(vexo::AudioEncoder::Create(c), nullptr) << c.plfreq << " " << c.channels;
  }
  // An AAC encoder needs a bit rate to share among its channels.
  EXPECT_EQ(vexo::AudioEncoder::Create(codec(114, "AAC", 16000, 1024, 1, 0)), nullptr);
  EXPECT_EQ(vexo::AudioEncoder::Create(codec(114, "AAC", 16000, 1024, 1, -32000)), nullptr);
  EXPECT_TRUE(log.contains("decoder not supported. ac:mp3"));
  EXPECT_TRUE(log.contains("encoder not supported. ac:mp3"));
}

TEST(Decoder, L16PassesPayloadsThrough) {
  std::unique_ptr<vexo::AudioDecoder> dec(vexo::AudioDecoder::Create(codec(108, "l16", 16000, 160, 1, 256000)));
  ASSERT_TRUE(dec);
  EXPECT_EQ(dec->sampleRate(), 16000);
  EXPECT_EQ(dec->channels(), 1);
  std::vector<uint8_t> payload(640);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 7);
  std::vector<int16_t> out(1000);
  uint16_t bytes = 2000;
  EXPECT_EQ(dec->decode(payload.data(), 640, 16000, &bytes, out.data()), 0);
  ASSERT_EQ(bytes, 640);
  EXPECT_EQ(memcmp(out.data(), payload.data(), 640), 0);
  // A payload larger than the room given is refused, not written past it.
  bytes = 600;
  EXPECT_EQ(dec->decode(payload.data(), 640, 16000, &bytes, out.data()), 0);
  EXPECT_EQ(bytes, 0);
}

TEST(Encoder, L16GivesLittleEndianBlocksAndTheLastBlocksTimestamp) {
  std::unique_ptr<vexo::AudioEncoder> enc(vexo::AudioEncoder::Create(codec(108, "L16", 16000, 160, 1, 256000)));
  ASSERT_TRUE(enc);
  std::vector<int16_t> pcm(480);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>(i * 37 - 5000);
  std::vector<uint8_t> out(2000);
  uint16_t bytes = 2000;
  int ts = -1;
  enc->encode(0, pcm.data(), 480, &bytes, out.data(), &ts);
  ASSERT_EQ(bytes, 960);
  EXPECT_EQ(memcmp(out.data(), pcm.data(), 960), 0);
  EXPECT_EQ(ts, 480);  // third block: three 10 ms steps of 160
}

// Input of exactly 10 ms used to jump ahead of PCM still waiting in the buffer.
TEST(Encoder, KeepsInputOrderWhenWholeBlocksFollowPartialOnes) {
  std::unique_ptr<vexo::AudioEncoder> enc(vexo::AudioEncoder::Create(codec(108, "L16", 16000, 160, 1, 256000)));
  std::vector<int16_t> pcm(160 * 6);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>(i);
  std::vector<uint8_t> out(4000);
  std::vector<uint8_t> stream;
  size_t pos = 0;
  for (size_t chunk : {400u, 160u, 160u, 240u}) {  // 25 ms, 10 ms, 10 ms, 15 ms
    uint16_t bytes = 4000;
    int ts = 0;
    enc->encode(0, pcm.data() + pos, static_cast<uint16_t>(chunk), &bytes, out.data(), &ts);
    stream.insert(stream.end(), out.begin(), out.begin() + bytes);
    pos += chunk;
    EXPECT_EQ(static_cast<vexo::SWAudioEncoder*>(enc.get())->bufferedBytes(), (pos % 160) * 2);
  }
  ASSERT_EQ(stream.size(), 1920u);
  EXPECT_EQ(memcmp(stream.data(), pcm.data(), 1920), 0);
}

TEST(Encoder, StopsTakingBlocksWhenTheOutputRoomRunsShort) {
  std::unique_ptr<vexo::AudioEncoder> enc(vexo::AudioEncoder::Create(codec(0, "PCMU", 8000, 80, 1, 64000)));
  auto* sw = static_cast<vexo::SWAudioEncoder*>(enc.get());
  std::vector<int16_t> pcm(400, 1000);  // 50 ms
  std::vector<uint8_t> out(200);
  uint16_t bytes = 32;
  int ts = 0;
  enc->encode(0, pcm.data(), 400, &bytes, out.data(), &ts);
  EXPECT_EQ(bytes, 0);
  EXPECT_EQ(sw->bufferedBytes(), 800u);
  bytes = 200;
  enc->encode(0, pcm.data(), 0, &bytes, out.data(), &ts);
  EXPECT_EQ(bytes, 160);  // two 10 ms packets; the 40 bytes left would not hold a third (80)
  EXPECT_EQ(sw->bufferedBytes(), 480u);
  EXPECT_EQ(out[0], webrtc::LinearToUlaw(1000));
}

// PCM beyond the encoder's 8192-byte buffer is dropped, silently: encode reports no errors.
TEST(Encoder, DropsPcmThatDoesNotFitSilently) {
  audiotest::LogCapture log;
  std::unique_ptr<vexo::AudioEncoder> enc(vexo::AudioEncoder::Create(codec(0, "PCMU", 8000, 160, 1, 64000)));
  auto* sw = static_cast<vexo::SWAudioEncoder*>(enc.get());
  std::vector<int16_t> pcm(2500);
  uint8_t out[16];
  for (int i = 0; i < 2; ++i) {
    uint16_t bytes = sizeof out;  // too little room: everything stays buffered
    int ts = 0;
    enc->encode(0, pcm.data(), 2500, &bytes, out, &ts);
  }
  EXPECT_EQ(sw->bufferedBytes(), vexo::SWAudioEncoder::kPcmBufferBytes);
  EXPECT_EQ(sw->droppedBytes(), 10000u - 8192u);
  EXPECT_FALSE(log.contains("dropped")) << log.all();
  enc.reset();
  EXPECT_FALSE(log.contains("dropped")) << log.all();
}

TEST(Encoder, AacTimestampsAndFraming) {
  struct Case {
    const char* name;
    bool adts;
  } cases[] = {{"AAC", true}, {"aac_raw", false}};
  for (const Case& k : cases) {
    std::unique_ptr<vexo::AudioEncoder> enc(vexo::AudioEncoder::Create(codec(114, k.name, 16000, 1024, 1, 32000)));
    ASSERT_TRUE(enc);
    EXPECT_EQ(enc->num10MsFramesInNextPacket(), 1);
    EXPECT_EQ(enc->max10MsFramesInAPacket(), 1);
    const auto pcm = audiotest::sine(16000, 1, {1000}, 1.0);
    const auto packets = audiotest::encodeAll(codec(114, k.name, 16000, 1024, 1, 32000), pcm);
    ASSERT_GE(packets.size(), 10u);
    for (size_t i = 0; i < packets.size(); ++i) {
      EXPECT_EQ(packets[i].timestamp, static_cast<int>(1024 * (i + 1)));
      const bool header = packets[i].data.size() >= 2 && packets[i].data[0] == 0xFF &&
                          (packets[i].data[1] & 0xF6) == 0xF0;
      EXPECT_EQ(header, k.adts) << k.name << " packet " << i;
    }
  }
}

TEST(AacDecoder, CorruptPayloadReopensOnceThenFails) {
  const auto pcm = audiotest::sine(16000, 1, {1000}, 0.5);
  const auto packets = audiotest::encodeAll(codec(114, "AAC", 16000, 1024, 1, 32000), pcm);
  ASSERT_GE(packets.size(), 3u);
  webrtc::AudioDecoderACC dec(1);
  std::vector<int16_t> out(4096);
  webrtc::AudioDecoder::SpeechType speech;
  // The decoder's first frame only primes it.
  EXPECT_EQ(dec.Decode(packets[0].data.data(), packets[0].data.size(), 16000, out.size() * 2, out.data(), &speech), -1);
  ASSERT_EQ(dec.Decode(packets[1].data.data(), packets[1].data.size(), 16000, out.size() * 2, out.data(), &speech), 1024);
  audiotest::LogCapture log;
  std::vector<uint8_t> bad = packets[1].data;
  for (size_t i = 7; i < bad.size(); ++i) bad[i] = static_cast<uint8_t>(0xA5 ^ (i * 31));
  EXPECT_EQ(dec.Decode(bad.data(), bad.size(), 16000, out.size() * 2, out.data(), &speech), -1);
  EXPECT_TRUE(log.contains("faacDecDecode, error = ")) << log.all();
  EXPECT_TRUE(log.contains("faacDecDecode failed again")) << log.all();
  // The reopened decoder primes itself on the next payload and then goes on.
  ASSERT_GE(packets.size(), 4u);
  dec.Decode(packets[2].data.data(), packets[2].data.size(), 16000, out.size() * 2, out.data(), &speech);
  EXPECT_EQ(dec.Decode(packets[3].data.data(), packets[3].data.size(), 16000, out.size() * 2, out.data(), &speech), 1024);
  // Never more than the room given.
  EXPECT_EQ(dec.Decode(packets[3].data.data(), packets[3].data.size(), 16000, 1000, out.data(), &speech), -1);
}

// The decoder sets itself up from its first payload: from the ADTS header when there is one,
// else at the rate it is given (the stream's own), as its log line tells; either way it then
// decodes the frames.
TEST(AacDecoder, SetsItselfUpFromItsFirstPayload) {
  const struct {
    const char* name;
    int rate, channels;
  } cases[] = {{"aac_raw", 16000, 1}, {"aac_raw", 44100, 2}, {"AAC", 16000, 1}, {"AAC", 48000, 2}};
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.name) + " " + std::to_string(k.rate) + " Hz " + std::to_string(k.channels) + " ch");
    const auto packets = audiotest::encodeAll(codec(125, k.name, k.rate, 1024, k.channels, 32000),
                                              audiotest::sine(k.rate, k.channels, {1000, 1500}, 0.5));
    ASSERT_GE(packets.size(), 3u);
    audiotest::LogCapture log;
    webrtc::AudioDecoderACC dec(static_cast<size_t>(k.channels));
    std::vector<int16_t> out(8192);
    webrtc::AudioDecoder::SpeechType speech;
    dec.Decode(packets[0].data.data(), packets[0].data.size(), k.rate, out.size() * 2, out.data(), &speech);
    EXPECT_TRUE(log.contains("faacDecInit faaDecodedSamplerate = " + std::to_string(k.rate) + ","))
        << log.all();
    EXPECT_EQ(dec.Decode(packets[2].data.data(), packets[2].data.size(), k.rate, out.size() * 2, out.data(),
                         &speech),
              1024 * k.channels);
  }
}

// A header FAAD2 cannot set itself up from used to be decoded anyway, which crashed it.
TEST(AacDecoder, PayloadItCannotStartFromIsRefused) {
  audiotest::LogCapture log;
  const uint8_t payload[] = {0xff, 0xf8, 0xff, 0xff, 0x9d, 0x00, 0x0a};
  webrtc::AudioDecoderACC dec(1);
  std::vector<int16_t> out(4096);
  webrtc::AudioDecoder::SpeechType speech;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(dec.Decode(payload, sizeof payload, 16000, out.size() * 2, out.data(), &speech), -1);
  }
  EXPECT_TRUE(log.contains("faacDecInit, error = ")) << log.all();
  // A good stream afterwards is decoded.
  const auto packets = audiotest::encodeAll(codec(114, "AAC", 16000, 1024, 1, 32000), audiotest::sine(16000, 1, {1000}, 0.3));
  ASSERT_GE(packets.size(), 2u);
  dec.Decode(packets[0].data.data(), packets[0].data.size(), 16000, out.size() * 2, out.data(), &speech);
  EXPECT_EQ(dec.Decode(packets[1].data.data(), packets[1].data.size(), 16000, out.size() * 2, out.data(), &speech), 1024);
}

// The decoder gives the channel count it was made for, whatever the stream holds: a stereo
// stream into a mono decoder is taken down to the pairs' average, a mono one into a stereo
// decoder goes to both channels; the sample count stays that of one frame per channel.
TEST(AacDecoder, GivesTheChannelCountItWasMadeFor) {
  const struct {
    int streamChannels;
    size_t decoderChannels;
  } cases[] = {{2, 1}, {1, 2}, {1, 1}, {2, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.streamChannels) + " into " + std::to_string(c.decoderChannels));
    const int pltype = c.streamChannels == 2 ? 121 : 114;
    const auto pcm = audiotest::sine(16000, c.streamChannels, {440, 440}, 0.5);
    const auto packets = audiotest::encodeAll(codec(pltype, "AAC", 16000, 1024, c.streamChannels, 32000), pcm);
    ASSERT_GE(packets.size(), 4u);
    webrtc::AudioDecoderACC dec(c.decoderChannels);
    std::vector<int16_t> out(8192);
    webrtc::AudioDecoder::SpeechType speech;
    dec.Decode(packets[0].data.data(), packets[0].data.size(), 16000, out.size() * 2, out.data(), &speech);
    const int n = dec.Decode(packets[2].data.data(), packets[2].data.size(), 16000, out.size() * 2, out.data(), &speech);
    ASSERT_EQ(n, static_cast<int>(1024 * c.decoderChannels));
    if (c.decoderChannels == 2) {
      for (int i = 0; i < 1024; ++i) ASSERT_NEAR(out[2 * i], out[2 * i + 1], c.streamChannels == 1 ? 0 : 400) << i;
    }
    double energy = 0;
    for (int i = 0; i < n; ++i) energy += double(out[i]) * out[i];
    EXPECT_GT(energy / n, 1e6);  // the tone, not silence
  }
}

TEST(AacWithFfmpeg, AdtsFromOurEncoderDecodesWithTheRightDuration) {
  testutil::TempDir dir("aac");
  const auto pcm = audiotest::sine(16000, 1, {1000}, 2.0);
  const auto packets = audiotest::encodeAll(codec(114, "AAC", 16000, 1024, 1, 32000), pcm);
  std::string stream;
  for (const auto& p : packets) stream.append(p.data.begin(), p.data.end());
  ASSERT_TRUE(testutil::writeFile(dir.file("a.aac"), stream));
  const audiotest::FfmpegDecode d = audiotest::ffmpegDecode(dir.file("a.aac"));
  ASSERT_EQ(d.exitCode, 0) << d.errors;
  EXPECT_EQ(d.errors, "");
  EXPECT_EQ(d.pcm.size(), packets.size() * 1024);
  // Every input frame but the one the encoder still holds came out.
  EXPECT_EQ(packets.size(), pcm.size() / 1024 - 1);
  const audiotest::SineFit fit = audiotest::fitSine(audiotest::channel(d.pcm, 1, 0, 2048), 16000, 1000);
  EXPECT_GT(fit.snrDb, 15);
}

TEST(AacWithFfmpeg, RawFramesWithTheirConfigDecodeInMp4) {
  testutil::TempDir dir("aacraw");
  webrtc::CodecInst kc{};
  strcpy(kc.plname, "AAC");
  kc.pltype = 125;
  kc.plfreq = 44100;
  kc.pacsize = 1024;
  kc.channels = 2;
  kc.rate = 64000;
  webrtc::AudioEncoderSoftwareAac enc(webrtc::AudioEncoderSoftwareAac::ConfigFrom(kc, true));
  ASSERT_TRUE(enc.valid());
  const std::vector<uint8_t> asc = enc.AudioSpecificConfig();
  ASSERT_GE(asc.size(), 2u);
  EXPECT_EQ(asc[0] >> 3, 2);                       // AAC-LC
  EXPECT_EQ(((asc[0] & 7) << 1) | (asc[1] >> 7), 4);  // 44100 Hz
  EXPECT_EQ((asc[1] >> 3) & 0xF, 2);               // stereo
  const auto pcm = audiotest::sine(44100, 2, {1000, 1500}, 1.5);
  std::vector<audiotest::Packet> frames;
  std::vector<uint8_t> out(enc.MaxEncodedBytes());
  for (size_t pos = 0; pos + 882 <= pcm.size(); pos += 882) {
    const auto info = enc.Encode(0, pcm.data() + pos, 441, out.size(), out.data());
    if (info.encoded_bytes) {
      frames.push_back({std::vector<uint8_t>(out.begin(), out.begin() + info.encoded_bytes), 0});
      EXPECT_FALSE(out[0] == 0xFF && (out[1] & 0xF0) == 0xF0);
    }
  }
  ASSERT_GT(frames.size(), 50u);
  ASSERT_TRUE(audiotest::writeMp4(dir.file("a.m4a"), frames, asc, 44100, 2));
  const audiotest::FfmpegDecode d = audiotest::ffmpegDecode(dir.file("a.m4a"));
  ASSERT_EQ(d.exitCode, 0) << d.errors;
  EXPECT_EQ(d.errors, "");
  EXPECT_EQ(d.pcm.size(), frames.size() * 1024 * 2);
  for (int c = 0; c < 2; ++c) {
    const double f = c == 0 ? 1000 : 1500;
    EXPECT_GT(audiotest::fitSine(audiotest::channel(d.pcm, 2, c, 4096), 44100, f).snrDb, 10) << c;
  }
  // And our decoder takes the same raw frames.
  std::vector<int16_t> ours = audiotest::decodeAll(codec(125, "aac_raw", 44100, 1024, 2, 32000), frames);
  ASSERT_EQ(ours.size(), (frames.size() - 1) * 1024 * 2);  // the first frame primes the decoder
  EXPECT_GT(audiotest::fitSine(audiotest::channel(ours, 2, 1, 4096), 44100, 1500).snrDb, 10);
}

TEST(AacWithFfmpeg, OurDecoderTakesFfmpegsAac) {
  testutil::TempDir dir("ffaac");
  const testutil::ProcessResult r = testutil::runProcess(
      {"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=44100:duration=1",
       "-ac", "2", "-c:a", "aac", "-b:a", "96k", "-f", "adts", dir.file("ff.aac")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto frames = audiotest::splitAdts(testutil::readFile(dir.file("ff.aac")));
  ASSERT_GT(frames.size(), 40u);
  const std::vector<int16_t> ours = audiotest::decodeAll(vexo::aacCodecInst(44100, 2), frames);
  const audiotest::FfmpegDecode theirs = audiotest::ffmpegDecode(dir.file("ff.aac"));
  ASSERT_EQ(theirs.exitCode, 0) << theirs.errors;
  // Our decoder keeps its first frame to prime itself; after that both give the same signal.
  ASSERT_EQ(ours.size(), (frames.size() - 1) * 1024 * 2);
  ASSERT_EQ(theirs.pcm.size(), frames.size() * 1024 * 2);
  double signal = 0, diff = 0;
  for (size_t i = 0; i < ours.size(); ++i) {
    const double t = theirs.pcm[i + 2048];
    signal += t * t;
    diff += (ours[i] - t) * (ours[i] - t);
  }
  EXPECT_GT(10 * std::log10(signal / std::max(diff, 1.0)), 60.0);
  for (int c = 0; c < 2; ++c) {
    const auto x = audiotest::channel(ours, 2, c, 4096);
    EXPECT_NEAR(audiotest::zeroCrossingFrequency(x, 44100), 1000, 10);
  }
}

// Decoding is fixed by the standard: ffmpeg and we must agree on every code. For encoding,
// ffmpeg rounds to the nearest level where the reference coder keeps the standard's decision
// levels; the two may differ by one step near a decision level, never more.
TEST(G711WithFfmpeg, AgreesWithFfmpeg) {
  std::string codes;
  for (int c = 0; c < 256; ++c) codes.push_back(static_cast<char>(c));
  std::vector<int16_t> ramp;
  for (int s = -32768; s <= 32767; s += 3) ramp.push_back(static_cast<int16_t>(s));
  const std::string input(reinterpret_cast<const char*>(ramp.data()), ramp.size() * 2);
  struct Case {
    const char* format;
    uint8_t (*encode)(int16_t);
    int16_t (*decode)(uint8_t);
  } cases[] = {{"mulaw", webrtc::LinearToUlaw, webrtc::UlawToLinear},
               {"alaw", webrtc::LinearToAlaw, webrtc::AlawToLinear}};
  for (const Case& k : cases) {
    const testutil::ProcessResult d = testutil::runProcess(
        {"ffmpeg", "-nostdin", "-v", "error", "-f", k.format, "-ar", "8000", "-ac", "1", "-i", "-", "-f", "s16le", "-"},
        codes);
    ASSERT_EQ(d.exitCode, 0) << d.err;
    const std::vector<int16_t> decoded = audiotest::bytesToSamples(d.out);
    ASSERT_EQ(decoded.size(), 256u);
    for (int c = 0; c < 256; ++c) EXPECT_EQ(k.decode(static_cast<uint8_t>(c)), decoded[c]) << k.format << " " << c;

    const testutil::ProcessResult e = testutil::runProcess(
        {"ffmpeg", "-nostdin", "-v", "error", "-f", "s16le", "-ar", "8000", "-ac", "1", "-i", "-", "-f", k.format, "-"},
        input);
    ASSERT_EQ(e.exitCode, 0) << e.err;
    ASSERT_EQ(e.out.size(), ramp.size());
    size_t differing = 0;
    for (size_t i = 0; i < ramp.size(); ++i) {
      const uint8_t theirs = static_cast<uint8_t>(e.out[i]);
      const uint8_t ours = k.encode(ramp[i]);
      if (theirs == ours) continue;
      ++differing;
      // Neighbouring levels: the sample lies between the two reconstructions.
      const int a = k.decode(theirs), b = k.decode(ours);
      EXPECT_LE(std::min(a, b), ramp[i] + 1) << k.format << " " << ramp[i];
      EXPECT_GE(std::max(a, b), ramp[i] - 1) << k.format << " " << ramp[i];
    }
    EXPECT_LT(differing, ramp.size() / 50) << k.format;
  }
}
