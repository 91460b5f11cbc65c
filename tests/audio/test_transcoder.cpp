// The transcoder between codecs, rates and channel counts, and its failure cases.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>

#include "audio/codec/audio_decoder.h"
#include "audio/codec/audio_encoder.h"
#include "audio/transcoder/audio_transcoder.h"
#include "audio/transcoder/sw_audio_transcoder.h"
#include "codec_util.h"
#include "comm/comm_utils.h"
#include "log_capture.h"
#include "signal_util.h"
#include "test_util.h"

using audiotest::codec;
using audiotest::Packet;
using vexo::ovk::AudioCodecInst;

namespace {

// Feeds every payload and returns what the listener received. The packets arrive during the
// Transcodec calls, so out is complete when the loop ends. The listener refers to the local out:
// set a new one before feeding t again after this returns.
std::vector<Packet> transcodeAll(vexo::AudioTranscoder* t, const std::vector<Packet>& in) {
  std::vector<Packet> out;
  EXPECT_EQ(t->SetListener([&out](const uint8_t* data, uint16_t len, uint32_t ts) {
    // The bytes are copied, so a packet does not depend on the transcoder's buffer after the
    // callback.
    out.push_back({std::vector<uint8_t>(data, data + len), static_cast<int>(ts)});
  }), 0);
  for (const Packet& p : in) EXPECT_EQ(t->Transcodec(0, p.data.data(), static_cast<uint16_t>(p.data.size())), 0);
  return out;
}

// Cuts PCM into L16 payloads in the host's byte order. samplesPerPayload counts the values of all
// channels, so 10 ms of 16 kHz stereo is 320, and a remainder shorter than one payload is left
// out.
std::vector<Packet> l16Payloads(const std::vector<int16_t>& pcm, size_t samplesPerPayload) {
  std::vector<Packet> out;
  for (size_t pos = 0; pos + samplesPerPayload <= pcm.size(); pos += samplesPerPayload) {
    const auto* b = reinterpret_cast<const uint8_t*>(pcm.data() + pos);
    out.push_back({std::vector<uint8_t>(b, b + samplesPerPayload * 2), 0});
  }
  return out;
}

struct TranscodeCase {
  const char* what;
  AudioCodecInst in;
  AudioCodecInst out;
  // The number of packets the output codec gives for this many 10 ms blocks.
  std::function<size_t(size_t blocks)> packets;
  // The lowest signal-to-noise ratio accepted for the 600 Hz tone. It is low for the lossy codecs
  // and 80 dB where samples are merely averaged.
  double snrFloorDb;
  // Milliseconds at the start of the output that the tone check leaves out, to pass over the
  // codec's or resampler's start.
  size_t skipMs;
};

size_t aacPackets(size_t blocks, int rate) {
  // 1024-sample frames; the encoder holds its latest frame back.
  const size_t frames = blocks * static_cast<size_t>(rate / 100) / 1024;
  // At 16 kHz, 100 blocks are 16000 samples, which make 15 whole frames and so 14 packets. The
  // test for zero keeps the unsigned subtraction from wrapping round.
  return frames > 0 ? frames - 1 : 0;
}

}  // namespace

TEST(Transcoder, CodecRateAndChannelTable) {
  // Packet counts follow from the output packet size: 960 samples at 48 kHz or 320 at 16 kHz are
  // 20 ms, so two blocks make one packet, while an L16 packet here holds a single block.
  const TranscodeCase cases[] = {
      {"opus 48k stereo -> AAC 16k mono", codec(111, "opus", 48000, 960, 2, 64000),
       codec(114, "AAC", 16000, 1024, 1, 32000), [](size_t b) { return aacPackets(b, 16000); }, 12, 250},
      {"PCM -> opus", codec(112, "L16", 48000, 480, 2, 1536000), codec(111, "opus", 48000, 960, 2, 64000),
       [](size_t b) { return b / 2; }, 15, 60},
      {"PCMU -> L16 16k", codec(0, "PCMU", 8000, 160, 1, 64000), codec(108, "L16", 16000, 160, 1, 256000),
       [](size_t b) { return b; }, 28, 20},
      {"PCMA -> L16 8k", codec(8, "PCMA", 8000, 160, 1, 64000), codec(107, "L16", 8000, 80, 1, 128000),
       [](size_t b) { return b; }, 30, 0},
      {"L16 48k stereo -> L16 48k mono", codec(112, "L16", 48000, 480, 2, 1536000),
       codec(108, "L16", 48000, 480, 1, 768000), [](size_t b) { return b; }, 80, 0},
      {"L16 16k mono -> G722 stereo", codec(108, "L16", 16000, 160, 1, 256000),
       codec(119, "G722", 16000, 320, 2, 128000), [](size_t b) { return b / 2; }, 20, 20},
  };
  for (const TranscodeCase& k : cases) {
    // Input payloads: PCM encoded with the input codec.
    const int inRate = k.in.plfreq;
    const std::vector<int16_t> source = audiotest::sine(inRate, k.in.channels, {600.0}, 1.0);
    const std::vector<Packet> input = audiotest::encodeAll(k.in, source, 20);
    ASSERT_FALSE(input.empty()) << k.what;
    // What the transcoder's decoder will produce, in 10 ms blocks.
    const size_t decodedPerChannel = audiotest::decodeAll(k.in, input).size() / static_cast<size_t>(k.in.channels);
    // The expected count comes from a separate decode of the same payloads, not from the length of
    // the source, because a codec may add or hold back samples.
    const size_t blocks = decodedPerChannel / static_cast<size_t>(inRate / 100);

    std::unique_ptr<vexo::AudioTranscoder> t(vexo::AudioTranscoder::Create(k.in, k.out));
    const std::vector<Packet> output = transcodeAll(t.get(), input);
    EXPECT_EQ(output.size(), k.packets(blocks)) << k.what;
    // Whole blocks are passed on at once, so PCM is pending exactly when the decoded length is not
    // a multiple of 10 ms.
    EXPECT_EQ(t->HasPendingPcm(), decodedPerChannel % static_cast<size_t>(inRate / 100) != 0) << k.what;

    const std::vector<int16_t> pcm = audiotest::decodeAll(k.out, output);
    const int outRate = k.out.plfreq;
    // L16 keeps one value per sample, so the length can be exact; the other output codecs are
    // checked by packet count and tone.
    if (strcmp(k.out.plname, "L16") == 0) {
      EXPECT_EQ(pcm.size(), blocks * static_cast<size_t>(outRate / 100 * k.out.channels)) << k.what;
    }
    for (int c = 0; c < k.out.channels; ++c) {
      // The skip is turned into samples per channel: 250 ms at 16 kHz is 4000.
      const auto x = audiotest::channel(pcm, k.out.channels, c, static_cast<size_t>(outRate) * k.skipMs / 1000);
      EXPECT_GT(audiotest::fitSine(x, outRate, 600).snrDb, k.snrFloorDb) << k.what << " ch" << c;
      EXPECT_NEAR(audiotest::zeroCrossingFrequency(x, outRate), 600, 6) << k.what << " ch" << c;
    }
  }
}

TEST(Transcoder, StereoToMonoAveragesThePairs) {
  audiotest::LogCapture log;
  std::unique_ptr<vexo::AudioTranscoder> t(vexo::AudioTranscoder::Create(
      codec(112, "L16", 16000, 160, 2, 512000), codec(108, "L16", 16000, 160, 1, 256000)));
  std::vector<int16_t> pcm(320);
  for (size_t i = 0; i < 160; ++i) {
    // The left channel rises while the right one stays constant, so each pair has its own average
    // and a misplaced sample would show.
    pcm[2 * i] = static_cast<int16_t>(1000 + i);
    pcm[2 * i + 1] = static_cast<int16_t>(-3001);
  }
  const auto out = transcodeAll(t.get(), l16Payloads(pcm, 320));
  ASSERT_EQ(out.size(), 1u);
  const auto mono = audiotest::bytesToSamples(out[0].data);
  ASSERT_EQ(mono.size(), 160u);
  // The average is rounded down, not towards zero: the first pair gives 1000 - 3001 = -2001, and
  // the shift makes -1001 of it where a division would make -1000.
  for (size_t i = 0; i < 160; ++i) EXPECT_EQ(mono[i], (1000 + static_cast<int>(i) - 3001) >> 1);
  // The first packet already carries 160, the number of samples per channel in its block, rather
  // than 0.
  EXPECT_EQ(out[0].timestamp, 160);
  EXPECT_FALSE(log.contains("resampler src:"));  // equal rates need none
}

TEST(Transcoder, NothingHappensWithoutAListener) {
  std::unique_ptr<vexo::AudioTranscoder> t(vexo::AudioTranscoder::Create(
      codec(108, "L16", 16000, 160, 1, 256000), codec(108, "L16", 16000, 160, 1, 256000)));
  std::vector<uint8_t> payload(100, 1);
  EXPECT_EQ(t->Transcodec(0, payload.data(), 100), 0);
  // With a listener set, 100 bytes would wait as a partial block; without one they are not even
  // buffered.
  EXPECT_FALSE(t->HasPendingPcm());
  // The output packet size of 160 samples at 16 kHz is one 10 ms block.
  EXPECT_EQ(t->Max10MsFramesInAPacket(), 1);
}

TEST(Transcoder, ShortPcmWaitsForTheRestOfTheBlock) {
  std::unique_ptr<vexo::AudioTranscoder> t(vexo::AudioTranscoder::Create(
      codec(108, "L16", 16000, 160, 1, 256000), codec(108, "L16", 16000, 160, 1, 256000)));
  std::vector<Packet> out;
  t->SetListener([&out](const uint8_t* d, uint16_t n, uint32_t ts) { out.push_back({{d, d + n}, static_cast<int>(ts)}); });
  // One block is 160 samples of two bytes, or 320 bytes: 200 leave it incomplete and the next 120
  // fill it exactly.
  std::vector<uint8_t> payload(200, 3);
  t->Transcodec(0, payload.data(), 200);
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(t->HasPendingPcm());
  t->Transcodec(0, payload.data(), 120);
  EXPECT_EQ(out.size(), 1u);
  EXPECT_FALSE(t->HasPendingPcm());
}

// Payload boundaries must not change what comes out: no block may be made of a short read.
TEST(Transcoder, OutputDoesNotDependOnPayloadSizes) {
  audiotest::LogCapture log;
  const AudioCodecInst in = codec(112, "L16", 48000, 480, 2, 1536000);
  const AudioCodecInst out = codec(108, "L16", 16000, 160, 1, 256000);
  const std::vector<int16_t> pcm = audiotest::sine(48000, 2, {440, 880}, 0.5);
  std::unique_ptr<vexo::AudioTranscoder> whole(vexo::AudioTranscoder::Create(in, out));
  std::unique_ptr<vexo::AudioTranscoder> ragged(vexo::AudioTranscoder::Create(in, out));
  std::vector<uint8_t> a, b;
  whole->SetListener([&a](const uint8_t* d, uint16_t n, uint32_t) { a.insert(a.end(), d, d + n); });
  ragged->SetListener([&b](const uint8_t* d, uint16_t n, uint32_t) { b.insert(b.end(), d, d + n); });
  const auto* bytes = reinterpret_cast<const uint8_t*>(pcm.data());
  const size_t total = pcm.size() * 2;
  // The resampler is made when the first block is asked for, even if the FIFO cannot give it.
  ragged->Transcodec(0, bytes, 4);
  EXPECT_TRUE(log.contains("resampler src: 48000 2 dst:16000 1")) << log.all();
  // A fresh transcoder drops the four bytes fed above, which would otherwise shift the whole
  // stream by one stereo sample. It has no listener yet, so that has to be set again; b is still
  // empty.
  ragged.reset(vexo::AudioTranscoder::Create(in, out));
  ragged->SetListener([&b](const uint8_t* d, uint16_t n, uint32_t) { b.insert(b.end(), d, d + n); });
  // 1920 bytes are 480 stereo samples of two bytes each, exactly one 10 ms block per payload.
  for (size_t pos = 0; pos < total; pos += 1920) whole->Transcodec(0, bytes + pos, static_cast<uint16_t>(std::min<size_t>(1920, total - pos)));
  // The six sizes add up to 5992 bytes, not a multiple of 1920, so the block boundaries fall at
  // changing places within the payloads.
  const size_t sizes[] = {4, 1000, 8, 3000, 1916, 64};  // whole stereo samples
  size_t pos = 0;
  for (size_t i = 0; pos < total; ++i) {
    const size_t n = std::min(sizes[i % 6], total - pos);
    ragged->Transcodec(0, bytes + pos, static_cast<uint16_t>(n));
    pos += n;
  }
  // Half a second is 50 blocks, each of 160 mono samples or 320 bytes.
  ASSERT_EQ(a.size(), 50u * 320);
  EXPECT_EQ(a, b);
  // Resampled with both channels first, then mixed down.
  EXPECT_TRUE(log.contains("resampler src: 48000 2 dst:16000 1")) << log.all();
}

// Decoded PCM beyond the 65535-byte FIFO is dropped, silently; the rest is transcoded.
TEST(Transcoder, DropsPcmTheFifoCannotTakeSilently) {
  audiotest::LogCapture log;
  auto* raw = new vexo::SWAudioTranscoder(vexo::AudioDecoder::Create(codec(108, "L16", 16000, 160, 1, 256000)),
                                          vexo::AudioEncoder::Create(codec(108, "L16", 16000, 160, 1, 256000)));
  std::unique_ptr<vexo::SWAudioTranscoder> t(raw);
  size_t outBytes = 0;
  t->SetListener([&outBytes](const uint8_t*, uint16_t n, uint32_t) { outBytes += n; });
  // 65534 is the largest even length that the uint16_t parameter can carry, so the payload still
  // holds whole samples.
  std::vector<uint8_t> small(100, 1), big(65534, 2);
  t->Transcodec(0, small.data(), 100);                                  // 100 bytes wait
  t->Transcodec(0, big.data(), static_cast<uint16_t>(big.size()));      // 99 of these do not fit
  // 100 + 65534 bytes are 65634, which is 99 more than the 65535 the FIFO holds.
  EXPECT_EQ(t->droppedPcmBytes(), 99u);
  // The 65535 bytes kept make 204 blocks, so 65280 bytes come out and 255 stay behind.
  EXPECT_EQ(outBytes, (100u + 65534u - 99u) / 320 * 320);
  // The release line is written on destruction, so the transcoder has to go before the log is
  // searched.
  t.reset();
  EXPECT_FALSE(log.contains("dropped")) << log.all();
  EXPECT_TRUE(log.contains(" release trans: dec in-2 out-2 enc in-")) << log.all();
}

TEST(Transcoder, MissingCodecsRefuseToWork) {
  audiotest::LogCapture log;
  std::unique_ptr<vexo::AudioTranscoder> t(vexo::AudioTranscoder::Create(
      codec(105, "ISAC", 48000, 1440, 1, 56000), codec(108, "L16", 16000, 160, 1, 256000)));
  // Create returns an object even when one of the codecs cannot be made; the failure shows in the
  // later calls.
  ASSERT_TRUE(t);
  EXPECT_EQ(t->SetListener([](const uint8_t*, uint16_t, uint32_t) {}), 1015);
  // SetGainFunc is called through the concrete type, which is what Create makes here.
  EXPECT_EQ(static_cast<vexo::SWAudioTranscoder*>(t.get())->SetGainFunc([](int16_t*, uint16_t) {}), 1015);
  EXPECT_EQ(t->Max10MsFramesInAPacket(), 1);  // the encoder is there
  std::unique_ptr<vexo::AudioTranscoder> noEncoder(vexo::AudioTranscoder::Create(
      codec(108, "L16", 16000, 160, 1, 256000), codec(102, "ILBC", 8000, 200, 1, 13300)));
  // Without an encoder there is no packet size to work from, and the answer is 2.
  EXPECT_EQ(noEncoder->Max10MsFramesInAPacket(), 2);
  std::vector<uint8_t> payload(100, 1);
  // A transcoder without a decoder still returns 0 here, so a caller learns of the missing codec
  // from SetListener's 1015 or from the log.
  EXPECT_EQ(t->Transcodec(0, payload.data(), 100), 0);
  EXPECT_TRUE(log.contains("invalid status, enc and dec is null."));
}

// The dump names are guessable (prefix and the current second): a file or link planted under
// such a name must never be opened or written through.
TEST(Transcoder, DumpFilesNeverReuseAnExistingName) {
  testutil::TempDir dir("dump");
  const char* old = getenv("TMPDIR");
  // The value is copied before setenv, which may invalidate the pointer from getenv; afterwards
  // old merely tells whether the variable was set.
  const std::string saved = old ? old : "";
  setenv("TMPDIR", dir.path().c_str(), 1);
  const std::string victim = dir.file("victim");
  ASSERT_TRUE(testutil::writeFile(victim, "keep"));
  // Plant links for this second and the next few.
  std::vector<std::string> planted;
  // The names contain the current second, so links are planted for four seconds in case the clock
  // moves on before the dump files are opened.
  const uint64_t now = vexo::utcsec4now();
  for (uint64_t s = now; s < now + 4; ++s) {
    for (const char* prefix : {"res_in_", "res_ot_"}) {
      const std::string name = dir.file(prefix + std::to_string(s) + ".pcm");
      // Each link leads to victim, so writing through any of them would change its "keep".
      std::filesystem::create_symlink(victim, name);
      planted.push_back(name);
    }
  }
  std::string inPath, outPath;
  {
    auto* raw = new vexo::SWAudioTranscoder(vexo::AudioDecoder::Create(codec(108, "L16", 48000, 480, 1, 768000)),
                                            vexo::AudioEncoder::Create(codec(108, "L16", 16000, 160, 1, 256000)));
    std::unique_ptr<vexo::SWAudioTranscoder> t(raw);
    t->SetDump(true);
    t->SetListener([](const uint8_t*, uint16_t, uint32_t) {});
    // 0.05 s at 48 kHz is 2400 samples, five whole blocks, so nothing stays pending.
    std::vector<int16_t> pcm = audiotest::sine(48000, 1, {500}, 0.05);
    t->Transcodec(0, reinterpret_cast<const uint8_t*>(pcm.data()), static_cast<uint16_t>(pcm.size() * 2));
    // The paths are read while the transcoder lives; the end of this scope destroys it, and the
    // file sizes are checked after that.
    inPath = t->dumpPathIn();
    outPath = t->dumpPathOut();
  }
  // The environment is restored ahead of the ASSERTs that follow, because a failing one leaves the
  // test at once.
  if (old) setenv("TMPDIR", saved.c_str(), 1); else unsetenv("TMPDIR");
  EXPECT_EQ(testutil::readFile(victim), "keep");
  for (const std::string& p : planted) EXPECT_TRUE(std::filesystem::is_symlink(p)) << p;
  ASSERT_FALSE(inPath.empty());
  ASSERT_FALSE(outPath.empty());
  EXPECT_FALSE(std::filesystem::is_symlink(inPath));
  // Both dumps hold raw 16-bit PCM: 480 samples or 960 bytes per block going in, 160 samples or
  // 320 bytes coming out.
  EXPECT_EQ(std::filesystem::file_size(inPath), 5u * 960);
  EXPECT_EQ(std::filesystem::file_size(outPath), 5u * 320);
  EXPECT_EQ(std::filesystem::status(inPath).permissions() & std::filesystem::perms::others_read,
            std::filesystem::perms::none);
}
