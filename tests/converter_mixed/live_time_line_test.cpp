// A live stream on the files' time line. A meeting whose participants flash white and beep
// together at 0.4 s, 1.4 s and 2.6 s (25 pictures a second) is converted in one conversion into
// an MP4 and into a live stream (setOutputRtmp) to a local nginx, on the mixed paths (Opus sound,
// and the recording's own PCM all-user sound) and for a single video through the plain converter
// functions. Read back from nginx's recording with ffprobe and ffmpeg: the sound is there from
// the first picture on, every beep lies within 45 ms before and 125 ms after its flash, no sound
// is missing (as many sound packets as the MP4 of the same conversion, one either way) and the
// pictures follow one another at the meeting's interval.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "rtmp_test_support.h"
#include "time_line_paths.h"

namespace {

using timeline::Path;

constexpr int kFps = 25;
constexpr int kDurationMs = 3000;
const std::vector<int> kFlashesMs = {400, 1400, 2600};

recordings::MeetingOptions meetingFor(Path path) {
  timeline::Case c{timeline::pathName(path), path};
  c.fps = kFps;
  recordings::MeetingOptions o = timeline::meetingOf(c);
  o.durationMs = kDurationMs;
  o.keyFrameMs = kDurationMs;
  o.flashesMs = kFlashesMs;
  return o;
}

// The packets of a file's first video and first sound stream: their times (ms), in file order.
struct Packets {
  std::vector<double> video, sound;
};

Packets packetsOf(const std::string& file) {
  const auto r = testutil::runProcess({"ffprobe", "-v", "error", "-show_entries",
                                       "stream=index,codec_type:packet=stream_index,dts_time", "-of", "csv", file});
  Packets p;
  int videoIndex = -1, soundIndex = -1;
  std::vector<std::pair<int, double>> packets;  // stream index, time (ms); ffprobe tells the streams last
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string x; std::getline(fields, x, ',');) f.push_back(x);
    if (f.size() >= 3 && f[0] == "stream") {
      const int index = std::atoi(f[1].c_str());
      if (f[2] == "video" && videoIndex < 0) videoIndex = index;
      if (f[2] == "audio" && soundIndex < 0) soundIndex = index;
    } else if (f.size() >= 3 && f[0] == "packet" && f[2] != "N/A") {
      packets.emplace_back(std::atoi(f[1].c_str()), std::atof(f[2].c_str()) * 1000);
    }
  }
  for (const auto& x : packets) {
    if (x.first == videoIndex) p.video.push_back(x.second);
    if (x.first == soundIndex) p.sound.push_back(x.second);
  }
  return p;
}

std::string text(const std::vector<double>& v, size_t most = 40) {
  std::ostringstream s;
  for (size_t i = 0; i < v.size() && i < most; ++i) s << v[i] << " ";
  if (v.size() > most) s << "...";
  return s.str();
}

// One conversion of a row's meeting into the MP4 and the stream beside it.
struct LiveRun {
  mixtest::TransferOutcome outcome;
  std::string mp4, flv;
};

LiveRun convertBeside(Path path, const recordings::MeetingRecording& rec, const testutil::TempDir& dir, int port,
                  const std::string& name) {
  LiveRun run;
  run.mp4 = dir.file(name + ".mp4");
  run.flv = dir.file(name + ".flv");  // where nginx records the stream of that name
  const std::string url = "rtmp://127.0.0.1:" + std::to_string(port) + "/live/" + name;
  if (path == Path::kPassThrough) {
    // Through the plain functions, as the client's programs convert a single video; generous for a
    // busy machine: the meeting's 3 s at its own pace.
    run.outcome = mixtest::runPlain(rec.path, run.mp4, std::chrono::seconds(120), url);
    return run;
  }
  IKpx2Player* p = IKpx2Player::create(rec.path, false);
  if (!p) return run;
  if (!p->setOutputFile(run.mp4, false) || !p->setOutputRtmp(url)) {
    IKpxTransfer::destroy(p);
    return run;
  }
  run.outcome = mixtest::runTransfer(p, std::chrono::seconds(120));
  return run;
}

}  // namespace

TEST(LiveTimeLine, TheLiveStreamKeepsTheFilesTimeLine) {
  testutil::TempDir dir("live_time_line");
  if (rtmptest::Nginx::modulePath().empty())
    GTEST_SKIP() << "nginx with the RTMP module is not installed (scripts/deps/rtmp.txt)";
  rtmptest::Nginx nginx(dir.path());
  ASSERT_TRUE(nginx.start()) << nginx.errorLog();

  const Path rows[] = {Path::kMixedOpus, Path::kMixedPcm, Path::kPassThrough};
  const size_t n = sizeof(rows) / sizeof(rows[0]);
  std::vector<recordings::MeetingRecording> recs(n);
  for (size_t i = 0; i < n; ++i) {
    recs[i] = recordings::writeMeetingRecording(dir.file("m" + std::to_string(i)), meetingFor(rows[i]));
    ASSERT_TRUE(recs[i].ok) << timeline::pathName(rows[i]) << ": " << recs[i].error;
  }
  // Side by side, at the meetings' own pace.
  std::vector<LiveRun> runs(n);
  std::vector<std::thread> running;
  for (size_t i = 0; i < n; ++i)
    running.emplace_back([&, i] { runs[i] = convertBeside(rows[i], recs[i], dir, nginx.port(), "s" + std::to_string(i)); });
  for (auto& t : running) t.join();
  // A graceful end closes the recordings.
  nginx.stop();

  for (size_t i = 0; i < n; ++i) {
    SCOPED_TRACE(timeline::pathName(rows[i]));
    const LiveRun& run = runs[i];
    ASSERT_TRUE(run.outcome.finished) << "the conversion did not end";
    ASSERT_EQ(run.outcome.result, 0) << run.outcome.progressText();
    const Packets live = packetsOf(run.flv), file = packetsOf(run.mp4);
    std::printf("[ row ] %s\n  stream pictures: %s\n  stream sound: %s\n  file sound: %s\n",
                timeline::pathName(rows[i]), text(live.video).c_str(), text(live.sound).c_str(),
                text(file.sound).c_str());
    ASSERT_FALSE(live.video.empty()) << nginx.errorLog();
    ASSERT_FALSE(live.sound.empty());

    // The sound is there from the first picture on: its first packet comes no later than the
    // first picture (and the packet before the sound's first sample, the coder's priming,
    // at most one AAC frame of 64 ms plus the 45 ms the sound may lead before it).
    EXPECT_LE(live.sound.front(), live.video.front()) << "the sound starts after the first picture";
    EXPECT_GE(live.sound.front(), live.video.front() - 64 - 45) << "the sound starts long before the first picture";

    // No sound is missing: the MP4 of the same conversion holds as many sound packets.
    EXPECT_NEAR(double(live.sound.size()), double(file.sound.size()), 1.0)
        << "stream " << live.sound.size() << " sound packets, file " << file.sound.size();
    EXPECT_EQ(live.video.size(), file.video.size());

    // The pictures follow one another at the meeting's interval (the stream's times are
    // whole milliseconds).
    for (size_t k = 1; k < live.video.size(); ++k) {
      const double step = live.video[k] - live.video[k - 1];
      EXPECT_NEAR(step, 1000.0 / kFps, 1.0) << "picture " << k << ": " << text(live.video);
      if (std::fabs(step - 1000.0 / kFps) > 1.0) break;
    }
    // The sound's own times grow steadily as well (64 ms a packet of 1024 samples at 16 kHz).
    for (size_t k = 1; k < live.sound.size(); ++k) {
      const double step = live.sound[k] - live.sound[k - 1];
      EXPECT_NEAR(step, 64.0, 1.0) << "sound packet " << k << ": " << text(live.sound);
      if (std::fabs(step - 64.0) > 1.0) break;
    }

    // Each beep within the broadcast bounds of its flash, over the whole stream, and where
    // the MP4 of the same conversion has it (the measures' own steps are 5 ms).
    const timeline::FileMeasure m = timeline::measure(run.flv, true, true);
    const timeline::FileMeasure f = timeline::measure(run.mp4, true, true);
    std::printf("  %s\n  %s\n", timeline::text(m).c_str(), timeline::text(f).c_str());
    ASSERT_EQ(m.flashes.size(), kFlashesMs.size()) << timeline::text(m);
    ASSERT_EQ(m.beeps.size(), kFlashesMs.size()) << timeline::text(m);
    ASSERT_EQ(f.flashes.size(), kFlashesMs.size()) << timeline::text(f);
    ASSERT_EQ(f.beeps.size(), kFlashesMs.size()) << timeline::text(f);
    for (size_t k = 0; k < kFlashesMs.size(); ++k) {
      const double lead = m.flashes[k] - m.beeps[k];
      EXPECT_LE(lead, timeline::kSoundLeadsAtMost) << "the beep leads flash " << k << " by " << lead * 1000
                                                   << " ms: " << timeline::text(m);
      EXPECT_LE(-lead, timeline::kSoundTrailsAtMost) << "the beep trails flash " << k << " by " << -lead * 1000
                                                     << " ms: " << timeline::text(m);
      EXPECT_NEAR(lead, f.flashes[k] - f.beeps[k], 0.010)
          << "flash " << k << ": the stream's " << timeline::text(m) << " / the file's " << timeline::text(f);
    }
  }
}
