// PCM to AAC through the audio transcoder, next to Debian's ffmpeg encoding the same PCM with
// its AAC encoder, both timed in this run. Prints the speed of each (seconds of audio per
// second) and ours as a share of ffmpeg's.
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench_process.h"
#include "audio/codec/audio_codec_inst.h"
#include "audio/transcoder/audio_transcoder.h"


namespace {

constexpr int kRate = 48000;
constexpr int kChannels = 2;
constexpr int kBitRate = 64000;

double seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int audioSeconds = argc > 1 ? std::max(1, atoi(argv[1])) : 60;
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

  // Ours: 10 ms L16 payloads into the transcoder.
  vexo::ovk::AudioCodecInst in = makeAudioCodecInst(kRate, "L16", kChannels);
  vexo::ovk::AudioCodecInst out = vexo::aacCodecInst(kRate, kChannels);
  out.rate = kBitRate;
  std::unique_ptr<vexo::AudioTranscoder> t(vexo::AudioTranscoder::Create(in, out));
  size_t ourBytes = 0, ourPackets = 0;
  t->SetListener([&](const uint8_t*, uint16_t n, uint32_t) {
    ourBytes += n;
    ++ourPackets;
  });
  const size_t block = kRate / 100 * kChannels;
  const auto a = std::chrono::steady_clock::now();
  for (size_t pos = 0; pos + block <= pcm.size(); pos += block) {
    t->Transcodec(0, reinterpret_cast<const uint8_t*>(pcm.data() + pos), static_cast<uint16_t>(block * 2));
  }
  t.reset();
  const auto b = std::chrono::steady_clock::now();
  const double ours = seconds(a, b);

  // Reference: the same PCM from a file through ffmpeg's encoder.
  char dirTemplate[] = "/tmp/bench_aac_XXXXXX";
  if (!mkdtemp(dirTemplate)) return 1;
  const std::string dir = dirTemplate;
  const std::string input = dir + "/in.pcm", output = dir + "/out.aac";
  {
    std::ofstream f(input, std::ios::binary);
    f.write(reinterpret_cast<const char*>(pcm.data()), static_cast<std::streamsize>(pcm.size() * 2));
  }
  const auto c = std::chrono::steady_clock::now();
  const int rc = benchutil::runChild({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "s16le", "-ar", std::to_string(kRate), "-ac",
                      std::to_string(kChannels), "-i", input, "-c:a", "aac", "-b:a", std::to_string(kBitRate),
                      "-f", "adts", output}, "/dev/null").exitCode;
  const auto d = std::chrono::steady_clock::now();
  const double ref = seconds(c, d);
  std::error_code ec;
  const auto refBytes = std::filesystem::file_size(output, ec);
  std::filesystem::remove_all(dir, ec);
  if (rc != 0) {
    fprintf(stderr, "ffmpeg failed (%d)\n", rc);
    return 1;
  }

  printf("PCM %d Hz %d ch, %d s -> AAC %d bit/s\n", kRate, kChannels, audioSeconds, kBitRate);
  printf("ours   (AudioTranscoder): %7.3f s  %7.1fx real time  %zu packets %zu bytes\n", ours, audioSeconds / ours,
         ourPackets, ourBytes);
  printf("ffmpeg (-c:a aac)       : %7.3f s  %7.1fx real time  %ju bytes\n", ref, audioSeconds / ref,
         static_cast<uintmax_t>(refBytes));
  printf("ours / ffmpeg speed     : %6.1f%%  (goal: at least 80%%)\n", 100.0 * ref / ours);
  return 0;
}
