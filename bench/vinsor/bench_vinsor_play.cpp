// A 1080p H.264 file (made by ffmpeg at the start of the run) played through the player's
// plain functions with every picture decoded and handed out as I420, next to
// `ffmpeg -i f -f rawvideo -pix_fmt yuv420p -y /dev/null` on the same file, in the same run.
// Files are delivered at the pace of their media (the player has no unpaced mode), so the
// player's wall time is the file's length; the figures to compare are the CPU seconds (user
// plus system, all threads), the peak resident memory, and the player's time from the open
// to the first picture. Both sides run as child processes and are measured the same way.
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

#include "bench_process.h"
#include "vinsor_api.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFps = 25;

std::atomic<int> g_frames{0};
std::atomic<long long> g_first_frame_us{-1};
std::atomic<bool> g_ended{false};
std::atomic<int> g_end_code{-1};
Clock::time_point g_open;

int onVideo(int, unsigned, const unsigned char*, unsigned len, unsigned w, unsigned h, int, bool, unsigned char,
            const unsigned char*) {
  if (len != w * h * 3 / 2) return 0;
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
  out << g_frames.load() << " " << g_first_frame_us.load() << " " << g_end_code.load() << "\n";
  return 0;
}

void printRun(const char* name, const benchutil::ChildRun& run, double media_seconds) {
  std::printf("%-8s cpu %7.2f s (%.3f s per media second)  wall %7.2f s  peak rss %7.1f MB  exit %d\n", name,
              run.cpuSeconds, run.cpuSeconds / media_seconds, run.wallMs / 1000, run.peakRssKb / 1024.0,
              run.exitCode);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--play") return playSide(argv[2], argv[3]);
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  const std::string dir = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
  const std::string file = dir + "/bench_vinsor_" + std::to_string(seconds) + "s_1080p.mp4";
  const std::string report = dir + "/bench_vinsor_report.txt";
  std::printf("making %d s of %dx%d H.264 (%d fps, no B frames, key frame every 2 s) ...\n", seconds, kWidth,
              kHeight, kFps);
  const auto made = benchutil::runChild(
      {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
       "testsrc2=size=" + std::to_string(kWidth) + "x" + std::to_string(kHeight) + ":rate=" + std::to_string(kFps),
       "-t", std::to_string(seconds), "-c:v", "libx264", "-preset", "veryfast", "-bf", "0", "-g",
       std::to_string(2 * kFps), file});
  if (made.exitCode != 0) {
    std::fprintf(stderr, "ffmpeg could not make the input\n");
    return 1;
  }
  const auto reference = benchutil::runChild({"ffmpeg", "-v", "error", "-i", file, "-f", "rawvideo", "-pix_fmt",
                                              "yuv420p", "-y", "/dev/null"});
  // ffmpeg's first picture, for scale: a whole process start, open and first decode.
  const auto first_reference = benchutil::runChild({"ffmpeg", "-v", "error", "-i", file, "-frames:v", "1", "-f",
                                                    "rawvideo", "-pix_fmt", "yuv420p", "-y", "/dev/null"});
  const auto ours = benchutil::runChild({"/proc/self/exe", "--play", file, report});
  int frames = 0;
  long long first_us = -1;
  int end_code = -1;
  std::ifstream in(report);
  in >> frames >> first_us >> end_code;
  std::printf("file: %d s, %dx%d, %d frames\n", seconds, kWidth, kHeight, seconds * kFps);
  printRun("ffmpeg", reference, seconds);
  printRun("player", ours, seconds);
  std::printf("player: %d frames handed out, end code %d, open to first frame %.1f ms, paced (wall = media time)\n",
              frames, end_code, first_us / 1000.0);
  std::printf("ffmpeg: first picture (process start to exit) %.1f ms\n", first_reference.wallMs);
  if (reference.cpuSeconds > 0)
    std::printf("cpu ratio player / ffmpeg: %.2f (goal <= 1.10)\n", ours.cpuSeconds / reference.cpuSeconds);
  std::remove(report.c_str());
  return frames == seconds * kFps && end_code == 0 ? 0 : 1;
}
