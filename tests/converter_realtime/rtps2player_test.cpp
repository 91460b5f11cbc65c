// RTP dump files (one per stream, as a meeting's packets were captured) replayed through the
// RTP-to-player path into one mixed MP4, judged with ffprobe and ffmpeg; and the names of its
// memory recordings.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <thread>

#include "IKpx2Player.h"
#include "RtpDumpFile.h"
#include "flash_probe.h"
#include "media_probe.h"
#include "meeting_checks.h"
#include "realtime_support.h"
#include "rtps2player.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;

constexpr int kParticipants = 2;

// One dump file per stream of the recording: dir/<mid>.rtp with every packet as a kind-0
// record stamped with its time.
bool writeDumps(const recordings::MeetingRecording& rec, const std::string& dir, std::vector<std::string>& audio,
                std::vector<std::string>& video) {
  std::map<uint32_t, std::unique_ptr<RtpFileWriter>> writers;
  for (const auto& p : rec.participants) {
    audio.push_back(dir + "/" + p.audioMid + ".rtp");
    video.push_back(dir + "/" + p.videoMid + ".rtp");
    writers[p.audioSsrc].reset(RtpFileWriter::create(audio.back().c_str()));
    writers[p.videoSsrc].reset(RtpFileWriter::create(video.back().c_str()));
  }
  for (const auto& w : writers)
    if (!w.second) return false;
  // A time of 0 means none: the times start at 1.
  for (const realtime::Packet& p : realtime::packetsOf(rec.path)) {
    auto it = writers.find(p.ssrc);
    if (it == writers.end() ||
        it->second->writeRecord(reinterpret_cast<const uint8_t*>(p.data.data()), int(p.data.size()), p.timeMs + 1) != 1)
      return false;
  }
  return true;
}

// A meeting of small participants for 3 s, recorded in dir and written there as dump files;
// ok false (error says why) when either step failed.
recordings::MeetingRecording meetingAsDumps(const testutil::TempDir& dir, int participants,
                                            std::vector<std::string>& audio, std::vector<std::string>& video) {
  recordings::MeetingOptions o;
  o.participants = participants;
  o.width = 160;
  o.height = 96;
  o.durationMs = 3000;
  recordings::MeetingRecording rec = recordings::writeMeetingRecording(dir.file("meeting"), o);
  if (rec.ok && !writeDumps(rec, dir.path(), audio, video)) {
    rec.ok = false;
    rec.error = "the dump files could not be written";
  }
  return rec;
}

// The test's folder is the working folder while it runs (the path names its output after its
// memory recording, in the working folder).
class InFolder {
 public:
  explicit InFolder(const std::string& dir) : old_(fs::current_path()) { fs::current_path(dir); }
  ~InFolder() { fs::current_path(old_); }

 private:
  fs::path old_;
};

TEST(RtpToPlayer, DumpFilesBecomeOneMixedFile) {
  testutil::TempDir dir("rtps");
  std::vector<std::string> audio, video;
  const recordings::MeetingRecording rec = meetingAsDumps(dir, kParticipants, audio, video);
  ASSERT_TRUE(rec.ok) << rec.error;

  InFolder here(dir.path());
  // An earlier path in the process took the first stream ids: the ids of this one's streams
  // (its packets' stream ids) go on from there, and its packets are still taken.
  IKpxTransfer::destroy(IKpx2Player::create4rtps({dir.file("none-a.rtp")}, {dir.file("none-v.rtp")}));
  IKpx2Player* player = IKpx2Player::create4rtps(audio, video);
  ASSERT_NE(player, nullptr);
  EXPECT_EQ(player->name(), "IRtp2Player");
  const std::string mp4 = dir.file("mixed.mp4");
  // The output named after the memory recording gives way to the caller's.
  ASSERT_TRUE(player->removeOutput(kOutputRecorder, kOutputAudioVideo));
  ASSERT_TRUE(player->setOutputFile(mp4, false));
  EXPECT_FALSE(player->isTransferring());
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(player->transfer(IKpxTransfer::ProgressCb(), 100));
  EXPECT_TRUE(player->isTransferring());
  const auto until = started + std::chrono::seconds(60);
  while (player->isTransferring() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(player->isTransferring()) << "the replay and the conversion end by themselves";
  const double ran = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  IKpxTransfer::destroy(player);

  const mixtest::MediaInfo info = mixtest::probe(mp4);
  ASSERT_TRUE(info.ok) << "no output";
  ASSERT_EQ(info.video.size(), 1u);
  ASSERT_EQ(info.audio.size(), 1u);
  EXPECT_EQ(info.video[0].codec, "h264");
  EXPECT_EQ(info.audio[0].codec, "aac");
  // Every stream fills the view of 1280 x 720.
  EXPECT_EQ(info.video[0].width, 1280);
  EXPECT_EQ(info.video[0].height, 720);
  EXPECT_GE(info.duration, rec.durationMs / 1000.0 - 0.3);
  // The packets are replayed at their recorded pace and mixed as they come: the file lasts about
  // as long as the replay ran, which a busy machine stretches past the recording (a second over
  // it on an idle one), but never longer than that.
  EXPECT_LE(info.duration, std::max(rec.durationMs / 1000.0 + 1.0, ran)) << "the replay ran " << ran << " s";
  EXPECT_EQ(mixtest::decodeErrors(mp4), "");
  const std::vector<double> powers =
      recordings::tonePowers(mixtest::decodeSound(mp4), kParticipants, 0.5, rec.durationMs / 1000.0 - 0.5);
  for (int i = 0; i < kParticipants; ++i) EXPECT_GT(powers[size_t(i)], 1e4) << "tone of participant " << i;
  // Both videos fill the whole view; the picture shows one of them, all over.
  const mixtest::Picture pic = mixtest::pictureAt(mp4, 2.0, 1280, 720);
  ASSERT_TRUE(pic.ok());
  double mean[3];
  pic.meanOfMiddle(0, 0, 1280, 720, mean);
  const double nearest = std::min(recordings::colourDistance(mean, rec.participants[0].colour),
                                  recordings::colourDistance(mean, rec.participants[1].colour));
  EXPECT_LT(nearest, 40) << mean[0] << "," << mean[1] << "," << mean[2];
}

// Where the flashes and beeps of a replayed meeting land in its MP4: one onset for each flash
// of the meeting, each at its moment of the meeting and its beep with it (at most 45 ms ahead
// of the picture, 125 ms behind, the bounds a conversion from disk keeps), and no picture lost:
// no two follow each other further apart than one and a half of the meeting's intervals.
void expectTheMeetingsTimeLine(const std::string& mp4, const recordings::MeetingOptions& o, double firstPictureS) {
  const std::vector<double> times = mixtest::videoTimes(mp4);
  const auto flashes = mixtest::flashesSeen(mp4, times);
  const auto beeps = mixtest::beepsHeard(mp4);
  ASSERT_EQ(flashes.size(), o.flashesMs.size());
  ASSERT_EQ(beeps.size(), o.flashesMs.size());
  for (size_t k = 0; k < flashes.size(); ++k) {
    SCOPED_TRACE("flash at " + std::to_string(o.flashesMs[k]) + " ms of the meeting");
    EXPECT_NEAR(flashes[k], o.flashesMs[k] / 1000.0, 0.1) << "the picture at its moment of the meeting";
    EXPECT_GE(beeps[k] - flashes[k], -0.045) << "beep " << beeps[k] << ", flash " << flashes[k];
    EXPECT_LE(beeps[k] - flashes[k], 0.125) << "beep " << beeps[k] << ", flash " << flashes[k];
  }
  ASSERT_FALSE(times.empty());
  EXPECT_NEAR(times.front(), firstPictureS, 0.1) << "the first picture";
  const double interval = 1.0 / o.fps;
  for (size_t i = 1; i < times.size(); ++i)
    EXPECT_LE(times[i] - times[i - 1], 1.5 * interval) << "pictures lost between " << times[i - 1] << " and " << times[i] << " s";
}

// Replays the dumps into mp4 in dir, holding the replay's threads as hold says (none when
// forMs is 0), and waits for the end (3 minutes at most).
struct Hold {
  uint32_t atMs;
  int forMs;
  int kind;  // 0 every reader, 1 the audio dumps' alone
};
void replay(const std::vector<std::string>& audio, const std::vector<std::string>& video, const std::string& mp4,
            Hold hold) {
  IKpx2Player* player = IKpx2Player::create4rtps(audio, video);
  ASSERT_NE(player, nullptr);
  if (hold.forMs > 0) {
    auto* path = dynamic_cast<Rtps2Player*>(player);
    ASSERT_NE(path, nullptr);
    ASSERT_NE(path->timeLine(), nullptr) << "the dumps have times";
    path->timeLine()->holdForTesting(hold.atMs, hold.forMs, hold.kind);
  }
  ASSERT_TRUE(player->removeOutput(kOutputRecorder, kOutputAudioVideo));
  ASSERT_TRUE(player->setOutputFile(mp4, false));
  ASSERT_TRUE(player->transfer(IKpxTransfer::ProgressCb(), 100));
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(180);
  while (player->isTransferring() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(player->isTransferring()) << "the replay and the conversion end by themselves";
  IKpxTransfer::destroy(player);
}

// Every dump is replayed on one time line, from the earliest first record of them all, each
// record at its own time from the common start: a dump that begins later (a camera turned on
// 3 s into the meeting) plays that much later, and over some 40 s the sound stays with the
// pictures, as no wait's overshoot adds to the next.
TEST(RtpToPlayer, DumpsKeepTheirPlacesOnOneTimeLine) {
  testutil::TempDir dir("rtpsline");
  recordings::MeetingOptions o;
  o.participants = 1;
  o.width = 160;
  o.height = 96;
  o.durationMs = 40000;
  o.videoJoinsMs = {3000};
  o.flashesMs = {5000, 15000, 25000, 35000};
  const recordings::MeetingRecording rec = recordings::writeMeetingRecording(dir.file("meeting"), o);
  ASSERT_TRUE(rec.ok) << rec.error;
  std::vector<std::string> audio, video;
  ASSERT_TRUE(writeDumps(rec, dir.path(), audio, video));

  InFolder here(dir.path());
  const std::string mp4 = dir.file("line.mp4");
  replay(audio, video, mp4, Hold{0, 0, 0});
  expectTheMeetingsTimeLine(mp4, o, 3.0);
}

// A stall of the replay's threads (every dump's reader held at its first record 14.9 s into
// the replay until half a second or a second later, as a busy machine or a stopped process
// holds them; or the sound's reader alone, while the pictures go on) delays the output but
// moves and loses nothing in it: every flash and beep lands at its moment of the meeting, the
// sound with its pictures, and the stalled span keeps all its pictures.
TEST(RtpToPlayer, AStallOfTheReplayDelaysItButMovesAndLosesNothing) {
  for (const Hold hold : {Hold{14900, 500, 0}, Hold{14900, 1000, 0}, Hold{14900, 1000, 1}}) {
    SCOPED_TRACE("held " + std::to_string(hold.forMs) + " ms at " + std::to_string(hold.atMs) + " ms" +
                 (hold.kind == 1 ? ", the sound alone" : ""));
    testutil::TempDir dir("rtpsstall");
    recordings::MeetingOptions o;
    o.participants = 1;
    o.width = 160;
    o.height = 96;
    o.durationMs = 20000;
    o.flashesMs = {5000, 10000, 15000, 17000};
    const recordings::MeetingRecording rec = recordings::writeMeetingRecording(dir.file("meeting"), o);
    ASSERT_TRUE(rec.ok) << rec.error;
    std::vector<std::string> audio, video;
    ASSERT_TRUE(writeDumps(rec, dir.path(), audio, video));

    InFolder here(dir.path());
    const std::string mp4 = dir.file("stalled.mp4");
    replay(audio, video, mp4, hold);
    expectTheMeetingsTimeLine(mp4, o, 0.0);
  }
}

// One dump file that cannot be opened among readable ones: its stream stays empty and the path
// has nothing to wait for, so a caller polling isTransferring stops at once instead of waiting
// on the replay of the others.
TEST(RtpToPlayer, OneMissingDumpFileLeavesNothingToWaitFor) {
  testutil::TempDir dir("rtpsmissing");
  std::vector<std::string> audio, video;
  const recordings::MeetingRecording rec = meetingAsDumps(dir, 1, audio, video);
  ASSERT_TRUE(rec.ok) << rec.error;
  video.push_back(dir.file("missing.rtp"));

  InFolder here(dir.path());
  IKpx2Player* player = IKpx2Player::create4rtps(audio, video);
  ASSERT_NE(player, nullptr);
  ASSERT_TRUE(player->removeOutput(kOutputRecorder, kOutputAudioVideo));
  ASSERT_TRUE(player->setOutputFile(dir.file("mixed.mp4"), false));
  ASSERT_TRUE(player->transfer(IKpxTransfer::ProgressCb(), 100));
  EXPECT_FALSE(player->isTransferring()) << "the readable files are still being replayed, but one stream never comes";
  IKpxTransfer::destroy(player);
}

// The local time in a memory recording's name ("IRtp2Player_YYYY-MM-DD HH:MM:SS...").
std::string timeOf(const std::string& recordingName) { return recordingName.substr(12, 19); }

TEST(RtpToPlayer, TwoPathsInOneSecondHaveTheirOwnRecordings) {
  testutil::TempDir dir("rtpsname");
  InFolder here(dir.path());
  const std::vector<std::string> none = {dir.file("missing.rtp")};
  Rtps2Player* first = nullptr;
  Rtps2Player* second = nullptr;
  // Two paths made in the same second: a clock that turns between them, or a busy machine that
  // holds one of them up past the turn, tries again, for as long as a minute.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  do {
    IKpxTransfer::destroy(first);
    IKpxTransfer::destroy(second);
    first = dynamic_cast<Rtps2Player*>(IKpx2Player::create4rtps(none, {}));
    second = dynamic_cast<Rtps2Player*>(IKpx2Player::create4rtps({}, none));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr) << "the second memory recording must not take the first one's name";
  } while (timeOf(first->recordingName()) != timeOf(second->recordingName()) && std::chrono::steady_clock::now() < until);
  EXPECT_EQ(timeOf(first->recordingName()), timeOf(second->recordingName())) << "made in the same second";
  EXPECT_NE(first->recordingName(), second->recordingName());
  EXPECT_EQ(first->recordingName().rfind("IRtp2Player_", 0), 0u) << first->recordingName();
  // The audio-only companion is always the MP4 sound with the AAC description, whatever the
  // caller asks for.
  std::vector<std::string> created;
  second->setFileCreatedCallback([&created](void*, const std::string& name) { created.push_back(name); });
  vexo::ovk::AudioCodecInst pcm{};
  std::snprintf(pcm.plname, sizeof(pcm.plname), "L16");
  EXPECT_TRUE(second->setAudioAloneOutput(true, wav, pcm));
  ASSERT_FALSE(created.empty());
  EXPECT_EQ(created.back(), second->recordingName() + ".mp3");
  // A file that cannot be opened leaves nothing to replay.
  EXPECT_TRUE(first->transfer(IKpxTransfer::ProgressCb(), 100));
  EXPECT_FALSE(first->isTransferring());
  IKpxTransfer::destroy(first);
  IKpxTransfer::destroy(second);
  EXPECT_EQ(IKpx2Player::create4rtps({}, {}), nullptr);
}

}  // namespace

