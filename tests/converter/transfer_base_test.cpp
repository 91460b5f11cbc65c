// The transfer base with a mixed player set: reads every item of a recording made by the
// recording writer, dispatches by kind and storage form, reports rising progress up to 100
// and one finished callback; failures end with their codes.
#include <gtest/gtest.h>
#include <json/reader.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "conv_test_recordings.h"
#include "kpx_transfer_base.h"
#include "media_probe.h"
#include "player_set.h"

namespace {

class TestConverter : public BaseImp<IKpxTransfer> {
 public:
  TestConverter(const std::string& path, const std::string& name = "Kpx2Player", bool isMemory = false)
      : BaseImp(path, isMemory) {
    name_ = name + std::to_string(index_);
    set = new MixedPlayerSet(&stats_);
    playerSet_.reset(set);
  }
  ~TestConverter() override { uninit(); }

  bool onReadError() override { return false; }
  bool isOverused() override { return false; }
  bool hasBacklog() override { return false; }
  void uiLayoutEvent(const std::string& type, const std::string& value, unsigned) override {
    std::string mid, desc;
    uint16_t z = 0;
    float x, y, w, h;
    if (type != "video-add") return;
    if (!IKpxFile::videoadd4string(value, mid, z, x, y, w, h, desc) &&
        !IKpxFile::videoadd4string(value, mid, z, x, y, w, h))
      return;
    if (!findVideoItem(mid)) addVideoItem(mid, z, x, y, w, h, desc);
  }
  void onRunBegin() override {
    rtc::CritScope l(&lock_);
    for (uint16_t i = 0; reader_ && i < reader_->uiLayoutCount(); ++i) {
      std::string type, value;
      uint32_t t;
      reader_->getUiLayout(i, type, value, t);
      uiLayoutEvent(type, value, t);
    }
  }
  void i_rawVideoData(VideoItem* item, const uint8_t* data, uint32_t len, uint64_t time) override {
    ++frames;
    // As a converter does that passes a sole video on in its own codec.
    if (passOnCodec >= 0) set->setOutputVideoCodec(passOnCodec);
    set->inputVideo(data, len, time, item->width, item->height, item->rotation, item->keyFrame, 0);
  }
  bool isFreeRunning() override { return true; }

  uint32_t packetsOf(const std::string& mid) {
    VideoItem* v = findVideoItem(mid);
    return v ? v->packets : 0;
  }
  VideoItem* item(const std::string& mid) { return findVideoItem(mid); }
  IKpxFile* file() { return file_; }
  VideoItem* makeItem(const std::string& desc) { return addVideoItem("x", 0, 0, 0, 1, 1, desc); }

  MixedPlayerSet* set;
  std::atomic<int> frames{0};
  int passOnCodec = -1;
};

// Collects the callbacks of one transfer and waits for its end.
struct Watch : convtest::TransferReport {
  std::vector<std::string> created;  // guarded by m

  void attach(IKpxTransfer* t) {
    t->setUserData(this);
    t->setFinishedCallback([](void* u, int r, const std::string&) {
      auto* w = static_cast<Watch*>(u);
      std::lock_guard<std::mutex> l(w->m);
      ++w->finishedCalls;
      w->result = r;
      w->cv.notify_all();
    });
    t->setFileCreatedCallback([](void* u, const std::string& name) {
      auto* w = static_cast<Watch*>(u);
      std::lock_guard<std::mutex> l(w->m);
      w->created.push_back(name);
    });
  }
  IKpxTransfer::ProgressCb progressCb() {
    return [](void* u, int p) {
      auto* w = static_cast<Watch*>(u);
      std::lock_guard<std::mutex> l(w->m);
      w->progress.push_back(p);
    };
  }
  bool wait() {
    std::unique_lock<std::mutex> l(m);
    return cv.wait_for(l, std::chrono::seconds(30), [this] { return finishedCalls > 0; });
  }
};

struct Sink {
  std::mutex m;
  int audioFrames = 0;
  int videoFrames = 0;
  uint32_t firstVideoTime = 0;
};

// Counts the audio frames the set hands to its callback output into sink.
bool countAudio(MixedPlayerSet& set, Sink& sink) {
  return set.addOutputCb(
      &sink, [](uint32_t, const uint8_t*, uint32_t, int, int, void* app) { ++static_cast<Sink*>(app)->audioFrames; },
      nullptr);
}

// Writes a recording of raw video "v1" whose items are all of one size: n times frame (the first
// marked a key frame), stepMs apart.
void writeEqualItems(const std::string& path, int n, const std::string& frame, int stepMs) {
  rtc::ScopedFakeClock clock;
  clock.AdvanceTimeMillis(100000);
  IKpxWriter* w = IKpxWriter::create(path, false);
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(w->addMid2Ssrc("v1", 22, ""), 0);
  ASSERT_EQ(w->addUiLayout("video-add", IKpxFile::videoadd2string("v1", 0, 0, 0, 1, 1)), 0);
  for (int i = 0; i < n; ++i) {
    if (i > 0) clock.AdvanceTimeMillis(stepMs);
    ASSERT_EQ(w->addMediaData("v1", 2, reinterpret_cast<const uint8_t*>(frame.data()),
                              static_cast<uint32_t>(frame.size()),
                              IKpxFile::videoparm2string(vexo::ovk::kH264, 160, 120, 0, i == 0)),
              0);
  }
  IKpxWriter::destroy(w);
}

std::unique_ptr<TestConverter> start(const std::string& path, Watch& w) {
  std::unique_ptr<TestConverter> c(new TestConverter(path));
  w.attach(c.get());
  c->setSleepFunction([](int) {});  // the tests do not wait on the pacing pauses
  return c;
}

// Every test has a folder of its own; most convert a recording with video written into it.
class TransferBase : public ::testing::Test {
 protected:
  // Writes the recording name into dir: video "v1" and the all-user AAC (see
  // convtest::writeRecording); a fatal failure when it holds no video item.
  void writeWithVideo(const std::string& name, int width, int height, int frames, bool rawVideo = false) {
    rec = convtest::writeRecording(dir, name, width, height, frames, true, rawVideo);
    ASSERT_GT(rec.videoItems, 0);
  }

  testutil::TempDir dir{"xfer"};
  convtest::Recording rec;
};

TEST_F(TransferBase, RtpVideoAndAacReadAndDispatched) {
  ASSERT_NO_FATAL_FAILURE(writeWithVideo("rtp", 320, 240, 20));
  Watch w;
  auto c = start(rec.path, w);
  Sink sink;
  ASSERT_TRUE(countAudio(*c->set, sink));
  ASSERT_TRUE(c->init());
  EXPECT_EQ(c->stats()->room, "room-42");
  EXPECT_EQ(c->stats()->start, 1700000000);
  EXPECT_EQ(c->stats()->videoRtp, 1);
  EXPECT_EQ(c->stats()->audioRtp, 0);
  ASSERT_TRUE(c->transfer(w.progressCb(), 100));
  ASSERT_TRUE(w.wait());
  EXPECT_EQ(w.result, 0);
  EXPECT_EQ(w.finishedCalls, 1);
  ASSERT_FALSE(w.progress.empty());
  EXPECT_EQ(w.progress.back(), 100);
  for (size_t i = 1; i < w.progress.size(); ++i) EXPECT_GT(w.progress[i], w.progress[i - 1]);
  // Every RTP video item reached its stream and its source made the frames; every AAC frame
  // went out through the set.
  EXPECT_EQ(c->packetsOf("v1"), uint32_t(rec.videoItems));
  EXPECT_EQ(c->frames.load(), 20);
  EXPECT_EQ(c->item("v1")->width, 320);
  EXPECT_FALSE(c->isTransferring());
  c->uninit();
  EXPECT_EQ(sink.audioFrames, rec.audioItems);
  EXPECT_EQ(w.finishedCalls, 1);
}

TEST_F(TransferBase, RawVideoAndAacIntoMp4) {
  ASSERT_NO_FATAL_FAILURE(writeWithVideo("raw", 320, 240, 20, true));
  Watch w;
  auto c = start(rec.path, w);
  Sink sink;
  ASSERT_TRUE(c->set->addOutputCb(
      &sink, nullptr, [](uint32_t t, const uint8_t*, uint32_t, int, int, int, bool, uint8_t, void* app) {
        auto* s = static_cast<Sink*>(app);
        if (s->videoFrames++ == 0) s->firstVideoTime = t;
      }));
  const std::string out = dir.file("out/rec.mp4");
  std::filesystem::create_directories(dir.file("out"));
  vexo::ovk::AudioCodecInst aac{};
  ASSERT_TRUE(c->set->addOutput(kOutputRecorder, kOutputAudioVideo, out, aac, ""));
  ASSERT_TRUE(c->setJsonDescfile(true));
  ASSERT_TRUE(c->init());
  ASSERT_TRUE(c->transfer(w.progressCb(), 100));
  ASSERT_TRUE(w.wait());
  EXPECT_EQ(w.result, 0);
  EXPECT_EQ(c->frames.load(), rec.videoItems);
  IKpxTransfer::destroy(c.release());
  EXPECT_EQ(sink.videoFrames, rec.videoItems);
  EXPECT_EQ(sink.firstVideoTime, 10u);
  ASSERT_FALSE(w.created.empty());
  EXPECT_EQ(w.created.front(), out);

  auto probe = testutil::runProcess({"ffprobe", "-v", "error", "-count_frames", "-show_entries",
                                     "stream=codec_name,nb_read_frames", "-of", "csv=p=0", out});
  ASSERT_EQ(probe.exitCode, 0) << probe.err;
  EXPECT_NE(probe.out.find("h264," + std::to_string(rec.videoItems)), std::string::npos) << probe.out;
  EXPECT_NE(probe.out.find("aac,"), std::string::npos) << probe.out;

  Json::Value info;
  Json::CharReaderBuilder b;
  std::string errors;
  std::istringstream in(testutil::readFile(dir.file("out/rec_info.json")));
  ASSERT_TRUE(Json::parseFromStream(b, in, &info, &errors)) << errors;
  EXPECT_EQ(info["roomid"].asString(), "room-42");
  EXPECT_EQ(info["name"].asString(), "weekly");
  EXPECT_EQ(info["appdata"].asString(), "app-7");
  // The longer of the streams: two seconds of AAC (32 frames of 64 ms) against 1.9 s of video.
  EXPECT_EQ(info["duration"].asUInt(), 2u);
  ASSERT_TRUE(info["files"].isArray());
  EXPECT_EQ(info["files"][0]["file"].asString(), out);
}

TEST_F(TransferBase, FailuresEndWithTheirCodes) {
  ASSERT_NO_FATAL_FAILURE(writeWithVideo("cut", 320, 240, 30));
  // Cut the recording inside its last item.
  std::filesystem::resize_file(rec.path, std::filesystem::file_size(rec.path) - 7);
  {
    Watch w;
    auto c = start(rec.path, w);
    ASSERT_TRUE(c->init());
    c->transfer(w.progressCb(), 100);
    ASSERT_TRUE(w.wait());
    EXPECT_EQ(w.result, 1015) << "a recording that was not read through is no success";
    EXPECT_EQ(w.finishedCalls, 1);
  }
  {
    // A recording without media items.
    IKpxWriter* wr = IKpxWriter::create(dir.file("empty"), false);
    ASSERT_NE(wr, nullptr);
    wr->addMetaData("roomid", "r");
    IKpxWriter::destroy(wr);
    Watch w;
    auto c = start(dir.file("empty.kpx"), w);
    ASSERT_TRUE(c->init());
    c->transfer(nullptr, 50);
    ASSERT_TRUE(w.wait());
    EXPECT_EQ(w.result, 1009);
  }
  {
    Watch w;
    auto c = start(dir.file("none.kpx"), w);
    EXPECT_FALSE(c->init());
    auto e = start("", w);
    EXPECT_FALSE(e->init());
  }
}

// A recording closed under the converter's reader has nothing more to give: the transfer
// ends as at the recording's end, with what was read converted and result 0.
TEST_F(TransferBase, ARecordingClosedUnderTheReaderEndsLikeItsEnd) {
  ASSERT_NO_FATAL_FAILURE(writeWithVideo("closed", 320, 240, 20));
  Watch w;
  auto c = start(rec.path, w);
  Sink sink;
  ASSERT_TRUE(countAudio(*c->set, sink));
  ASSERT_TRUE(c->init());
  TestConverter* conv = c.get();
  // Reports come with the first item and every 50th after it; the recording is closed at the
  // second.
  ASSERT_TRUE(c->transfer(
      [conv, &w](void*, int p) {
        std::lock_guard<std::mutex> l(w.m);
        if (w.progress.size() == 1) conv->file()->close();
        w.progress.push_back(p);
      },
      100));
  ASSERT_TRUE(w.wait());
  EXPECT_EQ(w.result, 0);
  EXPECT_EQ(w.finishedCalls, 1);
  EXPECT_LT(c->packetsOf("v1"), uint32_t(rec.videoItems)) << "the items after the close were not read";
  c->uninit();
}

TEST_F(TransferBase, CancelReportsNoSuccess) {
  ASSERT_NO_FATAL_FAILURE(writeWithVideo("c", 160, 120, 10));
  Watch w;
  std::unique_ptr<TestConverter> c(new TestConverter(rec.path));
  w.attach(c.get());
  // Holds the loop at its first pause until the test has cancelled.
  std::atomic<bool> cancelled{false};
  c->setSleepFunction([&cancelled](int) {
    while (!cancelled) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  ASSERT_TRUE(c->init());
  c->cancel();  // not transferring: nothing
  EXPECT_EQ(w.finishedCalls, 0);
  c->transfer(w.progressCb(), 10);
  EXPECT_EQ(c->cpuLevel(), 10);
  EXPECT_TRUE(c->isTransferring());
  EXPECT_FALSE(c->setVideoNoError(false)) << "refused while transferring";
  EXPECT_TRUE(c->setVideoNoError(true)) << "the current value";
  EXPECT_TRUE(c->setAudioDropped(false));
  std::thread t([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    cancelled = true;
  });
  c->cancel();
  t.join();
  EXPECT_EQ(w.finishedCalls, 1);
  EXPECT_EQ(w.result, 1002);
  EXPECT_FALSE(c->isTransferring());
  // The owner stopped it: no failure is told in the progress.
  std::lock_guard<std::mutex> l(w.m);
  for (int p : w.progress) EXPECT_GE(p, 0) << "a stopped conversion told " << p;
}

// Converts a recording of twenty seconds (RTP video "v1" and AAC, some 600 items after the
// table of a mebibyte before the data) into dir/<name>.mp4, stopping at stopPercent.
void convertTwentySeconds(const testutil::TempDir& dir, const std::string& name, int stopPercent, Watch& w) {
  const convtest::Recording rec = convtest::writeRecording(dir, name, 320, 240, 200, true);
  // A report comes every 50 items: enough of them for one every few percent.
  ASSERT_GT(rec.videoItems + rec.audioItems, 500);
  auto c = start(rec.path, w);
  vexo::ovk::AudioCodecInst aac{};
  ASSERT_TRUE(c->set->addOutput(kOutputRecorder, kOutputAudioVideo, dir.file(name + ".mp4"), aac, ""));
  c->setStopPercent(stopPercent);
  ASSERT_TRUE(c->init());
  ASSERT_TRUE(c->transfer(w.progressCb(), 100));
  ASSERT_TRUE(w.wait());
  IKpxTransfer::destroy(c.release());
}

// The percentage counts the part of the recording's data the reader has taken, not the media
// bytes against the whole file with its tables: the reports climb evenly to near the end, and
// only the conversion's success brings 100.
TEST_F(TransferBase, ProgressClimbsWithTheDataReadToNearlyAllBeforeTheFinalHundred) {
  Watch w;
  ASSERT_NO_FATAL_FAILURE(convertTwentySeconds(dir, "whole", 101, w));
  EXPECT_EQ(w.result, 0);
  std::lock_guard<std::mutex> l(w.m);
  ASSERT_GE(w.progress.size(), 3u);
  EXPECT_EQ(w.progress.back(), 100);
  const int beforeEnd = w.progress[w.progress.size() - 2];
  EXPECT_GE(beforeEnd, 90) << "the last report before the end";
  for (size_t i = 1; i < w.progress.size(); ++i)
    EXPECT_LE(w.progress[i] - w.progress[i - 1], 20) << "a jump from " << w.progress[i - 1];
  const mixtest::MediaInfo media = mixtest::probe(dir.file("whole.mp4"));
  ASSERT_TRUE(media.ok);
  EXPECT_NEAR(media.duration, 20.0, 0.5);
}

// Each report is the share of the data area taken, to the percent: with items all of one size,
// the share of the items read. Reports come with the first item and every 50th after it, so of
// 101 items after 1 (0%), 51 (50%) and 101: the whole area is read there, which is still 99 until
// the conversion's success brings 100. A stop percentage ends the reading after the first report
// beyond it, not at one that reaches it.
TEST_F(TransferBase, EachReportIsTheShareOfTheDataAreaReadAndAllOfItIs99UntilTheSuccess) {
  // One key frame over and over, 100 ms apart.
  const auto frames = convtest::framesOfH264(convtest::encodeH264(dir, 160, 120, 1));
  ASSERT_EQ(frames.size(), 1u);
  const std::string path = dir.file("equal.kpx");
  ASSERT_NO_FATAL_FAILURE(writeEqualItems(path, 101, frames[0].data, 100));
  const struct {
    int stopPercent;
    std::vector<int> progress;
    int videoFrames;
  } cases[] = {
      {101, {0, 50, 99, 100}, 101},
      {50, {0, 50, 99}, 101},
      {49, {0, 50}, 51},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE("stop past " + std::to_string(k.stopPercent) + "%");
    Watch w;
    auto c = start(path, w);
    Sink sink;
    ASSERT_TRUE(c->set->addOutputCb(&sink, nullptr,
                                    [](uint32_t, const uint8_t*, uint32_t, int, int, int, bool, uint8_t, void* app) {
                                      ++static_cast<Sink*>(app)->videoFrames;
                                    }));
    c->setStopPercent(k.stopPercent);
    ASSERT_TRUE(c->init());
    ASSERT_TRUE(c->transfer(w.progressCb(), 100));
    ASSERT_TRUE(w.wait());
    c->uninit();
    EXPECT_EQ(w.result, 0);
    EXPECT_EQ(sink.videoFrames, k.videoFrames);
    std::lock_guard<std::mutex> l(w.m);
    EXPECT_EQ(w.progress, k.progress);
  }
}

// A stop percentage is one of the same percentages: at 50 the conversion ends after the first
// report above it, a report every few percent, with result 0 and the media read so far in its
// file, as much of the recording's length as that report says. Its progress ends there: 100
// tells a whole recording converted.
TEST_F(TransferBase, AStopPercentStopsAtThatShareOfTheMediaWithoutReportingAHundred) {
  Watch w;
  ASSERT_NO_FATAL_FAILURE(convertTwentySeconds(dir, "half", 50, w));
  EXPECT_EQ(w.result, 0);
  int reached = 0;
  {
    std::lock_guard<std::mutex> l(w.m);
    ASSERT_FALSE(w.progress.empty());
    reached = w.progress.back();
    for (int p : w.progress) EXPECT_NE(p, 100);
  }
  EXPECT_GT(reached, 50);
  EXPECT_LE(reached, 60);
  const mixtest::MediaInfo media = mixtest::probe(dir.file("half.mp4"));
  ASSERT_TRUE(media.ok);
  EXPECT_NEAR(media.duration / 20.0 * 100, reached, 8) << media.duration << " s of 20";
}

// A cancel returns once the read thread has ended: the thread finishes the pause it is in,
// leaves its loop, takes its closing pause of 300 ms and calls the finished callback, all before
// cancel returns. (A lower bound of a pause the loop takes on purpose, not a speed.)
TEST_F(TransferBase, CancelReturnsAfterTheReadThreadsClosingPause) {
  // A live recording that gets no data keeps the read loop waiting for items.
  const std::string name = dir.file("live_cancel.kpx");
  IKpxWriter* writer = IKpxWriter::create(name, true);
  ASSERT_NE(writer, nullptr);
  Watch w;
  std::unique_ptr<TestConverter> c(new TestConverter(name, "Kpx2Player", true));
  w.attach(c.get());
  ASSERT_TRUE(c->init());
  ASSERT_TRUE(c->transfer(w.progressCb(), 100));
  ASSERT_TRUE(c->isTransferring());
  const auto before = std::chrono::steady_clock::now();
  c->cancel();
  const auto tookMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before).count();
  EXPECT_GE(tookMs, 300) << "cancel returned before the read thread's closing pause was over";
  EXPECT_EQ(w.finishedCalls, 1) << "the finished callback ran before cancel returned";
  EXPECT_FALSE(c->isTransferring());
  c.reset();
  IKpxWriter::destroy(writer);
}

// A converter that is not paced to the recording's clock (nothing to mix, nothing composed)
// pauses for the processor level every second item of raw video: 52 - trunc(level / 100 * 49)
// ms, so 48 ms at level 10, 28 at 50, 17 at 73, and none at 100 (3 ms is not slept).
TEST_F(TransferBase, ProcessorLevelSetsThePauseEverySecondItem) {
  constexpr int kItems = 20;
  const std::string path = dir.file("cpu.kpx");
  // Every item at one time: the loop is never behind the recording, so no item skips it.
  ASSERT_NO_FATAL_FAILURE(writeEqualItems(path, kItems, std::string(200, '\x11'), 0));
  const struct {
    int level;
    int pauseMs;  // 0: none
  } cases[] = {{10, 48}, {50, 28}, {73, 17}, {100, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE("level " + std::to_string(c.level));
    Watch w;
    std::unique_ptr<TestConverter> conv(new TestConverter(path));
    w.attach(conv.get());
    std::mutex m;
    std::vector<int> pauses;  // guarded by m
    conv->setSleepFunction([&](int ms) {
      std::lock_guard<std::mutex> l(m);
      pauses.push_back(ms);
    });
    ASSERT_TRUE(conv->init());
    ASSERT_TRUE(conv->transfer(w.progressCb(), c.level));
    ASSERT_TRUE(w.wait());
    conv->uninit();
    std::lock_guard<std::mutex> l(m);
    // Besides the pauses between items, the loop only waits at its end (100 ms and more).
    std::vector<int> between;
    for (int p : pauses)
      if (p < 100) between.push_back(p);
    if (c.pauseMs == 0) {
      EXPECT_TRUE(between.empty()) << between.size() << " pauses, the first " << between.front();
    } else {
      EXPECT_GE(between.size(), size_t(kItems / 2 - 1));
      for (int p : between) EXPECT_EQ(p, c.pauseMs);
    }
  }
}

TEST_F(TransferBase, OptionsAndTexts) {
  TestConverter c("/nowhere.kpx");
  c.transfer(nullptr, 5);
  EXPECT_EQ(c.cpuLevel(), 10);
  c.transfer(nullptr, 150);
  EXPECT_EQ(c.cpuLevel(), 100);
  auto* v = c.makeItem(R"({"osd":"A","font_color":{"r":300,"g":0,"b":0},"filename":" 1 2 "})");
  EXPECT_EQ(v->osdText, "A");
  EXPECT_EQ(v->osdRed, 255);
  EXPECT_EQ(v->osdGreen, 0);
  EXPECT_EQ(v->osdBlue, 0);
  EXPECT_EQ(v->fileName, "102");
  auto* plain = c.makeItem("not json");
  EXPECT_EQ(plain->osdText, "");
  EXPECT_EQ(IKpxTransfer::toString(IKpxTransfer::Stats(), false), "tts:[time:0ms tran:0ms file:0b]");
}

// A layout event that places a video again parses its new description into the item: the text
// and the file name are the new description's (none when it gives none), and each colour
// channel it does not give keeps the item's, so a label made red stays red when a later event
// gives only its text.
TEST_F(TransferBase, AVideoPlacedAgainKeepsTheColourItsNewDescriptionDoesNotGive) {
  TestConverter c("/nowhere.kpx");
  const struct {
    const char* what;
    const char* again;
    const char* text;
    uint8_t red, green, blue;
    const char* file;
  } cases[] = {
      {"only a new text", R"({"osd":"Bob"})", "Bob", 255, 0, 0, ""},
      {"one channel", R"({"osd":"A","font_color":{"g":128}})", "A", 255, 128, 0, ""},
      {"a whole colour", R"({"osd":"A","font_color":{"r":0,"g":0,"b":255},"filename":"b"})", "A", 0, 0, 255, "b"},
      {"an empty description", "", "", 255, 0, 0, ""},
      {"no JSON", "not json", "", 255, 0, 0, ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    auto* v = c.makeItem(R"({"osd":"Alice","font_color":{"r":255,"g":0,"b":0},"filename":"a"})");
    ASSERT_EQ(v->osdGreen, 0);
    v->place(3, 0.5f, 0, 0.5f, 1, k.again);
    EXPECT_EQ(v->index, 3);
    EXPECT_EQ(v->description, k.again);
    EXPECT_EQ(v->osdText, k.text);
    EXPECT_EQ(v->osdRed, k.red);
    EXPECT_EQ(v->osdGreen, k.green);
    EXPECT_EQ(v->osdBlue, k.blue);
    EXPECT_EQ(v->fileName, k.file);
  }
}

// The owner hears each created file under the name it has: on this system '\' is an ordinary
// character of a file name, not a separator to be turned into '/'. A callback set after a file
// was made hears of it at once.
TEST_F(TransferBase, CreatedFilesAreToldUnderTheirOwnNames) {
  TestConverter c("/nowhere.kpx");
  Watch w;
  w.attach(&c);
  c.onFileCreated("/out/meet\\ing.mp4");
  Watch later;
  later.attach(&c);
  c.onFileCreated("/out/second\\.mp4");
  std::lock_guard<std::mutex> l(w.m);
  ASSERT_EQ(w.created.size(), 1u);
  EXPECT_EQ(w.created[0], "/out/meet\\ing.mp4");
  std::lock_guard<std::mutex> l2(later.m);
  EXPECT_EQ(later.created, (std::vector<std::string>{"/out/meet\\ing.mp4", "/out/second\\.mp4"}));
}

TEST_F(TransferBase, DestroyChecksNameAndFrees) {
  IKpxTransfer::destroy(nullptr);
  const int before = CKpxTransferBase::liveCount();
  IKpxTransfer::destroy(new TestConverter("/a.kpx", "Other"));
  IKpxTransfer::destroy(new TestConverter("/a.kpx"));
  EXPECT_EQ(CKpxTransferBase::liveCount(), before);
}

TEST_F(TransferBase, Vp8OutputThatCannotBeMadeFailsInit) {
  ASSERT_NO_FATAL_FAILURE(writeWithVideo("v", 160, 120, 5, true));
  Watch w;
  auto c = start(rec.path, w);
  c->set->setOutputVideoCodec(vexo::ovk::kVp8);
  vexo::ovk::AudioCodecInst aac{};
  ASSERT_TRUE(c->set->addOutput(kOutputRecorder, kOutputAudioVideo, dir.file("v.webm"), aac, ""));
  EXPECT_FALSE(c->init()) << "an output that cannot be written is not a conversion";
}

// An output that could not be started frees its place: set again there (a folder that exists),
// it is the conversion's output, and the failure before it costs the conversion nothing. One
// that fails and is left failed ends the conversion at once with 1001.
TEST_F(TransferBase, AnOutputSetAgainAfterItFailedToStartCarriesTheConversion) {
  ASSERT_NO_FATAL_FAILURE(writeWithVideo("again", 160, 120, 5, true));
  for (bool setAgain : {true, false}) {
    SCOPED_TRACE(setAgain ? "set again" : "left failed");
    Watch w;
    auto c = start(rec.path, w);
    vexo::ovk::AudioCodecInst aac{};
    ASSERT_TRUE(c->init());
    EXPECT_FALSE(c->set->addOutput(kOutputRecorder, kOutputAudioVideo, dir.file("missing/out.mp4"), aac, ""));
    const std::string out = dir.file(setAgain ? "again.mp4" : "unused.mp4");
    if (setAgain) { ASSERT_TRUE(c->set->addOutput(kOutputRecorder, kOutputAudioVideo, out, aac, "")); }
    ASSERT_TRUE(c->transfer(w.progressCb(), 100));
    ASSERT_TRUE(w.wait());
    EXPECT_EQ(w.result, setAgain ? 0 : 1001);
    IKpxTransfer::destroy(c.release());
    EXPECT_EQ(std::filesystem::exists(out), setAgain);
  }
}

TEST_F(TransferBase, RecorderLostWhileTransferringIsNoSuccess) {
  ASSERT_NO_FATAL_FAILURE(writeWithVideo("l", 160, 120, 5, true));
  for (int codec : {int(vexo::ovk::kH264), int(vexo::ovk::kVp8)}) {
    Watch w;
    auto c = start(rec.path, w);
    c->passOnCodec = codec;
    vexo::ovk::AudioCodecInst aac{};
    ASSERT_TRUE(c->set->addOutput(kOutputRecorder, kOutputAudioVideo, dir.file("l.mp4"), aac, ""));
    ASSERT_TRUE(c->init());
    ASSERT_TRUE(c->transfer(w.progressCb(), 100));
    ASSERT_TRUE(w.wait());
    if (codec == vexo::ovk::kVp8) {
      // No container for VP8 can be made here: the recorder is gone after the switch.
      EXPECT_EQ(w.result, 1001);
      EXPECT_TRUE(c->set->outputLost());
      EXPECT_TRUE(w.progress.empty() || w.progress.back() != 100);
    } else {
      EXPECT_EQ(w.result, 0) << "the same codec keeps the recorder";
      EXPECT_FALSE(c->set->outputLost());
    }
    IKpxTransfer::destroy(c.release());
  }
}

}  // namespace

#include <opus/opus.h>

namespace {

// A recording of one participant's RTP Opus (48 kHz mono, 20 ms packets) that still needs mixing.
std::string writeRtpOpusRecording(const testutil::TempDir& dir, double seconds) {
  int err = 0;
  OpusEncoder* enc = opus_encoder_create(48000, 1, OPUS_APPLICATION_AUDIO, &err);
  if (!enc) return std::string();
  rtc::ScopedFakeClock clock;
  clock.AdvanceTimeMillis(100000);
  IKpxWriter* w = IKpxWriter::create(dir.file("opus"), false);
  if (!w) return std::string();
  w->addMetaData("roomid", "room-a");
  w->setMediaFormat(1, 1);
  w->addMid2Ssrc("u1", 33, "channel:1");
  std::vector<int16_t> pcm(960);
  std::vector<uint8_t> out(1500);
  const int packets = static_cast<int>(seconds * 50);
  for (int p = 0; p < packets; ++p) {
    for (int i = 0; i < 960; ++i) pcm[i] = int16_t(8000 * std::sin(2 * M_PI * 440 * (p * 960 + i) / 48000.0));
    const int n = opus_encode(enc, pcm.data(), 960, out.data(), int(out.size()));
    if (n <= 0) break;
    const std::string pkt = convtest::rtpPacket(111, false, uint16_t(p + 1), uint32_t(p * 960), 33,
                                                std::string(reinterpret_cast<char*>(out.data()), size_t(n)));
    w->addMediaData("u1", 1, reinterpret_cast<const uint8_t*>(pkt.data()), uint32_t(pkt.size()), "");
    clock.AdvanceTimeMillis(20);
  }
  opus_encoder_destroy(enc);
  IKpxWriter::destroy(w);
  return dir.file("opus.kpx");
}

TEST_F(TransferBase, RtpAudioIsMixed) {
  const std::string path = writeRtpOpusRecording(dir, 1.0);
  ASSERT_FALSE(path.empty());
  Watch w;
  std::unique_ptr<TestConverter> c(new TestConverter(path));
  w.attach(c.get());
  struct Pcm {
    std::atomic<uint64_t> bytes{0};
    std::atomic<uint64_t> loud{0};  // samples above a quarter of the tone's amplitude
  } pcm;
  ASSERT_TRUE(c->set->addOutputCb(
      &pcm,
      [](uint32_t, const uint8_t* d, uint32_t len, int, int, void* app) {
        auto* p = static_cast<Pcm*>(app);
        p->bytes += len;
        for (uint32_t i = 0; i + 1 < len; i += 2) {
          const int16_t v = int16_t(d[i] | (d[i + 1] << 8));
          if (v > 2000 || v < -2000) ++p->loud;
        }
      },
      nullptr));
  ASSERT_TRUE(c->init());
  EXPECT_EQ(c->stats()->audioRtp, 1);
  ASSERT_TRUE(c->transfer(w.progressCb(), 100));  // mixing follows the recording's own clock
  ASSERT_TRUE(w.wait());
  EXPECT_EQ(w.result, 0);
  c->uninit();
  // 16-bit mono at 16 kHz: at least half of the second came out of the mixer.
  EXPECT_GT(pcm.bytes.load(), 16000u) << pcm.bytes.load();
  // and it is the tone, not silence: a sine spends about 84% of its time above a quarter.
  EXPECT_GT(pcm.loud.load(), 4000u) << pcm.loud.load();
}

// The first packet of a stream is mixed as every later one is: a stream of a single packet
// (20 ms of the tone) is heard, not dropped as the packet that made the stream known.
TEST_F(TransferBase, TheFirstPacketOfAnRtpAudioStreamIsMixed) {
  const std::string path = writeRtpOpusRecording(dir, 0.02);
  ASSERT_FALSE(path.empty());
  Watch w;
  std::unique_ptr<TestConverter> c(new TestConverter(path));
  w.attach(c.get());
  std::atomic<uint64_t> loud{0};  // samples above a quarter of the tone's amplitude
  ASSERT_TRUE(c->set->addOutputCb(
      &loud,
      [](uint32_t, const uint8_t* d, uint32_t len, int, int, void* app) {
        for (uint32_t i = 0; i + 1 < len; i += 2) {
          const int16_t v = int16_t(d[i] | (d[i + 1] << 8));
          if (v > 2000 || v < -2000) ++*static_cast<std::atomic<uint64_t>*>(app);
        }
      },
      nullptr));
  ASSERT_TRUE(c->init());
  ASSERT_TRUE(c->transfer(w.progressCb(), 100));
  ASSERT_TRUE(w.wait());
  c->uninit();
  EXPECT_GT(loud.load(), 0u) << "the stream's only packet reached the mix";
}

// The pacing is chosen when the transfer starts: a setting the owner makes once the read thread
// already waits for it counts. With the audio dropped nothing keeps the free-running converter
// to the recording's clock.
TEST_F(TransferBase, PacingFollowsASettingMadeWhileTheReadThreadWaits) {
  const std::string path = writeRtpOpusRecording(dir, 2.0);
  ASSERT_FALSE(path.empty());
  Watch w;
  std::unique_ptr<TestConverter> c(new TestConverter(path));
  w.attach(c.get());
  std::mutex m;
  std::vector<int> pauses;  // guarded by m
  c->setSleepFunction([&](int ms) {
    std::lock_guard<std::mutex> l(m);
    pauses.push_back(ms);
  });
  ASSERT_TRUE(c->init());
  const auto waiting = [&] {
    std::lock_guard<std::mutex> l(m);
    return !pauses.empty();
  };
  for (int i = 0; i < 10000 && !waiting(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(waiting()) << "the read thread waits for the transfer";
  ASSERT_TRUE(c->setAudioDropped(true));
  ASSERT_TRUE(c->transfer(w.progressCb(), 100));
  ASSERT_TRUE(w.wait());
  c->uninit();
  // Only the loop's own pauses: 100 ms waiting for the transfer, 150 and 300 ms at its end.
  std::lock_guard<std::mutex> l(m);
  for (int ms : pauses) EXPECT_TRUE(ms == 100 || ms == 150 || ms == 300) << ms << " ms";
}

// The read loop's placing of item times and of the recording's own PCM, driven item by item.
class LineProbe : public TestConverter {
 public:
  LineProbe() : TestConverter("/nowhere.kpx") {}

  struct Item {
    std::string mid;
    uint32_t time;
  };
  // Each item's time on the conversion's time line, placed as the read loop places it, with
  // every later item already read ahead for the judging.
  std::vector<uint32_t> place(const std::vector<Item>& items) {
    std::deque<HeldItem> ahead;
    for (const Item& i : items) {
      HeldItem h;
      h.mid = i.mid;
      h.kind = 1;
      h.time = i.time;
      h.length = 1;
      h.data.assign(1, 0);
      aheadBytes_ += h.data.size();
      ahead.push_back(std::move(h));
    }
    std::vector<uint32_t> out;
    while (!ahead.empty()) {
      HeldItem h = std::move(ahead.front());
      ahead.pop_front();
      aheadBytes_ -= h.data.size();
      uint32_t t;
      if (out.empty()) {
        t = startTimeLine(h.time);
        streamLines_[h.mid].last = t;
      } else {
        t = itemTimeOnLine(h.mid, h.time, ahead);
      }
      lastItemTime_ = t;
      out.push_back(t);
    }
    return out;
  }

  struct Delivered {
    uint32_t bytes, time;
  };
  // What pcmOnLine hands on for the items of one stream (16-bit mono at 16 kHz).
  std::vector<Delivered> pcm(const std::vector<std::pair<uint32_t, uint32_t>>& timeAndBytes) {
    std::vector<Delivered> out;
    std::vector<uint8_t> sound(4096, 7);
    for (const auto& item : timeAndBytes)
      pcmOnLine("userId2allUser", sound.data(), item.second, item.first,
                [&out](const uint8_t*, uint32_t n, uint32_t t) { out.push_back({n, t}); });
    return out;
  }

  // What aacOnLine hands on (the times) for the frames of one stream: each an ADTS frame of the
  // given sampling index, or a raw frame (index -1) of the recording's rate.
  std::vector<uint32_t> aac(const std::vector<std::pair<uint32_t, int>>& timeAndIndex, int recordingRate = 16000) {
    audioFileSampleRate_ = recordingRate;
    std::vector<uint32_t> out;
    for (const auto& frame : timeAndIndex) {
      std::vector<uint8_t> data(32, 0x21);
      if (frame.second >= 0) {
        const uint8_t header[7] = {0xFF, 0xF1, uint8_t(0x40 | frame.second << 2), 0x40, 0x04, 0x1F, 0xFC};
        std::copy(std::begin(header), std::end(header), data.begin());
      }
      aacOnLine("userId2allUser", data.data(), uint32_t(data.size()), frame.first,
                [&out](const uint8_t*, uint32_t, uint32_t t) { out.push_back(t); });
    }
    return out;
  }
};

// A stream whose times were found off the recording's clock (its pictures stamped by a clock
// an hour back, every other one 60 ms late besides) never moves the clock on by itself: the
// sound's items keep their own times all along, and no picture is placed past the sound's last
// item. 2 s of sound in 20 ms items and 10 pictures a second.
TEST(TransferTimeLine, AStreamJudgedOffNeverMovesTheClockOnByItself) {
  const uint32_t start = 10000000, hour = 3600000;
  std::vector<LineProbe::Item> items;
  for (uint32_t ms = 0; ms < 2000; ms += 20) {
    items.push_back({"a", start + ms});
    if (ms % 100 != 0) continue;
    const uint32_t picture = ms / 100;
    items.push_back({"v", picture == 0 ? start : start + ms - hour + (picture % 2 == 0 ? 60 : 0)});
  }
  LineProbe probe;
  const std::vector<uint32_t> placed = probe.place(items);
  ASSERT_EQ(placed.size(), items.size());
  uint32_t lastSound = 0;
  std::ostringstream moved, past;  // sound items off their own time; pictures past the sound
  for (size_t i = 0; i < items.size(); ++i) {
    const uint32_t at = items[i].time - start;
    if (items[i].mid == "a") {
      if (placed[i] != items[i].time) moved << at << " ms placed at " << placed[i] - start << " ms; ";
      lastSound = placed[i];
    } else if (placed[i] > lastSound) {
      past << "picture placed at " << placed[i] - start << " ms, sound at " << lastSound - start << " ms; ";
    }
  }
  EXPECT_EQ(moved.str(), "");
  EXPECT_EQ(past.str(), "");
}

// The recording's own PCM through pauses of 60 ms, 100 ms, 1 s and 2.5 s (longer than the
// 40 ms of the writer's jitter): each pause becomes silence of its whole length, so that every
// item is heard at its own time and the sound never creeps ahead pause by pause; the pieces
// handed on follow one another without a gap or an overlap.
TEST(TransferTimeLine, RecordingsOwnPcmGetsSilenceForEachWholePause) {
  const uint32_t bytesPerMs = 32;  // 16-bit mono at 16 kHz
  const uint32_t start = 5000;
  std::vector<std::pair<uint32_t, uint32_t>> input;
  uint32_t t = start;
  for (uint32_t pause : {0u, 60u, 100u, 1000u, 2500u, 60u}) {
    t += pause;
    for (int k = 0; k < 5; ++k, t += 20) input.push_back({t, 20 * bytesPerMs});
  }
  LineProbe probe;
  const std::vector<LineProbe::Delivered> out = probe.pcm(input);
  uint64_t before = 0;  // bytes handed on so far
  size_t next = 0;      // the next input item to meet among the pieces
  for (const auto& d : out) {
    // The first piece off says it; the rest follow from it.
    ASSERT_EQ(d.time, start + before / bytesPerMs) << "a piece after " << before << " bytes";
    if (next < input.size() && d.time == input[next].first && d.bytes == input[next].second) {
      ASSERT_EQ(before, uint64_t(input[next].first - start) * bytesPerMs) << "item " << next;
      ++next;
    }
    before += d.bytes;
  }
  EXPECT_EQ(next, input.size()) << "every item handed on at its own time";
  EXPECT_EQ(before, uint64_t(t - start) * bytesPerMs) << "the sound ends where its last item does";
}

// The recording's own AAC: the writer stamps each frame two frames after its sound ends, at
// times that wander with the sound card's blocks. Every frame is handed on where its sound ends,
// the frames one after the other sample for sample from the first one, however the stamps
// wander, until a stamp stands more than a second off that line (the recording's clock moved)
// or the frames change their rate: the line then starts afresh at that frame.
TEST(TransferTimeLine, RecordingsOwnAacFramesFollowOneAnotherUntilTheClockMoves) {
  // Rounded to the ms, as the line counts.
  auto msOf = [](uint64_t samples, uint32_t rate) { return uint32_t((samples * 1000 + rate / 2) / rate); };
  const int32_t wobble[] = {0, 30, -25, 12, -38, 21, 0, 17, -9, 33, -30, 5, 26, -14, 8, -35, 19, -3};
  constexpr size_t kFrames = sizeof(wobble) / sizeof(wobble[0]);
  constexpr size_t kTurn = 6;  // where the clock moves or the rate changes
  const struct {
    const char* what;
    int index, indexAfter;  // ADTS sampling index before and from kTurn on (-1: raw frames)
    uint32_t rate, rateAfter;
    int32_t moveMs;  // the recording's clock from kTurn on
    bool afresh;     // whether the line starts afresh at kTurn
  } cases[] = {
      {"16 kHz, the clock steady", 8, 8, 16000, 16000, 0, false},
      {"16 kHz, the clock a second ahead", 8, 8, 16000, 16000, 1000, false},
      {"16 kHz, the clock past a second ahead", 8, 8, 16000, 16000, 1001, true},
      {"16 kHz, the clock a second back", 8, 8, 16000, 16000, -1000, false},
      {"16 kHz, the clock past a second back", 8, 8, 16000, 16000, -1001, true},
      {"16 kHz, the clock an hour ahead", 8, 8, 16000, 16000, 3600000, true},
      {"48 kHz, its frames not whole ms", 3, 3, 48000, 48000, 0, false},
      {"7350 Hz", 12, 12, 7350, 7350, 0, false},
      {"raw frames at the recording's 48 kHz", -1, -1, 48000, 48000, 0, false},
      {"16 kHz, then 48 kHz", 8, 3, 16000, 48000, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The stamps: each frame's end on the writer's clock, two frames later, wobbling.
    const uint32_t firstEnd = 700000;
    std::vector<std::pair<uint32_t, int>> frames;
    std::vector<uint32_t> expected;
    uint32_t lineStart = firstEnd - msOf(1024, c.rate), rate = c.rate;
    uint64_t onLine = 0;  // samples on the line
    for (size_t k = 0; k < kFrames; ++k) {
      const bool after = k >= kTurn;
      const uint32_t r = after ? c.rateAfter : c.rate;
      // The writer's clock: the frames one after the other at their own rates, then moved.
      const uint32_t end = firstEnd + msOf(1024 * std::min(k, kTurn), c.rate) +
                           msOf(1024 * (k - std::min(k, kTurn)), c.rateAfter) + (after ? c.moveMs : 0);
      // A clock moved to the bound but not past it stays there: a wobble would carry it past.
      const int32_t w = after && c.moveMs != 0 && !c.afresh ? 0 : wobble[k];
      frames.push_back({end + msOf(2 * 1024, r) + w, after ? c.indexAfter : c.index});
      if (k == kTurn && c.afresh) {
        lineStart = end + w - msOf(1024, r);
        rate = r;
        onLine = 0;
      }
      onLine += 1024;
      expected.push_back(lineStart + msOf(onLine, rate));
    }
    LineProbe probe;
    EXPECT_EQ(probe.aac(frames, c.rate), expected);
  }
}

}  // namespace
