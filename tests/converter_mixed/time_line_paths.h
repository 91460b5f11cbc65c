#pragma once
// One time line on every conversion path. A meeting whose participants flash white and beep
// together at 0.4 s and 1.4 s (25 pictures a second unless a case says otherwise, so that a
// picture's moment tells the sound's to 40 ms) is recorded with a gap at 1.0 s of two kinds:
// the recorder's clock jumps while the senders' RTP times run on, or the meeting really paused
// (a laptop asleep) and the senders' RTP clocks moved on by the gap as well. It is converted on
// each path: the composed mix with Opus sound and with the recording's own PCM all-user sound,
// the split (camera files with the all-user sound, or with the WAV file of PCM sound; camera
// files may take the sound as well) and the single video passed through by the plain converter
// functions. Read back with ffprobe and ffmpeg, every file lasts as long as the meeting and what
// it keeps of the gap (a gap of up to 5 s is kept, a longer one left out), a camera's file from
// its first picture on, every flash and beep lies where the time line puts it, and no beep is
// heard more than 45 ms before its flash or more than 125 ms after it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "IKpxSpliter.h"
#include "flash_probe.h"
#include "kpx_player_api.h"
#include "kpx_spliter.h"
#include "kpx2player.h"
#include "media_probe.h"
#include "meeting_recording.h"
#include "transfer_outcome.h"

namespace timeline {

namespace fs = std::filesystem;

enum class Path { kMixedOpus, kMixedPcm, kSplitOpus, kSplitPcm, kPassThrough };
enum class Gap { kNone, kClockJump, kPause };

inline const char* pathName(Path p) {
  switch (p) {
    case Path::kMixedOpus: return "mixed, Opus";
    case Path::kMixedPcm: return "mixed, PCM all-user sound";
    case Path::kSplitOpus: return "split, Opus";
    case Path::kSplitPcm: return "split, PCM (WAV)";
    case Path::kPassThrough: return "single video passed through (kpx_player_*)";
  }
  return "?";
}

// The meeting: 2 s, the flashes at 0.4 s and 1.4 s (200 ms each), the gap at 1.0 s.
constexpr int kDurationMs = 2000;
constexpr int kFlashMs[] = {400, 1400};
constexpr int kGapAtMs = 1000;
// A gap up to this long is kept in the time line (waited out); a longer one is left out but
// for one audio item.
constexpr int64_t kLongestKeptGapMs = 5000;
constexpr int64_t kCutGapKeepsMs = 20;
// The broadcast bounds: sound may lead its picture by 45 ms at most, and trail it by 125 ms.
constexpr double kSoundLeadsAtMost = 0.045;
constexpr double kSoundTrailsAtMost = 0.125;

struct Case {
  std::string what;
  Path path;
  Gap gap = Gap::kNone;
  int64_t gapMs = 0;
  // Hostile item times of one stream alone, from its second item on: audio stamped this far
  // before its own time, or video stamped this far before its own time (negative: after).
  int64_t audioBackMs = 0;
  int64_t videoBackMs = 0;
  // The senders leave the RTP marker off.
  bool markerless = false;
  // The converter's video error mode (setVideoNoError); on by default.
  bool videoNoError = true;
  // Participants in the meeting; 0: the path's own (2 on the mixed paths, 1 on the split).
  int participants = 0;
  // The cameras' pictures a second: at 15 most of the pictures' moments fall between those of
  // the 20 ms sound items, so that the cameras' items follow one another in the recording.
  int fps = 25;
  // The last participant turns its camera on this long after the meeting's start (0: at it).
  int lastCameraJoinsMs = 0;
  // The split's camera files take the all-user sound as well.
  bool camerasTakeSound = false;
  // The cameras send a key picture this often (0: only their first).
  int keyFrameMs = 0;
};

inline int64_t keptMs(const Case& c) {
  if (c.gap == Gap::kNone) return 0;
  return c.gapMs <= kLongestKeptGapMs ? c.gapMs : kCutGapKeepsMs;
}

inline int participantsOf(const Case& c) {
  if (c.participants > 0) return c.participants;
  return c.path == Path::kMixedOpus || c.path == Path::kMixedPcm ? 2 : 1;
}
inline bool pcmOf(Path p) { return p == Path::kMixedPcm || p == Path::kSplitPcm; }

inline recordings::MeetingOptions meetingOf(const Case& c) {
  recordings::MeetingOptions o;
  o.participants = participantsOf(c);
  o.width = 160;
  o.height = 96;
  o.fps = c.fps;
  o.durationMs = kDurationMs;
  o.keyFrameMs = c.keyFrameMs > 0 ? c.keyFrameMs : kDurationMs;
  o.toneAmplitude = 8000;
  o.flashesMs.assign(std::begin(kFlashMs), std::end(kFlashMs));
  o.flashMs = 200;
  o.pcmAudio = pcmOf(c.path);
  o.allUserMix = o.pcmAudio;
  if (c.gap != Gap::kNone) {
    o.clockJumpAtMs = kGapAtMs;
    o.clockJumpByMs = c.gapMs;
    o.pauseMovesSenders = c.gap == Gap::kPause;
  }
  if (c.audioBackMs != 0) o.audioBackMs = c.audioBackMs;
  o.videoMarkers = !c.markerless;
  if (c.lastCameraJoinsMs > 0) {
    o.videoJoinsMs.assign(size_t(o.participants), 0);
    o.videoJoinsMs.back() = c.lastCameraJoinsMs;
  }
  if (c.videoBackMs != 0) {
    o.videoTimes = recordings::MeetingOptions::VideoTimes::kBack;
    o.videoBackMs = static_cast<int>(c.videoBackMs);
  }
  return o;
}

// What one output file holds, as ffprobe and ffmpeg read it (one run of each). Flashes and
// beeps are given from the file's own start: its first picture, or in a file of sound alone
// the sound's start (the meeting's media all start together).
struct FileMeasure {
  std::string file;
  int participant = -1;  // whose camera a split file holds; -1: everyone's (the mixed picture)
  double videoLength = -1, soundLength = -1;
  int pictures = 0;
  std::vector<double> flashes, beeps;
};

inline std::string text(const std::vector<double>& v) {
  std::ostringstream s;
  for (double x : v) s << x << " ";
  return s.str();
}

inline std::string text(const FileMeasure& m) {
  std::ostringstream s;
  s << fs::path(m.file).filename().string() << ": video " << m.videoLength << " s (" << m.pictures
    << " pictures), sound " << m.soundLength << " s, flashes at " << text(m.flashes) << "beeps at " << text(m.beeps);
  return s.str();
}

inline FileMeasure measure(const std::string& file, bool video, bool sound) {
  FileMeasure m;
  m.file = file;
  double videoStart = 0, soundStart = 0;
  std::vector<double> times;
  const auto probe = testutil::runProcess({"ffprobe", "-v", "error", "-show_entries",
                                           "stream=codec_type,start_time,duration:packet=stream_index,pts_time", "-of",
                                           "csv", file});
  std::istringstream lines(probe.out);
  int videoIndex = -1, index = 0;
  std::vector<std::pair<int, double>> packets;  // stream index, presentation time
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string x; std::getline(fields, x, ',');) f.push_back(x);
    if (f.size() == 4 && f[0] == "stream") {
      const double start = std::atof(f[2].c_str()), length = f[3] == "N/A" ? -1 : std::atof(f[3].c_str());
      if (f[1] == "video" && videoIndex < 0) {
        videoIndex = index;
        videoStart = start;
        m.videoLength = length;
      } else if (f[1] == "audio") {
        soundStart = start;
        m.soundLength = length;
      }
      ++index;
    } else if (f.size() >= 3 && f[0] == "packet" && f[2] != "N/A") {
      packets.emplace_back(std::atoi(f[1].c_str()), std::atof(f[2].c_str()));
    }
  }
  for (const auto& p : packets)
    if (p.first == videoIndex) times.push_back(p.second);
  std::sort(times.begin(), times.end());
  m.pictures = video ? int(times.size()) : 0;
  const std::string pictures = file + ".gray", samples = file + ".pcm";
  std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y", "-i", file};
  if (video)
    argv.insert(argv.end(), {"-map", "0:v:0", "-fps_mode", "passthrough", "-vf", "scale=32:18,format=gray", "-f",
                             "rawvideo", pictures});
  if (sound) argv.insert(argv.end(), {"-map", "0:a:0", "-ac", "1", "-ar", "16000", "-f", "s16le", samples});
  testutil::runProcess(argv);
  const double origin = video ? videoStart : soundStart;
  if (video) {
    const std::string gray = testutil::readFile(pictures);
    const size_t size = 32 * 18;
    std::vector<double> light;
    for (size_t at = 0; at + size <= gray.size(); at += size) {
      double sum = 0;
      for (size_t i = 0; i < size; ++i) sum += uint8_t(gray[at + i]);
      light.push_back(sum / size);
    }
    if (light.size() == times.size())
      for (double t : mixtest::onsets(
               light.size(), [&](size_t i) { return light[i] > 200; }, [&](size_t i) { return times[i]; }, 0.5))
        m.flashes.push_back(t - origin);
  }
  if (sound) {
    const std::string pcm = testutil::readFile(samples);
    const size_t window = 80;  // 5 ms at 16 kHz
    std::vector<double> rms;
    for (size_t at = 0; 2 * (at + window) <= pcm.size(); at += window) {
      double sum = 0;
      for (size_t i = at; i < at + window; ++i) {
        const double v = int16_t(uint8_t(pcm[2 * i]) | (uint8_t(pcm[2 * i + 1]) << 8));
        sum += v * v;
      }
      rms.push_back(std::sqrt(sum / window));
    }
    for (double t : mixtest::onsets(
             rms.size(), [&](size_t i) { return rms[i] > 2000; },
             [&](size_t i) { return soundStart + double(i) * window / 16000; }, 0.5))
      m.beeps.push_back(t - origin);
  }
  return m;
}

// Every output of one conversion of the case, measured; empty when it did not end with 100.
struct Conversion {
  mixtest::TransferOutcome outcome;
  std::vector<FileMeasure> pictures;  // files with the pictures (one a camera on the split)
  FileMeasure sound;                  // the file with the sound heard
  double seconds = 0;  // what converting and measuring took
};

inline Conversion convert(const Case& c, const recordings::MeetingRecording& rec, const testutil::TempDir& dir,
                          const std::string& name) {
  Conversion out;
  if (c.path == Path::kPassThrough) {
    const std::string mp4 = dir.file(name + ".mp4");
    out.outcome = mixtest::runPlain(rec.path, mp4);
    if (out.outcome.result != 0) return out;
    out.sound = measure(mp4, true, true);
    out.pictures.push_back(out.sound);
    return out;
  }
  if (c.path == Path::kMixedOpus || c.path == Path::kMixedPcm) {
    const std::string mp4 = dir.file(name + ".mp4");
    IKpx2Player* p = IKpx2Player::create(rec.path, false);
    if (!p) return out;
    if (!p->setOutputFile(mp4, false) || (!c.videoNoError && !p->setVideoNoError(false))) {
      IKpxTransfer::destroy(p);
      return out;
    }
    out.outcome = mixtest::runTransfer(p, std::chrono::seconds(120));
    if (out.outcome.result != 0) return out;
    out.sound = measure(mp4, true, true);
    out.pictures.push_back(out.sound);
    return out;
  }
  const std::string folder = dir.file(name + "_out");
  IKpxSpliter* s = IKpxSpliter::create(rec.path, false);
  if (!s) return out;
  if (!s->setPath(folder) || (!c.videoNoError && !s->setVideoNoError(false)) ||
      (c.camerasTakeSound && !s->setFileHasAudio(true))) {
    IKpxTransfer::destroy(s);
    return out;
  }
  out.outcome = mixtest::runTransfer(s, std::chrono::seconds(120));
  if (out.outcome.result != 0) return out;
  for (const auto& p : rec.participants) {
    for (const auto& e : fs::directory_iterator(folder))
      if (e.path().stem().string() == p.videoMid) {
        out.pictures.push_back(measure(e.path().string(), true, c.camerasTakeSound));
        out.pictures.back().participant = p.index;
      }
  }
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string ext = e.path().extension().string();
    if (ext == ".mp3" || ext == ".wav") out.sound = measure(e.path().string(), false, true);
  }
  return out;
}

// Judges one conversion: every file's length, every flash and beep where the time line puts
// them, and each beep within the broadcast bounds of its flash. A split camera file starts at
// its camera's first picture and shows the flashes from there on; one that takes the sound as
// well holds it on the same time line.
inline void expectOneTimeLine(const Case& c, const recordings::MeetingRecording& rec, const Conversion& conv) {
  ASSERT_TRUE(conv.outcome.finished) << "the conversion did not end";
  ASSERT_EQ(conv.outcome.result, 0) << conv.outcome.progressText();
  ASSERT_TRUE(conv.outcome.reported(100)) << conv.outcome.progressText();
  const double kept = keptMs(c) / 1000.0;
  // Where a moment of the meeting (ms from its start) lies on the converted time line.
  auto onLine = [kept](int ms) { return ms / 1000.0 + (ms > kGapAtMs ? kept : 0.0); };
  const double length = onLine(kDurationMs);
  std::vector<double> expected;
  for (int f : kFlashMs) expected.push_back(onLine(f));
  ASSERT_FALSE(conv.pictures.empty()) << "no file with pictures";
  if (c.path == Path::kSplitOpus || c.path == Path::kSplitPcm) {
    ASSERT_EQ(conv.pictures.size(), rec.participants.size()) << "a camera's file is missing";
  }
  ASSERT_FALSE(conv.sound.file.empty()) << "no file with sound";
  const FileMeasure& s = conv.sound;
  EXPECT_NEAR(s.soundLength, length, 0.1) << "sound length of " << text(s);
  ASSERT_EQ(s.beeps.size(), expected.size()) << text(s);
  for (size_t k = 0; k < expected.size(); ++k)
    EXPECT_NEAR(s.beeps[k], expected[k], 0.05) << "beep " << k << ": " << text(s);
  auto expectBounds = [](double flash, double beep, size_t k, const FileMeasure& v, const FileMeasure& heard) {
    const double lead = flash - beep;
    EXPECT_LE(lead, kSoundLeadsAtMost) << "the beep leads flash " << k << " by " << lead * 1000 << " ms: " << text(v)
                                       << " / " << text(heard);
    EXPECT_LE(-lead, kSoundTrailsAtMost) << "the beep trails flash " << k << " by " << -lead * 1000
                                         << " ms: " << text(v) << " / " << text(heard);
  };
  for (const FileMeasure& v : conv.pictures) {
    const recordings::Participant* camera =
        v.participant >= 0 ? &rec.participants[size_t(v.participant)] : nullptr;
    const int firstMs = camera ? camera->firstVideoMs : 0;
    const double origin = onLine(firstMs);
    std::vector<size_t> shown;  // the meeting's flashes the file shows
    for (size_t k = 0; k < expected.size(); ++k)
      if (kFlashMs[k] >= firstMs) shown.push_back(k);
    EXPECT_EQ(v.pictures, camera ? camera->videoFrames : rec.videoFramesPerParticipant) << text(v);
    EXPECT_NEAR(v.videoLength, length - origin, 0.1) << "video length of " << text(v);
    ASSERT_EQ(v.flashes.size(), shown.size()) << text(v);
    for (size_t j = 0; j < shown.size(); ++j) {
      const size_t k = shown[j];
      EXPECT_NEAR(v.flashes[j], expected[k] - origin, 0.05) << "flash " << k << ": " << text(v);
      expectBounds(v.flashes[j], s.beeps[k] - origin, k, v, s);
    }
    if (v.file == s.file || !c.camerasTakeSound) continue;
    // The camera file's own sound: as long as its pictures, each beep with its flash.
    EXPECT_NEAR(v.soundLength, v.videoLength, 0.1) << "sound length of " << text(v);
    ASSERT_EQ(v.beeps.size(), shown.size()) << text(v);
    for (size_t j = 0; j < shown.size(); ++j) {
      EXPECT_NEAR(v.beeps[j], expected[shown[j]] - origin, 0.05) << "beep " << shown[j] << ": " << text(v);
      expectBounds(v.flashes[j], v.beeps[j], shown[j], v, v);
    }
  }
}

// The table: every path with no gap, and with gaps of 0.5 s, 3 s, 8 s, 60 s and 1 h of both kinds.
inline std::vector<Case> gapCases(Path p) {
  std::vector<Case> cases;
  cases.push_back({std::string(pathName(p)) + ", no gap", p});
  const struct {
    const char* what;
    int64_t ms;
  } gaps[] = {{"0.5 s", 500}, {"3 s", 3000}, {"8 s", 8000}, {"60 s", 60000}, {"1 h", 3600000}};
  for (const auto& g : gaps) {
    cases.push_back({std::string(pathName(p)) + ", clock jump " + g.what, p, Gap::kClockJump, g.ms});
    cases.push_back({std::string(pathName(p)) + ", real pause " + g.what, p, Gap::kPause, g.ms});
  }
  // Cameras that send a key picture every half second, as senders that refresh their picture
  // do: a small key picture goes out in one packet with its parameter sets.
  Case keys{std::string(pathName(p)) + ", key pictures every 0.5 s, real pause 3 s", p, Gap::kPause, 3000};
  keys.keyFrameMs = 500;
  cases.push_back(keys);
  return cases;
}

// Converts every case, kConcurrent at a time (the conversions go at the meetings' own pace,
// and side by side they load the machine as a busy one does), then judges each.
constexpr size_t kConcurrent = 4;

inline void runCases(const std::vector<Case>& cases, const char* folder) {
  testutil::TempDir dir(folder);
  std::vector<recordings::MeetingRecording> recs(cases.size());
  std::vector<Conversion> convs(cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    recs[i] = recordings::writeMeetingRecording(dir.file("c" + std::to_string(i)), meetingOf(cases[i]));
    ASSERT_TRUE(recs[i].ok) << cases[i].what << ": " << recs[i].error;
  }
  for (size_t first = 0; first < cases.size(); first += kConcurrent) {
    std::vector<std::thread> running;
    for (size_t i = first; i < std::min(cases.size(), first + kConcurrent); ++i)
      running.emplace_back([&, i] {
        const auto t0 = std::chrono::steady_clock::now();
        convs[i] = convert(cases[i], recs[i], dir, "c" + std::to_string(i));
        convs[i].seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      });
    for (auto& t : running) t.join();
  }
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const Conversion& conv = convs[i];
    SCOPED_TRACE(c.what);
    std::ostringstream report;
    for (const auto& v : conv.pictures) report << "\n  " << text(v);
    if (!conv.pictures.empty() && conv.pictures.front().file != conv.sound.file) report << "\n  " << text(conv.sound);
    std::printf("[ case ] %s: result %d in %.1f s%s\n", c.what.c_str(), conv.outcome.result, conv.seconds,
                report.str().c_str());
    expectOneTimeLine(c, recs[i], conv);
  }
}

}  // namespace timeline
