// The mixed player set: its slot table, callback output, buffer thread and recorder segments.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "conv_test_recordings.h"
#include "file_size_limit.h"
#include "player_set.h"

namespace {

struct Counter : MediaFile::Listener {
  std::vector<std::string> names;
  void onFileCreated(const char* n) override { names.push_back(n); }
};

struct CbSink {
  std::atomic<int> audio{0}, video{0};
  std::atomic<uint32_t> lastVideoTime{0};
};

using convtest::pcm16k;

void waitFor(const std::function<bool()>& done) {
  for (int i = 0; i < 2000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

TEST(MixedPlayerSet, SlotTable) {
  testutil::TempDir dir("pset");
  IKpxTransfer::Stats stats;
  MixedPlayerSet set(&stats);
  Counter owner;
  EXPECT_FALSE(set.addOutput(kOutputRecorder, kOutputAudio, "", pcm16k(), ""));
  EXPECT_FALSE(set.addOutput(7, kOutputAudio, dir.file("x.wav"), pcm16k(), ""));
  EXPECT_FALSE(set.removeOutput(kOutputRecorder, kOutputAudio));
  EXPECT_FALSE(set.addOutputCb(nullptr, nullptr, nullptr));
  ASSERT_TRUE(set.init(&owner));
  EXPECT_TRUE(set.init(&owner)) << "a second init is a no-op";
  // An audio-only wav recorder added while running is made at once and reported.
  ASSERT_TRUE(set.addOutput(kOutputRecorder, kOutputAudio, dir.file("a.wav"), pcm16k(), "wav"));
  EXPECT_FALSE(set.addOutput(kOutputRecorder, kOutputAudio, dir.file("b.wav"), pcm16k(), "wav"));
  ASSERT_EQ(owner.names.size(), 1u);
  EXPECT_NE(owner.names[0].find("a.wav"), std::string::npos);
  // A live stream needs an rtmp:// address, and raw files are not made by the media-file
  // library: both refused.
  EXPECT_FALSE(set.addOutput(kOutputLivecast, kOutputAudioVideo, dir.file("live"), pcm16k(), ""));
  EXPECT_FALSE(set.addOutput(kOutputRawfiles, kOutputAudioVideo, dir.file("raw"), pcm16k(), ""));
  EXPECT_EQ(owner.names.size(), 1u) << "an output that was not made is told as made";
  EXPECT_TRUE(set.hasOutput());
  std::vector<uint8_t> pcm(320, 0);
  for (int i = 0; i < 100; ++i) set.inputAudio(pcm.data(), uint32_t(pcm.size()), uint64_t(i) * 10, "");
  // The buffer thread writes the record meanwhile; the set's own count is read safely.
  waitFor([&] { return set.framesDelivered() >= 100u; });
  EXPECT_TRUE(set.removeOutput(kOutputRecorder, kOutputAudio));
  set.uninit();
  auto probe = testutil::runProcess({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,sample_rate",
                                     "-of", "csv=p=0", dir.file("a.wav")});
  ASSERT_EQ(probe.exitCode, 0) << probe.err;
  EXPECT_EQ(probe.out, "pcm_s16le,16000\n");
}

// An output made but not started (its folder is missing) frees its slot at once, so another
// output can take it; one the media-file library does not make at all (a live stream without
// an rtmp:// address) keeps its slot until removeOutput frees it.
TEST(MixedPlayerSet, AnOutputThatFailedToStartFreesItsSlot) {
  testutil::TempDir dir("psetfree");
  IKpxTransfer::Stats stats;
  MixedPlayerSet set(&stats);
  ASSERT_TRUE(set.init(nullptr));
  EXPECT_FALSE(set.addOutput(kOutputRecorder, kOutputAudio, dir.file("missing/a.wav"), pcm16k(), "wav"));
  EXPECT_FALSE(set.removeOutput(kOutputRecorder, kOutputAudio)) << "nothing is left in the slot";
  EXPECT_TRUE(set.addOutput(kOutputRecorder, kOutputAudio, dir.file("b.wav"), pcm16k(), "wav"))
      << "the slot is free again";
  EXPECT_FALSE(set.addOutput(kOutputLivecast, kOutputAudioVideo, dir.file("live"), pcm16k(), ""));
  EXPECT_FALSE(set.addOutput(kOutputLivecast, kOutputAudioVideo, dir.file("live2"), pcm16k(), ""))
      << "an output never made keeps its slot";
  EXPECT_TRUE(set.removeOutput(kOutputLivecast, kOutputAudioVideo));
  set.discardOutputs();
  set.uninit();
}

TEST(MixedPlayerSet, CallbackOutputAndOversizedInput) {
  IKpxTransfer::Stats stats;
  MixedPlayerSet set(&stats);
  CbSink sink;
  ASSERT_TRUE(set.addOutputCb(&sink, nullptr,
                              [](uint32_t t, const uint8_t*, uint32_t, int, int, int, bool, uint8_t, void* app) {
                                auto* s = static_cast<CbSink*>(app);
                                s->lastVideoTime = t;
                                ++s->video;
                              }));
  ASSERT_TRUE(set.init(nullptr));
  EXPECT_TRUE(set.statsText().rfind("pset:[", 0) == 0) << set.statsText();
  std::vector<uint8_t> frame(1000, 1), huge(PlayerSet::kScratch + 1, 2);
  EXPECT_NE(set.inputVideo(huge.data(), uint32_t(huge.size()), 5, 0, 0, 0, false, 0), 0) << "too large: dropped";
  set.inputAudio(huge.data(), uint32_t(huge.size()), 5, "");
  for (int i = 0; i < 5; ++i) EXPECT_EQ(set.inputVideo(frame.data(), 1000, 1000 + 40 * i, 64, 48, 0, i == 0, 0), 0);
  waitFor([&] { return sink.video == 5; });
  EXPECT_TRUE(set.isRunning()) << "the buffer thread goes on after refusing the large frame";
  set.uninit();
  EXPECT_EQ(sink.video.load(), 5);
  EXPECT_EQ(sink.lastVideoTime.load(), 10u + 4 * 40) << "times count from 10 at the first frame";
  EXPECT_EQ(stats.videoFrames, 5u);
}

TEST(MixedPlayerSet, QueuedFramesReachOutputsAtUninit) {
  IKpxTransfer::Stats stats;
  MixedPlayerSet set(&stats);
  CbSink sink;
  ASSERT_TRUE(set.addOutputCb(
      &sink, [](uint32_t, const uint8_t*, uint32_t, int, int, void* app) { ++static_cast<CbSink*>(app)->audio; },
      nullptr));
  ASSERT_TRUE(set.init(nullptr));
  std::vector<uint8_t> pcm(320, 0);
  for (int i = 0; i < 2000; ++i) set.inputAudio(pcm.data(), 320, uint64_t(i) * 10, "");
  set.uninit();
  EXPECT_EQ(sink.audio.load(), 2000);
}

// Producers that write while the buffer thread stands between a video record's header and the
// rest of it: the writes fill the buffer to its limit, so it starts afresh.
class RacedSet : public MixedPlayerSet {
 public:
  using MixedPlayerSet::MixedPlayerSet;
  void readBufferedVideo(KpxStream& buffer, uint8_t* scratch, uint32_t length, uint64_t time) override {
    if (!raced.exchange(true)) {
      std::thread producer([this] {
        // A producer that cannot get in now writes nothing here (it would block until the
        // record is read whole).
        if (!lock_.TryEnter()) return;
        lock_.Leave();
        std::vector<uint8_t> big(800000, 7);
        for (int i = 0; i < 100; ++i) inputVideo(big.data(), uint32_t(big.size()), 5000 + i, 32, 32, 0, false, 0);
      });
      producer.join();
    }
    MixedPlayerSet::readBufferedVideo(buffer, scratch, length, time);
  }
  std::atomic<bool> raced{false};
};

TEST(MixedPlayerSet, BufferStartingAfreshKeepsRecordsWhole) {
  IKpxTransfer::Stats stats;
  RacedSet set(&stats);
  struct Seen {
    std::mutex m;
    std::vector<std::pair<int, uint32_t>> frames;  // width, length
  } seen;
  ASSERT_TRUE(set.addOutputCb(&seen, nullptr,
                              [](uint32_t, const uint8_t*, uint32_t len, int w, int, int, bool, uint8_t, void* app) {
                                auto* s = static_cast<Seen*>(app);
                                std::lock_guard<std::mutex> l(s->m);
                                s->frames.emplace_back(w, len);
                              }));
  ASSERT_TRUE(set.init(nullptr));
  std::vector<uint8_t> frame(1000, 1);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(set.inputVideo(frame.data(), 1000, 1000 + 40 * i, 64, 48, 0, i == 0, 0), 0);
  waitFor([&] { return set.raced.load() && !set.hasBufferedData(); });
  EXPECT_TRUE(set.isRunning()) << "the buffer thread stopped on a misread record";
  EXPECT_EQ(set.inputVideo(frame.data(), 1000, 2000, 64, 48, 0, false, 0), 0);
  set.uninit();
  std::lock_guard<std::mutex> l(seen.m);
  ASSERT_FALSE(seen.frames.empty());
  int ours = 0;
  for (const auto& f : seen.frames) {
    const bool whole = (f.first == 64 && f.second == 1000) || (f.first == 32 && f.second == 800000);
    EXPECT_TRUE(whole) << "a frame of width " << f.first << " and " << f.second << " bytes";
    if (f.first == 64) ++ours;
  }
  EXPECT_EQ(ours, 6);
}

// A buffer thread that takes its time over each video record, so frames are still queued when
// the conversion finishes its outputs.
class SlowBufferSet : public MixedPlayerSet {
 public:
  using MixedPlayerSet::MixedPlayerSet;
  void readBufferedVideo(KpxStream& buffer, uint8_t* scratch, uint32_t length, uint64_t time) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    MixedPlayerSet::readBufferedVideo(buffer, scratch, length, time);
  }
};

TEST(MixedPlayerSet, FinishingTheOutputsWritesWhatIsStillQueued) {
  testutil::TempDir dir("psetfinish");
  IKpxTransfer::Stats stats;
  SlowBufferSet set(&stats);
  const std::string rec = dir.file("rec.mp4");
  const auto frames = convtest::framesOfH264(convtest::encodeH264(dir, 160, 120, 1));
  ASSERT_FALSE(frames.empty());
  const std::string& frame = frames[0].data;
  ASSERT_TRUE(set.addOutput(kOutputRecorder, kOutputAudioVideo, rec, pcm16k(), ""));
  ASSERT_TRUE(set.init(nullptr));
  for (uint64_t t = 1000; t < 3000; t += 100)
    set.inputVideo(reinterpret_cast<const uint8_t*>(frame.data()), uint32_t(frame.size()), t, 160, 120, 0, true, 0);
  EXPECT_TRUE(set.finishOutputs());
  set.uninit();
  auto probe = testutil::runProcess({"ffprobe", "-v", "error", "-count_frames", "-show_entries",
                                     "stream=codec_name,nb_read_frames", "-of", "csv=p=0", rec});
  ASSERT_EQ(probe.exitCode, 0) << probe.err;
  EXPECT_EQ(probe.out, "h264,20\n") << "the frames still queued when the file was finished are lost";
}

// A set with an mp4 recorder (audio and video) in a folder of its own, fed with one small
// H.264 key frame every 100 ms.
struct RecorderSet {
  explicit RecorderSet(const char* name) : dir(name), set(&stats), rec(dir.file("rec.mp4")) {
    auto frames = convtest::framesOfH264(convtest::encodeH264(dir, 160, 120, 1));
    if (!frames.empty()) frame = frames[0].data;
    ready = !frame.empty() && set.addOutput(kOutputRecorder, kOutputAudioVideo, rec, pcm16k(), "") &&
            set.init(nullptr);
  }
  // Frames at from, from + 100, ... up to to, all handed to the outputs before it returns.
  void feed(uint64_t from, uint64_t to) {
    for (uint64_t t = from; t <= to; t += 100)
      set.inputVideo(reinterpret_cast<const uint8_t*>(frame.data()), uint32_t(frame.size()), t, 160, 120, 0, true, 0);
    set.flush();
  }
  testutil::TempDir dir;
  IKpxTransfer::Stats stats;
  MixedPlayerSet set;
  std::string rec;
  std::string frame;
  bool ready = false;
};

// A segment's span is its frames' to the end of the last one, in whole seconds (cut), as the
// split's files are measured; the summary's spans and the playlist's agree, however often the
// last segment is measured.
TEST(MixedPlayerSet, SegmentsMakePlaylist) {
  RecorderSet r("psetseg");
  ASSERT_TRUE(r.ready);
  EXPECT_EQ(r.set.outputDir(), r.dir.path() + "/");
  r.feed(1000, 2500);  // 16 frames, 1.6 s: the shortest span; the recorder reports its own name at the first frame
  r.set.onFileCreated(r.dir.file("rec_2.mp4").c_str());
  r.set.onFileCreated(r.rec.c_str());  // a known name is no new segment
  r.feed(3000, 5900);  // 30 frames 100 ms apart: 3.0 s
  r.set.onFileCreated(r.dir.file("rec_3.mp4").c_str());
  r.feed(6000, 11000);  // 51 frames: 5.1 s, closed at uninit
  Json::Value info;
  r.set.addRecInfo(info);  // as the converter writes its summary before the set's uninit
  ASSERT_EQ(info["files"].size(), 3u);
  EXPECT_EQ(info["files"][0]["span"].asInt(), 2);
  EXPECT_EQ(info["files"][1]["span"].asInt(), 3);
  EXPECT_EQ(info["files"][2]["span"].asInt(), 5);
  r.set.uninit();
  const std::string list = testutil::readFile(r.dir.file("rec.m3u8"));
  EXPECT_EQ(list,
            "#EXTM3U\n#EXT-X-TARGETDURATION:5\n#EXTINF:2\n./rec.mp4\n#EXTINF:3\n./rec_2.mp4\n#EXTINF:5\n./rec_3.mp4\n"
            "#EXT-X-ENDLIST\n");
}

// Reaches the sets' measure of a stream's length.
struct Measure : MixedPlayerSet {
  using PlayerSet::playedMs;
};

// A stream lasts from its first frame to the end of its last one, which lasts as long as the
// spacing before it, or the mean spacing when that one was a pause; under two frames, or
// frames all at one time, have no length.
TEST(PlayerSet, AStreamLastsToTheEndOfItsLastFrame) {
  struct Case {
    const char* what;
    std::vector<int64_t> times;
    int64_t ms;
  };
  const Case cases[] = {
      {"no frame", {}, 0},
      {"one frame", {1000}, 0},
      {"two frames at one time", {1000, 1000}, 0},
      {"two frames 100 ms apart", {1000, 1100}, 200},
      {"three frames 100 ms apart", {1000, 1100, 1200}, 300},
      {"the last after a pause: the mean spacing, rounded", {1000, 1100, 1200, 2000}, 1333},
      {"the last close behind a pause: its own spacing", {1000, 1900, 2000}, 1100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t n = c.times.size();
    const int64_t first = n ? c.times.front() : 0, last = n ? c.times.back() : 0;
    const int64_t prev = n > 1 ? c.times[n - 2] : last;
    EXPECT_EQ(Measure::playedMs(first, prev, last, uint32_t(n)), c.ms);
    vexo::StreamStats s;
    for (const int64_t t : c.times) s.update(t, 100, false);
    EXPECT_EQ(Measure::playedMs(s), c.ms) << "counted as a stream's statistics";
  }
}

// A segment's last frame, close behind a pause, lasts as long as the spacing before it, not the
// segment's mean spacing.
TEST(MixedPlayerSet, ASegmentsLastFrameLastsAsLongAsTheSpacingBeforeIt) {
  RecorderSet r("psetlast");
  ASSERT_TRUE(r.ready);
  r.feed(1000, 4000);  // 31 frames
  r.feed(5890, 5890);  // after a pause
  r.feed(5900, 5900);  // 10 ms behind it: 4.91 s in all (with the mean spacing's 153 ms, 5.05 s)
  Json::Value info;
  r.set.addRecInfo(info);
  ASSERT_EQ(info["files"].size(), 1u);
  EXPECT_EQ(info["files"][0]["span"].asInt(), 4);
  r.set.uninit();
}

TEST(MixedPlayerSet, SegmentWithoutFramesGetsTheShortestSpan) {
  RecorderSet r("psetempty");
  ASSERT_TRUE(r.ready);
  r.feed(100000, 104000);
  // The recorder starts a new file just before the conversion ends.
  r.set.onFileCreated(r.dir.file("rec_2.mp4").c_str());
  r.set.uninit();
  EXPECT_EQ(testutil::readFile(r.dir.file("rec.m3u8")),
            "#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXTINF:4\n./rec.mp4\n#EXTINF:2\n./rec_2.mp4\n#EXT-X-ENDLIST\n");
}

// A segment whose writing failed (here the disk full at 4 KiB) is no output: the muxer removed
// it, and neither the playlist nor the summary names it.
TEST(MixedPlayerSet, ASegmentWhoseWritingFailedIsNamedNowhere) {
  RecorderSet r("psetfailed");
  ASSERT_TRUE(r.ready);
  {
    mixtest::FileSizeLimit limit(4096);
    ASSERT_TRUE(limit.ok());
    r.feed(1000, 4000);
    r.set.onFileCreated(r.dir.file("rec_2.mp4").c_str());
    r.feed(4100, 6000);
    r.set.onFileCreated(r.dir.file("rec_3.mp4").c_str());
    r.feed(6100, 8000);
    EXPECT_FALSE(r.set.finishOutputs()) << "the recorder's file could not be written whole";
  }
  EXPECT_TRUE(r.set.outputFailed(r.rec));
  EXPECT_FALSE(std::filesystem::exists(r.rec));
  Json::Value info;
  r.set.addRecInfo(info);
  ASSERT_EQ(info["files"].size(), 2u);
  EXPECT_EQ(info["files"][0]["file"].asString(), r.dir.file("rec_2.mp4"));
  EXPECT_EQ(info["files"][1]["file"].asString(), r.dir.file("rec_3.mp4"));
  r.set.uninit();
  const std::string list = testutil::readFile(r.dir.file("rec_2.m3u8"));
  EXPECT_EQ(list.find("./rec.mp4"), std::string::npos) << list;
  EXPECT_NE(list.find("./rec_2.mp4"), std::string::npos) << list;
  EXPECT_NE(list.find("./rec_3.mp4"), std::string::npos) << list;
  EXPECT_FALSE(std::filesystem::exists(r.dir.file("rec.m3u8"))) << "no playlist is named after the failed file";
}

// The record's file size is of the file the set named: an older file under the recorder's name
// that the set did not replace is not measured as its output.
TEST(MixedPlayerSet, TheMeasuredSizeIsOfAFileTheSetNamed) {
  for (bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "committed" : "discarded");
    testutil::TempDir dir("psetmeasure");
    IKpxTransfer::Stats stats;
    MixedPlayerSet set(&stats);
    const std::string rec = dir.file("rec.mp4");
    ASSERT_TRUE(testutil::writeFile(rec, std::string(12345, 'o')));
    const auto frames = convtest::framesOfH264(convtest::encodeH264(dir, 160, 120, 1));
    ASSERT_FALSE(frames.empty());
    const std::string& frame = frames[0].data;
    set.setOwnerCommits(true);
    ASSERT_TRUE(set.addOutput(kOutputRecorder, kOutputAudioVideo, rec, pcm16k(), ""));
    ASSERT_TRUE(set.init(nullptr));
    for (uint64_t t = 1000; t < 3000; t += 100)
      set.inputVideo(reinterpret_cast<const uint8_t*>(frame.data()), uint32_t(frame.size()), t, 160, 120, 0, true, 0);
    set.flush();
    if (commit)
      EXPECT_TRUE(set.commitOutputs());
    else
      set.discardOutputs();
    set.uninit();
    const uint64_t size = std::filesystem::file_size(rec);
    if (commit) {
      EXPECT_NE(size, 12345u);
      EXPECT_EQ(stats.fileSize, size);
    } else {
      EXPECT_EQ(size, 12345u);
      EXPECT_EQ(stats.fileSize, 0u) << "the older file was measured";
    }
  }
}

// A coded frame is stamped where its sound ends: one that ends where the files' time line
// starts (10 ms before the first item) is no part of them, one that ends a ms later is their
// first frame.
TEST(MixedPlayerSet, ACodedFrameEndingAtTheFilesStartStaysOutOfThem) {
  testutil::TempDir dir("psetedge");
  const auto frames = convtest::framesOfH264(convtest::encodeH264(dir, 160, 120, 1));
  const auto aac = convtest::encodeAacFrames(dir, 1.0);
  ASSERT_FALSE(frames.empty());
  ASSERT_GT(aac.size(), 12u);
  vexo::ovk::AudioCodecInst coded = pcm16k();
  std::snprintf(coded.plname, sizeof(coded.plname), "AAC");
  coded.pacsize = 1024;
  coded.rate = 32000;
  IKpxTransfer::Stats stats;
  MixedPlayerSet set(&stats);
  set.setIaudioAac(true);
  set.setAudioCodec(coded);
  const std::string rec = dir.file("rec.mp4");
  ASSERT_TRUE(set.addOutput(kOutputRecorder, kOutputAudioVideo, rec, coded, ""));
  ASSERT_TRUE(set.init(nullptr));
  std::vector<uint64_t> ends{990, 991};
  while (ends.size() < 14) ends.push_back(ends.back() + 64);
  const std::string& frame = frames[0].data;
  size_t a = 0;
  for (uint64_t t = 1000; t < 2000; t += 100) {
    set.inputVideo(reinterpret_cast<const uint8_t*>(frame.data()), uint32_t(frame.size()), t, 160, 120, 0, true, 0);
    for (; a < ends.size() && ends[a] <= t + 100; ++a)
      set.inputAudio(reinterpret_cast<const uint8_t*>(aac[a].data()), uint32_t(aac[a].size()), ends[a], "");
  }
  set.flush();
  ASSERT_TRUE(set.finishOutputs());
  set.uninit();
  const auto r = testutil::runProcess({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                                       "packet=pts", "-of", "csv=p=0", rec});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::istringstream lines(r.out);
  size_t packets = 0;
  for (std::string line; std::getline(lines, line);) packets += !line.empty();
  EXPECT_EQ(packets, ends.size() - 1) << "every frame but the one ending at the start:\n" << r.out;
}

// A folder in which no entry can be made, renamed or removed while this lives: its mode
// alone does not keep a test run as root out, so it is made immutable as well where the
// process may. frozen() tells whether a new file was indeed refused there.
class FrozenFolder {
 public:
  explicit FrozenFolder(const std::string& path) : path_(path) {
    ::chmod(path.c_str(), 0555);
    fd_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ >= 0 && ::ioctl(fd_, FS_IOC_GETFLAGS, &flags_) == 0) {
      int frozen = flags_ | FS_IMMUTABLE_FL;
      immutable_ = ::ioctl(fd_, FS_IOC_SETFLAGS, &frozen) == 0;
    }
    const std::string probe = path + "/probe";
    const int made = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    frozen_ = made < 0;
    if (made >= 0) {
      ::close(made);
      ::unlink(probe.c_str());
    }
  }
  ~FrozenFolder() {
    if (immutable_) ::ioctl(fd_, FS_IOC_SETFLAGS, &flags_);
    if (fd_ >= 0) ::close(fd_);
    ::chmod(path_.c_str(), 0755);
  }
  FrozenFolder(const FrozenFolder&) = delete;
  FrozenFolder& operator=(const FrozenFolder&) = delete;
  bool frozen() const { return frozen_; }

 private:
  std::string path_;
  int fd_ = -1;
  int flags_ = 0;
  bool immutable_ = false;
  bool frozen_ = false;
};

// Every file of the set was found ready to take its name, yet the first one's rename failed
// (its folder took no new name): the set is then no whole one, so the file after it takes no
// name either, and the set tells the failure.
TEST(MixedPlayerSet, AFailedRenameLeavesTheFilesAfterItUnnamed) {
  testutil::TempDir dir("psetrename");
  const std::string soundFolder = dir.file("sound"), pictureFolder = dir.file("pictures");
  ASSERT_TRUE(std::filesystem::create_directories(soundFolder));
  ASSERT_TRUE(std::filesystem::create_directories(pictureFolder));
  // The sound-only companion's slot comes before the recording's, so it is named first.
  const std::string sound = soundFolder + "/rec_sound.mp4", rec = pictureFolder + "/rec.mp4";
  const auto frames = convtest::framesOfH264(convtest::encodeH264(dir, 160, 120, 1));
  ASSERT_FALSE(frames.empty());
  const std::string& frame = frames[0].data;
  IKpxTransfer::Stats stats;
  MixedPlayerSet set(&stats);
  set.setOwnerCommits(true);
  ASSERT_TRUE(set.addOutput(kOutputRecorder, kOutputAudio, sound, pcm16k(), ""));
  ASSERT_TRUE(set.addOutput(kOutputRecorder, kOutputAudioVideo, rec, pcm16k(), ""));
  ASSERT_TRUE(set.init(nullptr));
  std::vector<uint8_t> pcm(320, 0);
  for (uint64_t t = 1000; t < 3000; t += 10) {
    set.inputAudio(pcm.data(), uint32_t(pcm.size()), t, "");
    if (t % 100 == 0)
      set.inputVideo(reinterpret_cast<const uint8_t*>(frame.data()), uint32_t(frame.size()), t, 160, 120, 0, true, 0);
  }
  set.flush();
  ASSERT_TRUE(set.finishOutputs()) << "both files were written whole";
  {
    FrozenFolder frozen(soundFolder);
    if (!frozen.frozen()) GTEST_SKIP() << "a folder cannot be kept from taking new names here";
    EXPECT_FALSE(set.commitOutputs()) << "a file could not take its name";
  }
  EXPECT_FALSE(std::filesystem::exists(sound));
  EXPECT_FALSE(std::filesystem::exists(rec)) << "named after the set's first file failed to take its name";
  EXPECT_TRUE(set.outputFailed(rec)) << "the summary would name a file that is not there";
  set.uninit();
  for (const auto& e : std::filesystem::directory_iterator(pictureFolder))
    ADD_FAILURE() << "left in the recording's folder: " << e.path().filename().string();
}

TEST(MixedPlayerSet, RemovedRecorderIsNotMadeAgain) {
  RecorderSet r("psetremoved");
  ASSERT_TRUE(r.ready);
  r.feed(1000, 1900);
  ASSERT_TRUE(r.set.removeOutput(kOutputRecorder, kOutputAudioVideo));
  r.set.setOutputVideoCodec(vexo::ovk::kH265);
  EXPECT_FALSE(r.set.hasOutput());
  r.set.uninit();
  auto probe = testutil::runProcess({"ffprobe", "-v", "error", "-count_frames", "-show_entries",
                                     "stream=codec_name,nb_read_frames", "-of", "csv=p=0", r.rec});
  ASSERT_EQ(probe.exitCode, 0) << probe.err;
  EXPECT_EQ(probe.out, "h264,10\n") << "the removed recorder's file is kept as it was written";
}

}  // namespace
