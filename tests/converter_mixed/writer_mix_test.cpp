// Recordings whose writer mixed the participants' sound itself (setAudioMixed) and stored the mix
// as AAC, or as 16-bit PCM for comparison, converted as the converter program does (the mixed
// MP4) and by the split into camera files that take the sound (setFileHasAudio). The
// participants flash white and beep together; one camera is turned on late. Read back with
// ffprobe and ffmpeg: the AAC passes into the MP4 frame by frame, as long as the recording holds
// it, and in every file the sound lies within the broadcast bounds of its pictures, at one offset
// in every file of a recording, the AAC where the PCM mix of the same meeting lies.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "IKpx2Player.h"
#include "IKpxSpliter.h"
#include "media_probe.h"
#include "meeting_recording.h"
#include "time_line_paths.h"
#include "transfer_outcome.h"

namespace {

namespace fs = std::filesystem;
using WriterMix = recordings::MeetingOptions::WriterMix;

constexpr int kDurationMs = 6000;
constexpr int kFlashesMs[] = {1000, 3000, 5000};
constexpr int kLateCameraMs = 2500;
// An AAC frame of the writer's mix: 1024 samples at 16 kHz.
constexpr double kFrameSec = 0.064;

recordings::MeetingOptions meeting(WriterMix mix) {
  recordings::MeetingOptions o;
  o.participants = 2;
  o.width = 160;
  o.height = 96;
  o.fps = 25;
  o.durationMs = kDurationMs;
  o.keyFrameMs = 1000;
  o.toneAmplitude = 8000;
  o.flashesMs.assign(std::begin(kFlashesMs), std::end(kFlashesMs));
  o.flashMs = 200;
  o.videoJoinsMs = {0, kLateCameraMs};
  o.writerMix = mix;
  return o;
}

struct Converted {
  recordings::MeetingRecording rec;
  mixtest::TransferOutcome mixed, split;
  std::string mp4, folder;
};

// Every writer mix, each recorded and converted both ways; the conversions go side by side at
// the meetings' own pace.
class WriterMixConversions : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testutil::TempDir("writermix");
    for (WriterMix mix : {WriterMix::kAac, WriterMix::kPcm}) {
      Converted& c = converted_[mix];
      const std::string name = mix == WriterMix::kAac ? "aac" : "pcm";
      c.rec = recordings::writeMeetingRecording(dir_->file(name), meeting(mix));
      c.mp4 = dir_->file(name + ".mp4");
      c.folder = dir_->file(name + "_split");
    }
    std::vector<std::thread> running;
    for (auto& entry : converted_) {
      Converted& c = entry.second;
      if (!c.rec.ok) continue;
      running.emplace_back([&c] {
        IKpx2Player* p = IKpx2Player::create(c.rec.path, false);
        if (p && p->setOutputFile(c.mp4, false)) c.mixed = mixtest::runTransfer(p, std::chrono::seconds(120));
        else if (p) IKpxTransfer::destroy(p);
      });
      running.emplace_back([&c] {
        IKpxSpliter* s = IKpxSpliter::create(c.rec.path, false);
        if (s && s->setPath(c.folder) && s->setFileHasAudio(true)) c.split = mixtest::runTransfer(s, std::chrono::seconds(120));
        else if (s) IKpxTransfer::destroy(s);
      });
    }
    for (auto& t : running) t.join();
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
    converted_.clear();
  }

  static const Converted& converted(WriterMix mix) { return converted_[mix]; }

  static testutil::TempDir* dir_;
  static std::map<WriterMix, Converted> converted_;
};

testutil::TempDir* WriterMixConversions::dir_ = nullptr;
std::map<WriterMix, Converted> WriterMixConversions::converted_;

void expectWhole(const mixtest::TransferOutcome& o) {
  ASSERT_TRUE(o.finished) << "the conversion did not end";
  ASSERT_EQ(o.result, 0) << o.progressText();
  ASSERT_TRUE(o.reported(100)) << o.progressText();
}

// Durations (s) of the sound's packets, in file order.
std::vector<double> soundPacketLengths(const std::string& file) {
  const auto r = testutil::runProcess({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                                       "packet=duration_time", "-of", "csv=p=0", file});
  return mixtest::numbers(r.out);
}

// Beep minus flash (s) for every flash a file shows; empty when a flash has no beep.
std::vector<double> offsets(const timeline::FileMeasure& m) {
  std::vector<double> out;
  for (double flash : m.flashes) {
    auto nearest = std::min_element(m.beeps.begin(), m.beeps.end(),
                                    [flash](double a, double b) { return std::abs(a - flash) < std::abs(b - flash); });
    if (nearest == m.beeps.end() || std::abs(*nearest - flash) > 0.5) return {};
    out.push_back(*nearest - flash);
  }
  return out;
}

// The mixed MP4 and every camera file of the split, measured.
std::vector<timeline::FileMeasure> measureFiles(const Converted& c) {
  std::vector<timeline::FileMeasure> files{timeline::measure(c.mp4, true, true)};
  for (const auto& p : c.rec.participants) {
    const std::string camera = c.folder + "/" + p.videoMid + ".mp4";
    EXPECT_TRUE(fs::exists(camera)) << camera;
    if (fs::exists(camera)) files.push_back(timeline::measure(camera, true, true));
  }
  return files;
}

}  // namespace

// The writer's AAC goes into the mixed MP4 as it is: one packet of 1024 samples for each frame
// the recording holds, none put between, so that the sound lasts as long as the recording's mix
// (and that the meeting, but for the frames the writer's encoder still held at its end).
TEST_F(WriterMixConversions, AacReachesTheMixedMp4FrameByFrame) {
  const Converted& c = converted(WriterMix::kAac);
  ASSERT_TRUE(c.rec.ok) << c.rec.error;
  expectWhole(c.mixed);
  const auto lengths = soundPacketLengths(c.mp4);
  EXPECT_EQ(lengths.size(), size_t(c.rec.audioItems)) << "the recording holds " << c.rec.audioItems << " frames";
  for (size_t i = 0; i < lengths.size(); ++i) ASSERT_NEAR(lengths[i], kFrameSec, 1e-3) << "packet " << i;
  const double decoded = double(mixtest::decodeSound(c.mp4).size()) / 16000;
  std::printf("[ mixed ] %zu packets for %u frames, %.3f s decoded\n", lengths.size(), c.rec.audioItems, decoded);
  EXPECT_NEAR(decoded, c.rec.audioItems * kFrameSec, kFrameSec) << "the recording's mix";
  EXPECT_NEAR(decoded, kDurationMs / 1000.0, 0.25) << "the meeting";
}

// In the mixed MP4 and in every camera file of the split, each beep lies at most 45 ms ahead of
// its flash and at most 125 ms behind it, at one offset in every file of the recording; the
// writer's AAC lies where the writer's PCM of the same meeting lies (the writer's mixer plays
// both behind the senders by its playout delay).
TEST_F(WriterMixConversions, SoundKeepsItsPicturesInEveryFileAtOneOffset) {
  std::map<WriterMix, double> meanOffset;
  for (WriterMix mix : {WriterMix::kAac, WriterMix::kPcm}) {
    const Converted& c = converted(mix);
    SCOPED_TRACE(mix == WriterMix::kAac ? "the writer's mix in AAC" : "the writer's mix in PCM");
    ASSERT_TRUE(c.rec.ok) << c.rec.error;
    expectWhole(c.mixed);
    expectWhole(c.split);
    std::vector<double> all;
    for (const auto& m : measureFiles(c)) {
      SCOPED_TRACE(timeline::text(m));
      const auto o = offsets(m);
      std::printf("[ file ] %s\n", timeline::text(m).c_str());
      ASSERT_FALSE(o.empty()) << "a flash without its beep";
      for (double x : o) {
        EXPECT_LE(-x, timeline::kSoundLeadsAtMost) << "the beep leads its flash";
        EXPECT_LE(x, timeline::kSoundTrailsAtMost) << "the beep trails its flash";
      }
      all.insert(all.end(), o.begin(), o.end());
    }
    ASSERT_FALSE(all.empty());
    const auto [lo, hi] = std::minmax_element(all.begin(), all.end());
    EXPECT_LE(*hi - *lo, 0.010) << "the files of one recording put the sound at different offsets";
    double sum = 0;
    for (double x : all) sum += x;
    meanOffset[mix] = sum / double(all.size());
  }
  EXPECT_NEAR(meanOffset[WriterMix::kAac], meanOffset[WriterMix::kPcm], 0.020)
      << "the writer's AAC and PCM of one meeting lie apart";
}
