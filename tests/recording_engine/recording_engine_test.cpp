// The engine's recordings are real files: a meeting export is a .kpx recording of the simulated
// participants that brisel's reader opens and Kelpin converts, a cloud export is a live stream
// that a local nginx receives, and the screen recorder writes MP4 (MP3 for sound alone).
//
// Exports run in real time (the recording writer stamps items with its own clock), so those
// tests wait for the media they need; the screen recorder follows the simulation's clock and is
// driven without waiting.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPainter>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "flash_probe.h"
#include "kpx_contents.h"
#include "media_probe.h"
#include "ovk_test_fixture.h"
#include "rtmp_test_support.h"
#include "test_util.h"

namespace ovktest {
namespace {

// The kinds of a recording's items.
enum ItemKind : int { kKindAudio = 1, kKindVideo = 2 };
// The client's export size for a 640 x 480 capture with thumbnails (640 x 1.215, 480 x 1.01).
constexpr int kExportWidth = 777;
constexpr int kExportHeight = 484;
// Tones of the participants in join order: the three guests join before the local user.
constexpr double kGuestTones[] = {300.0, 450.0, 600.0};
constexpr double kLocalTone = 750.0;
constexpr double kToneFloor = 1e4;

ExportVideoParams exportParams() {
  ExportVideoParams p;
  p.width = kExportWidth;
  p.height = kExportHeight;
  p.bitrate = 500;
  p.frameRate = 15;
  return p;
}

// Waits real time: the export's media are paced by the real clock, which no test can drive.
void letMediaFlow(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The video items of a recording, and all others (its sound).
void countItems(const recengine::KpxContents& k, int& video, int& audio) {
  for (const auto& i : k.items) (i.kind == kKindVideo ? video : audio) += 1;
}

// The RTP time of an item that holds an RTP packet.
uint32_t rtpTimeOf(const recengine::KpxItem& i) {
  const auto* d = reinterpret_cast<const uint8_t*>(i.data.data());
  return uint32_t(d[4]) << 24 | uint32_t(d[5]) << 16 | uint32_t(d[6]) << 8 | d[7];
}

std::string kelpinPath() { return testutil::binaryDir() + "/bin/Kelpin"; }

// Mean absolute difference of two equal rectangles of a picture, per channel value.
double areaDifference(const mixtest::Picture& pic, int ax, int ay, int bx, int by, int w, int h) {
  double sum = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) {
        const int a = uint8_t(pic.rgb[(size_t(ay + y) * pic.width + ax + x) * 3 + c]);
        const int b = uint8_t(pic.rgb[(size_t(by + y) * pic.width + bx + x) * 3 + c]);
        sum += std::abs(a - b);
      }
  return sum / (double(w) * h * 3);
}

class RecordingEngineTest : public EngineTest {
 protected:
  // A room with three guests (camera and microphone on) and the local user.
  void meeting(const std::string& roomId) {
    ASSERT_EQ(test::addParticipant(roomId, "p1", "Alice"), kOk);
    ASSERT_EQ(test::addParticipant(roomId, "p2", "Bruno"), kOk);
    ASSERT_EQ(test::addParticipant(roomId, "p3", "Chiara"), kOk);
    ASSERT_NE(joinRoom(roomId), nullptr);
    exporter = IMStreamExporter::getExporter(room);
    ASSERT_NE(exporter, nullptr);
  }
  // The mid the recording gave a participant's camera, from its first placement.
  static std::string midAt(const recengine::KpxContents& k, float x, float y) {
    for (const auto& e : k.layout)
      if (e.type == "video-add" && std::fabs(e.x - x) < 0.01f && std::fabs(e.y - y) < 0.01f) return e.mid;
    return std::string();
  }
  // Delivers posted callbacks until done() holds (real time: a worker answers).
  bool deliverUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 1000 && !done(); ++i) {
      letMediaFlow(10);
      deliver();
    }
    return done();
  }

  // How long a wait for media the export must write may take on a busy machine, and how often
  // the file is looked at meanwhile.
  static constexpr int kMediaLimitMs = 30000;
  static constexpr int kMediaPollMs = 50;
  // A live stream's recording on the server past its header and first tags: media came.
  static constexpr uintmax_t kFlvMediaBytes = 4096;
  // How long an export that takes no media runs before its file is judged.
  static constexpr int kNoMediaSpellMs = 700;
  // How long an export stays disabled, and how long media go on in its file after it was
  // enabled again.
  static constexpr int kDisabledMs = 1500;
  static constexpr int32_t kMediaAgainMs = 500;
  // The sound's RTP clock (48 kHz), its 20 ms blocks, and how late a busy machine may write a
  // block: a third of the disabled spell, which a clock that skips the spell misses by far.
  static constexpr int kOpusClockHz = 48000;
  static constexpr int kOpusBlockSamples = 960;
  static constexpr int kSoundLagMs = kDisabledMs / 3;
  // A difference of two times read in whole milliseconds may be one short of the true one.
  static constexpr int64_t kClockGrainMs = 1;

  // Polls the recording while it is written (its reader also opens one still growing) until
  // `holds` says it has what a test needs. False when that did not come within kMediaLimitMs:
  // a loaded machine only makes it come later.
  static bool waitForRecording(const std::string& path, const std::function<bool(const recengine::KpxContents&)>& holds) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(kMediaLimitMs);
    while (!holds(recengine::readKpx(path))) {
      if (std::chrono::steady_clock::now() > limit) return false;
      letMediaFlow(kMediaPollMs);
    }
    return true;
  }
  // Starts an export of everyone into "10_00_00_.kpx" of a new folder "MIX_<roomId>", as the
  // client names a meeting's recording for Kelpin.
  void startFolderExport(const std::string& roomId, std::string& id, std::string& folder, std::string& path) {
    folder = dir.file("MIX_" + roomId);
    ASSERT_EQ(testutil::runProcess({"mkdir", "-p", folder}).exitCode, 0);
    path = folder + "/10_00_00_.kpx";
    ASSERT_EQ(exporter->exportToFile(id, path, exportParams()), kOk);
    ASSERT_EQ(exporter->attachUser(id, vexo::OVK_userId_allUser), kOk);
  }
  // Records p1 of a new meeting into `file` for `ms` of media flow, then stops; what the file
  // holds (not ok when the export failed to start or stop). `stopped` takes the writer's clock
  // just before the stop.
  recengine::KpxContents recordP1For(const std::string& roomId, const std::string& file, int ms,
                                     uint32_t* stopped = nullptr) {
    meeting(roomId);
    const std::string path = dir.file(file);
    std::string id;
    EXPECT_EQ(exporter->exportToFile(id, path, exportParams()), kOk);
    EXPECT_EQ(exporter->attachUser(id, "p1"), kOk);
    letMediaFlow(ms);
    if (stopped) *stopped = recengine::writerClockNow();
    if (exporter->stopExport(id) != kOk) return recengine::KpxContents();
    return recengine::readKpx(path);
  }
  // Converts the folder's recording with Kelpin as the client starts it; the MP4 it wrote and
  // what ffprobe finds in it (one video stream).
  static void convertWithKelpin(const std::string& folder, const std::string& path, std::string& mp4,
                                mixtest::MediaInfo& info) {
    // A failed conversion leaves Kelpin waiting at its error box: the limit ends it, and the
    // test fails on its exit with Kelpin's error line.
    const auto r = testutil::runProcess({"timeout", "-s", "KILL", "120", kelpinPath(), "--cmd=t2m",
                                         "--progress-only=true", "--addTimeStamp=false", "--multiKpx=" + path,
                                         "--mp4=" + folder + "/"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    mp4 = folder + "/10_00_00_.mp4";
    info = mixtest::probe(mp4);
    ASSERT_TRUE(info.ok) << mp4;
    ASSERT_EQ(info.video.size(), 1u);
  }

  IMStreamExporter* exporter = nullptr;
  testutil::TempDir dir{"recengine"};
};

// Three tiles of a 2 x 2 picture, as the one-by-one layout lays out three videos.
std::vector<MixLayoutView> threeTiles() {
  std::vector<MixLayoutView> views(3);
  const char* ids[] = {"camera:p1", "camera:p2", "camera:p3"};
  for (int i = 0; i < 3; ++i) {
    views[size_t(i)].deviceId = ids[i];
    views[size_t(i)].left = 0.5f * float(i % 2);
    views[size_t(i)].top = 0.5f * float(i / 2);
    views[size_t(i)].width = 0.5f;
    views[size_t(i)].height = 0.5f;
  }
  return views;
}

TEST_F(RecordingEngineTest, AttachedParticipantsAreTheRecordingsStreams) {
  struct Case {
    const char* name;
    std::vector<std::string> attach;
    uint16_t videos;
    uint16_t audios;
  } cases[] = {
      {"everyone", {vexo::OVK_userId_allUser}, 3, 4},
      {"one guest", {"p2"}, 1, 1},
      {"nobody", {}, 0, 0},
  };
  meeting("rec-attach");
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("attach" + std::to_string(n++) + ".kpx");
    std::string id;
    ASSERT_EQ(exporter->exportToFile(id, path, exportParams()), kOk);
    for (const std::string& u : c.attach) EXPECT_EQ(exporter->attachUser(id, u), kOk);
    EXPECT_EQ(exporter->queryExport(id), 1);
    if (c.videos > 0 || c.audios > 0) {
      // Every stream is in the table, and items of each kind expected are written.
      auto holdsTheAttached = [&](const recengine::KpxContents& k) {
        int videoItems = 0, audioItems = 0;
        countItems(k, videoItems, audioItems);
        return k.videoStreams >= c.videos && k.audioStreams >= c.audios && (videoItems > 0 || c.videos == 0) &&
               (audioItems > 0 || c.audios == 0);
      };
      EXPECT_TRUE(waitForRecording(path, holdsTheAttached)) << "the attached media never reached the file";
    } else {
      // Nothing can show that no media come: the export runs as long as before, when a stream
      // that was not attached would have been written.
      letMediaFlow(kNoMediaSpellMs);
    }
    ASSERT_EQ(exporter->stopExport(id), kOk);
    const recengine::KpxContents k = recengine::readKpx(path);
    ASSERT_TRUE(k.ok) << "the recording reader opens what the export wrote";
    EXPECT_EQ(k.mergeWidth, kExportWidth - 1) << "odd widths are rounded down to even";
    EXPECT_EQ(k.mergeHeight, kExportHeight);
    EXPECT_EQ(k.videoStreams, c.videos);
    EXPECT_EQ(k.audioStreams, c.audios);
    int videoItems = 0, audioItems = 0;
    countItems(k, videoItems, audioItems);
    EXPECT_EQ(videoItems > 0, c.videos > 0);
    EXPECT_EQ(audioItems > 0, c.audios > 0);
  }
}

TEST_F(RecordingEngineTest, DisabledExportTakesNoMedia) {
  meeting("rec-pause");
  const std::string path = dir.file("pause.kpx");
  std::string id;
  ASSERT_EQ(exporter->exportToFile(id, path, exportParams()), kOk);
  ASSERT_EQ(exporter->attachUser(id, vexo::OVK_userId_allUser), kOk);
  ASSERT_TRUE(waitForRecording(path, [](const recengine::KpxContents& k) { return !k.items.empty(); }))
      << "the export wrote nothing";
  ASSERT_EQ(exporter->enableExport(id, false), kOk);
  // Items the writer stamped later than this were written after the export was disabled.
  const uint32_t disabled = recengine::writerClockNow();
  EXPECT_EQ(exporter->queryExport(id), 2);
  letMediaFlow(kDisabledMs);
  // Items the writer stamped earlier than this were written before it was enabled again.
  const uint32_t enabling = recengine::writerClockNow();
  ASSERT_EQ(exporter->enableExport(id, true), kOk);
  ASSERT_TRUE(waitForRecording(path, [&](const recengine::KpxContents& k) {
    return !k.items.empty() && int32_t(k.writtenAt(k.items.back()) - enabling) >= kMediaAgainMs;
  })) << "media did not come again after the export was enabled";
  ASSERT_EQ(exporter->stopExport(id), kOk);
  const recengine::KpxContents k = recengine::readKpx(path);
  ASSERT_TRUE(k.ok);
  // The step under way when the export was disabled still writes what it began: a block of
  // sound of each participant, or a picture of each camera. Nothing after it.
  std::map<uint32_t, std::set<uint32_t>> whileDisabled;   // RTP times per stream
  for (const auto& i : k.items) {
    const int32_t afterDisabled = int32_t(k.writtenAt(i) - disabled);
    const int32_t beforeEnabling = int32_t(enabling - k.writtenAt(i));
    if (afterDisabled > 0 && beforeEnabling > 0 && i.data.size() >= 12) whileDisabled[i.ssrc].insert(rtpTimeOf(i));
  }
  for (const auto& s : whileDisabled)
    EXPECT_LE(s.second.size(), 1u) << "stream " << s.first << " went on while the export was disabled";
  // Only the disabled time is missing: every participant's sound has one hole, across the
  // disabled spell, and its RTP clock counts the spell as the pictures' clock does. The blocks
  // are stamped when they are due and written then, or as soon after as a busy machine lets the
  // worker run: over the hole the RTP time steps by the time between the packets' writing, give
  // or take that lag, which is at least the spell.
  std::map<uint32_t, const recengine::KpxItem*> lastSound;
  std::map<uint32_t, int> holes;   // per sound stream
  for (const auto& i : k.items) {
    if (i.kind != kKindAudio || i.data.size() < 12) continue;
    const recengine::KpxItem*& before = lastSound[i.ssrc];
    if (!before) {
      holes[i.ssrc] = 0;
    } else if (rtpTimeOf(i) - rtpTimeOf(*before) != uint32_t(kOpusBlockSamples)) {
      ++holes[i.ssrc];
      EXPECT_GT(int32_t(k.writtenAt(i) - disabled), 0) << "sound of " << i.ssrc << " missing before it was disabled";
      EXPECT_LT(int32_t(k.writtenAt(*before) - enabling), 0) << "sound of " << i.ssrc << " missing after it was enabled";
      const int64_t rtpStepMs = int64_t(rtpTimeOf(i) - rtpTimeOf(*before)) * 1000 / kOpusClockHz;
      EXPECT_NEAR(rtpStepMs, int32_t(k.writtenAt(i) - k.writtenAt(*before)), kSoundLagMs)
          << "the sound's clock of " << i.ssrc << " does not count the disabled spell";
    }
    before = &i;
  }
  EXPECT_EQ(holes.size(), 4u);
  for (const auto& h : holes)
    EXPECT_EQ(h.second, 1) << "the RTP clock of the sound of " << h.first << " steps over the spell once";
}

// A camera's pictures carry the times of the export's frames (at 15 a second: 0, 66, 133, 200
// ms, ...) on the 90 kHz clock, and the sound's packets their 20 ms each on the 48 kHz clock, so
// that a converter plays both at the pace they were taken and in step however long the meeting.
TEST_F(RecordingEngineTest, MediaTimesAreTheExportsFrameAndPacketTimes) {
  meeting("rec-times");
  const std::string path = dir.file("times.kpx");
  std::string id;
  ASSERT_EQ(exporter->exportToFile(id, path, exportParams()), kOk);
  ASSERT_EQ(exporter->attachUser(id, "p1"), kOk);
  // The distinct RTP times of the items of a kind, in file order.
  auto rtpTimes = [](const recengine::KpxContents& k, int kind) {
    std::vector<uint32_t> times;
    for (const auto& i : k.items) {
      if (i.kind != kind || i.data.size() < 12) continue;
      const auto* d = reinterpret_cast<const uint8_t*>(i.data.data());
      const uint32_t t = uint32_t(d[4]) << 24 | uint32_t(d[5]) << 16 | uint32_t(d[6]) << 8 | d[7];
      if (times.empty() || times.back() != t) times.push_back(t);
    }
    return times;
  };
  auto videoTimes = [&](const recengine::KpxContents& k) { return rtpTimes(k, kKindVideo); };
  constexpr size_t kFrames = 24;
  const int fps = exportParams().frameRate;
  // Steps of exactly one frame between neighbouring pictures (whole milliseconds of 1000 / fps).
  auto nextFramesOf = [fps](const std::vector<uint32_t>& times) {
    int n = 0;
    for (size_t i = 1; i < times.size(); ++i) {
      const int64_t step = int64_t(times[i] / 90) - int64_t(times[i - 1] / 90);
      n += step == 1000 / fps || step == 1000 / fps + 1;
    }
    return n;
  };
  // Only a picture finished after the next one was due drops that one: a loaded machine may
  // drop many, but the file is waited on until some picture kept the pace.
  EXPECT_TRUE(waitForRecording(path, [&](const recengine::KpxContents& k) {
    const std::vector<uint32_t> times = videoTimes(k);
    return times.size() >= kFrames && rtpTimes(k, kKindAudio).size() >= kFrames && nextFramesOf(times) >= 1;
  })) << "the camera's pictures or the sound never reached the file, or no picture came a frame after the one before";
  ASSERT_EQ(exporter->stopExport(id), kOk);
  const recengine::KpxContents k = recengine::readKpx(path);
  ASSERT_TRUE(k.ok);
  const std::vector<uint32_t> times = videoTimes(k);
  ASSERT_GE(times.size(), kFrames);
  for (size_t i = 0; i < times.size(); ++i) {
    SCOPED_TRACE("picture " + std::to_string(i) + " at " + std::to_string(times[i]));
    ASSERT_EQ(times[i] % 90, 0u) << "whole milliseconds on the 90 kHz clock";
    const int64_t ms = times[i] / 90;
    const int64_t frame = (ms * fps + 999) / 1000;   // the first frame due at or after ms
    EXPECT_EQ(frame * 1000 / fps, ms) << "not the time of a frame";
    if (i > 0) {
      const int64_t step = ms - int64_t(times[i - 1] / 90);
      // One frame after the one before; a machine too slow for the pace drops frames.
      EXPECT_GE(step, 1000 / fps) << "a frame after the one before: " << step;
    }
  }
  EXPECT_GE(nextFramesOf(times), 1) << "no picture came a frame after the one before";
  const std::vector<uint32_t> sound = rtpTimes(k, kKindAudio);
  ASSERT_GE(sound.size(), kFrames);
  for (size_t i = 1; i < sound.size(); ++i)
    EXPECT_EQ(sound[i] - sound[i - 1], uint32_t(kOpusBlockSamples))
        << "sound packet " << i << " is 20 ms after the one before";
}

// Each participant's sound is stamped from its own first block: its RTP clock starts at 0, also
// for one attached while the export has long been running, and goes on 20 ms a packet. The
// sound runs on without a silence, so no packet is marked as the start of a talk spurt.
TEST_F(RecordingEngineTest, EachSoundsClockStartsAtItsFirstBlock) {
  meeting("rec-sound-start");
  const std::string path = dir.file("soundstart.kpx");
  std::string id;
  ASSERT_EQ(exporter->exportToFile(id, path, exportParams()), kOk);
  ASSERT_EQ(exporter->attachUser(id, "p1"), kOk);
  // The sound packets of each stream, in file order.
  auto soundOf = [](const recengine::KpxContents& k) {
    std::map<uint32_t, std::vector<const recengine::KpxItem*>> sound;
    for (const auto& i : k.items)
      if (i.kind == kKindAudio && i.data.size() >= 12) sound[i.ssrc].push_back(&i);
    return sound;
  };
  constexpr size_t kBlocks = 10;
  auto streamsWithBlocks = [&](size_t streams) {
    return [&, streams](const recengine::KpxContents& k) {
      size_t n = 0;
      for (const auto& s : soundOf(k)) n += s.second.size() >= kBlocks;
      return n >= streams;
    };
  };
  ASSERT_TRUE(waitForRecording(path, streamsWithBlocks(1))) << "the first participant's sound never reached the file";
  ASSERT_EQ(exporter->attachUser(id, "p2"), kOk);
  ASSERT_TRUE(waitForRecording(path, streamsWithBlocks(2))) << "the sound of the one attached later never came";
  ASSERT_EQ(exporter->stopExport(id), kOk);
  const recengine::KpxContents k = recengine::readKpx(path);
  ASSERT_TRUE(k.ok);
  const auto sound = soundOf(k);
  ASSERT_EQ(sound.size(), 2u);
  for (const auto& s : sound) {
    SCOPED_TRACE("sound " + std::to_string(s.first));
    EXPECT_EQ(rtpTimeOf(*s.second.front()), 0u) << "the clock does not start at the stream's first block";
    int marked = 0;
    for (size_t i = 0; i < s.second.size(); ++i) {
      marked += (uint8_t(s.second[i]->data[1]) & 0x80) != 0;
      if (i > 0) {
        EXPECT_EQ(rtpTimeOf(*s.second[i]) - rtpTimeOf(*s.second[i - 1]), uint32_t(kOpusBlockSamples))
            << "packet " << i << " is not 20 ms after the one before";
      }
    }
    EXPECT_EQ(marked, 0) << "packets marked as a talk spurt's start";
  }
}

// Every picture the engine's exports encode takes ms longer while one lives: a machine too slow
// to encode the pictures at their pace.
struct SlowPictures {
  explicit SlowPictures(int ms) { test::setExportPictureDelay(ms); }
  ~SlowPictures() { test::setExportPictureDelay(0); }
};

// The sound items of a recording: how many, and the writer's times of the first and the last.
void soundItems(const recengine::KpxContents& k, int& blocks, uint32_t& first, uint32_t& last) {
  blocks = 0;
  for (const auto& i : k.items) {
    if (i.kind != kKindAudio) continue;
    if (blocks++ == 0) first = i.timeMs;
    last = i.timeMs;
  }
}

// On a machine too slow to encode an export's pictures at their pace the recording still holds
// all of the sound: a 20 ms block for every 20 ms the export ran, written late rather than
// left out. One picture's encoding outlasts seven blocks of sound.
TEST_F(RecordingEngineTest, SlowPicturesLeaveTheSoundWhole) {
  constexpr int kPictureDelayMs = 150;
  SlowPictures slow(kPictureDelayMs);
  uint32_t stopped = 0;
  const recengine::KpxContents k = recordP1For("rec-slow", "slow.kpx", 3000, &stopped);
  ASSERT_TRUE(k.ok);
  int blocks = 0, pictures = 0;
  uint32_t first = 0, last = 0;
  soundItems(k, blocks, first, last);
  for (const auto& i : k.items) pictures += i.kind == kKindVideo;
  ASSERT_GT(pictures, 0) << "the pictures were encoded, slowly";
  // How long the export ran, on the writer's clock from its first block of sound (due no later
  // than it was written) to the stop: a busy machine's start is no part of it.
  const int ran = int(int32_t(stopped - (k.firstWrittenMs + first))) - int(kClockGrainMs);
  ASSERT_GE(ran, 1000) << "the export ran too briefly to judge";
  // A block per picture would be a seventh of that.
  EXPECT_GE(blocks * 20, ran) << blocks << " blocks of sound over " << ran << " ms";
}

// The sound does not wait for the stop to catch up: before each picture the export writes every
// block of sound due by then. Picture i (from 0) begins after i pictures that took at least
// kPictureDelayMs each, so the file holds at least i * kPictureDelayMs / 20 blocks ahead of it,
// read while the export still runs; a block per picture would give one.
TEST_F(RecordingEngineTest, SlowPicturesFindTheSoundDueWrittenBeforeThem) {
  constexpr int kPictureDelayMs = 150;
  constexpr size_t kPictures = 6;
  SlowPictures slow(kPictureDelayMs);
  meeting("rec-slow-due");
  const std::string path = dir.file("slowdue.kpx");
  std::string id;
  ASSERT_EQ(exporter->exportToFile(id, path, exportParams()), kOk);
  ASSERT_EQ(exporter->attachUser(id, "p1"), kOk);
  // The distinct sound blocks written ahead of each picture's first packet, in file order.
  auto blocksAhead = [](const recengine::KpxContents& k) {
    std::vector<size_t> ahead;
    std::set<std::string> blocks;
    std::set<std::string> pictures;
    for (const auto& i : k.items) {
      if (i.data.size() < 12) continue;
      const std::string rtpTime = i.data.substr(4, 4);
      if (i.kind == kKindAudio) blocks.insert(rtpTime);
      if (i.kind == kKindVideo && pictures.insert(rtpTime).second) ahead.push_back(blocks.size());
    }
    return ahead;
  };
  std::vector<size_t> ahead;
  ASSERT_TRUE(waitForRecording(path, [&](const recengine::KpxContents& k) {
    ahead = blocksAhead(k);
    return ahead.size() >= kPictures;
  })) << "the slow pictures never reached the file";
  ASSERT_EQ(exporter->stopExport(id), kOk);
  for (size_t i = 1; i < ahead.size(); ++i)
    EXPECT_GE(ahead[i] * 20, i * kPictureDelayMs) << "picture " << i << " has " << ahead[i] << " blocks of sound ahead";
}

// On a machine too slow to encode every picture, the pictures keep to the sound's time: those
// missed while one was encoded are dropped, so the last picture is at most one picture's
// encoding and a frame behind the last sound (the converter refuses a recording whose picture
// misses more than half a second of its sound). How long that encoding took is the machine's:
// the file tells it, as the writer's time between the last picture before it and the last sound.
TEST_F(RecordingEngineTest, SlowPicturesKeepToTheSoundsTime) {
  constexpr int kPictureDelayMs = 150;
  SlowPictures slow(kPictureDelayMs);
  const recengine::KpxContents k = recordP1For("rec-slow-pace", "slowpace.kpx", 3000);
  ASSERT_TRUE(k.ok);
  // An item's RTP time in milliseconds of its clock (90 kHz pictures, 48 kHz sound).
  auto rtpMs = [](const recengine::KpxItem& i, uint32_t perMs) {
    const auto* d = reinterpret_cast<const uint8_t*>(i.data.data());
    return int64_t(uint32_t(d[4]) << 24 | uint32_t(d[5]) << 16 | uint32_t(d[6]) << 8 | d[7]) / perMs;
  };
  // The last picture and the one before it (the writer's time of its last packet), and the
  // last sound.
  int64_t picture = -1, sound = -1;
  uint32_t pictureBeforeWritten = 0, soundWritten = 0;
  bool pictureBefore = false;
  uint32_t lastPacketWritten = 0;
  for (const auto& i : k.items) {
    if (i.data.size() < 12) continue;
    if (i.kind == kKindVideo) {
      const int64_t t = rtpMs(i, 90);
      if (t != picture && picture >= 0) {
        pictureBefore = true;
        pictureBeforeWritten = lastPacketWritten;
      }
      picture = t;
      lastPacketWritten = i.timeMs;
    } else if (i.kind == kKindAudio) {
      sound = rtpMs(i, 48);
      soundWritten = i.timeMs;
    }
  }
  ASSERT_TRUE(pictureBefore) << "fewer than two pictures";
  ASSERT_GE(sound, 1000) << "the export ran too briefly to judge";
  // The next picture is the frame due when the one before it was done (a frame at most before
  // that); a block of sound is written once it is due. Each of the three clocks read here
  // counts whole milliseconds.
  const int64_t fps = exportParams().frameRate;
  const int64_t lastPicture = int64_t(soundWritten) - int64_t(pictureBeforeWritten);
  EXPECT_LE(sound - picture, lastPicture + (1000 + fps - 1) / fps + 3 * kClockGrainMs)
      << "picture at " << picture << " ms, sound at " << sound << "; the last picture took " << lastPicture
      << " ms by the writer's clock";
}

// A stop that comes while the export encodes a slow picture still finds the sound up to the
// stop in the recording: the second's last half, not only what was due when the picture began.
TEST_F(RecordingEngineTest, TheSoundReachesTheStopThatCameDuringASlowPicture) {
  constexpr int kPictureDelayMs = 1000;
  SlowPictures slow(kPictureDelayMs);
  meeting("rec-slow-stop");
  const std::string path = dir.file("slowstop.kpx");
  std::string id;
  ASSERT_EQ(exporter->exportToFile(id, path, exportParams()), kOk);
  ASSERT_EQ(exporter->attachUser(id, "p1"), kOk);
  letMediaFlow(2500);
  const uint32_t stopped = recengine::writerClockNow();
  ASSERT_EQ(exporter->stopExport(id), kOk);
  const recengine::KpxContents k = recengine::readKpx(path);
  ASSERT_TRUE(k.ok);
  int blocks = 0;
  uint32_t first = 0, last = 0;
  soundItems(k, blocks, first, last);
  ASSERT_GT(blocks, 0) << "no sound";
  // From the first block the writer wrote (it was due no later) to the stop, counted on the
  // writer's clock: the export's start on a busy machine is no part of the time judged.
  const int ran = int(int32_t(stopped - (k.firstWrittenMs + first))) - int(kClockGrainMs);
  // Every block due up to the stop: the first one's time and the next one not yet due bracket
  // the time ran. The picture under way at the stop began about 2000 ms after the export's
  // start; what was due by then alone would be half a second short.
  EXPECT_GE(blocks * 20, ran) << blocks << " blocks of sound over " << ran << " ms from the first";
}

TEST_F(RecordingEngineTest, RemovedViewLeavesThePicture) {
  meeting("rec-layout");
  const std::string path = dir.file("layout.kpx");
  std::string id;
  ASSERT_EQ(exporter->exportToFile(id, path, exportParams()), kOk);
  ASSERT_EQ(exporter->attachUser(id, vexo::OVK_userId_allUser), kOk);
  ASSERT_EQ(exporter->setLayout(id, threeTiles()), kOk);
  // The first and the second camera's mids, and whether the file holds pictures of the second.
  auto cameras = [](const recengine::KpxContents& k, std::string& first, std::string& second) {
    first = midAt(k, 0.0f, 0.0f);
    second = midAt(k, 0.5f, 0.0f);
    return !first.empty() && k.ssrcOfMid.count(first) && !second.empty() && k.ssrcOfMid.count(second) &&
           k.count(kKindVideo, k.ssrcOfMid.at(second)) > 0;
  };
  std::string first, second;
  ASSERT_TRUE(waitForRecording(path, [&](const recengine::KpxContents& k) { return cameras(k, first, second); }))
      << "the second camera's pictures never reached the file";
  ASSERT_NE(exporter->getLayout(id), nullptr);
  ASSERT_EQ(exporter->getLayout(id)->removeView("camera:p2"), kOk);
  // The writer's times of the last items of the first and the second camera.
  auto lastTimes = [&](const recengine::KpxContents& k, uint32_t& lastFirst, uint32_t& lastSecond) {
    lastFirst = lastSecond = 0;
    for (const auto& i : k.items) {
      if (i.ssrc == k.ssrcOfMid.at(first)) lastFirst = i.timeMs;
      if (i.ssrc == k.ssrcOfMid.at(second)) lastSecond = i.timeMs;
    }
  };
  auto removedOf = [&](const recengine::KpxContents& k) {
    for (const auto& e : k.layout)
      if (e.type == "video-rmv" && e.mid == second) return true;
    return false;
  };
  constexpr uint32_t kOthersGoOnMs = 500;
  // A picture of the second camera under way at the removal may still come; after that only
  // the first camera's go on, for as long as the file is waited on.
  EXPECT_TRUE(waitForRecording(path, [&](const recengine::KpxContents& k) {
    uint32_t lastFirst, lastSecond;
    lastTimes(k, lastFirst, lastSecond);
    return removedOf(k) && lastFirst >= lastSecond + kOthersGoOnMs;
  })) << "the removal was not recorded, or the second camera's pictures went on";
  ASSERT_EQ(exporter->stopExport(id), kOk);
  const recengine::KpxContents k = recengine::readKpx(path);
  ASSERT_TRUE(k.ok);
  std::string firstAtEnd, secondAtEnd;
  ASSERT_TRUE(cameras(k, firstAtEnd, secondAtEnd));
  EXPECT_EQ(firstAtEnd, first);
  EXPECT_EQ(secondAtEnd, second);
  EXPECT_TRUE(removedOf(k)) << "the recording says the view went";
  uint32_t lastFirst = 0, lastSecond = 0;
  lastTimes(k, lastFirst, lastSecond);
  EXPECT_GE(lastFirst, lastSecond + kOthersGoOnMs) << "the removed camera's pictures stop, the others go on";
}

// A layout change reaches the recording whatever it changes of a view: moved, resized or only
// restacked (its place in the stack), the view is placed anew with its new values.
TEST_F(RecordingEngineTest, ALayoutChangeIsRecordedAlsoWhenItOnlyRestacksAView) {
  meeting("rec-restack");
  const std::string path = dir.file("restack.kpx");
  std::string id;
  ASSERT_EQ(exporter->exportToFile(id, path, exportParams()), kOk);
  ASSERT_EQ(exporter->attachUser(id, vexo::OVK_userId_allUser), kOk);
  std::vector<MixLayoutView> views = threeTiles();
  ASSERT_EQ(exporter->setLayout(id, views), kOk);
  std::string mid;   // of the third tile's camera
  ASSERT_TRUE(waitForRecording(path, [&](const recengine::KpxContents& k) {
    mid = midAt(k, 0.0f, 0.5f);
    return !mid.empty();
  })) << "the third tile was never placed";
  const struct {
    const char* what;
    std::function<void(MixLayoutView&)> change;
  } cases[] = {
      {"restacked", [](MixLayoutView& v) { v.zOrder = 7; }},
      {"moved", [](MixLayoutView& v) { v.left = 0.5f; }},
      {"resized", [](MixLayoutView& v) { v.height = 0.25f; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.change(views[2]);
    ASSERT_EQ(exporter->setLayout(id, views), kOk);
    const MixLayoutView v = views[2];
    EXPECT_TRUE(waitForRecording(path, [&](const recengine::KpxContents& k) {
      for (const auto& e : k.layout)
        if (e.type == "video-add" && e.mid == mid && e.z == v.zOrder && std::fabs(e.x - v.left) < 0.01f &&
            std::fabs(e.y - v.top) < 0.01f && std::fabs(e.w - v.width) < 0.01f && std::fabs(e.h - v.height) < 0.01f)
          return true;
      return false;
    })) << "no placement with the new values";
  }
  ASSERT_EQ(exporter->stopExport(id), kOk);
}

// End to end: a meeting of three exported for 10 s, converted by Kelpin as the client starts
// it, and judged by ffprobe and ffmpeg: the merged picture of the export's size with three
// different tiles laid out as asked, and every guest's tone in the sound.
TEST_F(RecordingEngineTest, TenSecondMeetingConvertsToThreeTilesWithSound) {
  meeting("rec-e2e");
  std::string id, folder, path;
  ASSERT_NO_FATAL_FAILURE(startFolderExport("rec-e2e", id, folder, path));
  ASSERT_EQ(exporter->setLayout(id, threeTiles()), kOk);
  letMediaFlow(10000);
  ASSERT_EQ(exporter->stopExport(id), kOk);

  const recengine::KpxContents k = recengine::readKpx(path);
  ASSERT_TRUE(k.ok);
  EXPECT_EQ(k.videoStreams, 3);
  EXPECT_GE(k.span(), 9500u);

  std::string mp4;
  mixtest::MediaInfo info;
  ASSERT_NO_FATAL_FAILURE(convertWithKelpin(folder, path, mp4, info));
  ASSERT_EQ(info.audio.size(), 1u);
  EXPECT_EQ(info.video[0].codec, "h264");
  const int w = info.video[0].width, h = info.video[0].height;
  EXPECT_EQ(w, kExportWidth - 1);
  EXPECT_EQ(h, kExportHeight);
  EXPECT_GE(info.duration, 9.0);
  EXPECT_EQ(mixtest::decodeErrors(mp4), "");

  // The middle of each tile (where the name is drawn) differs from the others; the empty
  // quarter stays dark.
  const mixtest::Picture pic = mixtest::pictureAt(mp4, 5.0, w, h);
  ASSERT_TRUE(pic.ok());
  const int tw = w / 2, th = h / 2, aw = tw / 2, ah = th / 3;
  const int ax = (tw - aw) / 2, ay = (th - ah) / 2;
  const int tiles[3][2] = {{0, 0}, {tw, 0}, {0, th}};
  for (int a = 0; a < 3; ++a)
    for (int b = a + 1; b < 3; ++b)
      EXPECT_GT(areaDifference(pic, tiles[a][0] + ax, tiles[a][1] + ay, tiles[b][0] + ax, tiles[b][1] + ay, aw, ah), 8.0)
          << "tiles " << a << " and " << b;
  double empty[3], shown[3];
  pic.meanOfMiddle(tw, th, tw, th, empty);
  pic.meanOfMiddle(0, 0, tw, th, shown);
  EXPECT_LT(empty[0] + empty[1] + empty[2], 60.0) << "no fourth tile";
  EXPECT_GT(shown[0] + shown[1] + shown[2], 90.0);

  // The export writes the sound that fell due during a slow picture late and together, which the
  // converter plays as a pause after which each stream starts again where its packets arrived:
  // the tones are measured in pieces, which such a restart cannot cancel. The closed microphone's
  // silence is measured over the whole window, where it is measured finest.
  const std::vector<int16_t> pcm = mixtest::decodeSound(mp4);
  const size_t from = 16000 * 2, to = 16000 * 8;
  const double silent = mixtest::tonePower(pcm, from, to, kLocalTone);
  for (double hz : kGuestTones) {
    const double p = mixtest::tonePowerInPieces(pcm, from, to, hz);
    EXPECT_GT(p, kToneFloor) << hz << " Hz";
    EXPECT_GT(p, silent * 100) << hz << " Hz against the local user's closed microphone";
  }
}

// A mix of the three guests' tones in which the second starts again 10 ms late in the middle of
// a 6 s window, as the converter's mixer restarts a stream after a pause: over the whole window
// its two halves cancel, in pieces every tone keeps its power.
TEST(ToneMeasureTest, ARestartedStreamKeepsItsToneInPieces) {
  constexpr double kRate = 16000, kAmplitude = 4000;
  constexpr size_t kWindow = 6 * 16000, kRestart = kWindow / 2, kShift = 160;
  std::vector<int16_t> pcm(kWindow);
  for (size_t i = 0; i < kWindow; ++i) {
    double v = 0;
    for (double hz : kGuestTones) {
      const bool restarted = hz == kGuestTones[1];
      if (restarted && i >= kRestart && i < kRestart + kShift) continue;
      const size_t t = restarted && i >= kRestart ? i - kShift : i;
      v += kAmplitude * std::sin(2 * M_PI * hz * double(t) / kRate);
    }
    pcm[i] = int16_t(std::lround(v / 3));
  }
  EXPECT_LT(mixtest::tonePower(pcm, 0, kWindow, kGuestTones[1]), kToneFloor) << "the whole window's measure";
  for (double hz : kGuestTones) {
    EXPECT_GT(mixtest::tonePowerInPieces(pcm, 0, kWindow, hz), kToneFloor * 10) << hz << " Hz";
    EXPECT_LT(mixtest::tonePowerInPieces(pcm, 0, kWindow, hz + 75), kToneFloor) << hz + 75 << " Hz";
  }
}

// A solid colour over the whole screen: what a share of it must record.
class RedScreen : public QWidget {
 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), QColor(255, 0, 0));
  }
};

// Records the local user's share of a red screen for four seconds and reads the recording's
// picture after Kelpin's conversion with ffmpeg. With engineBusy the engine's lock stays held the
// whole time the share runs, as a GUI thread on a loaded machine holds it while it photographs the
// screen: the export, which only tries that lock, never looks at the room again after it saw the
// share start.
class SharedScreenRecordingTest : public RecordingEngineTest {
 protected:
  void recordRedShare(const std::string& roomId, bool engineBusy) {
    meeting(roomId);
    RedScreen red;
    red.setGeometry(QApplication::primaryScreen()->geometry());
    red.show();
    QCoreApplication::processEvents();
    IMScreen* screen = IMScreen::getScreen(room);
    ASSERT_NE(screen, nullptr);
    std::vector<ScreenWindow> sources;
    ASSERT_EQ(screen->getScreenWindows(sources), kOk);
    auto desktop = std::find_if(sources.begin(), sources.end(), [](const ScreenWindow& s) { return s.type == 1; });
    ASSERT_NE(desktop, sources.end());
    // The offscreen platform photographs a region that one window covers whole: the middle of
    // the screen, inside the red window.
    desktop->ext.x = 10.f;
    desktop->ext.y = 10.f;
    desktop->ext.width = 80.f;
    desktop->ext.height = 80.f;
    ASSERT_EQ(screen->publishLocalScreen(*desktop), kOk);
    deliver();
    const std::string screenId = "screen:" + IMUserManager::getUserManager(room)->getSelfUserId();

    std::string id, folder, path;
    ASSERT_NO_FATAL_FAILURE(startFolderExport(roomId, id, folder, path));
    std::vector<MixLayoutView> views(1);
    views[0].deviceId = screenId;
    views[0].width = 1.f;
    views[0].height = 1.f;
    ASSERT_EQ(exporter->setLayout(id, views), kOk);
    // The share photographs the screen on the simulation's clock; the export records in real
    // time.
    auto share = [this] {
      for (int i = 0; i < 40; ++i) {
        test::advance(100);
        deliver();
        QCoreApplication::processEvents();
        letMediaFlow(100);
      }
    };
    if (engineBusy) {
      // The export has seen the share published, before the share's first picture: it placed
      // the share's view.
      ASSERT_TRUE(waitForRecording(path, [](const recengine::KpxContents& k) {
        return std::any_of(k.layout.begin(), k.layout.end(),
                           [](const recengine::KpxLayoutEvent& e) { return e.type == "video-add"; });
      })) << "the export never placed the share";
      // The share runs inside one event of the engine, under its lock.
      test::schedule(0, share);
      test::advance(4000);
    } else {
      share();
    }
    ASSERT_EQ(exporter->stopExport(id), kOk);
    ASSERT_EQ(screen->unpublishLocalScreen(), kOk);
    deliver();

    std::string mp4;
    mixtest::MediaInfo info;
    ASSERT_NO_FATAL_FAILURE(convertWithKelpin(folder, path, mp4, info));
    const int w = info.video[0].width, h = info.video[0].height;
    const mixtest::Picture pic = mixtest::pictureAt(mp4, 2.5, w, h);
    ASSERT_TRUE(pic.ok());
    double mean[3];
    pic.meanOfMiddle(0, 0, w, h, mean);
    EXPECT_GT(mean[0], 180.0) << "the recorded share is not the red screen: " << mean[0] << "," << mean[1] << ","
                              << mean[2];
    EXPECT_LT(mean[1], 70.0);
    EXPECT_LT(mean[2], 70.0);
  }
};

// The local user's shared screen is recorded as the screen shows it, where the layout puts it,
// not as a made-up picture.
TEST_F(SharedScreenRecordingTest, TheLocalUsersSharedScreenIsRecordedAsItShows) { recordRedShare("rec-share", false); }

// The export takes the share's newest picture without the engine's lock: an engine busy for the
// whole share does not leave the recording with a made-up picture in its place.
TEST_F(SharedScreenRecordingTest, TheSharedScreenIsRecordedWhileTheEngineIsBusy) {
  recordRedShare("rec-share-busy", true);
}

TEST_F(RecordingEngineTest, CloudExportReachesTheRtmpServer) {
  rtmptest::Nginx nginx(dir.path());
  if (rtmptest::Nginx::modulePath().empty())
    GTEST_SKIP() << "nginx with the RTMP module is not installed (scripts/deps/rtmp.txt)";
  ASSERT_TRUE(nginx.start()) << nginx.errorLog();
  meeting("rec-cloud");

  struct Outcome {
    int result = -1;
    ExporterInfo info;
    QThread* thread = nullptr;
  };
  auto exportTo = [&](const std::string& url, Outcome& out) {
    std::string id;
    EXPECT_EQ(exporter->exportToRtmp(id, url, exportParams(), [&out](int r, const ExporterInfo& i) {
      out.result = r;
      out.info = i;
      out.thread = QThread::currentThread();
    }), kOk);
    EXPECT_FALSE(id.empty());
    EXPECT_TRUE(deliverUntil([&] { return out.result != -1; })) << url;
    return id;
  };

  Outcome bad;
  const std::string badId = exportTo("rtmp://127.0.0.1:" + std::to_string(rtmptest::freePort()) + "/live/x", bad);
  EXPECT_NE(bad.result, 0) << "nothing listens there";
  EXPECT_EQ(bad.info.exporterId, badId);
  EXPECT_EQ(exporter->queryExport(badId), -1);
  std::string id;
  EXPECT_EQ(exporter->exportToRtmp(id, "rtmp://", exportParams(), nullptr), kErrInvalidParam);

  Outcome good;
  const std::string goodId = exportTo("rtmp://127.0.0.1:" + std::to_string(nginx.port()) + "/live/cloud", good);
  ASSERT_EQ(good.result, 0) << nginx.errorLog();
  EXPECT_EQ(good.thread, QCoreApplication::instance()->thread()) << "the result comes on the engine's thread";
  EXPECT_EQ(good.info.exporterId, goodId);
  EXPECT_EQ(good.info.state, 1);
  ASSERT_EQ(exporter->attachUser(goodId, vexo::OVK_userId_allUser), kOk);
  // The stream's media reached the server, which records them as they come: the flow counted
  // from here is the export's own, whenever a busy machine started it.
  const std::string flv = dir.file("cloud.flv");
  const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(kMediaLimitMs);
  auto recorded = [&flv] {
    std::error_code e;
    const auto size = std::filesystem::file_size(flv, e);
    return !e && size > kFlvMediaBytes;
  };
  while (!recorded() && std::chrono::steady_clock::now() < limit) letMediaFlow(kMediaPollMs);
  ASSERT_TRUE(recorded()) << "no media reached the server; " << nginx.errorLog();
  letMediaFlow(3000);
  ASSERT_EQ(exporter->stopExport(goodId), kOk);
  nginx.stop();

  const mixtest::MediaInfo info = mixtest::probe(flv);
  ASSERT_TRUE(info.ok) << nginx.errorLog();
  ASSERT_EQ(info.video.size(), 1u);
  ASSERT_EQ(info.audio.size(), 1u);
  EXPECT_EQ(info.video[0].width, kExportWidth - 1);
  EXPECT_EQ(info.video[0].height, kExportHeight);
  EXPECT_GE(info.duration, 2.0);
  const std::vector<int16_t> pcm = mixtest::decodeSound(flv);
  EXPECT_GT(mixtest::tonePower(pcm, 16000 / 2, pcm.size() - 16000 / 2, kGuestTones[0]), kToneFloor);
}

// ---- screen recorder ----------------------------------------------------------------------------

class ScreenRecorderTest : public RecordingEngineTest {
 protected:
  void SetUp() override {
    RecordingEngineTest::SetUp();
    window.setWindowTitle("room");
    window.setAutoFillBackground(true);
    QPalette pal = window.palette();
    pal.setColor(QPalette::Window, QColor(220, 30, 30));
    window.setPalette(pal);
    window.setGeometry(100, 80, 320, 240);
    window.show();
    QApplication::processEvents();
    recorder = IOVKScreenRecorder::create();
  }
  void TearDown() override {
    IOVKScreenRecorder::destroy(recorder);
    RecordingEngineTest::TearDown();
  }
  ScreenWindow screen() {
    std::vector<ScreenWindow> list;
    IOVKScreenRecorder::getScreenWindows(list);
    return list.empty() ? ScreenWindow() : list[0];
  }
  QWidget window;
  IOVKScreenRecorder* recorder = nullptr;
};

TEST_F(ScreenRecorderTest, ScreenGoesToMp4WithoutThePause) {
  meeting("scr-mp4");
  const std::string file = dir.file("09_31_12_all.mp4");
  ASSERT_EQ(recorder->setSourceWindow(screen()), kOk);
  ASSERT_EQ(recorder->setFileName(file), kOk);
  ASSERT_EQ(recorder->setFrameRate(15), kOk);
  ASSERT_EQ(recorder->setAudioMode(1), kOk);
  ASSERT_EQ(recorder->start(), kOk);
  EXPECT_EQ(recorder->start(), kErrInvalidStatus) << "one recording at a time";
  test::advance(2000);
  recorder->pause();
  test::advance(3000);
  recorder->resume();
  test::advance(1000);
  ASSERT_EQ(recorder->stop(), kOk);
  EXPECT_EQ(recorder->stop(), kErrInvalidStatus);

  const mixtest::MediaInfo info = mixtest::probe(file);
  ASSERT_NO_FATAL_FAILURE(mixtest::expectH264WithAac(info));
  const QRect geometry = QApplication::primaryScreen()->geometry();
  EXPECT_EQ(info.video[0].width, geometry.width() & ~1);
  EXPECT_EQ(info.video[0].height, geometry.height() & ~1);
  EXPECT_NEAR(info.duration, 3.0, 0.4) << "the paused time is not in the file";
  EXPECT_EQ(mixtest::decodeErrors(file), "");
  // The room window shows where it is on the screen.
  const mixtest::Picture pic = mixtest::pictureAt(file, 1.0, info.video[0].width, info.video[0].height);
  ASSERT_TRUE(pic.ok());
  double mean[3];
  pic.meanOfMiddle(window.x() - geometry.x(), window.y() - geometry.y(), window.width(), window.height(), mean);
  EXPECT_GT(mean[0], 150);
  EXPECT_LT(mean[1], 90);
  const std::vector<int16_t> pcm = mixtest::decodeSound(file);
  EXPECT_GT(mixtest::tonePower(pcm, 16000 / 2, pcm.size() - 16000 / 2, kGuestTones[1]), kToneFloor / 4);
}

// The pictures the file's video stream stores, and those a decoder plays of them.
void storedAndPlayedPictures(const std::string& file, int& stored, int& played) {
  const auto r = testutil::runProcess({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                                       "-show_entries", "stream=nb_frames,nb_read_frames", "-of", "default=nw=1",
                                       file});
  stored = played = -1;
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("nb_frames=", 0) == 0) stored = std::atoi(line.c_str() + 10);
    if (line.rfind("nb_read_frames=", 0) == 0) played = std::atoi(line.c_str() + 15);
  }
}

// Every picture taken is played, the last one until the stop: the video lasts as long as the
// time recorded (the pauses left out), also where the stop falls between two pictures or
// while the recording is paused. A picture taken at the stop itself shows for a millisecond. The
// pictures are taken a frame apart (whole milliseconds of 1000 / fps).
TEST_F(ScreenRecorderTest, EveryPictureShowsAndTheVideoLastsUntilTheStop) {
  struct Step {
    int ms;
    bool paused;
  };
  const struct Case {
    const char* name;
    int fps;
    std::vector<Step> steps;
    size_t pictures;
    int pastStopMs;   // how long the video goes on beyond the time recorded
  } cases[] = {
      {"1 fps, stopped between two pictures", 1, {{5500, false}}, 6, 0},
      {"15 fps", 15, {{3000, false}}, 46, 0},
      {"1 fps, stopped while paused", 1, {{2500, false}, {3000, true}}, 3, 0},
      {"1 fps, stopped as a picture is taken", 1, {{3000, false}}, 4, 1},
      {"1 fps, stopped a millisecond after a picture", 1, {{3001, false}}, 4, 0},
  };
  meeting("scr-span");
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir.file("span" + std::to_string(n++) + ".mp4");
    ASSERT_EQ(recorder->setSourceWindow(screen()), kOk);
    ASSERT_EQ(recorder->setFileName(file), kOk);
    ASSERT_EQ(recorder->setFrameRate(c.fps), kOk);
    ASSERT_EQ(recorder->setAudioMode(1), kOk);
    ASSERT_EQ(recorder->start(), kOk);
    int recordedMs = 0;
    for (const Step& step : c.steps) {
      if (step.paused) recorder->pause();
      test::advance(step.ms);
      if (!step.paused) recordedMs += step.ms;
    }
    ASSERT_EQ(recorder->stop(), kOk);

    int stored = 0, played = 0;
    storedAndPlayedPictures(file, stored, played);
    EXPECT_EQ(played, stored) << "a stored picture is never played";
    const std::vector<double> times = mixtest::videoTimes(file);
    ASSERT_EQ(times.size(), c.pictures);
    for (size_t i = 0; i < times.size(); ++i)
      EXPECT_NEAR(times[i], double(i * (1000 / c.fps)) / 1000, 0.0005) << "picture " << i << " is not a frame on";
    // The file keeps times in whole milliseconds: its length may read a millisecond off.
    const double video = mixtest::streamDuration(file, "v:0");
    EXPECT_NEAR(video, (recordedMs + c.pastStopMs) / 1000.0, 0.0015) << "the video does not last until the stop";
    EXPECT_EQ(mixtest::decodeErrors(file), "");
  }
}

TEST_F(ScreenRecorderTest, WindowSourceIsRecordedAtItsSize) {
  meeting("scr-window");
  ScreenWindow source;
  source.type = 2;
  source.id = std::to_string(quintptr(window.winId()));
  source.handle = source.id;
  const std::string file = dir.file("window.mp4");
  ASSERT_EQ(recorder->setSourceWindow(source), kOk);
  ASSERT_EQ(recorder->setFileName(file), kOk);
  ASSERT_EQ(recorder->setAudioMode(0), kOk);
  ASSERT_EQ(recorder->start(), kOk);
  test::advance(1500);
  ASSERT_EQ(recorder->stop(), kOk);
  const mixtest::MediaInfo info = mixtest::probe(file);
  ASSERT_TRUE(info.ok);
  ASSERT_EQ(info.video.size(), 1u);
  EXPECT_TRUE(info.audio.empty()) << "audio mode 0 records no sound";
  EXPECT_EQ(info.video[0].width, 320);
  EXPECT_EQ(info.video[0].height, 240);
}

TEST_F(ScreenRecorderTest, Mp3NameRecordsTheSoundAlone) {
  meeting("scr-mp3");
  const std::string file = dir.file("09_31_12_others.mp3");
  ASSERT_EQ(recorder->setSourceWindow(screen()), kOk);
  ASSERT_EQ(recorder->setFileName(file), kOk);
  ASSERT_EQ(recorder->setAudioMode(3), kOk);
  ASSERT_EQ(recorder->start(), kOk);
  test::advance(2000);
  ASSERT_EQ(recorder->stop(), kOk);
  const mixtest::MediaInfo info = mixtest::probe(file);
  ASSERT_TRUE(info.ok);
  EXPECT_TRUE(info.video.empty());
  ASSERT_EQ(info.audio.size(), 1u);
  EXPECT_EQ(info.audio[0].codec, "mp3");
  EXPECT_NEAR(info.duration, 2.0, 0.3);
  const std::vector<int16_t> pcm = mixtest::decodeSound(file);
  for (double hz : kGuestTones)
    EXPECT_GT(mixtest::tonePower(pcm, 16000 / 4, pcm.size() - 16000 / 4, hz), kToneFloor / 4) << hz << " Hz";
}

}  // namespace
}  // namespace ovktest
