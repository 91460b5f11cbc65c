// The per-stream output set, driven directly as the split converter drives it: one file per
// video stream, the all-user audio file, gaps and closed streams, and the summary entries.
// Streams are encoded by Debian's ffmpeg; the files the set writes are read back with ffprobe.
#include <gtest/gtest.h>
#include <json/reader.h>

#include <filesystem>
#include <functional>
#include <sstream>

#include "comm/comm_utils.h"
#include "conv_test_recordings.h"
#include "json_text.h"
#include "split_player_set.h"

namespace {

namespace fs = std::filesystem;

struct Owner : MediaFile::Listener {
  std::vector<std::string> names;
  void onFileCreated(const char* n) override { names.push_back(n); }
};

using convtest::parseJson;

// The summary the set wrote into folder, in info; a failure naming the file when a parser cannot
// read it.
::testing::AssertionResult readSummary(const std::string& folder, Json::Value& info) {
  bool ok = false;
  info = parseJson(testutil::readFile(folder + "/rec_info.json"), ok);
  if (!ok) return ::testing::AssertionFailure() << folder << "/rec_info.json is no JSON document";
  return ::testing::AssertionSuccess();
}

struct Probe {
  bool ok = false;
  std::string videoCodec, audioCodec, format;
  int width = 0, height = 0, sampleRate = 0, channels = 0;
  double duration = 0;                         // the container's
  double videoStart = 0, videoDuration = 0;  // the video stream's
};

Probe probe(const std::string& path) {
  Probe p;
  auto r = testutil::runProcess({"ffprobe", "-v", "error", "-show_entries",
                                 "stream=codec_type,codec_name,width,height,sample_rate,channels,start_time,duration:format=duration,"
                                 "format_name",
                                 "-of", "json", path});
  if (r.exitCode != 0) return p;
  Json::Value v = parseJson(r.out, p.ok);
  for (const auto& s : v["streams"]) {
    if (s["codec_type"].asString() == "video") {
      p.videoCodec = s["codec_name"].asString();
      p.width = s["width"].asInt();
      p.height = s["height"].asInt();
      p.videoStart = std::atof(s["start_time"].asString().c_str());
      p.videoDuration = std::atof(s["duration"].asString().c_str());
    } else if (s["codec_type"].asString() == "audio") {
      p.audioCodec = s["codec_name"].asString();
      p.sampleRate = std::atoi(s["sample_rate"].asString().c_str());
      p.channels = s["channels"].asInt();
    }
  }
  p.format = v["format"]["format_name"].asString();
  p.duration = std::atof(v["format"]["duration"].asString().c_str());
  return p;
}

// Ten frames of one GOP (a key frame, then nine others) of a test picture.
std::vector<convtest::RawFrame> gop(const testutil::TempDir& dir, int width, int height) {
  auto frames = convtest::framesOfH264(convtest::encodeH264(dir, width, height, 10));
  return frames.size() == 10 && frames[0].key ? frames : std::vector<convtest::RawFrame>();
}

// A set over its own statistics, and one GOP of 160x120 frames to feed it (none when they could
// not be made).
struct SmallStream {
  explicit SmallStream(const testutil::TempDir& dir) : frames(gop(dir, 160, 120)) {}
  const std::vector<convtest::RawFrame> frames;
  IKpxTransfer::Stats stats;
  SplitPlayerSet set{&stats};
};

// Whole GOPs of a stream, one frame every 100 ms from `from`; returns the time of the last one.
// `before` is told each frame's time before it goes in (to move a recording clock along).
uint64_t feedVideo(SplitPlayerSet& set, const std::vector<convtest::RawFrame>& frames, const std::string& mid,
                   uint64_t from, int gops, const std::string& format = "",
                   const std::function<void(uint64_t)>& before = nullptr) {
  uint64_t t = from;
  for (int g = 0; g < gops; ++g)
    for (const auto& f : frames) {
      if (before) before(t);
      EXPECT_EQ(set.inputVideo(reinterpret_cast<const uint8_t*>(f.data.data()), uint32_t(f.data.size()), t, f.key,
                               mid, format),
                0);
      t += 100;
    }
  return t - 100;
}

vexo::ovk::AudioCodecInst aacDescription(int rate, int channels) {
  vexo::ovk::AudioCodecInst c{};
  c.pltype = 114;
  std::snprintf(c.plname, sizeof(c.plname), "AAC");
  c.plfreq = rate;
  c.pacsize = 1024;
  c.channels = channels;
  c.rate = 32000;
  return c;
}

TEST(SplitPlayerSet, SetPathTakesTheFolder) {
  testutil::TempDir dir("splitpath");
  IKpxTransfer::Stats stats;
  SplitPlayerSet set(&stats);
  EXPECT_FALSE(set.setPath(""));
  EXPECT_TRUE(set.outputDir().empty());
  ASSERT_TRUE(set.setPath(dir.file("out/deeper")));
  EXPECT_EQ(set.outputDir(), dir.file("out/deeper") + "/") << "one separator after the folder";
  EXPECT_TRUE(fs::is_directory(dir.file("out/deeper")));
  ASSERT_TRUE(set.setPath(dir.file("kept/")));
  EXPECT_EQ(set.outputDir(), dir.file("kept/")) << "a path ending in a separator is kept as given";
  EXPECT_TRUE(fs::is_directory(dir.file("kept")));
  EXPECT_TRUE(set.setFormt4Videos("mp4"));
  EXPECT_TRUE(set.hasOutput());
  EXPECT_EQ(set.statsText(), "");
}

TEST(SplitPlayerSet, NothingBeforeInitOrAfterUninit) {
  testutil::TempDir dir("splitidle");
  IKpxTransfer::Stats stats;
  SplitPlayerSet set(&stats);
  ASSERT_TRUE(set.setPath(dir.path() + "/"));
  const uint8_t frame[] = {0, 0, 0, 1, 0x65, 1, 2, 3};
  EXPECT_NE(set.inputVideo(frame, sizeof(frame), 100, true, "a", ""), 0);
  set.inputAudio(frame, sizeof(frame), 100, "");
  set.inputUserAudio(frame, sizeof(frame), 100, "u", "wav");
  ASSERT_TRUE(set.init(nullptr));
  EXPECT_NE(set.inputVideo(nullptr, 0, 100, true, "a", ""), 0) << "an empty frame is refused";
  set.uninit();
  EXPECT_NE(set.inputVideo(frame, sizeof(frame), 100, true, "a", ""), 0);
  EXPECT_TRUE(testutil::filesIn(dir.path()).empty());
  EXPECT_EQ(stats.videoFrames, 0u);
}

// Two participants' streams and AAC audio of all users: one mp4 per stream (the second named
// by the converter's base-name answer), the all-user audio file, and the summary with start
// and end from the recording clock and the converter's info text.
TEST(SplitPlayerSet, OneFilePerStreamAndTheAllUserAudio) {
  testutil::TempDir dir("splittwo");
  auto big = gop(dir, 320, 240);
  auto small = gop(dir, 160, 120);
  auto aac = convtest::encodeAacFrames(dir, 3.0);
  ASSERT_FALSE(big.empty());
  ASSERT_FALSE(small.empty());
  ASSERT_GT(aac.size(), 40u);

  IKpxTransfer::Stats stats;
  stats.room = "room-9";
  stats.start = 1700000000;
  SplitPlayerSet set(&stats);
  Owner owner;
  ASSERT_TRUE(set.init(&owner));
  set.setIaudioAac(true);
  ASSERT_TRUE(set.setPath(dir.file("out")));
  set.setFileHasAudio(true);
  uint64_t clock = 1700000005000;  // ms
  std::vector<std::string> infoAsked;
  set.setClockFn([&] { return clock; });
  set.setInfoFn([&](const std::string& mid, std::string& info) {
    infoAsked.push_back(mid);
    info = "{\"stream\":\"" + mid + "\"}";
    return KpxStats();
  });
  set.setVideoNameFn([](const std::string& mid) { return mid == "b" ? std::string("cam_b") : mid; });
  set.setVideoCodecFn([](const std::string&) { return vexo::ovk::kH264; });

  // Stream a from an absolute time far from 0; stream b joins a second later (clock moved).
  uint64_t ta = 7000000, tb = 9123456;
  size_t ai = 0;
  for (int i = 0; i < 30; ++i) {
    if (i == 10) clock = 1700000006000;
    const auto& fa = big[i % 10];
    EXPECT_EQ(set.inputVideo(reinterpret_cast<const uint8_t*>(fa.data.data()), uint32_t(fa.data.size()), ta + 100 * i,
                             fa.key, "a", ""),
              0);
    if (i >= 10) {
      const auto& fb = small[(i - 10) % 10];
      EXPECT_EQ(set.inputVideo(reinterpret_cast<const uint8_t*>(fb.data.data()), uint32_t(fb.data.size()),
                               tb + 100 * (i - 10), fb.key, "b", ""),
                0);
    }
    // Audio on the pictures' time line, a frame every 64 ms, each stamped where its sound ends
    // (from stream a's first picture on: a coded frame that ends before a file's start stays
    // out of it, so sound on a time line of its own would leave the camera files silent).
    while (ai < aac.size() && ai * 64 <= uint64_t(i) * 100) {
      set.inputAudio(reinterpret_cast<const uint8_t*>(aac[ai].data()), uint32_t(aac[ai].size()), ta + 64 + ai * 64, "");
      ++ai;
    }
  }
  std::vector<std::string> open;
  set.getFileNames(open);
  ASSERT_EQ(open.size(), 2u);
  EXPECT_EQ(open[0], dir.file("out/a.mp4"));
  EXPECT_EQ(open[1], dir.file("out/cam_b.mp4"));
  set.writeRecInfoJson();
  EXPECT_EQ(stats.videoFrames, 30u) << "the first stream's frames";
  EXPECT_GE(stats.fileSize, 1000u);
  set.uninit();

  // Every file the set made was reported to its owner.
  ASSERT_EQ(owner.names.size(), 3u);
  EXPECT_EQ(owner.names[0], dir.file("out/a.mp4"));
  const std::string audioFile = owner.names[1];
  EXPECT_EQ(fs::path(audioFile).parent_path(), fs::path(dir.file("out")));
  EXPECT_EQ(fs::path(audioFile).stem(), "audio_alluser");
  EXPECT_EQ(owner.names[2], dir.file("out/cam_b.mp4"));

  Probe a = probe(dir.file("out/a.mp4"));
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.videoCodec, "h264");
  EXPECT_EQ(a.width, 320);
  EXPECT_EQ(a.height, 240);
  EXPECT_EQ(a.audioCodec, "aac") << "the files carry the users' audio when asked";
  EXPECT_NEAR(a.videoDuration, 3.0, 0.35);
  Probe b = probe(dir.file("out/cam_b.mp4"));
  ASSERT_TRUE(b.ok);
  EXPECT_EQ(b.videoCodec, "h264");
  EXPECT_EQ(b.width, 160);
  EXPECT_EQ(b.height, 120);
  EXPECT_NEAR(b.videoDuration, 2.0, 0.35);
  Probe au = probe(audioFile);
  ASSERT_TRUE(au.ok);
  EXPECT_EQ(au.audioCodec, "aac");
  EXPECT_EQ(au.videoCodec, "");
  EXPECT_EQ(au.sampleRate, 16000);
  EXPECT_EQ(au.channels, 1);
  EXPECT_NEAR(au.duration, ai * 0.064, 0.2);

  Json::Value info;
  ASSERT_TRUE(readSummary(dir.file("out"), info));
  EXPECT_EQ(info["roomid"].asString(), "room-9");
  EXPECT_EQ(info["duration"].asUInt(), 3u) << "the longest stream's 3.0 s (30 frames 100 ms apart)";
  EXPECT_EQ(info["audio"]["file"].asString(), audioFile);
  EXPECT_EQ(info["audio"]["start"].asString(), vexo::time2String(1700000005, true));
  EXPECT_FALSE(info["audio"].isMember("span"));
  ASSERT_TRUE(info["videos"].isArray());
  ASSERT_EQ(info["videos"].size(), 2u);
  const Json::Value& va = info["videos"][0];
  const Json::Value& vb = info["videos"][1];
  EXPECT_EQ(va["file"].asString(), dir.file("out/a.mp4"));
  EXPECT_EQ(va["start"].asString(), vexo::time2String(1700000005, true));
  EXPECT_EQ(va["end"].asString(), vexo::time2String(1700000005 + 3, true)) << "the file's own 3.0 s";
  EXPECT_EQ(va["info"].asString(), "{\"stream\":\"a\"}");
  EXPECT_FALSE(va.isMember("span"));
  EXPECT_EQ(vb["file"].asString(), dir.file("out/cam_b.mp4"));
  EXPECT_EQ(vb["start"].asString(), vexo::time2String(1700000006, true));
  EXPECT_EQ(vb["end"].asString(), vexo::time2String(1700000006 + 2, true)) << "the file's own 2.0 s";
  EXPECT_EQ(vb["info"].asString(), "{\"stream\":\"b\"}");
  EXPECT_NE(std::find(infoAsked.begin(), infoAsked.end(), "b"), infoAsked.end());

  // A second run into the same folder: the summary is one valid document, the new one.
  ASSERT_TRUE(set.init(&owner));
  ASSERT_TRUE(set.setPath(dir.file("out")));
  feedVideo(set, small, "c", 42, 1);
  set.writeRecInfoJson();
  set.uninit();
  Json::Value second;
  ASSERT_TRUE(readSummary(dir.file("out"), second)) << "a second run leaves a document a parser reads";
  ASSERT_EQ(second["videos"].size(), 1u);
  EXPECT_EQ(second["videos"][0]["file"].asString(), dir.file("out/c.mp4"));
  EXPECT_FALSE(second.isMember("audio"));
  EXPECT_EQ(second["videos"][0]["span"].asInt(), 0) << "no clock and info callbacks after uninit";
  EXPECT_FALSE(second["videos"][0].isMember("info"));
}

// With gaps closing files: a pause under 5 s keeps the file, one of 5 s opens base_1; a stream
// closed by the layout writes nowhere afterwards. Each entry gives its own file's start and end
// (with a statistics start) or span (without): a later file's are not the whole stream's, and a
// file closed by a gap keeps its own start.
TEST(SplitPlayerSet, GapsAndClosedStreams) {
  for (const int64_t recordStart : {int64_t(0), int64_t(1700000000)}) {
    SCOPED_TRACE(recordStart ? "with a statistics start" : "without a statistics start");
    testutil::TempDir dir("splitgap");
    SmallStream s(dir);
    ASSERT_FALSE(s.frames.empty());
    s.stats.start = recordStart;
    ASSERT_TRUE(s.set.init(nullptr));
    ASSERT_TRUE(s.set.setPath(dir.path()));
    s.set.setFileCloseNoVideo(true);
    s.set.setIaudioAac(true);
    // The recording clock follows the frames: the first one at the recording's start.
    uint64_t clock = 0;
    s.set.setClockFn([&] { return clock; });
    auto at = [&](uint64_t t) { clock = uint64_t(recordStart) * 1000 + (t - 1000); };

    uint64_t last = feedVideo(s.set, s.frames, "a", 1000, 1, "", at);
    last = feedVideo(s.set, s.frames, "a", last + 4999, 1, "", at);  // paused 4999 ms: same file
    std::vector<std::string> open;
    s.set.getFileNames(open);
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0], dir.file("a.mp4"));
    last = feedVideo(s.set, s.frames, "a", last + 5000, 2, "", at);  // paused 5000 ms: a new file
    open.clear();
    s.set.getFileNames(open);
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0], dir.file("a_1.mp4"));

    s.set.closeVideo("a");
    open.clear();
    s.set.getFileNames(open);
    EXPECT_TRUE(open.empty());
    feedVideo(s.set, s.frames, "a", last + 100, 1, "", at);  // counted, written nowhere
    EXPECT_FALSE(fs::exists(dir.file("a_2.mp4")));
    s.set.writeRecInfoJson();
    EXPECT_EQ(s.stats.videoFrames, 50u);
    s.set.uninit();

    Probe first = probe(dir.file("a.mp4"));
    ASSERT_TRUE(first.ok);
    EXPECT_EQ(first.videoCodec, "h264");
    EXPECT_NEAR(first.videoDuration, 0.9 + 4.999 + 1.0, 0.35);
    Probe second = probe(dir.file("a_1.mp4"));
    ASSERT_TRUE(second.ok);
    EXPECT_EQ(second.videoCodec, "h264");
    EXPECT_NEAR(second.videoDuration, 2.0, 0.35);
    // A stream's later files keep the stream's time line (its first frame at 10 ms): this
    // file's video starts 11.8 s in.
    EXPECT_NEAR(second.videoStart, 11.8, 0.2);

    Json::Value info;
    ASSERT_TRUE(readSummary(dir.path(), info));
    EXPECT_FALSE(info.isMember("audio"));
    ASSERT_EQ(info["videos"].size(), 2u);
    const Json::Value& a = info["videos"][0];
    const Json::Value& a1 = info["videos"][1];
    EXPECT_EQ(a["file"].asString(), dir.file("a.mp4"));
    EXPECT_EQ(a1["file"].asString(), dir.file("a_1.mp4"));
    if (recordStart == 0) {
      EXPECT_FALSE(info.isMember("start"));
      EXPECT_FALSE(a.isMember("start"));
      EXPECT_EQ(a["span"].asInt(), 6) << "900 + 4999 + 900 ms and its last frame's 100";
      EXPECT_EQ(a1["span"].asInt(), 2) << "its own 20 frames, fixed when the stream was closed";
      continue;
    }
    EXPECT_FALSE(a.isMember("span"));
    // a.mp4 holds the recording's first 6.9 s; a_1.mp4 its 20 frames from 11.799 s on.
    EXPECT_EQ(a["start"].asString(), vexo::time2String(recordStart, true));
    EXPECT_EQ(a["end"].asString(), vexo::time2String(recordStart + 6, true));
    EXPECT_EQ(a1["start"].asString(), vexo::time2String(recordStart + 11, true));
    EXPECT_EQ(a1["end"].asString(), vexo::time2String(recordStart + 13, true));
  }
}

// A stream the layout closed writes nowhere until it is shown again; then its next file
// (base_1) starts at its next key frame. Shown again while its file is open it keeps that file,
// and closed again before a key frame came it stays closed.
TEST(SplitPlayerSet, AStreamShownAgainGoesOnInItsNextFileFromItsNextKeyFrame) {
  testutil::TempDir dir("splitback");
  SmallStream s(dir);
  ASSERT_FALSE(s.frames.empty());
  ASSERT_TRUE(s.set.init(nullptr));
  ASSERT_TRUE(s.set.setPath(dir.path()));
  s.set.setIaudioAac(true);
  auto openFiles = [&] {
    std::vector<std::string> open;
    s.set.getFileNames(open);
    return open;
  };
  const std::vector<std::string> none;
  uint64_t last = feedVideo(s.set, s.frames, "a", 1000, 1);
  s.set.reopenVideo("a");
  last = feedVideo(s.set, s.frames, "a", last + 100, 1);
  EXPECT_EQ(openFiles(), std::vector<std::string>{dir.file("a.mp4")}) << "shown again while its file is open";

  s.set.closeVideo("a");
  s.set.reopenVideo("a");
  s.set.closeVideo("a");
  last = feedVideo(s.set, s.frames, "a", last + 100, 1);
  EXPECT_EQ(openFiles(), none) << "closed again before its next key frame";

  s.set.reopenVideo("a");
  for (size_t i = 1; i < s.frames.size(); ++i) {  // the rest of a GOP: no key frame among them
    const auto& f = s.frames[i];
    last += 100;
    ASSERT_EQ(s.set.inputVideo(reinterpret_cast<const uint8_t*>(f.data.data()), uint32_t(f.data.size()), last, f.key,
                               "a", ""),
              0);
  }
  EXPECT_EQ(openFiles(), none) << "a file starts at a key frame";
  feedVideo(s.set, s.frames, "a", last + 100, 1);
  EXPECT_EQ(openFiles(), std::vector<std::string>{dir.file("a_1.mp4")});
  s.set.uninit();

  Probe first = probe(dir.file("a.mp4"));
  ASSERT_TRUE(first.ok);
  EXPECT_NEAR(first.videoDuration, 2.0, 0.35);
  Probe next = probe(dir.file("a_1.mp4"));
  ASSERT_TRUE(next.ok);
  EXPECT_NEAR(next.videoDuration, 1.0, 0.35) << "its one GOP from the key frame on";
  EXPECT_FALSE(fs::exists(dir.file("a_2.mp4")));
}

// A coded frame is stamped where its sound ends: one that ends where a camera file's time line
// starts is no part of the file, one that ends a ms later is its first frame.
TEST(SplitPlayerSet, ACodedFrameEndingAtAFilesStartStaysOutOfIt) {
  testutil::TempDir dir("splitedge");
  SmallStream s(dir);
  const auto aac = convtest::encodeAacFrames(dir, 1.0);
  ASSERT_FALSE(s.frames.empty());
  ASSERT_GT(aac.size(), 12u);
  ASSERT_TRUE(s.set.init(nullptr));
  ASSERT_TRUE(s.set.setPath(dir.path()));
  s.set.setIaudioAac(true);
  s.set.setFileHasAudio(true);
  // The file's time line starts 10 ms before its first picture (1000); the frames end there, a
  // ms later, then 64 ms apart.
  std::vector<uint64_t> ends{990, 991};
  while (ends.size() < 14) ends.push_back(ends.back() + 64);
  size_t a = 0;
  for (size_t v = 0; v < s.frames.size(); ++v) {
    const uint64_t t = 1000 + 100 * v;
    const auto& f = s.frames[v];
    ASSERT_EQ(s.set.inputVideo(reinterpret_cast<const uint8_t*>(f.data.data()), uint32_t(f.data.size()), t, f.key,
                               "a", ""),
              0);
    for (; a < ends.size() && ends[a] <= t + 100; ++a)
      s.set.inputAudio(reinterpret_cast<const uint8_t*>(aac[a].data()), uint32_t(aac[a].size()), ends[a], "");
  }
  s.set.uninit();
  const auto r = testutil::runProcess({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                                       "packet=pts", "-of", "csv=p=0", dir.file("a.mp4")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::istringstream lines(r.out);
  size_t packets = 0;
  for (std::string line; std::getline(lines, line);) packets += !line.empty();
  EXPECT_EQ(packets, ends.size() - 1) << "every frame but the one ending at the start:\n" << r.out;
}

// An entry's end is where its file's last frame ends: a stream that starts 3.9 s into the
// recording and lasts 4.1 s ends 8 s in, not at 3 + 4 whole seconds.
TEST(SplitPlayerSet, AnEntryEndsWhereItsFilesLastFrameEnds) {
  testutil::TempDir dir("splitend");
  SmallStream s(dir);
  ASSERT_FALSE(s.frames.empty());
  const int64_t recordStart = 1700000000;
  s.stats.start = recordStart;
  ASSERT_TRUE(s.set.init(nullptr));
  ASSERT_TRUE(s.set.setPath(dir.path()));
  s.set.setIaudioAac(true);
  uint64_t clock = 0;
  s.set.setClockFn([&] { return clock; });
  // 41 frames 100 ms apart: the first 3.9 s into the recording, the last ending at 8.0 s.
  const uint64_t last = feedVideo(s.set, s.frames, "late", 50000, 4, "", [&](uint64_t t) {
    clock = uint64_t(recordStart) * 1000 + 3900 + (t - 50000);
  });
  const auto& f = s.frames[0];
  clock += 100;
  ASSERT_EQ(s.set.inputVideo(reinterpret_cast<const uint8_t*>(f.data.data()), uint32_t(f.data.size()), last + 100,
                             f.key, "late", ""),
            0);
  s.set.writeRecInfoJson();
  s.set.uninit();
  Json::Value info;
  ASSERT_TRUE(readSummary(dir.path(), info));
  ASSERT_EQ(info["videos"].size(), 1u);
  EXPECT_EQ(info["videos"][0]["start"].asString(), vexo::time2String(recordStart + 3, true));
  EXPECT_EQ(info["videos"][0]["end"].asString(), vexo::time2String(recordStart + 8, true));
}

// The sound files are listed with the length they hold: the all-user sound summed from the
// users' PCM, whose last piece (what the sum held back) is longer than the spacing before it,
// and a user's own file, which the summary lists among the stream files, as it does every file
// but the all-user sound.
TEST(SplitPlayerSet, SoundFilesAreListedWithTheLengthTheyHold) {
  testutil::TempDir dir("splitsound");
  SmallStream s(dir);
  ASSERT_FALSE(s.frames.empty());
  const int64_t recordStart = 1700000000;
  s.stats.start = recordStart;
  ASSERT_TRUE(s.set.init(nullptr));
  ASSERT_TRUE(s.set.setPath(dir.path()));
  s.set.setIaudioAac(false);
  s.set.setAudioIsAac(false);
  vexo::ovk::AudioCodecInst pcm = aacDescription(16000, 1);
  std::snprintf(pcm.plname, sizeof(pcm.plname), "L16");
  s.set.setAudioCodec(pcm);
  uint64_t clock = uint64_t(recordStart) * 1000;
  s.set.setClockFn([&] { return clock; });
  feedVideo(s.set, s.frames, "v", 1000, 1, "wav");
  // 5.8 s in pieces of 20 ms, then the last 200 ms in one piece: 6.0 s of sound.
  const std::vector<uint8_t> piece(640, 0), tail(6400, 0);
  for (uint64_t t = 0; t < 5800; t += 20) {
    s.set.inputAudio(piece.data(), uint32_t(piece.size()), t, "wav");
    s.set.inputUserAudio(piece.data(), uint32_t(piece.size()), t, "u1", "wav");
  }
  s.set.inputAudio(tail.data(), uint32_t(tail.size()), 5800, "wav");
  s.set.inputUserAudio(tail.data(), uint32_t(tail.size()), 5800, "u1", "wav");
  s.set.writeRecInfoJson();
  s.set.uninit();
  for (const char* name : {"audio_alluser.wav", "u1.wav"}) {
    Probe a = probe(dir.file(name));
    ASSERT_TRUE(a.ok) << name;
    EXPECT_NEAR(a.duration, 6.0, 0.01) << name;
  }
  Json::Value info;
  ASSERT_TRUE(readSummary(dir.path(), info));
  EXPECT_EQ(info["audio"]["file"].asString(), dir.file("audio_alluser.wav"));
  EXPECT_EQ(info["audio"]["start"].asString(), vexo::time2String(recordStart, true));
  EXPECT_EQ(info["audio"]["end"].asString(), vexo::time2String(recordStart + 6, true));
  EXPECT_EQ(info["duration"].asUInt(), 6u) << "the sound is the longest stream";
  const Json::Value* user = nullptr;
  for (const Json::Value& e : info["videos"])
    if (e["file"].asString() == dir.file("u1.wav")) user = &e;
  ASSERT_NE(user, nullptr) << info.toStyledString();
  EXPECT_EQ((*user)["start"].asString(), vexo::time2String(recordStart, true));
  EXPECT_EQ((*user)["end"].asString(), vexo::time2String(recordStart + 6, true));
}

// The converter can make a stream's file before its first frame (not running yet): the
// frames then go into that file, and no second one is opened.
TEST(SplitPlayerSet, FileMadeBeforeTheFirstFrame) {
  testutil::TempDir dir("splitearly");
  SmallStream s(dir);
  ASSERT_FALSE(s.frames.empty());
  Owner owner;
  ASSERT_TRUE(s.set.setPath(dir.file("out")));
  s.set.setIaudioAac(true);
  s.set.createFile("", "e");
  ASSERT_TRUE(s.set.init(&owner));
  feedVideo(s.set, s.frames, "e", 123456, 1);
  std::vector<std::string> open;
  s.set.getFileNames(open);
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0], dir.file("out/e.mp4"));
  s.set.writeRecInfoJson();
  s.set.uninit();
  EXPECT_EQ(testutil::filesIn(dir.file("out")), (std::vector<std::string>{"e.mp4", "rec_info.json"}));
  Probe p = probe(dir.file("out/e.mp4"));
  ASSERT_TRUE(p.ok);
  EXPECT_NEAR(p.videoDuration, 1.0, 0.15);
  Json::Value info;
  ASSERT_TRUE(readSummary(dir.file("out"), info));
  ASSERT_EQ(info["videos"].size(), 1u);
  EXPECT_EQ(info["videos"][0]["file"].asString(), dir.file("out/e.mp4"));
  EXPECT_EQ(info["videos"][0]["span"].asInt(), 1) << "the file's own 1.0 s (10 frames)";
}

// VP8 streams would need webm, which the media files do not make: the frames are counted, no
// file appears, and the summary lists no stream file.
TEST(SplitPlayerSet, StreamWithoutFileIsCountedOnly) {
  testutil::TempDir dir("splitvp8");
  IKpxTransfer::Stats stats;
  SplitPlayerSet set(&stats);
  ASSERT_TRUE(set.init(nullptr));
  ASSERT_TRUE(set.setPath(dir.path()));
  set.setFileCloseNoVideo(true);
  set.setVideoCodecFn([](const std::string&) { return vexo::ovk::kVp8; });
  std::vector<uint8_t> frame(500, 0x5a);
  for (int i = 0; i < 20; ++i)
    EXPECT_EQ(set.inputVideo(frame.data(), uint32_t(frame.size()), 300 + 100 * i, i % 10 == 0, "v", ""), 0);
  EXPECT_EQ(set.inputVideo(frame.data(), uint32_t(frame.size()), 300 + 100 * 19 + 6000, true, "v", ""), 0)
      << "a gap tries again, under the next name";
  std::vector<std::string> open;
  set.getFileNames(open);
  EXPECT_TRUE(open.empty());
  set.writeRecInfoJson();
  EXPECT_EQ(stats.videoFrames, 21u);
  set.uninit();
  EXPECT_EQ(testutil::filesIn(dir.path()), std::vector<std::string>{"rec_info.json"});
  Json::Value info;
  ASSERT_TRUE(readSummary(dir.path(), info));
  ASSERT_TRUE(info.isMember("videos"));
  EXPECT_TRUE(info["videos"].isNull());
}

// Stream files as MPEG-TS, the all-user audio as wav at the set's rate and channels, and one
// user's own audio file.
TEST(SplitPlayerSet, TsStreamsAndWavAudio) {
  testutil::TempDir dir("splitts");
  SmallStream s(dir);
  ASSERT_FALSE(s.frames.empty());
  ASSERT_TRUE(s.set.init(nullptr));
  ASSERT_TRUE(s.set.setPath(dir.path()));
  s.set.setIaudioAac(true);
  ASSERT_TRUE(s.set.setFormt4Videos("ts"));
  s.set.setAudioCodec(aacDescription(48000, 2));
  feedVideo(s.set, s.frames, "s", 100, 2, "wav");
  std::vector<uint8_t> pcm(1920, 0);  // 10 ms of 48 kHz stereo
  for (int i = 0; i < 100; ++i) {
    s.set.inputAudio(pcm.data(), uint32_t(pcm.size()), 10 * i, "wav");
    s.set.inputUserAudio(pcm.data(), uint32_t(pcm.size()), 10 * i, "u1", "wav");
  }
  s.set.uninit();

  Probe v = probe(dir.file("s.ts"));
  ASSERT_TRUE(v.ok);
  EXPECT_EQ(v.format, "mpegts");
  EXPECT_EQ(v.videoCodec, "h264");
  EXPECT_NEAR(v.videoDuration, 1.9, 0.35);
  for (const char* name : {"audio_alluser.wav", "u1.wav"}) {
    Probe a = probe(dir.file(name));
    ASSERT_TRUE(a.ok) << name;
    EXPECT_EQ(a.audioCodec, "pcm_s16le") << name;
    EXPECT_EQ(a.sampleRate, 48000) << name;
    EXPECT_EQ(a.channels, 2) << name;
    EXPECT_NEAR(a.duration, 1.0, 0.05) << name;
  }
}

// Stream ids and base names come out of the recording: they never lead out of the folder.
TEST(SplitPlayerSet, NamesStayInsideTheFolder) {
  testutil::TempDir dir("splitname");
  SmallStream s(dir);
  ASSERT_FALSE(s.frames.empty());
  const std::string out = dir.file("out");
  ASSERT_TRUE(s.set.init(nullptr));
  ASSERT_TRUE(s.set.setPath(out));
  s.set.setIaudioAac(true);
  s.set.setVideoNameFn([](const std::string& mid) { return mid == "x" ? std::string("../evil") : mid; });
  feedVideo(s.set, s.frames, "x", 0, 1);
  feedVideo(s.set, s.frames, "../y", 0, 1);
  feedVideo(s.set, s.frames, "cam.2", 0, 1);  // a dot would be read as the container
  s.set.uninit();
  EXPECT_EQ(testutil::filesIn(dir.path()), (std::vector<std::string>{"out", "src.h264"}));
  EXPECT_EQ(testutil::filesIn(out), (std::vector<std::string>{"___evil.mp4", "___y.mp4", "cam_2.mp4"}));
  Probe p = probe(out + "/cam_2.mp4");
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.videoCodec, "h264");
  EXPECT_NEAR(p.videoDuration, 1.0, 0.15) << "a stream starting at time 0 keeps its frame times";
}

}  // namespace
