// Conversions of meeting recordings (participants of 640x360 at 15 fps, moving pictures, each
// with Opus audio) next to ffmpeg doing the same work from the very elementary streams that
// went into the recording:
//  - mixed: 1, 4, 9 and 16 participants composed into one 1280x720 picture, every
//    participant's audio mixed, H.264 and AAC 16 kHz mono, through the plain converter
//    functions; the reference scales each input with nearest-neighbour (as our composer does),
//    places them with xstack, mixes with amix and encodes with libx264 with exactly our
//    encoder's settings (as its options line gives them: preset, tune, rate control, threads,
//    lookahead threads, quantiser range and step, key-frame span, scene-cut) at the frame rate
//    our output has, its encoder told the frame rate ours was told (as our output's parameter
//    set states it, told to x264 itself, so that the pictures keep their times), and AAC at the
//    same rate. Its pictures start where ours start, its fps filter passes the last picture
//    on at the end, as ours keeps it, and it encodes as many pictures as ours has; a ratio is only printed when in every pair both outputs
//    have as many pictures at the same times (within a millisecond) and video bit rates within
//    5 % of each other (the same work). Threads are
//    matched: our composer and encoder
//    run on one thread and each input is decoded on one thread, so the reference gets one
//    decoder thread per input (-threads 1 before every input), one filter thread and one
//    encoder thread;
//  - split: 4 and 9 participants through the split converter (every video stream copied into
//    its own file, every participant's audio mixed into one AAC file), next to one ffmpeg that
//    copies every video stream into its own MP4 (-c copy) and mixes the audio with amix into
//    AAC at our file's rate, bitrate and channels.
// Each side runs as a process of its own (ours is this program started again) and is timed by
// CPU seconds of the whole conversion (from wait4, the process start included) and by its peak
// resident memory (told by GNU time), in pairs whose order alternates
// (ours first in the even pairs), at least 3 of them, reported as medians with their spread.
// Our converter paces itself by the recording's clock, so its wall time is the recording's
// length; the reference the goals are on is paced alike (-re before every input), and the same
// ffmpeg unpaced is measured in every pair too, for context. Besides this program's own
// conversion, the mixed conversion is measured as users run it: the converter program (Kelpin)
// started with the meeting client's arguments and its own settings, next to a reference matched
// to its output.
//
// Usage: bench_mixed_conversion [seconds=20] [mixed|split|both=both] [participants...]
// (participants default to 1 4 9 16 for the mixed conversion and 4 9 for the split). BENCH_PAIRS
// sets the number of pairs; with BENCH_KEEP_DIR set, the outputs of the last pair are copied
// there for inspection. With BENCH_STAGGERED set, the participants' frames are not at the same
// moments: each camera's come a fraction of a frame interval after the one before's. With BENCH_OURS_ONLY set, ours runs once and no reference at all (for a
// profiler), and BENCH_KEEP_DIR keeps the recording too, so that a profiler can run ours alone on
// it: bench_mixed_conversion --ours mixed|split <recording> <output file or folder>.
#include <malloc.h>
#include <unistd.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench_pairs.h"
#include "IKpxSpliter.h"
#include "kpx_player_api.h"
#include "meeting_recording.h"
#include "test_util.h"

namespace {

constexpr int kParticipantWidth = 640;
constexpr int kParticipantHeight = 360;
constexpr int kParticipantFps = 15;
constexpr int kOutputWidth = 1280;
constexpr int kOutputHeight = 720;
// Our encoder counts kilobits of 1024 bits; this is 1500 of them, the figure given to x264.
constexpr int kVideoBps = 1500 * 1024;
constexpr int kVideoKbit = 1500;
constexpr int kKeyFrameMs = 5000;

using Clock = std::chrono::steady_clock;

struct Run {
  bool ok = false;
  std::string error;
  double cpuSeconds = 0;
  double wallSeconds = 0;
  long peakRssKb = 0;
  int threads = 0;  // the most at once, when the side tells
};

struct Probe {
  std::map<std::string, std::string> video, audio;
  double duration = 0;
  double fps() const {
    auto it = video.find("avg_frame_rate");
    if (it == video.end()) return 0;
    const size_t slash = it->second.find('/');
    const double num = std::atof(it->second.c_str());
    const double den = slash == std::string::npos ? 1 : std::atof(it->second.c_str() + slash + 1);
    return den > 0 ? num / den : 0;
  }
  std::string get(const std::map<std::string, std::string>& m, const char* key) const {
    auto it = m.find(key);
    return it == m.end() ? std::string("?") : it->second;
  }
};

std::map<std::string, std::string> probeStream(const std::string& path, const char* which) {
  std::map<std::string, std::string> out;
  auto r = testutil::runProcess({"ffprobe", "-v", "error", "-select_streams", which, "-show_entries",
                                 "stream=codec_name,width,height,avg_frame_rate,nb_frames,duration,sample_rate,channels,bit_rate",
                                 "-of", "default=nw=1", path});
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return out;
}

Probe probe(const std::string& path) {
  Probe p;
  p.video = probeStream(path, "v:0");
  p.audio = probeStream(path, "a:0");
  auto r = testutil::runProcess({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                                 "default=nw=1:nk=1", path});
  p.duration = std::atof(r.out.c_str());
  return p;
}

// The times (ms) of a file's video pictures in order of time, as ffprobe reads its packets.
std::vector<double> pictureTimes(const std::string& path) {
  auto r = testutil::runProcess({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                 "packet=pts_time", "-of", "csv=p=0", path});
  std::vector<double> times;
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line))
    if (!line.empty() && line != "N/A") times.push_back(std::atof(line.c_str()) * 1000);
  std::sort(times.begin(), times.end());
  return times;
}

// Two files' pictures are the same work when they have as many and at the same times; the
// containers' time bases round a time by less than this.
constexpr double kPictureTimeSlackMs = 1.0;
// Two encoders with the same settings do the same work only when they spend the same bits: a
// video bit rate further off the other's than this part of it is other work.
constexpr double kBitRateSlack = 0.05;

// What one output of a pair is: its pictures' times and its video bit rate (kbit/s).
struct Output {
  std::vector<double> times;
  double kbit = 0;
};

Output outputOf(const std::string& path) {
  Output o;
  o.times = pictureTimes(path);
  o.kbit = std::atof(probeStream(path, "v:0")["bit_rate"].c_str()) / 1000;
  return o;
}

// How the second file's pictures differ from the first's; empty when they do not.
std::string pictureDifference(const std::vector<double>& ours, const std::vector<double>& theirs) {
  char text[160];
  if (ours.size() != theirs.size()) {
    std::snprintf(text, sizeof text, "%zu pictures against %zu", ours.size(), theirs.size());
    return text;
  }
  for (size_t i = 0; i < ours.size(); ++i)
    if (std::abs(ours[i] - theirs[i]) > kPictureTimeSlackMs) {
      std::snprintf(text, sizeof text, "picture %zu at %.3f ms against %.3f ms", i, ours[i], theirs[i]);
      return text;
    }
  return std::string();
}

// How two outputs' work differs (pictures, then bits); empty when it does not.
std::string workDifference(const Output& ours, const Output& theirs) {
  const std::string pictures = pictureDifference(ours.times, theirs.times);
  if (!pictures.empty()) return pictures;
  char text[120];
  if (ours.kbit <= 0 || theirs.kbit <= 0 || std::abs(ours.kbit - theirs.kbit) > kBitRateSlack * theirs.kbit) {
    std::snprintf(text, sizeof text, "%.0f kbit/s against %.0f", ours.kbit, theirs.kbit);
    return text;
  }
  return std::string();
}

// The first pair whose outputs do not do the same work, told as "pair i: ..."; empty when every
// pair's do. A pair without one of its outputs counts as not the same.
std::string pairsDifference(const std::vector<Output>& ours, const std::vector<Output>& theirs) {
  for (size_t i = 0; i < std::max(ours.size(), theirs.size()); ++i) {
    const std::string d = i < ours.size() && i < theirs.size() ? workDifference(ours[i], theirs[i]) : "no output";
    if (!d.empty()) return "pair " + std::to_string(i + 1) + ": " + d;
  }
  return std::string();
}

double cpuSecondsOfSelf() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

long statusKb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string k = std::string(key) + ":";
  while (std::getline(in, line))
    if (line.compare(0, k.size(), k) == 0) return std::atol(line.c_str() + k.size());
  return 0;
}

// The peak resident set restarts from what the process holds now, so the conversion's peak is
// not that of writing the recording before it.
bool resetPeakRss() {
  malloc_trim(0);
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  out.flush();
  return bool(out);
}

// The cost of one conversion in this process: measured from when it is made to finish, which
// puts the wall and CPU seconds and the peak memory into the run.
struct Measurement {
  const bool peakReset = resetPeakRss();
  const double cpu0 = cpuSecondsOfSelf();
  const Clock::time_point t0 = Clock::now();

  void finish(Run& run) const {
    run.wallSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
    run.cpuSeconds = cpuSecondsOfSelf() - cpu0;
    if (peakReset) {
      run.peakRssKb = statusKb("VmHWM");
    } else {
      rusage u{};
      getrusage(RUSAGE_SELF, &u);
      run.peakRssKb = u.ru_maxrss;  // the whole run's peak, writing the recording included
    }
  }
};

// The most threads this process ran at once while it lived, told on standard error at its end
// ("threads at most: N", the sampling thread left out), so that the benchmark can state them.
class ThreadPeak {
 public:
  ThreadPeak() : sampler_([this] {
    std::unique_lock<std::mutex> g(lock_);
    while (!stop_) {
      int n = -1;  // the sampler itself
      std::error_code ec;
      for (auto it = std::filesystem::directory_iterator("/proc/self/task", ec);
           !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        ++n;
      peak_ = std::max(peak_, n);
      cv_.wait_for(g, std::chrono::milliseconds(50));
    }
  }) {}
  ~ThreadPeak() {
    {
      std::lock_guard<std::mutex> g(lock_);
      stop_ = true;
      cv_.notify_all();
    }
    sampler_.join();
    std::fprintf(stderr, "threads at most: %d\n", peak_);
  }

 private:
  std::mutex lock_;
  std::condition_variable cv_;
  bool stop_ = false;  // guarded by lock_
  int peak_ = 0;       // guarded by lock_
  std::thread sampler_;
};

// The figure a child's "threads at most" line gave, or 0.
int threadsOf(const std::string& errPath) {
  const std::string text = testutil::readFile(errPath);
  const size_t at = text.rfind("threads at most: ");
  return at == std::string::npos ? 0 : std::atoi(text.c_str() + at + 17);
}

// Told by the converter's progress callback when the conversion reached its end.
struct Ending {
  std::mutex lock;
  std::condition_variable cv;
  bool ended = false;
  static void progress(void* self, int percent) {
    if (percent < 100 && percent >= 0) return;
    auto* e = static_cast<Ending*>(self);
    std::lock_guard<std::mutex> g(e->lock);
    e->ended = true;
    e->cv.notify_all();
  }
  // Until the end is told (at most `most`); once it was, a short pause for the converter to
  // finish its last steps.
  void wait(std::chrono::milliseconds most) {
    std::unique_lock<std::mutex> g(lock);
    if (ended) {
      g.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      return;
    }
    cv.wait_for(g, most, [this] { return ended; });
  }
};

Run convertOurs(const std::string& kpx, const std::string& mp4) {
  Run run;
  const Measurement measured;
  IKpx2Player* h = kpx_player_create(kpx.c_str(), false);
  if (!h) {
    run.error = "kpx_player_create failed";
    return run;
  }
  // Mixing even a sole video, as the converter program does, so that every count is composed
  // and encoded again like the reference.
  bool set = kpx_player_setOutputFile(&h, mp4.c_str(), false) && kpx_player_setVideoBitrate(&h, kVideoBps) &&
             kpx_player_setVideoKeyframeSpan(&h, kKeyFrameMs) && kpx_player_setVideoCrop(&h, false) &&
             kpx_player_setTimestamp(&h, false) && kpx_player_setMixSoleVideo(&h, true);
  if (!set) {
    kpx_player_destroy(&h);
    run.error = "the converter refused its settings";
    return run;
  }
  // The progress callback wakes this thread at the end, so that the benchmark's own waiting
  // costs next to nothing in the figure (a poll every 30 ms would be hundreds of wake-ups).
  Ending ending;
  kpx_player_setUserData(&h, &ending);
  if (!kpx_player_transfer(&h, &Ending::progress, 100)) {
    kpx_player_destroy(&h);
    run.error = "kpx_player_transfer failed";
    return run;
  }
  while (kpx_player_isTransferring(&h)) ending.wait(std::chrono::milliseconds(500));
  kpx_player_destroy(&h);
  measured.finish(run);
  run.ok = true;
  return run;
}

// The inputs of a reference: every participant's video, then every participant's audio; with
// oneThreadEach every decoder gets one thread, as ours; paced, each is read at its own pace
// (-re), as the converter reads the recording by its clock.
std::vector<std::string> referenceInputs(const recordings::MeetingRecording& rec, bool oneThreadEach, bool paced) {
  std::vector<std::string> args = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
  if (oneThreadEach) args.insert(args.end(), {"-filter_threads", "1", "-filter_complex_threads", "1"});
  auto input = [&](std::vector<std::string> more) {
    if (oneThreadEach) args.insert(args.end(), {"-threads", "1"});
    if (paced) args.push_back("-re");
    args.insert(args.end(), more.begin(), more.end());
  };
  for (const auto& p : rec.participants)
    input({"-f", "h264", "-framerate", std::to_string(kParticipantFps), "-i", p.videoStreamFile});
  for (const auto& p : rec.participants) input({"-i", p.audioStreamFile});
  return args;
}

// matched: one thread per decoder and for the filters, and nearest-neighbour scaling as our
// composer's; otherwise ffmpeg's own threads and its default (bicubic) scaling.
std::string fpsText(double fps) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", fps);
  return text;
}

// startMs: the time of our output's first picture, where the reference's first picture goes too;
// pictures: as many as ours has (the fps filter may pass one more at the end of its input).
std::vector<std::string> referenceCommand(const recordings::MeetingRecording& rec, double fps, double toldFps,
                                          double startMs, size_t pictures, const std::vector<std::string>& rate,
                                          const std::vector<std::string>& encoder, const std::string& out,
                                          bool matched, bool paced) {
  const int n = static_cast<int>(rec.participants.size());
  std::vector<std::string> args = referenceInputs(rec, matched, paced);
  std::ostringstream f;
  std::string stack, layout;
  for (const auto& p : rec.participants) {
    f << "[" << p.index << ":v]scale=" << p.width << ":" << p.height << (matched ? ":flags=neighbor" : "")
      << ",setsar=1[v" << p.index << "];";
    stack += "[v" + std::to_string(p.index) + "]";
    layout += (layout.empty() ? "" : "|") + std::to_string(p.left) + "_" + std::to_string(p.top);
  }
  if (n > 1)
    f << stack << "xstack=inputs=" << n << ":layout=" << layout << ":fill=black,";
  else
    f << stack << "null,";
  // At the end of its input the fps filter would round the last picture away; passed, it stays
  // as ours does.
  // The rate's grid starts at 0; its pictures are then moved to start where ours start (in a
  // time base fine enough for that).
  f << "pad=" << rec.outputWidth << ":" << rec.outputHeight << ":0:0:black,fps=" << fps
    << ":eof_action=pass,settb=AVTB,setpts=PTS+" << startMs / 1000 << "/TB,format=yuv420p[vout];";
  for (const auto& p : rec.participants) f << "[" << n + p.index << ":a]";
  f << "amix=inputs=" << n << ":normalize=0,aresample=16000,aformat=sample_fmts=fltp:channel_layouts=mono[aout]";
  const int gop = static_cast<int>(fps * kKeyFrameMs / 1000 + 0.5);
  args.insert(args.end(), {"-filter_complex", f.str(), "-map", "[vout]", "-map", "[aout]", "-c:v", "libx264",
                           "-preset", "faster", "-tune", "zerolatency", "-profile:v", "baseline"});
  args.insert(args.end(), rate.begin(), rate.end());
  args.insert(args.end(), {"-g", std::to_string(gop)});
  // The rate the encoder is told (its rate control spends by it) goes to x264 itself: an output
  // rate (-r) would also move every picture's time onto its grid.
  std::vector<std::string> told = encoder;
  if (toldFps > 0) {
    auto params = std::find(told.begin(), told.end(), "-x264-params");
    if (params != told.end() && params + 1 != told.end())
      *(params + 1) += ":fps=" + fpsText(toldFps);
    else
      told.insert(told.end(), {"-x264-params", "fps=" + fpsText(toldFps)});
  }
  args.insert(args.end(), told.begin(), told.end());
  // The pictures keep the times the filters gave them, without one more or less (the encoder's
  // time base of the frame rate would move them onto its grid).
  args.insert(args.end(), {"-fps_mode", "passthrough", "-enc_time_base:v", "1:90000"});
  if (pictures > 0) args.insert(args.end(), {"-frames:v", std::to_string(pictures)});
  args.insert(args.end(), {"-c:a", "aac", "-b:a", "32k", "-ar", "16000", "-ac", "1", out});
  return args;
}

// The options line that x264 writes into its first picture: how our encoder really ran.
std::string x264Options(const std::string& path) {
  const std::string data = testutil::readFile(path);
  const size_t at = data.find("x264 - core");
  if (at == std::string::npos) return std::string();
  const size_t end = data.find('\0', at);
  return data.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// The frame rate an H.264 file's encoder was told, as its sequence parameter set states it
// (time scale over two ticks); 0 when it states none.
double toldFrameRate(const std::string& path) {
  auto r = testutil::runProcess({"ffmpeg", "-v", "info", "-i", path, "-map", "0:v:0", "-c:v", "copy", "-bsf:v",
                                 "trace_headers", "-frames:v", "1", "-f", "null", "-"});
  auto field = [&](const char* name) -> double {
    const size_t at = r.err.find(std::string(" ") + name + " ");
    if (at == std::string::npos) return 0;
    const size_t eq = r.err.find("= ", at);
    return eq == std::string::npos ? 0 : std::atof(r.err.c_str() + eq + 2);
  };
  const double ticks = field("num_units_in_tick"), scale = field("time_scale");
  return ticks > 0 ? scale / (2 * ticks) : 0;
}

// One "name=value" of that line, or an empty text.
std::string x264Option(const std::string& options, const std::string& name) {
  const std::string key = " " + name + "=";
  const size_t at = options.find(key);
  if (at == std::string::npos) return std::string();
  const size_t start = at + key.size();
  return options.substr(start, options.find(' ', start) - start);
}

std::string encoderText(const std::string& options) {
  if (options.empty()) return "not x264 (no options line)";
  std::string out = "x264";
  for (const char* name : {"rc", "crf", "bitrate", "vbv_maxrate", "vbv_bufsize", "keyint", "keyint_min", "scenecut",
                           "threads", "lookahead_threads", "sliced_threads", "qpmin", "qpmax", "qpstep"}) {
    const std::string v = x264Option(options, name);
    if (!v.empty()) out += std::string(" ") + name + "=" + v;
  }
  return out;
}

// Every "name=value" of an options line, by name.
std::map<std::string, std::string> x264OptionMap(const std::string& options) {
  std::map<std::string, std::string> out;
  const size_t at = options.find("options:");
  std::istringstream words(at == std::string::npos ? std::string() : options.substr(at + 8));
  std::string word;
  while (words >> word) {
    const size_t eq = word.find('=');
    if (eq != std::string::npos) out[word.substr(0, eq)] = word.substr(eq + 1);
  }
  return out;
}

// The settings in which two encoders really differed ("name=ours/theirs"), so that a matched
// reference that is not matched shows.
std::string x264Differences(const std::string& ours, const std::string& theirs) {
  const auto a = x264OptionMap(ours), b = x264OptionMap(theirs);
  std::map<std::string, std::string> names;
  for (const auto& kv : a) names[kv.first];
  for (const auto& kv : b) names[kv.first];
  std::string out;
  for (const auto& kv : names) {
    const auto x = a.find(kv.first), y = b.find(kv.first);
    const std::string u = x == a.end() ? "-" : x->second, v = y == b.end() ? "-" : y->second;
    if (u != v) out += " " + kv.first + "=" + u + "/" + v;
  }
  return out.empty() ? std::string(" none") : out;
}

// The encoder settings that the preset, tune and rate control leave open, as our encoder ran.
std::vector<std::string> matchedEncoder(const std::string& options) {
  std::vector<std::string> args;
  const std::string threads = x264Option(options, "threads");
  if (!threads.empty()) args.insert(args.end(), {"-threads", threads});
  std::string params;
  auto add = [&](const char* ours, const char* theirs) {
    const std::string v = x264Option(options, ours);
    if (!v.empty()) params += std::string(params.empty() ? "" : ":") + theirs + "=" + v;
  };
  add("threads", "threads");
  add("lookahead_threads", "lookahead-threads");
  add("sliced_threads", "sliced-threads");
  add("qpmin", "qpmin");
  add("qpmax", "qpmax");
  add("qpstep", "qpstep");
  add("keyint", "keyint");
  add("keyint_min", "min-keyint");
  add("scenecut", "scenecut");
  if (!params.empty()) args.insert(args.end(), {"-x264-params", params});
  // Our encoder is asked for a key frame every key-frame span; x264's own span is longer.
  args.insert(args.end(), {"-force_key_frames", "expr:gte(t,n_forced*" + std::to_string(kKeyFrameMs / 1000.0) + ")"});
  return args;
}

void printProbe(const char* who, const Probe& p) {
  std::printf("    %-8s output: %sx%s %s %.2f fps %s frames %s s, %s kbit/s; %s %s Hz %s ch %s s; file %.2f s\n",
              who, p.get(p.video, "width").c_str(), p.get(p.video, "height").c_str(),
              p.get(p.video, "codec_name").c_str(), p.fps(), p.get(p.video, "nb_frames").c_str(),
              p.get(p.video, "duration").c_str(), std::to_string(std::atol(p.get(p.video, "bit_rate").c_str()) / 1000).c_str(),
              p.get(p.audio, "codec_name").c_str(), p.get(p.audio, "sample_rate").c_str(),
              p.get(p.audio, "channels").c_str(), p.get(p.audio, "duration").c_str(), p.duration);
}

// One of our mixed conversions with the converter's options of the benchmark.
// Ours runs in a process of its own, this program started again with "--ours", and is measured
// as the reference is (CPU seconds from wait4, the peak from GNU time): a fresh process each
// time, so that no conversion inherits the memory that an earlier one left in this process.
Run runOursInChild(const char* kind, const std::string& kpx, const std::string& out, const std::string& errPath) {
  Run run;
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (n <= 0) {
    run.error = "cannot find this program";
    return run;
  }
  self[n] = 0;
  const benchutil::ChildRun child = benchutil::runChild({self, "--ours", kind, kpx, out}, errPath.c_str());
  if (child.exitCode != 0) {
    run.error = std::string("our conversion ended with ") + std::to_string(child.exitCode) + ": " +
                testutil::readFile(errPath);
    return run;
  }
  run.ok = true;
  run.cpuSeconds = child.cpuSeconds;
  run.wallSeconds = child.wallMs / 1000;
  run.peakRssKb = child.peakRssKb;
  run.threads = threadsOf(errPath);
  return run;
}

Run mixOurs(const std::string& kpx, const std::string& mp4, const std::string& errPath) {
  return runOursInChild("mixed", kpx, mp4, errPath);
}

struct Sizes {
  std::vector<double> oursRssKb, refRssKb;  // in MB
  std::vector<double> ratios() const {
    std::vector<double> r;
    for (size_t i = 0; i < oursRssKb.size() && i < refRssKb.size(); ++i)
      if (oursRssKb[i] > 0 && refRssKb[i] > 0) r.push_back(oursRssKb[i] / refRssKb[i]);
    return r;
  }
};

void printMemory(const Sizes& m) {
  std::printf("  peak RSS: ours %s MB, reference %s MB, ratio %s\n",
              benchutil::spreadText(benchutil::spreadOf(m.oursRssKb), "%.0f").c_str(),
              benchutil::spreadText(benchutil::spreadOf(m.refRssKb), "%.0f").c_str(),
              benchutil::spreadText(benchutil::spreadOf(m.ratios())).c_str());
}

bool oursOnly() { return std::getenv("BENCH_OURS_ONLY") != nullptr; }

bool printOursOnly(const char* what, double cpu, const Sizes& memory) {
  std::printf("  %s, ours alone: cpu %.2f s, peak RSS %.0f MB\n", what, cpu,
              memory.oursRssKb.empty() ? 0.0 : memory.oursRssKb.back());
  return cpu > 0;
}

// Runs one reference ffmpeg and notes its peak memory: its CPU seconds, or -1 when it failed
// (memory notes -1 then, so the pairs stay aligned).
double runReference(const std::vector<std::string>& args, const std::string& errPath, const char* what,
                    Sizes& memory) {
  const auto r = benchutil::runChild(args, errPath.c_str());
  if (r.exitCode != 0) {
    std::fprintf(stderr, "ffmpeg (%s) failed (%d): %s\n", what, r.exitCode, testutil::readFile(errPath).c_str());
    memory.refRssKb.push_back(-1);
    return -1;
  }
  memory.refRssKb.push_back(double(r.peakRssKb) / 1024);
  return r.cpuSeconds;
}

recordings::MeetingRecording writeRecording(int participants, int seconds, const std::string& sub) {
  recordings::MeetingOptions o;
  o.participants = participants;
  o.width = kParticipantWidth;
  o.height = kParticipantHeight;
  o.fps = kParticipantFps;
  o.durationMs = seconds * 1000;
  o.outputWidth = kOutputWidth;
  o.outputHeight = kOutputHeight;
  o.streamsFolder = sub;
  o.moving = true;
  // As cameras that were not started together: participant i's frames come i/n of a frame
  // interval after the first one's.
  if (std::getenv("BENCH_STAGGERED"))
    for (int i = 0; i < participants; ++i) o.videoPhasesMs.push_back(i * 1000 / (kParticipantFps * participants));
  return recordings::writeMeetingRecording(sub + "/meeting.kpx", o);
}

void keep(const std::string& prefix, const std::vector<std::pair<std::string, std::string>>& files) {
  const char* keepDir = std::getenv("BENCH_KEEP_DIR");
  if (!keepDir) return;
  std::error_code ec;
  std::filesystem::create_directories(keepDir, ec);
  for (const auto& [from, to] : files)
    std::filesystem::copy(from, std::string(keepDir) + "/" + prefix + to,
                          std::filesystem::copy_options::overwrite_existing | std::filesystem::copy_options::recursive, ec);
}

// The pairs again with another reference run in each pair (the same index for the same pair).
benchutil::PairResult withOtherReference(const benchutil::PairResult& pairs, const std::vector<double>& reference) {
  benchutil::PairResult out;
  for (size_t i = 0; i < pairs.ours.size() && i < reference.size(); ++i) {
    out.ours.push_back(pairs.ours[i]);
    out.reference.push_back(reference[i]);
    if (pairs.ours[i] > 0 && reference[i] > 0) out.ratios.push_back(pairs.ours[i] / reference[i]);
  }
  return out;
}

// One side of the mixed comparison: a conversion of the recording, run as a process of its own.
struct MixedSide {
  std::string name;     // as the table names it
  std::string threads;  // what runs on how many threads, as the table states it
  std::string mp4;      // where its output lands
  std::function<Run()> convert;
};

// A mixed conversion next to the thread-matched ffmpeg built from how the side's first
// conversion came out (its frame rate and its encoder's options line), paced by -re like the
// converter (the ratio the goal is on) and unpaced (for context), in pairs; the first pair runs
// the side first.
bool measureMixed(const MixedSide& side, int participants, int seconds, const recordings::MeetingRecording& rec,
                  const std::string& sub, double cpuGoal, double rssGoal) {
  const std::string pacedMp4 = sub + "/ffmpeg-paced.mp4", unpacedMp4 = sub + "/ffmpeg-unpaced.mp4";
  const std::string errPath = sub + "/ffmpeg.err";
  std::vector<std::string> rate, matched;
  double fps = 0, toldFps = 0, startMs = 0;
  size_t pictureCount = 0;
  std::string options;
  Sizes memory;
  std::vector<double> wall;
  bool failed = false;
  int threadPeak = 0;
  // Every pair's outputs, one each per pair in the order of the pairs, so that a ratio is only
  // given over pairs that all did the same work.
  std::vector<Output> oursOut, pacedOut, unpacedOut;
  auto ours = [&]() -> double {
    std::error_code ec;
    std::filesystem::remove(side.mp4, ec);
    const Run run = side.convert();
    oursOut.push_back(run.ok ? outputOf(side.mp4) : Output());
    if (!run.ok) {
      std::fprintf(stderr, "%s's conversion failed: %s\n", side.name.c_str(), run.error.c_str());
      failed = true;
      memory.oursRssKb.push_back(-1);
      return -1;
    }
    memory.oursRssKb.push_back(double(run.peakRssKb) / 1024);
    wall.push_back(run.wallSeconds);
    threadPeak = std::max(threadPeak, run.threads);
    if (fps > 0) return run.cpuSeconds;
    const Probe p = probe(side.mp4);
    fps = p.fps();
    toldFps = toldFrameRate(side.mp4);
    const std::vector<double> times = pictureTimes(side.mp4);
    startMs = times.empty() ? 0 : times.front();
    pictureCount = times.size();
    if (p.video.empty() || fps <= 0) {
      std::fprintf(stderr, "%s's conversion left no readable video in %s\n", side.name.c_str(), side.mp4.c_str());
      failed = true;
      return -1;
    }
    // The encoder may run on a quality target capped at the bitrate rather than on the bitrate
    // itself; the reference then runs the same way.
    options = x264Options(side.mp4);
    const std::string bitrate = x264Option(options, "bitrate"), crf = x264Option(options, "crf"),
                      maxrate = x264Option(options, "vbv_maxrate"), bufsize = x264Option(options, "vbv_bufsize");
    rate = {"-b:v", (bitrate.empty() ? std::to_string(kVideoKbit) : bitrate) + "k"};
    if (!crf.empty()) {
      rate = {"-crf", crf};
      if (!maxrate.empty() && maxrate != "0")
        rate.insert(rate.end(), {"-maxrate", maxrate + "k", "-bufsize", (bufsize.empty() ? maxrate : bufsize) + "k"});
    }
    matched = matchedEncoder(options);
    return run.cpuSeconds;
  };
  std::vector<double> unpacedCpu;  // one per pair, as the paced reference's
  auto reference = [&]() -> double {
    if (fps <= 0) {
      memory.refRssKb.push_back(-1);
      unpacedCpu.push_back(-1);
      pacedOut.push_back(Output());
      unpacedOut.push_back(Output());
      return -1;
    }
    const double paced = runReference(referenceCommand(rec, fps, toldFps, startMs, pictureCount, rate, matched, pacedMp4, true, true),
                                      errPath, "paced", memory);
    pacedOut.push_back(paced > 0 ? outputOf(pacedMp4) : Output());
    Sizes unpacedMemory;
    unpacedCpu.push_back(
        runReference(referenceCommand(rec, fps, toldFps, startMs, pictureCount, rate, matched, unpacedMp4, true, false), errPath,
                     "unpaced", unpacedMemory));
    unpacedOut.push_back(unpacedCpu.back() > 0 ? outputOf(unpacedMp4) : Output());
    return paced;
  };
  if (oursOnly()) {
    const double cpu = ours();
    keep("mixed" + std::to_string(participants) + "-", {{side.mp4, side.name + ".mp4"}, {rec.path, "meeting.kpx"}});
    return printOursOnly(("mixed, " + side.name).c_str(), cpu, memory);
  }
  const benchutil::PairResult pairs = benchutil::runPairs(benchutil::pairCount(), ours, reference);
  if (failed || fps <= 0) return false;
  const benchutil::PairResult unpaced = withOtherReference(pairs, unpacedCpu);
  std::string rateText, matchedText;
  for (const auto& a : rate) rateText += " " + a;
  for (const auto& a : matched) matchedText += " " + a;
  std::printf("  %s: %s%s\n", side.name.c_str(), side.threads.c_str(),
              threadPeak > 0 ? ("; threads at most " + std::to_string(threadPeak)).c_str() : "");
  std::printf("  reference: ffmpeg with one decoder thread per input (-threads 1), one filter thread, nearest-neighbour"
              " scaling; pictures from %.0f ms on, as ours; rate control:%s; encoder:%s; paced: -re before every"
              " input\n",
              startMs, rateText.c_str(), matchedText.c_str());
  // A ratio compares the same work: in every pair both outputs have as many pictures at the same
  // times and video bit rates within kBitRateSlack of each other, else the figures are told
  // without a ratio (and the goal's row says it was not measured).
  const std::vector<double> oursTimes = pictureTimes(side.mp4);
  const std::string pacedDiffer = pairsDifference(oursOut, pacedOut),
                    unpacedDiffer = pairsDifference(oursOut, unpacedOut);
  for (size_t i = 0; i < oursOut.size(); ++i)
    std::printf("  pair %zu: %s %zu pictures %.0f kbit/s; matched paced %zu pictures %.0f kbit/s; unpaced %zu"
                " pictures %.0f kbit/s\n",
                i + 1, side.name.c_str(), oursOut[i].times.size(), oursOut[i].kbit,
                i < pacedOut.size() ? pacedOut[i].times.size() : 0, i < pacedOut.size() ? pacedOut[i].kbit : 0.0,
                i < unpacedOut.size() ? unpacedOut[i].times.size() : 0,
                i < unpacedOut.size() ? unpacedOut[i].kbit : 0.0);
  std::printf("  pictures: %s %zu, %.0f to %.0f ms; matched paced: %s; unpaced: %s\n", side.name.c_str(),
              oursTimes.size(), oursTimes.empty() ? 0.0 : oursTimes.front(), oursTimes.empty() ? 0.0 : oursTimes.back(),
              pacedDiffer.empty() ? "the same" : pacedDiffer.c_str(),
              unpacedDiffer.empty() ? "the same" : unpacedDiffer.c_str());
  auto unlessDiffer = [](benchutil::PairResult r, const std::string& differ) {
    if (!differ.empty()) r.ratios.clear();
    return r;
  };
  auto noteOf = [](const std::string& differ) { return differ.empty() ? differ : "unequal work, " + differ; };
  const std::string what = "mixed " + std::to_string(participants) + ", " + side.name;
  benchutil::reportPairs("bench_mixed_conversion", what + " CPU/paced matched ffmpeg", unlessDiffer(pairs, pacedDiffer),
                         cpuGoal, noteOf(pacedDiffer));
  benchutil::reportPairs("bench_mixed_conversion", what + " CPU/unpaced matched ffmpeg",
                         unlessDiffer(unpaced, unpacedDiffer), 0, noteOf(unpacedDiffer));
  printMemory(memory);
  benchutil::reportRatio("bench_mixed_conversion", what + " peak RSS/paced matched ffmpeg",
                         benchutil::spreadOf(pacedDiffer.empty() ? memory.ratios() : std::vector<double>()), rssGoal,
                         noteOf(pacedDiffer));
  std::printf("  %s: wall %s s for %d s of media (paced by the recording's clock)\n", side.name.c_str(),
              benchutil::spreadText(benchutil::spreadOf(wall), "%.2f").c_str(), seconds);
  const Probe oursProbe = probe(side.mp4), pacedProbe = probe(pacedMp4);
  std::printf("    recording        : %d frames per participant, %.2f s\n", rec.videoFramesPerParticipant,
              rec.durationMs / 1000.0);
  printProbe(side.name.c_str(), oursProbe);
  printProbe("matched", pacedProbe);
  std::printf("    %-8s encoder: %s\n    matched  encoder: %s\n", side.name.c_str(), encoderText(options).c_str(),
              encoderText(x264Options(pacedMp4)).c_str());
  const double matchedTold = toldFrameRate(pacedMp4);
  const std::string told = fpsText(toldFps) + "/" + fpsText(matchedTold);
  std::string differ = x264Differences(options, x264Options(pacedMp4));
  if (toldFps != matchedTold) differ = (differ == " none" ? std::string() : differ) + " told_fps=" + told;
  std::printf("    encoder settings %s/matched differ in:%s\n", side.name.c_str(), differ.c_str());
  const double oursKbit = std::atof(oursProbe.get(oursProbe.video, "bit_rate").c_str()) / 1000,
               matchedKbit = std::atof(pacedProbe.get(pacedProbe.video, "bit_rate").c_str()) / 1000;
  std::printf("    encoder told fps %s/matched: %s; video bit rate %s %.0f kbit/s, matched %.0f kbit/s (ratio %.2f)\n",
              side.name.c_str(), told.c_str(), side.name.c_str(), oursKbit, matchedKbit,
              matchedKbit > 0 ? oursKbit / matchedKbit : 0.0);
  keep("mixed" + std::to_string(participants) + "-" + side.name + "-",
       {{side.mp4, "out.mp4"}, {pacedMp4, "ffmpeg-paced.mp4"}, {unpacedMp4, "ffmpeg-unpaced.mp4"}});
  return pairs.ratioSpread().ok();
}

// The converter program itself (Kelpin) on the recording, with the arguments the meeting client
// passes: its output goes beside the recording.
Run runKelpin(const std::string& kpx, const std::string& errPath) {
  Run run;
#ifdef KELPIN_PROGRAM
  const std::string folder = std::filesystem::path(kpx).parent_path().string();
  const benchutil::ChildRun child =
      benchutil::runChild({KELPIN_PROGRAM, "--cmd=t2m", "--progress-only=true", "--addTimeStamp=false",
                           "--multiKpx=" + kpx, "--mp4=" + folder + "/"},
                          errPath.c_str());
  const std::string mp4 = folder + "/" + std::filesystem::path(kpx).stem().string() + ".mp4";
  std::error_code ec;
  if (child.exitCode != 0 || std::filesystem::file_size(mp4, ec) == 0 || ec) {
    run.error = "Kelpin ended with " + std::to_string(child.exitCode) + " and no output: " + testutil::readFile(errPath);
    return run;
  }
  run.ok = true;
  run.cpuSeconds = child.cpuSeconds;
  run.wallSeconds = child.wallMs / 1000;
  run.peakRssKb = child.peakRssKb;
#else
  (void)kpx;
  (void)errPath;
  run.error = "Kelpin was not built";
#endif
  return run;
}

bool kelpinBuilt() {
#ifdef KELPIN_PROGRAM
  return ::access(KELPIN_PROGRAM, X_OK) == 0;
#else
  return false;
#endif
}

bool benchMixed(int participants, int seconds, const recordings::MeetingRecording& rec, const std::string& sub) {
  std::printf("mixed: %d participants of %dx%d at %d fps with Opus audio, %d s, into %dx%d H.264, AAC 16 kHz mono:\n",
              participants, kParticipantWidth, kParticipantHeight, kParticipantFps, seconds, rec.outputWidth,
              rec.outputHeight);
  MixedSide ours{"ours", "this program's own conversion, asked for " + std::to_string(kVideoKbit) +
                             " kbit/s and a key frame every " + std::to_string(kKeyFrameMs) + " ms",
                 sub + "/ours.mp4",
                 [&] { return mixOurs(rec.path, sub + "/ours.mp4", sub + "/ours.err"); }};
  bool ok = measureMixed(ours, participants, seconds, rec, sub, 1.0, 1.0);
  if (!kelpinBuilt()) {
    std::printf("  Kelpin: not built, not measured\n");
    return ok;
  }
  MixedSide kelpin{"Kelpin",
                   "the converter program with the meeting client's arguments and its own settings; the conversion's"
                   " threads are those of ours, Qt's come with them",
                   sub + "/meeting.mp4", [&] { return runKelpin(rec.path, sub + "/kelpin.err"); }};
  // Its memory carries Qt's besides the conversion's: told, with no goal of its own.
  return measureMixed(kelpin, participants, seconds, rec, sub, 1.0, 0) && ok;
}

// The split converter into folder; its CPU seconds and peak memory.
Run splitOurs(const std::string& kpx, const std::string& folder) {
  Run run;
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  const Measurement measured;
  IKpxSpliter* s = IKpxSpliter::create(kpx, false);
  if (!s) {
    run.error = "IKpxSpliter::create failed";
    return run;
  }
  std::mutex lock;
  std::condition_variable cv;
  bool done = false;
  int result = -1;
  s->setFinishedCallback([&](void*, int r, const std::string&) {
    std::lock_guard<std::mutex> g(lock);
    result = r;
    done = true;
    cv.notify_all();
  });
  if (!s->setPath(folder) || !s->transfer(IKpxTransfer::ProgressCb(), 100)) {
    IKpxTransfer::destroy(s);
    run.error = "the split converter refused its settings";
    return run;
  }
  {
    std::unique_lock<std::mutex> g(lock);
    cv.wait_for(g, std::chrono::minutes(10), [&] { return done; });
  }
  IKpxTransfer::destroy(s);
  measured.finish(run);
  if (!done || result != 0) {
    run.error = "the split conversion ended with " + std::to_string(result);
    return run;
  }
  run.ok = true;
  return run;
}

std::string fileByStem(const std::string& dir, const std::string& stem) {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec))
    if (e.path().stem().string() == stem) return e.path().string();
  return std::string();
}

bool benchSplit(int participants, int seconds, const recordings::MeetingRecording& rec, const std::string& sub) {
  std::printf("split: %d participants of %dx%d at %d fps with Opus audio, %d s; every video stream copied into its own"
              " file, the audio of all mixed into AAC:\n",
              participants, kParticipantWidth, kParticipantHeight, kParticipantFps, seconds);
  const std::string oursDir = sub + "/split-ours", refDir = sub + "/split-ffmpeg", errPath = sub + "/ffmpeg.err";
  std::vector<std::string> audioOut;  // the reference's AAC settings, from our first all-user file
  Sizes memory;
  bool failed = false;
  int threadPeak = 0;
  auto ours = [&]() -> double {
    const Run run = runOursInChild("split", rec.path, oursDir, sub + "/ours.err");
    if (!run.ok) {
      std::fprintf(stderr, "our split failed: %s\n", run.error.c_str());
      failed = true;
      memory.oursRssKb.push_back(-1);
      return -1;
    }
    memory.oursRssKb.push_back(double(run.peakRssKb) / 1024);
    threadPeak = std::max(threadPeak, run.threads);
    if (!audioOut.empty()) return run.cpuSeconds;
    const std::string all = fileByStem(oursDir, "audio_alluser");
    const Probe p = all.empty() ? Probe() : probe(all);
    if (p.audio.empty()) {
      std::fprintf(stderr, "our split left no all-user audio in %s\n", oursDir.c_str());
      failed = true;
      return -1;
    }
    const long bitRate = std::atol(p.get(p.audio, "bit_rate").c_str());
    audioOut = {"-c:a", "aac", "-ar", p.get(p.audio, "sample_rate"), "-ac", p.get(p.audio, "channels")};
    if (bitRate > 0) audioOut.insert(audioOut.end(), {"-b:a", std::to_string((bitRate + 500) / 1000) + "k"});
    // Our all-user file is an ADTS stream, whatever its name says.
    audioOut.insert(audioOut.end(), {"-f", "adts", refDir + "/audio_alluser.aac"});
    return run.cpuSeconds;
  };
  std::vector<double> unpacedCpu;  // one per pair, as the paced reference's
  auto referenceRun = [&](bool paced, Sizes& sizes) -> double {
    std::error_code ec;
    std::filesystem::remove_all(refDir, ec);
    std::filesystem::create_directories(refDir, ec);
    std::vector<std::string> args = referenceInputs(rec, true, paced);
    const int n = static_cast<int>(rec.participants.size());
    std::string graph;
    for (const auto& p : rec.participants) graph += "[" + std::to_string(n + p.index) + ":a]";
    graph += "amix=inputs=" + std::to_string(n) + ":normalize=0[aout]";
    args.insert(args.end(), {"-filter_complex", graph});
    for (const auto& p : rec.participants)
      args.insert(args.end(), {"-map", std::to_string(p.index) + ":v", "-c:v", "copy", refDir + "/" + p.videoMid + ".mp4"});
    args.insert(args.end(), {"-map", "[aout]"});
    args.insert(args.end(), audioOut.begin(), audioOut.end());
    return runReference(args, errPath, paced ? "split, paced" : "split", sizes);
  };
  auto reference = [&]() -> double {
    if (audioOut.empty()) {
      memory.refRssKb.push_back(-1);
      unpacedCpu.push_back(-1);
      return -1;
    }
    Sizes unpacedMemory;
    unpacedCpu.push_back(referenceRun(false, unpacedMemory));
    return referenceRun(true, memory);
  };
  if (oursOnly()) {
    const double cpu = ours();
    keep("split" + std::to_string(participants) + "-", {{oursDir, "ours"}, {rec.path, "meeting.kpx"}});
    return printOursOnly("split", cpu, memory);
  }
  const benchutil::PairResult pairs = benchutil::runPairs(benchutil::pairCount(), ours, reference);
  if (failed) return false;
  std::string audioText;
  for (size_t i = 0; i + 3 < audioOut.size(); ++i) audioText += " " + audioOut[i];
  std::printf("  ours: threads at most %d (the whole process)\n", threadPeak);
  std::printf("  reference: one ffmpeg, -c copy of every video stream into its MP4, amix into%s; one decoder thread per"
              " input, one filter thread; paced: -re before every input\n", audioText.c_str());
  const std::string what = "split " + std::to_string(participants);
  benchutil::reportPairs("bench_mixed_conversion", what + ", CPU ours/paced ffmpeg copy+amix", pairs, 1.0);
  benchutil::reportPairs("bench_mixed_conversion", what + ", CPU ours/unpaced ffmpeg copy+amix",
                         withOtherReference(pairs, unpacedCpu), 0);
  printMemory(memory);
  for (const auto& p : rec.participants) {
    if (p.index > 0 && p.index != static_cast<int>(rec.participants.size()) - 1) continue;
    const std::string file = fileByStem(oursDir, p.videoMid);
    if (!file.empty()) printProbe(("ours " + p.videoMid).c_str(), probe(file));
    printProbe(("ffmpeg " + p.videoMid).c_str(), probe(refDir + "/" + p.videoMid + ".mp4"));
  }
  const std::string all = fileByStem(oursDir, "audio_alluser");
  if (!all.empty()) printProbe("ours all-user audio", probe(all));
  if (!audioOut.empty()) printProbe("ffmpeg all-user audio", probe(audioOut.back()));
  keep("split" + std::to_string(participants) + "-", {{oursDir, "ours"}, {refDir, "ffmpeg"}});
  return pairs.ratioSpread().ok();
}

}  // namespace

int main(int argc, char** argv) {
  // Kelpin is a window program: here it runs without a display, as in the tests.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  if (argc == 5 && std::string(argv[1]) == "--ours") {
    const std::string kind = argv[2];
    const ThreadPeak threads;
    const Run run = kind == "split" ? splitOurs(argv[3], argv[4]) : convertOurs(argv[3], argv[4]);
    if (!run.ok) std::fprintf(stderr, "%s\n", run.error.c_str());
    return run.ok ? 0 : 1;
  }
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
  const std::string mode = argc > 2 ? argv[2] : "both";
  std::vector<int> counts;
  for (int i = 3; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
  const bool mixed = mode == "both" || mode == "mixed", split = mode == "both" || mode == "split";
  if (seconds < 1 || (!mixed && !split) || testutil::findTool("ffmpeg").empty() || testutil::findTool("ffprobe").empty()) {
    std::fprintf(stderr,
                 "usage: bench_mixed_conversion [seconds] [mixed|split|both] [participants...]; needs ffmpeg and ffprobe\n");
    return 1;
  }
  std::vector<int> all = counts;
  if (all.empty()) all = {1, 4, 9, 16};
  testutil::TempDir dir("bench_mixed");
  bool ok = true;
  for (int n : all) {
    const bool mixHere = mixed, splitHere = split && (!counts.empty() || n == 4 || n == 9);
    if (!mixHere && !splitHere) continue;
    const std::string sub = dir.file("p" + std::to_string(n));
    std::error_code ec;
    if (!std::filesystem::create_directories(sub, ec)) {
      std::fprintf(stderr, "could not make %s\n", sub.c_str());
      return 1;
    }
    const auto rec = writeRecording(n, seconds, sub);
    if (!rec.ok) {
      std::fprintf(stderr, "could not write the recording: %s\n", rec.error.c_str());
      ok = false;
      continue;
    }
    if (mixHere) ok = benchMixed(n, seconds, rec, sub) && ok;
    if (splitHere) ok = benchSplit(n, seconds, rec, sub) && ok;
    std::fflush(stdout);
  }
  return ok ? 0 : 1;
}
