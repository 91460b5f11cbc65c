// A whole conversion of an arbitrary recording file: the input is the file's bytes (the seeds
// are small meetings the recording generator wrote), converted mixed into an MP4 and split
// into a folder, side by side, as the client converts a recording. Each conversion must end
// within a bound, and its result must tell the truth about its files:
//  - success (result 0) only with its output there and not empty (the MP4 made anew; on the
//    split, some file made and none empty);
//  - progress 100 only with success;
//  - a file that lay at an output name before keeps its bytes unless the conversion succeeded,
//    and no working file (.part) is left.
// A breach aborts with a message saying which, so that libFuzzer keeps the input.
//
// A mixed conversion goes at the recording's own pace, which would make each input cost its
// whole time line in waiting: the read loops' pacing pauses are cut to a tenth of a millisecond
// here (setSleepFunction), so a conversion takes what its work takes. (At a millisecond, the
// pause after each item of a recording read ahead of its pace still added up to half the time of
// an input.) The waits for the outputs and the mix are not pauses and stay. An input whose items
// span more than kLongestLineMs of time line is still left out before converting (returns -1, so
// it is not kept either).
// The time line is reckoned as the converter lays it: a step of the item clock up to
// kKeptJumpMs is kept, a longer one (or one back) is left out. The bound on a conversion is that
// time line and kBoundSlack more for a busy machine.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "IKpx2Player.h"
#include "IKpxFile.h"
#include "IKpxSpliter.h"
#include "audio/mixer/audio_device_sim.h"
#include "comm/comm_log.h"
#include "kpx2player.h"
#include "kpx_spliter.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kMaxInput = 64 * 1024;
constexpr uint32_t kLongestLineMs = 3000;
// A step of the item clock the converter waits out (5 s) and its slack of 100 ms: longer steps
// are left out of its time line but for 20 ms.
constexpr int64_t kKeptJumpMs = 5100;
constexpr uint32_t kCutJumpKeepsMs = 20;
constexpr size_t kMostItems = 20000;
// For the machine: a conversion of a few hundred ms of meeting ends within a second or two on
// an idle machine.
constexpr auto kBoundSlack = std::chrono::seconds(30);

const char kOlderFile[] = "an older file at this name\n";
const char kOwnFile[] = "a file at no output name\n";

std::string g_dir;

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeAll(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "fuzz_conversion: cannot write %s\n", path.c_str());
    std::abort();
  }
}

[[noreturn]] void breach(const char* conversion, const std::string& what) {
  std::fprintf(stderr, "fuzz_conversion: the %s conversion %s\n", conversion, what.c_str());
  std::fflush(stderr);
  // abort skips the atexit clean-up; libFuzzer keeps the input itself.
  std::error_code ec;
  fs::remove_all(g_dir, ec);
  std::abort();
}

// The time line the items of the recording span, as the converter lays it at the most; 0 when
// the reader does not open it.
uint32_t timeLineMs(const std::string& path) {
  IKpxReader* r = IKpxReader::create(path, false);
  if (!r) return 0;
  // One buffer for every input: a megabyte zeroed and freed per input costs the sanitizer more
  // than the reading does.
  static std::vector<uint8_t> buffer(1 << 20);
  uint64_t line = 0;
  bool first = true;
  uint32_t last = 0;
  for (size_t n = 0; n < kMostItems && line <= kLongestLineMs; ++n) {
    std::string mid, params;
    int kind = 0;
    uint32_t time = 0, length = uint32_t(buffer.size());
    if (r->getMediaData(mid, kind, time, buffer.data(), length, params) != 0) break;
    if (!first) {
      const int64_t step = int32_t(time - last);
      if (step > kKeptJumpMs)
        line += kCutJumpKeepsMs;
      else if (step > 0)
        line += uint64_t(step);
    }
    if (first || int32_t(time - last) > 0) last = time;
    first = false;
  }
  IKpxReader::destroy(r);
  return uint32_t(std::min<uint64_t>(line, UINT32_MAX));
}

struct Run {
  std::mutex m;
  std::condition_variable cv;
  bool ended = false;  // guarded by m
  int result = -1;     // guarded by m
  bool saw100 = false;  // guarded by m
};

// The audio mixer is clocked by its simulated sound card, which pulls a 10 ms block every 10 ms
// of its clock (and no further than the recording has been read): on this clock, kCardSpeed
// times real time, the mix of a short meeting takes a few milliseconds instead of its length
// (at twenty times, the mix of 300 ms was still the longest part of an input).
constexpr int64_t kCardSpeed = 100;

class FastCardClock : public vexo::SimDeviceClock {
 public:
  int64_t TimeMillis() override {
    const auto passed = std::chrono::steady_clock::now() - start_;
    return 1000 + std::chrono::duration_cast<std::chrono::microseconds>(passed).count() * kCardSpeed / 1000;
  }
  void SleepMs(const void*, int ms, const std::atomic<bool>&) override {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::microseconds(int64_t(ms) * 1000 / kCardSpeed));
  }

 private:
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// Stands in for the read loops' pauses (the recording's pace, the load budget, the idle polls):
// a tenth of a millisecond, so that a loop that polls does not spin, and nothing more.
void briefPause(int ms) { std::this_thread::sleep_for(std::chrono::microseconds(std::min(ms, 1) * 100)); }

// Starts t (its outputs given); false when it does not start, which is an answer too.
bool start(IKpxTransfer* t, const std::shared_ptr<Run>& run) {
  t->setFinishedCallback([run](void*, int result, const std::string&) {
    std::lock_guard<std::mutex> g(run->m);
    run->result = result;
    run->ended = true;
    run->cv.notify_all();
  });
  return t->transfer(
      [run](void*, int percent) {
        std::lock_guard<std::mutex> g(run->m);
        if (percent == 100) run->saw100 = true;
      },
      100);
}

void waitFor(const char* conversion, const std::shared_ptr<Run>& run, std::chrono::steady_clock::time_point until,
             uint32_t lineMs) {
  std::unique_lock<std::mutex> g(run->m);
  if (!run->cv.wait_until(g, until, [&] { return run->ended; }))
    breach(conversion, "did not end within " + std::to_string(lineMs) + " ms of time line and " +
                           std::to_string(kBoundSlack.count()) + " s more");
}

// Judges a folder after a conversion: `older` lay at an output name before, `own` at no output
// name. Returns the files the conversion made.
std::vector<std::string> judgeFolder(const char* conversion, const std::string& folder, const std::string& older,
                                     const std::string& own, bool success) {
  std::vector<std::string> made;
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0) breach(conversion, "left " + name);
    const std::string bytes = readAll(e.path().string());
    if (name == own) {
      if (bytes != kOwnFile) breach(conversion, "changed " + own + ", which it did not make");
      continue;
    }
    if (name == older && bytes == kOlderFile) continue;
    if (!success) breach(conversion, "failed but replaced " + name);
    if (bytes.empty()) breach(conversion, "succeeded over an empty " + name);
    made.push_back(name);
  }
  if (!fs::exists(folder + "/" + own)) breach(conversion, "removed " + own + ", which it did not make");
  if (!success && readAll(folder + "/" + older) != kOlderFile)
    breach(conversion, "failed but " + older + " from before lost its bytes");
  return made;
}

void fresh(const std::string& folder, const std::string& older) {
  std::error_code ec;
  fs::remove_all(folder, ec);
  fs::create_directories(folder);
  writeAll(folder + "/" + older, kOlderFile);
  writeAll(folder + "/own.txt", kOwnFile);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  struct stat st;
  std::string tmpl = (stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode)) ? "/dev/shm/convfuzz-XXXXXX"
                                                                           : "/tmp/convfuzz-XXXXXX";
  if (!mkdtemp(&tmpl[0])) std::abort();
  g_dir = tmpl;
  std::atexit([] {
    std::error_code ec;
    fs::remove_all(g_dir, ec);
  });
  vexo::TbAudioDeviceSim::setClockForTesting(std::make_shared<FastCardClock>());
  vexo::setLogParamsSink("info", [](const std::string&) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return -1;
  const std::string recording = g_dir + "/meeting.kpx";
  writeAll(recording, std::string(reinterpret_cast<const char*>(data), size));
  const uint32_t lineMs = timeLineMs(recording);
  if (lineMs > kLongestLineMs) return -1;

  // The split's first camera of the seeds is "v1".
  const std::string mixedDir = g_dir + "/mixed", splitDir = g_dir + "/split";
  fresh(mixedDir, "meeting.mp4");
  fresh(splitDir, "v1.mp4");

  IKpx2Player* mixed = IKpx2Player::create(recording, false);
  if (mixed) static_cast<CKpx2Player*>(mixed)->setSleepFunction(briefPause);
  if (mixed && !mixed->setOutputFile(mixedDir + "/meeting.mp4", false)) {
    IKpxTransfer::destroy(mixed);
    mixed = nullptr;
  }
  IKpxSpliter* splitter = IKpxSpliter::create(recording, false);
  if (splitter) static_cast<CKpxSpliter*>(splitter)->setSleepFunction(briefPause);
  if (splitter && !splitter->setPath(splitDir)) {
    IKpxTransfer::destroy(splitter);
    splitter = nullptr;
  }
  auto mixedRun = std::make_shared<Run>(), splitRun = std::make_shared<Run>();
  const bool mixedStarted = mixed && start(mixed, mixedRun);
  const bool splitStarted = splitter && start(splitter, splitRun);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(lineMs) + kBoundSlack;
  if (mixedStarted) waitFor("mixed", mixedRun, until, lineMs);
  if (splitStarted) waitFor("split", splitRun, until, lineMs);
  IKpxTransfer::destroy(mixed);
  IKpxTransfer::destroy(splitter);

  const bool mixedOk = mixedStarted && mixedRun->result == 0;
  const bool splitOk = splitStarted && splitRun->result == 0;
  // For a replay by hand: how each conversion ended.
  if (std::getenv("FUZZ_CONVERSION_TELL"))
    std::fprintf(stderr, "fuzz_conversion: time line %u ms; mixed %s %d; split %s %d\n", lineMs,
                 mixedStarted ? "ended" : "did not start", mixedRun->result, splitStarted ? "ended" : "did not start",
                 splitRun->result);
  if (mixedRun->saw100 && !mixedOk) breach("mixed", "reported 100 and ended with " + std::to_string(mixedRun->result));
  if (splitRun->saw100 && !splitOk) breach("split", "reported 100 and ended with " + std::to_string(splitRun->result));
  const auto mixedMade = judgeFolder("mixed", mixedDir, "meeting.mp4", "own.txt", mixedOk);
  if (mixedOk && std::find(mixedMade.begin(), mixedMade.end(), "meeting.mp4") == mixedMade.end())
    breach("mixed", "succeeded without making meeting.mp4");
  const auto splitMade = judgeFolder("split", splitDir, "v1.mp4", "own.txt", splitOk);
  if (splitOk && splitMade.empty()) breach("split", "succeeded without making a file");
  return 0;
}
