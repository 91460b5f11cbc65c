// The cost of playing a file: 1080p25 files made by ffmpeg at the start of the run (H.264 with
// B-frames, H.264 without, VP9) played through the player's plain functions with every picture
// decoded and handed out as I420, next to `ffmpeg -threads 1 -i f -f null -` decoding the same
// file in the same run. Both decode with one decoder thread. Files are delivered at the pace of
// their media (the player has no unpaced mode), so the player's wall time is the file's
// length; the figures compared are the CPU seconds (user plus system, all threads, the whole
// process) and the peak resident memory, with the player's time from the open to its first
// picture. Both sides run as child processes and are measured the same way, in pairs whose
// order alternates (BENCH_PAIRS, at least 3), reported as medians with their spread; the
// ratio of the work alone (each side less its own run over a file of one picture) is printed
// beside it, and the ratio to ffmpeg reading the file at the pace of its media (-re): the part
// of the cost that a paced play has whoever decodes it (a decoder woken for each picture
// works with colder caches than one decoding picture after picture). On a machine shared with other work the ratios move with its load: run it on an
// idle one for figures to keep.
//
// Usage: bench_vinsor_play [seconds=60]
//        bench_vinsor_play --play <file> <report>   (the player's side, run by the first form)
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "AVDecoder.h"
#include "bench_pairs.h"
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
// A play that never reports its end is given up (its end code stays -1).
constexpr auto kPlayLimit = std::chrono::minutes(30);

std::atomic<int> g_frames{0};
std::atomic<int> g_wrong_size{0};
std::atomic<long long> g_first_frame_us{-1};
std::mutex g_end_lock;
std::condition_variable g_end_cv;
bool g_ended = false;  // guarded by g_end_lock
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
  {
    std::lock_guard<std::mutex> lock(g_end_lock);
    g_ended = true;
  }
  g_end_cv.notify_all();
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
  {
    // Waits without waking: the player's side is measured, not a poll of its end.
    std::unique_lock<std::mutex> lock(g_end_lock);
    g_end_cv.wait_for(lock, kPlayLimit, [] { return g_ended; });
  }
  IJvk2Player::destroy(player);
  std::ofstream out(report);
  out << g_frames.load() << " " << g_first_frame_us.load() << " " << g_end_code.load() << " " << g_wrong_size.load()
      << "\n";
  return 0;
}

// One run of either side, with what the player's side reported.
struct SideRun {
  benchutil::ChildRun run;
  int frames = 0;
  long long firstFrameUs = -1;
  int endCode = -1;
  int wrongSize = 0;
};

// This program's own path: the children run through GNU time, for which /proc/self/exe would
// name time itself.
std::string ownPath() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (n <= 0) return "/proc/self/exe";
  path[n] = '\0';
  return path;
}

SideRun runPlayer(const std::string& file, const std::string& report) {
  static const std::string self = ownPath();
  SideRun side;
  side.run = benchutil::runChild({self, "--play", file, report});
  std::ifstream in(report);
  in >> side.frames >> side.firstFrameUs >> side.endCode >> side.wrongSize;
  in.close();
  std::remove(report.c_str());
  return side;
}

// ffmpeg decoding the file as fast as it can, or (paced) reading it at the pace of its media
// (-re) as the player delivers it.
SideRun runReference(const std::string& file, bool paced = false) {
  std::vector<std::string> args = {"ffmpeg", "-v", "error"};
  if (paced) args.push_back("-re");
  args.insert(args.end(), {"-threads", "1", "-i", file, "-f", "null", "-"});
  SideRun side;
  side.run = benchutil::runChild(args);
  return side;
}

void printRun(const char* name, const benchutil::ChildRun& run, double media_seconds) {
  std::printf("    %-10s cpu %7.2f s (%.3f s per media second)  wall %7.2f s  peak rss %7.1f MB  exit %d\n", name,
              run.cpuSeconds, run.cpuSeconds / media_seconds, run.wallMs / 1000, run.peakRssKb / 1024.0,
              run.exitCode);
}

std::string loadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string line;
  std::getline(in, line);
  return line + "\n";
}

// Makes a 1080p25 file of the input's codec, seconds long (a fraction of a second gives the
// one-picture file of the start-up runs). False when ffmpeg failed.
bool makeFile(const std::vector<std::string>& codec, const std::string& seconds, const std::string& file) {
  std::vector<std::string> make = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                   "testsrc2=size=" + std::to_string(kWidth) + "x" + std::to_string(kHeight) +
                                       ":rate=" + std::to_string(kFps),
                                   "-t", seconds, "-g", std::to_string(2 * kFps), "-pix_fmt", "yuv420p"};
  make.insert(make.end(), codec.begin(), codec.end());
  make.push_back(file);
  if (benchutil::runChild(make).exitCode == 0) return true;
  std::fprintf(stderr, "ffmpeg could not make %s\n", file.c_str());
  return false;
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
  const int pairs = benchutil::pairCount();
  const std::string dir = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
  const std::string report = dir + "/bench_vinsor_report.txt";
  const std::vector<Input> inputs = {
      {"H.264 with B-frames", "h264b", {"-c:v", "libx264", "-preset", "veryfast", "-bf", "2"}},
      {"H.264 without B-frames", "h264", {"-c:v", "libx264", "-preset", "veryfast", "-bf", "0"}},
      {"VP9", "vp9", {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-b:v", "4M"}},
  };
  std::printf("decoder threads: player %d (its decoder's setting), ffmpeg 1 (-threads 1); %d pairs per file, "
              "the order of the two sides alternating\n",
              kDecoderThreads, pairs);
  std::printf("load average at start: %s", loadAverage().c_str());
  bool all_whole = true;
  bool goals_met = true;
  for (const Input& input : inputs) {
    const std::string base = dir + "/bench_vinsor_" + input.file + "_1080p";
    const std::string ext = std::string(input.file) == "vp9" ? ".webm" : ".mp4";
    const std::string file = base + "_" + std::to_string(seconds) + "s" + ext;
    const std::string one = base + "_one" + ext;
    if (!makeFile(input.codec, std::to_string(seconds), file) || !makeFile(input.codec, "0.04", one)) return 1;
    std::printf("%s, %d s %dx%d at %d fps, %d frames:\n", input.name, seconds, kWidth, kHeight, kFps,
                seconds * kFps);
    std::vector<double> cpu, rss, work, first_ms, paced_cpu;
    for (int pair = 0; pair < pairs; ++pair) {
      // Even pairs run the player first, odd pairs ffmpeg first; each side's start-up (a file
      // of one picture) runs right after its whole run.
      SideRun ours, reference, ours_start, reference_start, paced;
      for (int side = 0; side < 2; ++side) {
        if ((side == 0) == (pair % 2 == 0)) {
          ours = runPlayer(file, report);
          ours_start = runPlayer(one, report);
        } else {
          reference = runReference(file);
          reference_start = runReference(one);
          paced = runReference(file, true);
        }
      }
      std::printf("  pair %d:\n", pair + 1);
      printRun("ffmpeg", reference.run, seconds);
      printRun("ffmpeg -re", paced.run, seconds);
      printRun("player", ours.run, seconds);
      std::printf("    player: %d frames handed out (%d of another size), end code %d, first frame %.1f ms; "
                  "start-up (one picture) cpu ffmpeg %.2f s, player %.2f s\n",
                  ours.frames, ours.wrongSize, ours.endCode, ours.firstFrameUs / 1000.0,
                  reference_start.run.cpuSeconds, ours_start.run.cpuSeconds);
      all_whole = all_whole && ours.frames == seconds * kFps && ours.endCode == 0 && ours.wrongSize == 0;
      if (ours.run.exitCode != 0 || reference.run.exitCode != 0 || reference.run.cpuSeconds <= 0) continue;
      cpu.push_back(ours.run.cpuSeconds / reference.run.cpuSeconds);
      if (reference.run.peakRssKb > 0) rss.push_back(static_cast<double>(ours.run.peakRssKb) / reference.run.peakRssKb);
      if (ours.firstFrameUs >= 0) first_ms.push_back(ours.firstFrameUs / 1000.0);
      if (paced.run.exitCode == 0 && paced.run.cpuSeconds > 0) paced_cpu.push_back(ours.run.cpuSeconds / paced.run.cpuSeconds);
      const double ours_work = ours.run.cpuSeconds - ours_start.run.cpuSeconds;
      const double reference_work = reference.run.cpuSeconds - reference_start.run.cpuSeconds;
      if (ours_start.run.exitCode == 0 && reference_start.run.exitCode == 0 && ours_work > 0 && reference_work > 0)
        work.push_back(ours_work / reference_work);
    }
    const benchutil::Spread cpu_ratio = benchutil::spreadOf(cpu);
    const benchutil::Spread rss_ratio = benchutil::spreadOf(rss);
    const benchutil::Spread first = benchutil::spreadOf(first_ms);
    std::printf("  medians over %d pairs (spread): cpu ratio to unpaced ffmpeg %s  rss ratio %s (goal <= %.2f)  first "
                "frame %s ms (goal <= %.0f)\n",
                cpu_ratio.count, benchutil::spreadText(cpu_ratio).c_str(),
                benchutil::spreadText(rss_ratio).c_str(), kRssGoal, benchutil::spreadText(first, "%.1f").c_str(),
                kFirstFrameGoalMs);
    std::printf("  cpu ratio of the work alone (each side's one-picture start-up subtracted): %s\n",
                benchutil::spreadText(benchutil::spreadOf(work)).c_str());
    std::printf("  cpu ratio to ffmpeg paced like the player (-re, one thread): %s (goal <= %.2f)\n",
                benchutil::spreadText(benchutil::spreadOf(paced_cpu)).c_str(), kCpuGoal);
    const std::string what = std::string(input.name) + " 1080p25";
    // The player is paced by its media, so the like-for-like reference is paced too; the
    // unpaced one is told for context.
    const benchutil::Spread paced_ratio = benchutil::spreadOf(paced_cpu);
    benchutil::reportRatio("bench_vinsor_play", what + ", CPU player/ffmpeg -re -threads 1 (paced alike)", paced_ratio,
                           kCpuGoal);
    benchutil::reportRatio("bench_vinsor_play", what + ", CPU player/unpaced ffmpeg -threads 1", cpu_ratio, 0);
    benchutil::reportRatio("bench_vinsor_play", what + ", peak RSS player/ffmpeg", rss_ratio, kRssGoal);
    // A time of its own, not a ratio: the goal is on the time itself.
    benchutil::reportRatio("bench_vinsor_play", what + ", first picture after the open, ms (a time, no reference)",
                           first, kFirstFrameGoalMs);
    goals_met = goals_met && paced_ratio.ok() && paced_ratio.median <= kCpuGoal && rss_ratio.ok() &&
                rss_ratio.median <= kRssGoal && first.ok() && first.median <= kFirstFrameGoalMs;
    std::remove(file.c_str());
    std::remove(one.c_str());
  }
  std::printf("load average at end: %s", loadAverage().c_str());
  std::printf("every file whole: %s; goals met (medians): %s\n", all_whole ? "yes" : "no", goals_met ? "yes" : "no");
  return all_whole ? 0 : 1;
}
