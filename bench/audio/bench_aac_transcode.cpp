// PCM to AAC through the audio transcoder, next to Debian's ffmpeg encoding the same PCM with
// its AAC encoder at the same bitrate. Both sides run on one thread (ours encodes on the
// caller's thread; ffmpeg gets -threads 1 and -filter_threads 1) and are timed by CPU seconds of
// the work: each side also encodes a half-second piece of the same PCM, and that run (process
// start, file opening, encoder set-up) is subtracted. Pairs alternate their order.
//   bench_aac_transcode [seconds=60]
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "audio/codec/audio_codec_inst.h"
#include "audio/transcoder/audio_transcoder.h"
#include "bench_pairs.h"

namespace {

constexpr int kRate = 48000;
constexpr int kChannels = 2;
constexpr int kBitRate = 64000;
constexpr double kStartOnlySeconds = 0.5;

size_t g_ourBytes = 0, g_ourPackets = 0;

// Encodes the first `samples` frames of the PCM in 10 ms payloads, the transcoder made and
// freed inside.
bool encodeOurs(const std::vector<int16_t>& pcm, size_t frames) {
  vexo::ovk::AudioCodecInst in = makeAudioCodecInst(kRate, "L16", kChannels);
  vexo::ovk::AudioCodecInst out = vexo::aacCodecInst(kRate, kChannels);
  out.rate = kBitRate;
  std::unique_ptr<vexo::AudioTranscoder> t(vexo::AudioTranscoder::Create(in, out));
  if (!t) return false;
  size_t bytes = 0, packets = 0;
  t->SetListener([&](const uint8_t*, uint16_t n, uint32_t) {
    bytes += n;
    ++packets;
  });
  const size_t block = kRate / 100 * kChannels;
  const size_t end = std::min(pcm.size(), frames * kChannels);
  for (size_t pos = 0; pos + block <= end; pos += block)
    t->Transcodec(0, reinterpret_cast<const uint8_t*>(pcm.data() + pos), static_cast<uint16_t>(block * 2));
  t.reset();
  g_ourBytes = bytes;
  g_ourPackets = packets;
  return packets > 0;
}

std::vector<std::string> ffmpegCommand(const std::string& input, const std::string& output, double limit) {
  std::vector<std::string> a = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-threads", "1", "-filter_threads", "1",
                                "-f", "s16le", "-ar", std::to_string(kRate), "-ac", std::to_string(kChannels)};
  if (limit > 0) a.insert(a.end(), {"-t", std::to_string(limit)});
  a.insert(a.end(), {"-i", input, "-threads", "1", "-c:a", "aac", "-b:a", std::to_string(kBitRate), "-f", "adts",
                     output});
  return a;
}

}  // namespace

int main(int argc, char** argv) {
  const int audioSeconds = argc > 1 ? std::max(5, atoi(argv[1])) : 60;
  // A tone with a slow sweep and some noise, so the encoder has real work.
  std::vector<int16_t> pcm(static_cast<size_t>(audioSeconds) * kRate * kChannels);
  uint32_t seed = 1;
  for (size_t i = 0; i < pcm.size() / kChannels; ++i) {
    const double t = static_cast<double>(i) / kRate;
    for (int c = 0; c < kChannels; ++c) {
      seed = seed * 1664525u + 1013904223u;
      const double noise = static_cast<double>(seed >> 16) / 65536.0 - 0.5;
      pcm[i * kChannels + c] = static_cast<int16_t>(6000 * std::sin(2 * M_PI * (300 + 40 * t + 200 * c) * t) + 800 * noise);
    }
  }
  char dirTemplate[] = "/tmp/bench_aac_XXXXXX";
  if (!mkdtemp(dirTemplate)) return 1;
  const std::string dir = dirTemplate;
  const std::string input = dir + "/in.pcm", output = dir + "/out.aac";
  {
    std::ofstream f(input, std::ios::binary);
    f.write(reinterpret_cast<const char*>(pcm.data()), static_cast<std::streamsize>(pcm.size() * 2));
  }
  const size_t allFrames = pcm.size() / kChannels;
  const size_t startFrames = static_cast<size_t>(kStartOnlySeconds * kRate);
  const benchutil::PairResult r = benchutil::runPairs(
      benchutil::pairCount(),
      [&] {
        return benchutil::inProcessWorkCpu([&] { return encodeOurs(pcm, allFrames); },
                                           [&] { return encodeOurs(pcm, startFrames); });
      },
      [&] {
        return benchutil::childWorkCpu(ffmpegCommand(input, output, 0), ffmpegCommand(input, output, kStartOnlySeconds),
                                       "/dev/null");
      });
  // The last full reference run was followed by a short one; make a full file for its size.
  benchutil::runChild(ffmpegCommand(input, output, 0), "/dev/null");
  std::error_code ec;
  const auto refBytes = std::filesystem::file_size(output, ec);
  encodeOurs(pcm, allFrames);
  std::filesystem::remove_all(dir, ec);

  std::printf("PCM %d Hz %d ch, %d s -> AAC %d bit/s, one thread on each side, CPU seconds of the work:\n",
              kRate, kChannels, audioSeconds, kBitRate);
  std::printf("  output: ours %zu packets %zu bytes, ffmpeg %ju bytes\n", g_ourPackets, g_ourBytes,
              static_cast<uintmax_t>(refBytes));
  const benchutil::Spread o = r.oursSpread();
  if (o.ok()) std::printf("  ours runs at %.0fx real time (median)\n", audioSeconds / o.median);
  // The old goal, ours at least 80% of ffmpeg's speed, as a CPU ratio.
  benchutil::reportPairs("bench_aac_transcode", "AAC encode, CPU ours/ffmpeg", r, 1.25);
  return r.ratioSpread().ok() ? 0 : 1;
}
