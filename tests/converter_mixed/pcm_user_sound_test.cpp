// The sound of a recording that keeps every user's decoded sound as PCM reaches the outputs
// whether or not the recording keeps the sum of all users beside it: where it does not, the
// users' sound is summed into that sound. Meetings of 1 and 3 participants, each with a tone of
// its own, flash white and beep together at 0.4 s and 1.4 s; each is converted into the mixed
// MP4 (through the converter class and through the library's C entry points, as the converter
// program does) and split (the all-user sound file, alone and beside one file per user). Read
// back with ffprobe and ffmpeg, the sound lasts the meeting, every beep lies where the time line
// puts it and within the broadcast bounds of its flash, and every participant's tone is heard.
// Sound that cannot be summed (coded sound of each user, no sum beside it) ends the conversion
// with an error code, never with 100 over a file without the recording's sound. A sum of all
// users that the recording names is its sound, even where it starts after the users' own.
#include "time_line_paths.h"

#include "IKpxFile.h"
#include "rtc_base/time_utils.h"

namespace {

namespace fs = std::filesystem;
using timeline::Path;

enum class Route { kMixed, kPlainFunctions, kSplit, kSplitPerUser };

struct Case {
  std::string what;
  Route route;
  bool allUserStream;
  int participants;
  timeline::Gap gap = timeline::Gap::kNone;
  int64_t gapMs = 0;
};

const char* routeName(Route r) {
  switch (r) {
    case Route::kMixed: return "mixed";
    case Route::kPlainFunctions: return "mixed through kpx_player_*";
    case Route::kSplit: return "split";
    case Route::kSplitPerUser: return "split with one file per user";
  }
  return "?";
}

std::vector<Case> cases() {
  std::vector<Case> out;
  for (Route r : {Route::kMixed, Route::kPlainFunctions, Route::kSplit, Route::kSplitPerUser})
    for (bool allUser : {true, false})
      for (int n : {1, 3})
        out.push_back({std::string(routeName(r)) + ", " + std::to_string(n) + " participant(s), " +
                           (allUser ? "with" : "without") + " the all-user stream",
                       r, allUser, n});
  // The users' sum keeps a gap that the time line keeps, as silence.
  for (Route r : {Route::kMixed, Route::kSplit})
    out.push_back({std::string(routeName(r)) + ", 3 participants without the all-user stream, real pause 3 s", r,
                   false, 3, timeline::Gap::kPause, 3000});
  return out;
}

// The time-line tables' case for the same meeting and output.
timeline::Case timeLineCase(const Case& c) {
  timeline::Case t;
  t.what = c.what;
  t.path = c.route == Route::kMixed ? Path::kMixedPcm
           : c.route == Route::kPlainFunctions ? Path::kPassThrough
                                               : Path::kSplitPcm;
  t.participants = c.participants;
  t.gap = c.gap;
  t.gapMs = c.gapMs;
  return t;
}

recordings::MeetingOptions meetingOf(const Case& c) {
  recordings::MeetingOptions o = timeline::meetingOf(timeLineCase(c));
  o.pcmAudio = true;
  o.allUserMix = c.allUserStream;
  return o;
}

std::string fileByStem(const std::string& folder, const std::string& stem) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec))
    if (e.path().stem().string() == stem) return e.path().string();
  return std::string();
}

struct Conversion {
  timeline::Conversion timeLine;
  std::vector<std::string> userFiles;  // the split's file of each participant, in order ("" when missing)
};

// The split with one file per user: the camera files, the all-user sound and each user's file.
Conversion splitPerUser(const recordings::MeetingRecording& rec, const testutil::TempDir& dir, const std::string& name) {
  Conversion out;
  const std::string folder = dir.file(name + "_out");
  IKpxSpliter* s = IKpxSpliter::create(rec.path, false);
  if (!s) return out;
  if (!s->setPath(folder) || !s->setSingl4Audios(true)) {
    IKpxTransfer::destroy(s);
    return out;
  }
  // A bound on a hang only: the meeting goes at its own pace.
  out.timeLine.outcome = mixtest::runTransfer(s, std::chrono::seconds(120));
  if (out.timeLine.outcome.result != 0) return out;
  for (const auto& p : rec.participants) {
    const std::string camera = fileByStem(folder, p.videoMid);
    if (!camera.empty()) {
      out.timeLine.pictures.push_back(timeline::measure(camera, true, false));
      out.timeLine.pictures.back().participant = p.index;
    }
    out.userFiles.push_back(fileByStem(folder, p.audioMid));
  }
  const std::string all = fileByStem(folder, "audio_alluser");
  if (!all.empty()) out.timeLine.sound = timeline::measure(all, false, true);
  return out;
}

// Where the first participant's cell of a mixed picture turns white (seconds from the video's
// start). With three participants a cell of the grid stays empty, so the whole picture is never
// white enough to tell a flash.
std::vector<double> flashesOfFirstCell(const std::string& file, const recordings::Participant& p) {
  const std::vector<double> times = mixtest::videoTimes(file);
  const std::vector<double> start = mixtest::numbers(
      testutil::runProcess({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=start_time",
                            "-of", "csv=p=0", file})
          .out);
  const auto r = testutil::runProcess({"ffmpeg", "-v", "error", "-i", file, "-map", "0:v:0", "-fps_mode", "passthrough",
                                       "-vf", "scale=32:18,format=gray", "-f", "rawvideo", "-"});
  const int w = 32, h = 18;
  const int x0 = int(p.fx * w), y0 = int(p.fy * h), x1 = int((p.fx + p.fw) * w), y1 = int((p.fy + p.fh) * h);
  std::vector<double> light;
  for (size_t at = 0; at + size_t(w * h) <= r.out.size(); at += size_t(w * h)) {
    double sum = 0;
    // A pixel in from the cell's edges, where scaling blends in the neighbours.
    for (int y = y0 + 1; y < y1 - 1; ++y)
      for (int x = x0 + 1; x < x1 - 1; ++x) sum += uint8_t(r.out[at + size_t(y * w + x)]);
    light.push_back(sum / std::max(1, (x1 - x0 - 2) * (y1 - y0 - 2)));
  }
  if (light.size() != times.size() || start.empty()) return {};
  std::vector<double> out;
  for (double t : mixtest::onsets(
           light.size(), [&](size_t i) { return light[i] > 200; }, [&](size_t i) { return times[i]; }, 0.5))
    out.push_back(t - start.front());
  return out;
}

Conversion convert(const Case& c, const recordings::MeetingRecording& rec, const testutil::TempDir& dir,
                   const std::string& name) {
  if (c.route == Route::kSplitPerUser) return splitPerUser(rec, dir, name);
  Conversion out;
  out.timeLine = timeline::convert(timeLineCase(c), rec, dir, name);
  if ((c.route == Route::kMixed || c.route == Route::kPlainFunctions) && out.timeLine.pictures.size() == 1) {
    timeline::FileMeasure& m = out.timeLine.pictures.front();
    m.flashes = flashesOfFirstCell(m.file, rec.participants.front());
    if (m.file == out.timeLine.sound.file) out.timeLine.sound.flashes = m.flashes;
  }
  return out;
}

// Each participant's tone in the file's sound (16 kHz mono as ffmpeg decodes it), over its
// beeps: the runs of 5 ms windows louder than an RMS of 2000, each at least 100 ms long and
// taken 10 ms in from its edges. A tone of amplitude 8000 gives about 1.6e7; silence or another
// participant's tone next to nothing.
constexpr double kToneHeard = 1e6;
// A participant's own tone in their own file stands this many times above any other's.
constexpr double kOwnToneRatio = 100;

double tonePowerInBeeps(const std::vector<int16_t>& pcm, double hz, int& beeps) {
  const size_t window = 80, edge = 160, shortest = 1600;
  std::vector<std::pair<size_t, size_t>> runs;
  size_t from = 0;
  bool loud = false;
  for (size_t at = 0; at + window <= pcm.size(); at += window) {
    double sum = 0;
    for (size_t i = at; i < at + window; ++i) sum += double(pcm[i]) * pcm[i];
    const bool now = std::sqrt(sum / window) > 2000;
    if (now && !loud) from = at;
    if (!now && loud) runs.emplace_back(from, at);
    loud = now;
  }
  if (loud) runs.emplace_back(from, pcm.size() / window * window);
  double total = 0;
  beeps = 0;
  for (const auto& r : runs) {
    if (r.second - r.first < shortest) continue;
    total += mixtest::tonePower(pcm, r.first + edge, r.second - edge, hz);
    ++beeps;
  }
  return beeps > 0 ? total / beeps : 0;
}

void expectTones(const std::string& file, const recordings::MeetingRecording& rec, int only) {
  const std::vector<int16_t> pcm = mixtest::decodeSound(file);
  ASSERT_GT(pcm.size(), 16000u) << file << ": less than a second of sound";
  std::vector<double> powers;
  int beeps = 0;
  for (const auto& p : rec.participants) powers.push_back(tonePowerInBeeps(pcm, p.toneHz, beeps));
  ASSERT_EQ(beeps, 2) << file << ": the meeting's two beeps";
  for (const auto& p : rec.participants) {
    const double off = tonePowerInBeeps(pcm, p.toneHz + 75, beeps);
    if (only < 0 || p.index == only) {
      EXPECT_GT(powers[size_t(p.index)], kToneHeard) << "tone of participant " << p.index << " in " << file;
      EXPECT_GT(powers[size_t(p.index)], 20 * off) << "tone of participant " << p.index << " in " << file;
    } else {
      EXPECT_GT(powers[size_t(only)], kOwnToneRatio * powers[size_t(p.index)])
          << "tone of participant " << p.index << " in the file of participant " << only;
    }
  }
}

// Converts every case, four at a time (they go at the meetings' own pace), then judges each.
TEST(PcmUserSound, EveryUsersSoundIsHeardWithOrWithoutTheRecordingsSumOfAllUsers) {
  const std::vector<Case> all = cases();
  testutil::TempDir dir("pcm_users");
  std::vector<recordings::MeetingRecording> recs(all.size());
  std::vector<Conversion> convs(all.size());
  for (size_t i = 0; i < all.size(); ++i) {
    recs[i] = recordings::writeMeetingRecording(dir.file("c" + std::to_string(i)), meetingOf(all[i]));
    ASSERT_TRUE(recs[i].ok) << all[i].what << ": " << recs[i].error;
  }
  constexpr size_t kConcurrent = 4;
  for (size_t first = 0; first < all.size(); first += kConcurrent) {
    std::vector<std::thread> running;
    for (size_t i = first; i < std::min(all.size(), first + kConcurrent); ++i)
      running.emplace_back([&, i] { convs[i] = convert(all[i], recs[i], dir, "c" + std::to_string(i)); });
    for (auto& t : running) t.join();
  }
  for (size_t i = 0; i < all.size(); ++i) {
    const Case& c = all[i];
    const Conversion& conv = convs[i];
    SCOPED_TRACE(c.what);
    std::printf("[ case ] %s: result %d, sound %s\n", c.what.c_str(), conv.timeLine.outcome.result,
                conv.timeLine.sound.file.empty() ? "none" : timeline::text(conv.timeLine.sound).c_str());
    // Finished with 100; the sound file as long as the meeting, its beeps on the time line.
    timeline::expectOneTimeLine(timeLineCase(c), recs[i], conv.timeLine);
    if (conv.timeLine.sound.file.empty()) continue;
    expectTones(conv.timeLine.sound.file, recs[i], -1);
    if (c.route != Route::kSplitPerUser) continue;
    ASSERT_EQ(conv.userFiles.size(), recs[i].participants.size());
    for (const auto& p : recs[i].participants) {
      const std::string& file = conv.userFiles[size_t(p.index)];
      ASSERT_FALSE(file.empty()) << "no file of participant " << p.index;
      const timeline::FileMeasure m = timeline::measure(file, false, true);
      EXPECT_NEAR(m.soundLength, timeline::kDurationMs / 1000.0, 0.1) << timeline::text(m);
      if (c.participants > 1) expectTones(file, recs[i], p.index);
    }
  }
}

// Each user's sound stored coded (AAC) with no sum of all users beside it cannot be mixed: the
// mixed conversion ends with an error code and never reports 100.
TEST(PcmUserSound, UsersSoundThatCannotBeMixedEndsWithAnError) {
  testutil::TempDir dir("pcm_users_coded");
  for (const Route r : {Route::kMixed, Route::kPlainFunctions}) {
    SCOPED_TRACE(routeName(r));
    Case c{routeName(r), r, false, 2};
    recordings::MeetingOptions o = meetingOf(c);
    o.metadata.push_back({"audioenaac", "1"});
    const recordings::MeetingRecording rec = recordings::writeMeetingRecording(dir.file(routeName(r)), o);
    ASSERT_TRUE(rec.ok) << rec.error;
    const Conversion conv = convert(c, rec, dir, r == Route::kMixed ? "mixed" : "plain");
    const mixtest::TransferOutcome& out = conv.timeLine.outcome;
    EXPECT_NE(out.result, 0) << out.progressText();
    EXPECT_FALSE(out.reported(100)) << out.progressText();
  }
}

// A recording of two users' PCM sound (300 Hz and 450 Hz) over 2 s, with a sum of all users
// of its own, named in its stream table, that starts only at 0.5 s (a 1000 Hz tone, as another
// mix than the users' would sound). Written on a clock of the test's own.
constexpr double kOwnSumHz = 1000;

std::string pcmItem(double hz, int index) {
  const int samples = recordings::kPcmRate / 50;
  std::string out(size_t(samples) * 2, '\0');
  for (int k = 0; k < samples; ++k) {
    const double t = double(index * samples + k) / recordings::kPcmRate;
    const int16_t v = int16_t(std::lround(8000 * std::sin(2 * M_PI * hz * t)));
    out[size_t(2 * k)] = char(v & 0xff);
    out[size_t(2 * k + 1)] = char((v >> 8) & 0xff);
  }
  return out;
}

bool writeLateOwnSum(const std::string& path) {
  rtc::ScopedFakeClock clock;
  clock.SetTimeNanos(int64_t(100000) * rtc::kNumNanosecsPerMillisec);
  IKpxWriter* w = IKpxWriter::create(path, false);
  if (!w) return false;
  bool good = w->setMediaFormat(kKpxMediaAudio, 0) == 0 && w->setMediaFormat(kKpxMediaVideo, 1) == 0 &&
              w->addMetaData("audiofiletype", "wav") == 0 &&
              w->addMetaData("audiofAudioSamples", std::to_string(recordings::kPcmRate)) == 0 &&
              w->addMetaData("audiofileaudiochannels", "1") == 0 && w->addMid2Ssrc("a1", 11, "channel:1") == 0 &&
              w->addMid2Ssrc("a2", 12, "channel:1") == 0 &&
              w->addMid2Ssrc(recordings::kAllUserMid, 13, "channel:1") == 0;
  auto add = [w](const std::string& mid, const std::string& item) {
    return w->addMediaData(mid, kKpxMediaAudio, reinterpret_cast<const uint8_t*>(item.data()), uint32_t(item.size()),
                           "") == 0;
  };
  for (int k = 0; k < 100 && good; ++k) {
    if (k > 0) clock.AdvanceTimeMillis(20);
    good = add("a1", pcmItem(recordings::participantTone(0), k)) && add("a2", pcmItem(recordings::participantTone(1), k));
    if (good && k >= 25) good = add(recordings::kAllUserMid, pcmItem(kOwnSumHz, k));
  }
  IKpxWriter::destroy(w);
  return good;
}

// The recording's own sum of all users, named in its stream table, is its sound even when it
// starts after the users' own sound: the users' sound is not summed beside it.
TEST(PcmUserSound, TheRecordingsOwnSumIsTheSoundEvenWhenItStartsAfterTheUsers) {
  testutil::TempDir dir("pcm_users_own_sum");
  const std::string kpx = dir.file("late_sum.kpx");
  ASSERT_TRUE(writeLateOwnSum(kpx)) << "the writer refused the recording";
  const std::string out = dir.file("late_sum.mp4");
  IKpx2Player* p = IKpx2Player::create(kpx, false);
  ASSERT_NE(p, nullptr);
  ASSERT_TRUE(p->setOutputFile(out, false));
  // A bound on a hang only: the recording goes at its own pace.
  const mixtest::TransferOutcome o = mixtest::runTransfer(p, std::chrono::seconds(120));
  ASSERT_EQ(o.result, 0) << o.progressText();
  ASSERT_TRUE(o.reported(100)) << o.progressText();
  const std::vector<int16_t> pcm = mixtest::decodeSound(out);
  ASSERT_GT(pcm.size(), 16000u * 3 / 2) << "the sound lasts at least 1.5 s";
  // From 1.0 s to 1.4 s, where both would sound.
  const size_t from = 16000, to = 16000 * 14 / 10;
  const double own = mixtest::tonePower(pcm, from, to, kOwnSumHz);
  EXPECT_GT(own, kToneHeard);
  for (int i = 0; i < 2; ++i)
    EXPECT_GT(own, 100 * mixtest::tonePower(pcm, from, to, recordings::participantTone(i)))
        << "participant " << i << "'s tone beside the recording's own sum";
}

}  // namespace
