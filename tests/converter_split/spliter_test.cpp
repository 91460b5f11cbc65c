// The split conversion of whole meeting recordings (the tests/recordings library): one file
// per participant's video showing only that participant's colour, the all-user audio with
// every participant's tone, one audio file per user with only that user's tone, and the
// summary. Every output is judged by Debian's ffprobe and ffmpeg.
#include <gtest/gtest.h>
#include <json/reader.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <thread>

#include <unistd.h>

#include "IKpxFile.h"
#include "IKpxSpliter.h"
#include "media_probe.h"
#include "meeting_checks.h"
#include "meeting_recording.h"
#include "split_run.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;

constexpr int kParticipants = 4;
// Colours of a decoded picture lie this close to what the participant shows (RGB distance).
constexpr double kColourTolerance = 40;
// A participant's own tone stands this many times above any other in their audio file.
constexpr double kOwnToneRatio = 100;

// Waits for the converter's finished callback; its result, or -1 when it did not come.
class Finished {
 public:
  void attach(IKpxTransfer* t) {
    t->setFinishedCallback([this, t](void*, int result, const std::string&) {
      std::lock_guard<std::mutex> g(lock_);
      result_ = result;
      stats_ = *t->stats();
      done_ = true;
      cv_.notify_all();
    });
  }
  int wait(int seconds) {
    std::unique_lock<std::mutex> g(lock_);
    cv_.wait_for(g, std::chrono::seconds(seconds), [this] { return done_; });
    return done_ ? result_ : -1;
  }
  // The converter's statistics as its finished callback read them.
  IKpxTransfer::Stats stats() {
    std::lock_guard<std::mutex> g(lock_);
    return stats_;
  }

 private:
  std::mutex lock_;
  std::condition_variable cv_;
  // guarded by lock_:
  bool done_ = false;
  int result_ = -1;
  IKpxTransfer::Stats stats_;
};

// The summary the split wrote into out.
::testing::AssertionResult readSummary(const std::string& out, Json::Value& summary) {
  Json::CharReaderBuilder b;
  std::string errors;
  std::istringstream in(testutil::readFile(out + "/rec_info.json"));
  if (!Json::parseFromStream(b, in, &summary, &errors)) return ::testing::AssertionFailure() << errors;
  return ::testing::AssertionSuccess();
}

// The file of the folder whose name without its extension is stem; empty when none.
std::string fileByStem(const std::string& dir, const std::string& stem) {
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().stem().string() == stem) return e.path().string();
  return std::string();
}

std::string listing(const std::string& dir) {
  std::string names;
  for (const auto& e : fs::directory_iterator(dir)) names += e.path().filename().string() + " ";
  return names;
}

// The file of the folder named after stem, in file, and what ffprobe reads of it, in info; a
// failure naming what the folder holds when there is no such file, or one ffprobe cannot read.
::testing::AssertionResult probeByStem(const std::string& dir, const std::string& stem, std::string& file,
                                       mixtest::MediaInfo& info) {
  file = fileByStem(dir, stem);
  if (file.empty()) return ::testing::AssertionFailure() << "no file for " << stem << " in: " << listing(dir);
  info = mixtest::probe(file);
  if (!info.ok) return ::testing::AssertionFailure() << "ffprobe cannot read " << file;
  return ::testing::AssertionSuccess();
}

// As probeByStem, for a participant's video file: it holds exactly one video stream.
::testing::AssertionResult probeVideoByStem(const std::string& dir, const std::string& stem, std::string& file,
                                            mixtest::MediaInfo& info) {
  ::testing::AssertionResult probed = probeByStem(dir, stem, file, info);
  if (probed && info.video.size() != 1u)
    return ::testing::AssertionFailure() << file << " holds " << info.video.size() << " video streams, not 1";
  return probed;
}

// Converts the recording into dir with the given options; the converter's result.
// videoFilesGetSound: each participant's video file also takes the sound of all users.
int split(const std::string& recording, const std::string& dir, bool singleAudios, bool videoFilesGetSound = false) {
  IKpxSpliter* s = IKpxSpliter::create(recording, false);
  if (!s) return -2;
  Finished finished;
  finished.attach(s);
  EXPECT_TRUE(s->setPath(dir));
  EXPECT_TRUE(s->setSingl4Audios(singleAudios));
  EXPECT_TRUE(s->setFileHasAudio(videoFilesGetSound));
  EXPECT_TRUE(s->setJsonDescfile(true));
  EXPECT_TRUE(s->transfer(IKpxTransfer::ProgressCb(), 100));
  const int result = finished.wait(90);
  IKpxTransfer::destroy(s);
  return result;
}

recordings::MeetingOptions meeting() {
  recordings::MeetingOptions o;
  o.participants = kParticipants;
  o.durationMs = 3000;
  return o;
}

// Writes the meeting recording of o into dir and splits it into the folder out (named in out);
// a fatal failure when the recording cannot be written or the converter fails.
void writeAndSplit(const testutil::TempDir& dir, const recordings::MeetingOptions& o, bool singleAudios,
                   recordings::MeetingRecording& rec, std::string& out) {
  rec = recordings::writeMeetingRecording(dir.file("meeting"), o);
  ASSERT_TRUE(rec.ok) << rec.error;
  out = dir.file("out");
  ASSERT_EQ(split(rec.path, out, singleAudios), 0);
}

TEST(SplitConversion, EveryVideoStreamGetsAFileShowingOnlyItsParticipant) {
  testutil::TempDir dir("splitvideo");
  recordings::MeetingRecording rec;
  std::string out;
  ASSERT_NO_FATAL_FAILURE(writeAndSplit(dir, meeting(), false, rec, out));

  for (const auto& p : rec.participants) {
    SCOPED_TRACE("participant " + p.videoMid);
    std::string file;
    mixtest::MediaInfo info;
    ASSERT_TRUE(probeVideoByStem(out, p.videoMid, file, info));
    EXPECT_EQ(info.video[0].codec, "h264");
    EXPECT_EQ(info.video[0].width, 320) << "the stream's own size: nothing is composed";
    EXPECT_EQ(info.video[0].height, 180);
    EXPECT_NEAR(info.duration, rec.durationMs / 1000.0, 0.4);
    EXPECT_EQ(mixtest::decodeErrors(file), "");
    for (double second : {0.2, 1.5, 2.6}) {
      const mixtest::Picture pic = mixtest::pictureAt(file, second, 320, 180);
      ASSERT_TRUE(pic.ok()) << "no picture at " << second << " s";
      double mean[3];
      pic.meanOfMiddle(0, 0, 320, 180, mean);
      EXPECT_LT(recordings::colourDistance(mean, p.colour), kColourTolerance)
          << "at " << second << " s the picture is " << mean[0] << "," << mean[1] << "," << mean[2];
    }
  }

  // The recording's Opus packets are mixed into one file of every participant's sound.
  std::string all;
  mixtest::MediaInfo info;
  ASSERT_TRUE(probeByStem(out, "audio_alluser", all, info));
  ASSERT_EQ(info.audio.size(), 1u);
  EXPECT_EQ(info.audio[0].codec, "aac");
  EXPECT_TRUE(info.video.empty());
  EXPECT_NEAR(info.duration, rec.durationMs / 1000.0, 0.6);
  const std::vector<double> powers = recordings::tonePowers(mixtest::decodeSound(all), kParticipants, 0.5, 2.5);
  for (int i = 0; i < kParticipants; ++i) EXPECT_GT(powers[size_t(i)], 1e4) << "tone of participant " << i;

  // The summary lists one entry per stream file.
  Json::Value summary;
  ASSERT_TRUE(readSummary(out, summary)) << listing(out);
  EXPECT_EQ(summary["videos"].size(), static_cast<unsigned>(kParticipants));
}

// A video file takes the sound of all users only when asked to; otherwise it holds its video
// alone (and needs no sound encoder).
TEST(SplitConversion, VideoFilesCarryTheMixedSoundOnlyWhenAsked) {
  testutil::TempDir dir("splitsound");
  recordings::MeetingOptions o = meeting();
  o.participants = 2;
  const recordings::MeetingRecording rec = recordings::writeMeetingRecording(dir.file("meeting"), o);
  ASSERT_TRUE(rec.ok) << rec.error;
  for (const bool withSound : {false, true}) {
    SCOPED_TRACE(withSound ? "with sound" : "without sound");
    const std::string out = dir.file(withSound ? "with" : "without");
    ASSERT_EQ(split(rec.path, out, false, withSound), 0);
    for (const auto& p : rec.participants) {
      SCOPED_TRACE("participant " + p.videoMid);
      std::string file;
      mixtest::MediaInfo info;
      ASSERT_TRUE(probeVideoByStem(out, p.videoMid, file, info));
      EXPECT_NEAR(info.duration, rec.durationMs / 1000.0, 0.4);
      ASSERT_EQ(info.audio.size(), withSound ? 1u : 0u);
      if (!withSound) continue;
      EXPECT_EQ(info.audio[0].codec, "aac");
      const auto r = testutil::runProcess({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                                           "stream=duration", "-of", "default=nw=1:nk=1", file});
      EXPECT_NEAR(std::atof(r.out.c_str()), rec.durationMs / 1000.0, 0.4) << "the sound lasts the recording";
    }
  }
}

TEST(SplitConversion, SingleAudiosGiveEveryUserAFileWithOnlyTheirTone) {
  testutil::TempDir dir("splitaudio");
  recordings::MeetingOptions o = meeting();
  o.pcmAudio = true;
  o.allUserMix = true;
  recordings::MeetingRecording rec;
  std::string out;
  ASSERT_NO_FATAL_FAILURE(writeAndSplit(dir, o, true, rec, out));

  Json::Value summary;
  ASSERT_TRUE(readSummary(out, summary)) << listing(out);
  for (const auto& p : rec.participants) {
    SCOPED_TRACE("participant " + p.audioMid);
    std::string file;
    mixtest::MediaInfo info;
    ASSERT_TRUE(probeByStem(out, p.audioMid, file, info));
    // Listed among the stream files, as the summary lists every file but the all-user sound,
    // from the user's first sound for the length the file holds.
    const Json::Value* entry = nullptr;
    for (const Json::Value& v : summary["videos"])
      if (v["file"].asString() == file) entry = &v;
    ASSERT_NE(entry, nullptr) << summary.toStyledString();
    EXPECT_EQ(splittest::secondsBetween(summary["start"].asString(), (*entry)["start"].asString()), 0);
    EXPECT_EQ(splittest::secondsBetween((*entry)["start"].asString(), (*entry)["end"].asString()),
              long(info.duration + 0.005))
        << entry->toStyledString();
    ASSERT_EQ(info.audio.size(), 1u);
    EXPECT_EQ(info.audio[0].codec, "pcm_s16le") << "the recording's audio file type is wav";
    EXPECT_EQ(info.audio[0].sampleRate, recordings::kPcmRate);
    EXPECT_NEAR(info.duration, rec.durationMs / 1000.0, 0.2);
    const std::vector<double> powers = recordings::tonePowers(mixtest::decodeSound(file), kParticipants, 0.5, 2.5);
    for (int i = 0; i < kParticipants; ++i) {
      if (i == p.index) continue;
      EXPECT_GT(powers[size_t(p.index)], kOwnToneRatio * powers[size_t(i)])
          << "tone of participant " << i << " in the file of participant " << p.index;
    }
    EXPECT_GT(powers[size_t(p.index)], 1e4);
  }

  // The recording's own mix of all users stays one file, never a user's.
  EXPECT_TRUE(fileByStem(out, recordings::kAllUserMid).empty()) << listing(out);
  const std::string all = fileByStem(out, "audio_alluser");
  ASSERT_FALSE(all.empty()) << listing(out);
  const std::vector<double> powers = recordings::tonePowers(mixtest::decodeSound(all), kParticipants, 0.5, 2.5);
  for (int i = 0; i < kParticipants; ++i) EXPECT_GT(powers[size_t(i)], 1e4) << "tone of participant " << i;
  // The videos are split as ever.
  for (const auto& p : rec.participants) EXPECT_FALSE(fileByStem(out, p.videoMid).empty()) << listing(out);
}

// A stream's file name comes from the recording (its mid, or "filename" in its description):
// it is one name inside the output folder, whatever the recording says.
TEST(SplitConversion, NamesFromTheRecordingStayInsideTheOutputFolder) {
  testutil::TempDir dir("splitnames");
  const std::string escape = "split-escape-" + std::to_string(::getpid());
  recordings::MeetingOptions o = meeting();
  o.participants = 2;
  o.durationMs = 1000;
  o.videoDescriptions = {"{\"filename\":\"../../" + escape + "\"}", "{\"filename\":\" cam one \"}"};
  recordings::MeetingRecording rec;
  std::string out;
  ASSERT_NO_FATAL_FAILURE(writeAndSplit(dir, o, false, rec, out));
  EXPECT_FALSE(fs::exists(fs::path(out).parent_path().parent_path() / (escape + ".mp4")));
  EXPECT_FALSE(fs::exists(dir.file(escape + ".mp4")));
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(dir.path())) names.push_back(e.path().lexically_relative(dir.path()).string());
  std::sort(names.begin(), names.end());
  std::string all;
  for (const auto& n : names) all += n + " ";
  EXPECT_EQ(all, "meeting.kpx out out/______" + escape + ".mp4 out/audio_alluser.mp3 out/cam0one.mp4 out/rec_info.json ");
  for (const char* stem : {"cam0one"}) {
    const mixtest::MediaInfo info = mixtest::probe(fileByStem(out, stem));
    ASSERT_EQ(info.video.size(), 1u) << stem;
    EXPECT_EQ(info.video[0].codec, "h264");
  }
}

// A recording that asks for its stream files early (a live recording whose streams are known
// before their first pictures): the files are made when the transfer starts, in the folder
// named after the converter was created, before any frame exists.
TEST(SplitConversion, EarlyFilesAreMadeBeforeTheFirstFrameInTheNamedFolder) {
  testutil::TempDir dir("splitearly");
  const std::string name = dir.file("live-early");
  IKpxWriter* w = IKpxWriter::create(name, true);
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(w->addMetaData("filecreatedearlie", "true"), 0);
  ASSERT_EQ(w->setMediaFormat(kKpxMediaVideo, 1), 0);
  for (const char* mid : {"cam-a", "cam-b"}) {
    ASSERT_EQ(w->addMid2Ssrc(mid, 0, ""), 0);
    ASSERT_EQ(w->addUiLayout("video-codec", IKpxFile::videotype2string(mid, 1)), 0);
  }
  IKpxSpliter* s = IKpxSpliter::create(name, true);
  ASSERT_NE(s, nullptr);
  std::mutex lock;
  std::vector<std::string> created;
  s->setFileCreatedCallback([&](void*, const std::string& file) {
    std::lock_guard<std::mutex> g(lock);
    created.push_back(file);
  });
  const std::string out = dir.file("out");
  ASSERT_TRUE(s->setPath(out));
  ASSERT_TRUE(s->transfer(IKpxTransfer::ProgressCb(), 100));
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    {
      std::lock_guard<std::mutex> g(lock);
      if (created.size() >= 2 || std::chrono::steady_clock::now() > until) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  IKpxTransfer::destroy(s);
  IKpxWriter::destroy(w);
  std::lock_guard<std::mutex> g(lock);
  ASSERT_EQ(created.size(), 2u);
  std::sort(created.begin(), created.end());
  EXPECT_EQ(created[0], out + "/cam-a.mp4");
  EXPECT_EQ(created[1], out + "/cam-b.mp4");
}

// The statistics the finished callback reads hold the whole conversion, and its duration (the
// summary's too) is the longest stream's: a first camera that stopped early does not end the
// meeting before the second one's file. Without sound its span is none.
TEST(SplitConversion, TheStatisticsAtTheEndHoldTheWholeConversionAndItsLongestStream) {
  struct Case {
    const char* what;
    int firstCameraStopsMs;  // -1: it sends to the end
  };
  const Case cases[] = {
      {"every camera to the end", -1},
      {"the first camera stopping 2 s in", 2000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testutil::TempDir dir("splitstats");
    recordings::MeetingOptions o = meeting();
    o.participants = 2;
    o.durationMs = 5000;  // longer than a rate window (3 s)
    o.videoStopsMs = {c.firstCameraStopsMs, -1};
    const recordings::MeetingRecording rec = recordings::writeMeetingRecording(dir.file("meeting"), o);
    ASSERT_TRUE(rec.ok) << rec.error;
    const std::string out = dir.file("out");
    IKpxSpliter* s = IKpxSpliter::create(rec.path, false);
    ASSERT_NE(s, nullptr);
    Finished finished;
    finished.attach(s);
    EXPECT_TRUE(s->setPath(out));
    EXPECT_TRUE(s->setJsonDescfile(true));
    EXPECT_TRUE(s->setAudioDropped(true));
    EXPECT_TRUE(s->transfer(IKpxTransfer::ProgressCb(), 100));
    const int result = finished.wait(90);
    IKpxTransfer::destroy(s);
    ASSERT_EQ(result, 0);

    const IKpxTransfer::Stats st = finished.stats();
    EXPECT_NEAR(double(st.duration), o.durationMs, 100) << IKpxTransfer::toString(st, true);
    const int firstFrames =
        c.firstCameraStopsMs < 0 ? rec.videoFramesPerParticipant : c.firstCameraStopsMs * o.fps / 1000;
    EXPECT_EQ(st.videoFrames, uint32_t(firstFrames)) << "the first stream's frames";
    EXPECT_EQ(st.audioFrames, 0u);
    EXPECT_EQ(st.audioSpan, 0u) << "a video file's length is no sound's";
    EXPECT_NEAR(double(st.videoSpan), o.durationMs, 100);

    Json::Value summary;
    ASSERT_TRUE(readSummary(out, summary)) << listing(out);
    EXPECT_EQ(summary["duration"].asUInt(), 5u);
    EXPECT_EQ(splittest::secondsBetween(summary["start"].asString(), summary["end"].asString()), 5);
  }
}

TEST(SplitConversion, OptionsAreTakenAtAnyTime) {
  testutil::TempDir dir("splitopts");
  recordings::MeetingOptions o = meeting();
  o.participants = 1;
  o.durationMs = 200;
  const recordings::MeetingRecording rec = recordings::writeMeetingRecording(dir.file("meeting"), o);
  ASSERT_TRUE(rec.ok) << rec.error;
  IKpxSpliter* s = IKpxSpliter::create(rec.path, false);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->name().rfind("KpxSpliter", 0), 0u) << s->name();
  EXPECT_FALSE(s->setPath("")) << "an empty folder is refused";
  EXPECT_TRUE(s->setSingl4Audios(false));
  EXPECT_TRUE(s->setFileHasAudio(true));
  EXPECT_TRUE(s->setFileCloseNoVideo(true));
  EXPECT_TRUE(s->setFormt4Videos("ts"));
  vexo::ovk::AudioCodecInst pcm{};
  std::snprintf(pcm.plname, sizeof(pcm.plname), "L16");
  EXPECT_TRUE(s->setAudioCodec(pcm));
  EXPECT_TRUE(s->transfer(IKpxTransfer::ProgressCb(), 100));
  EXPECT_TRUE(s->setSingl4Audios(true)) << "not refused while transferring";
  IKpxTransfer::destroy(s);
}

// A recording that keeps each user's own sound: the sound of all users is summed from it, and
// the sum holds back a little behind the users, so a recording shorter than that hands its
// first sound on only once the reading is over, and the all-user file is made only then.
// Refused there (a folder has its name), the sound is written nowhere: the conversion fails as
// it does for an output refused earlier, with no 100 in its progress.
TEST(SplitConversion, AFileRefusedOnlyAfterTheReadingFailsTheConversion) {
  testutil::TempDir dir("splitrefusedlast");
  recordings::MeetingOptions o;
  o.participants = 2;
  o.width = 160;
  o.height = 96;
  o.durationMs = 160;
  o.pcmAudio = true;
  const recordings::MeetingRecording rec = recordings::writeMeetingRecording(dir.file("meeting"), o);
  ASSERT_TRUE(rec.ok) << rec.error;
  const std::string out = dir.file("out");
  ASSERT_TRUE(fs::create_directories(out + "/audio_alluser.wav"));
  const mixtest::TransferOutcome outcome = splittest::splitInto(rec.path, out);
  ASSERT_TRUE(outcome.finished);
  EXPECT_EQ(outcome.result, int{kKpxOpenFailed}) << outcome.progressText();
  EXPECT_FALSE(outcome.reported(100)) << outcome.progressText();
  ASSERT_FALSE(outcome.progress.empty());
  EXPECT_EQ(outcome.progress.back(), -int{kKpxOpenFailed}) << outcome.progressText();
  EXPECT_TRUE(fileByStem(out, rec.participants[0].videoMid).empty()) << "a failed conversion named " << listing(out);
}

TEST(SplitConversion, RecordingThatCannotBeOpenedGivesNoConverter) {
  testutil::TempDir dir("splitnone");
  EXPECT_EQ(IKpxSpliter::create(dir.file("missing.kpx"), false), nullptr);
  EXPECT_EQ(IKpxSpliter::create(dir.file("never-written"), true), nullptr);
}

}  // namespace
