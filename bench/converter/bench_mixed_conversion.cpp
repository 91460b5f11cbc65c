// Mixed conversion of a meeting recording (1, 4, 9 and 16 participants of 640x360 into one
// 1280x720 picture, every participant's Opus audio mixed) through the plain converter
// functions, next to ffmpeg decoding the very elementary streams that went into the recording,
// placing them with xstack, mixing with amix and encoding with libx264 at the same bitrate,
// key-frame span and frame rate, AAC 16 kHz mono. Two references: ffmpeg with the same preset,
// tune and rate control but its own threads and quantiser limits, and ffmpeg with the encoder
// matched exactly (also threads, lookahead threads, quantiser range and step, key-frame span
// and scene-cut as our encoder's options line gives them). All are measured in the same run:
// CPU seconds (ours from getrusage of this process around the conversion, ffmpeg's from
// wait4), peak resident memory and wall time per media second (ours follows the recording's
// clock while it mixes); the outputs' length and frame count are printed next to the
// recording's.
//
// Usage: bench_mixed_conversion [seconds=60] [participants...=1 4 9 16]
// With BENCH_KEEP_DIR set, the three outputs of each count are copied there for inspection.
#include <malloc.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench_process.h"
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

Run convertOurs(const std::string& kpx, const std::string& mp4) {
  Run run;
  const bool peakReset = resetPeakRss();
  const double cpu0 = cpuSecondsOfSelf();
  const auto t0 = Clock::now();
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
  if (!kpx_player_transfer(&h, nullptr, 100)) {
    kpx_player_destroy(&h);
    run.error = "kpx_player_transfer failed";
    return run;
  }
  while (kpx_player_isTransferring(&h)) std::this_thread::sleep_for(std::chrono::milliseconds(30));
  kpx_player_destroy(&h);
  run.wallSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
  run.cpuSeconds = cpuSecondsOfSelf() - cpu0;
  if (peakReset) {
    run.peakRssKb = statusKb("VmHWM");
  } else {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    run.peakRssKb = u.ru_maxrss;  // the whole run's peak, writing the recording included
  }
  run.ok = true;
  return run;
}

std::vector<std::string> referenceCommand(const recordings::MeetingRecording& rec, double fps,
                                          const std::vector<std::string>& rate,
                                          const std::vector<std::string>& encoder, const std::string& out) {
  const int n = static_cast<int>(rec.participants.size());
  std::vector<std::string> args = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
  for (const auto& p : rec.participants) {
    args.insert(args.end(), {"-f", "h264", "-framerate", std::to_string(kParticipantFps), "-i", p.videoStreamFile});
  }
  for (const auto& p : rec.participants) args.insert(args.end(), {"-i", p.audioStreamFile});
  std::ostringstream f;
  std::string stack, layout;
  for (const auto& p : rec.participants) {
    f << "[" << p.index << ":v]scale=" << p.width << ":" << p.height << ",setsar=1[v" << p.index << "];";
    stack += "[v" + std::to_string(p.index) + "]";
    layout += (layout.empty() ? "" : "|") + std::to_string(p.left) + "_" + std::to_string(p.top);
  }
  if (n > 1)
    f << stack << "xstack=inputs=" << n << ":layout=" << layout << ":fill=black,";
  else
    f << stack << "null,";
  f << "pad=" << rec.outputWidth << ":" << rec.outputHeight << ":0:0:black,fps=" << fps << ",format=yuv420p[vout];";
  for (const auto& p : rec.participants) f << "[" << n + p.index << ":a]";
  f << "amix=inputs=" << n << ":normalize=0,aresample=16000,aformat=sample_fmts=fltp:channel_layouts=mono[aout]";
  const int gop = static_cast<int>(fps * kKeyFrameMs / 1000 + 0.5);
  args.insert(args.end(), {"-filter_complex", f.str(), "-map", "[vout]", "-map", "[aout]", "-c:v", "libx264",
                           "-preset", "faster", "-tune", "zerolatency", "-profile:v", "baseline"});
  args.insert(args.end(), rate.begin(), rate.end());
  args.insert(args.end(), {"-g", std::to_string(gop)});
  args.insert(args.end(), encoder.begin(), encoder.end());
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

bool benchOne(int participants, int seconds, const testutil::TempDir& dir) {
  const std::string sub = dir.file("p" + std::to_string(participants));
  std::error_code ec;
  if (!std::filesystem::create_directories(sub, ec)) {
    std::fprintf(stderr, "could not make %s\n", sub.c_str());
    return false;
  }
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
  const auto tw = Clock::now();
  const auto rec = recordings::writeMeetingRecording(sub + "/meeting.kpx", o);
  const double writeSeconds = std::chrono::duration<double>(Clock::now() - tw).count();
  if (!rec.ok) {
    std::fprintf(stderr, "could not write the recording: %s\n", rec.error.c_str());
    return false;
  }
  std::printf("%d participants of %dx%d at %d fps (moving pictures) with Opus audio, %d s, into %dx%d H.264 (asked for %d kbit/s), key"
              " frame every %d ms, AAC 16 kHz mono (recording written in %.1f s):\n",
              participants, o.width, o.height, o.fps, seconds, rec.outputWidth, rec.outputHeight, kVideoKbit,
              kKeyFrameMs, writeSeconds);

  const std::string oursMp4 = sub + "/ours.mp4", refMp4 = sub + "/ffmpeg.mp4";
  const Run ours = convertOurs(rec.path, oursMp4);
  if (!ours.ok) {
    std::fprintf(stderr, "our conversion failed: %s\n", ours.error.c_str());
    return false;
  }
  const Probe oursProbe = probe(oursMp4);
  if (oursProbe.video.empty() || oursProbe.fps() <= 0) {
    std::fprintf(stderr, "our conversion left no readable video in %s\n", oursMp4.c_str());
    return false;
  }
  // The reference encodes at the frame rate our mixer produced, so both encode as many frames.
  const double fps = oursProbe.fps();
  // Our encoder may run on a quality target capped at the bitrate rather than on the bitrate
  // itself; the reference then runs the same way, so that both spend their effort alike.
  const std::string options = x264Options(oursMp4);
  const std::string crf = x264Option(options, "crf"), maxrate = x264Option(options, "vbv_maxrate"),
                    bufsize = x264Option(options, "vbv_bufsize");
  std::vector<std::string> rate = {"-b:v", std::to_string(kVideoKbit) + "k"};
  if (!crf.empty()) {
    rate = {"-crf", crf};
    if (!maxrate.empty() && maxrate != "0")
      rate.insert(rate.end(), {"-maxrate", maxrate + "k", "-bufsize", (bufsize.empty() ? maxrate : bufsize) + "k"});
  }
  std::string rateText;
  for (const auto& a : rate) rateText += " " + a;
  std::printf("  reference rate control:%s\n", rateText.c_str());
  const std::string errPath = sub + "/ffmpeg.err";
  const auto ref = benchutil::runChild(referenceCommand(rec, fps, rate, {}, refMp4), errPath.c_str());
  if (ref.exitCode != 0) {
    std::fprintf(stderr, "ffmpeg failed (%d): %s\n", ref.exitCode, testutil::readFile(errPath).c_str());
    return false;
  }
  const Probe refProbe = probe(refMp4);
  const std::string matchedMp4 = sub + "/ffmpeg-matched.mp4";
  const std::vector<std::string> matched = matchedEncoder(options);
  std::string matchedText;
  for (const auto& a : matched) matchedText += " " + a;
  std::printf("  matched reference encoder:%s\n", matchedText.c_str());
  const auto refm = benchutil::runChild(referenceCommand(rec, fps, rate, matched, matchedMp4), errPath.c_str());
  if (refm.exitCode != 0) {
    std::fprintf(stderr, "ffmpeg (matched) failed (%d): %s\n", refm.exitCode, testutil::readFile(errPath).c_str());
    return false;
  }
  const Probe matchedProbe = probe(matchedMp4);
  const double media = seconds;
  std::printf("  %-26s cpu %7.2f s   peak RSS %8.1f MB   wall %7.2f s (%.3f s per media second)\n",
              "ours (kpx_player_*):", ours.cpuSeconds, ours.peakRssKb / 1024.0, ours.wallSeconds,
              ours.wallSeconds / media);
  std::printf("  %-26s cpu %7.2f s   peak RSS %8.1f MB   wall %7.2f s (%.3f s per media second)\n",
              "ffmpeg (xstack, amix):", ref.cpuSeconds, ref.peakRssKb / 1024.0, ref.wallMs / 1000,
              ref.wallMs / 1000 / media);
  std::printf("  %-26s cpu %7.2f s   peak RSS %8.1f MB   wall %7.2f s (%.3f s per media second)\n",
              "ffmpeg, encoder matched:", refm.cpuSeconds, refm.peakRssKb / 1024.0, refm.wallMs / 1000,
              refm.wallMs / 1000 / media);
  std::printf("  ratio ours/ffmpeg:         cpu %7.2f     memory %7.2f   (goal: both below 1)\n",
              ours.cpuSeconds / ref.cpuSeconds, double(ours.peakRssKb) / double(ref.peakRssKb));
  std::printf("  ratio ours/ffmpeg matched: cpu %7.2f     memory %7.2f   (goal: both below 1)\n",
              ours.cpuSeconds / refm.cpuSeconds, double(ours.peakRssKb) / double(refm.peakRssKb));
  std::printf("    recording        : %d frames per participant, %.2f s\n", rec.videoFramesPerParticipant,
              rec.durationMs / 1000.0);
  if (const char* keep = std::getenv("BENCH_KEEP_DIR")) {
    const std::string prefix = std::string(keep) + "/p" + std::to_string(participants) + "-";
    std::error_code kept;
    std::filesystem::create_directories(keep, kept);
    for (const auto& [from, to] : {std::pair{oursMp4, "ours.mp4"}, std::pair{refMp4, "ffmpeg.mp4"},
                                   std::pair{matchedMp4, "ffmpeg-matched.mp4"}})
      std::filesystem::copy_file(from, prefix + to, std::filesystem::copy_options::overwrite_existing, kept);
  }
  printProbe("ours", oursProbe);
  printProbe("ffmpeg", refProbe);
  printProbe("matched", matchedProbe);
  std::printf("    ours     encoder: %s\n    ffmpeg   encoder: %s\n    matched  encoder: %s\n",
              encoderText(options).c_str(), encoderText(x264Options(refMp4)).c_str(),
              encoderText(x264Options(matchedMp4)).c_str());
  std::printf("    encoder settings ours/matched differ in:%s\n", x264Differences(options, x264Options(matchedMp4)).c_str());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  std::vector<int> counts;
  for (int i = 2; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
  if (counts.empty()) counts = {1, 4, 9, 16};
  if (seconds < 1 || testutil::findTool("ffmpeg").empty() || testutil::findTool("ffprobe").empty()) {
    std::fprintf(stderr, "usage: bench_mixed_conversion [seconds] [participants...]; needs ffmpeg and ffprobe\n");
    return 1;
  }
  testutil::TempDir dir("bench_mixed");
  bool ok = true;
  for (int n : counts) ok = benchOne(n, seconds, dir) && ok;
  return ok ? 0 : 1;
}
