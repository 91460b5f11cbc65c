// The cost of playing a file: 1080p25 files made by ffmpeg at the start of the run (H.264 with
// B-frames, H.264 without, VP9) played through the player's plain functions with every picture
// decoded and handed out as I420, next to `ffmpeg -threads 1 -i f -f null -` decoding the same
// file in the same run. Both decode with one decoder thread. Files are delivered at the pace of
// their media (the player has no unpaced mode), so the player's wall time is the file's
// length; the figures compared are the CPU seconds (user plus system, all threads) and the
// peak resident memory, with the player's time from the open to its first picture. Both sides
// run as child processes and are measured the same way. On a machine shared with other work
// the ratios move with its load: run it on an idle one for figures to keep.
//
// Usage: bench_vinsor_play [seconds=60]
//        bench_vinsor_play --play <file> <report>   (the player's side, run by the first form)
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AVDecoder.h"
#include "bench_process.h"
#include "vinsor_api.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFps = 25;
constexpr double kCpuGoal = 1.10;
constexpr double kRssGoal = 1.30;
constexpr double kFirstFrameGoalMs = 300;

std::atomic<int> g_frames{0};
std::atomic<int> g_wrong_size{0};
std::atomic<long long> g_first_frame_us{-1};
std::atomic<bool> g_ended{false};
std::atomic<int> g_end_code{-1};
Clock::time_point g_open;

int onVideo(int, unsigned, const unsigned char*, unsigned len, unsigned w, unsigned h, int, bool, unsigned char,
            const unsigned char*) {
  if (len != w * h * 3 / 2 || w != kWidth || h != kHeight) {
    g_wrong_size.fetch_add(1);
    return 0;
  }
  if (g_frames.fetch_add(1) == 0)
    g_first_frame_us.store(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - g_open).count());
  return 0;
}

void onResult(int, void*, int code, const char*) {
  g_end_code.store(code);
  g_ended.store(true);
}

// The player's side: plays the file to its end and writes its figures to the report.
int playSide(const std::string& file, const std::string& report) {
  const uint8_t app[] = "bench";
  IJvk2Player* player = createPlayer("bench", 1);
  if (!player) return 2;
  setResultPlay(&player, onResult);
  setVideoDataOutpu(&player, app, onVideo);
  setVideoOutPutCodec(&player, vexo::ovk::kI420);
  g_open = Clock::now();
  if (!playFile(&player, file.c_str())) return 3;
  while (!g_ended.load()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  IJvk2Player::destroy(player);
  std::ofstream out(report);
  out << g_frames.load() << " " << g_first_frame_us.load() << " " << g_end_code.load() << " " << g_wrong_size.load()
      << "\n";
  return 0;
}

void printRun(const char* name, const benchutil::ChildRun& run, double media_seconds) {
  std::printf("  %-8s cpu %7.2f s (%.3f s per media second)  wall %7.2f s  peak rss %7.1f MB  exit %d\n", name,
              run.cpuSeconds, run.cpuSeconds / media_seconds, run.wallMs / 1000, run.peakRssKb / 1024.0,
              run.exitCode);
}

std::string loadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string line;
  std::getline(in, line);
  return line + "\n";
}

struct Input {
  const char* name;
  const char* file;
  std::vector<std::string> codec;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--play") return playSide(argv[2], argv[3]);
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  const std::string dir = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
  const std::string report = dir + "/bench_vinsor_report.txt";
  const std::vector<Input> inputs = {
      {"H.264 with B-frames", "h264b", {"-c:v", "libx264", "-preset", "veryfast", "-bf", "2"}},
      {"H.264 without B-frames", "h264", {"-c:v", "libx264", "-preset", "veryfast", "-bf", "0"}},
      {"VP9", "vp9", {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-b:v", "4M"}},
  };
  std::printf("decoder threads: player %d (its decoder's setting), ffmpeg 1 (-threads 1)\n", kDecoderThreads);
  std::printf("load average at start: %s", loadAverage().c_str());
  bool all_whole = true;
  bool goals_met = true;
  for (const Input& input : inputs) {
    const std::string file = dir + "/bench_vinsor_" + input.file + "_" + std::to_string(seconds) + "s_1080p" +
                             (std::string(input.file) == "vp9" ? ".webm" : ".mp4");
    std::vector<std::string> make = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                     "testsrc2=size=" + std::to_string(kWidth) + "x" + std::to_string(kHeight) +
                                         ":rate=" + std::to_string(kFps),
                                     "-t", std::to_string(seconds), "-g", std::to_string(2 * kFps), "-pix_fmt",
                                     "yuv420p"};
    make.insert(make.end(), input.codec.begin(), input.codec.end());
    make.push_back(file);
    if (benchutil::runChild(make).exitCode != 0) {
      std::fprintf(stderr, "ffmpeg could not make %s\n", file.c_str());
      return 1;
    }
    const auto reference = benchutil::runChild({"ffmpeg", "-v", "error", "-threads", "1", "-i", file, "-f", "null", "-"});
    const auto ours = benchutil::runChild({"/proc/self/exe", "--play", file, report});
    int frames = 0;
    long long first_us = -1;
    int end_code = -1;
    int wrong = 0;
    {
      std::ifstream in(report);
      in >> frames >> first_us >> end_code >> wrong;
    }
    std::remove(report.c_str());
    std::printf("%s, %d s %dx%d at %d fps, %d frames:\n", input.name, seconds, kWidth, kHeight, kFps, seconds * kFps);
    printRun("ffmpeg", reference, seconds);
    printRun("player", ours, seconds);
    const double cpu = reference.cpuSeconds > 0 ? ours.cpuSeconds / reference.cpuSeconds : 0;
    const double rss = reference.peakRssKb > 0 ? static_cast<double>(ours.peakRssKb) / reference.peakRssKb : 0;
    const double first_ms = first_us / 1000.0;
    std::printf("  player: %d frames handed out (%d of another size), end code %d\n", frames, wrong, end_code);
    std::printf("  cpu ratio %.2f (goal <= %.2f)  rss ratio %.2f (goal <= %.2f)  first frame %.1f ms (goal <= %.0f)\n",
                cpu, kCpuGoal, rss, kRssGoal, first_ms, kFirstFrameGoalMs);
    all_whole = all_whole && frames == seconds * kFps && end_code == 0 && wrong == 0;
    goals_met = goals_met && cpu <= kCpuGoal && rss <= kRssGoal && first_ms >= 0 && first_ms <= kFirstFrameGoalMs;
    std::remove(file.c_str());
  }
  std::printf("load average at end: %s", loadAverage().c_str());
  std::printf("every file whole: %s; goals met: %s\n", all_whole ? "yes" : "no", goals_met ? "yes" : "no");
  return all_whole ? 0 : 1;
}
