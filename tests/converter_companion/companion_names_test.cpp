// A mixed conversion that also writes the meeting's sound alone (metadata "audiofile" true, or
// the companion switched on while it runs) writes two files: each under a name of its own, the
// main one with video and sound, the companion a WAV or an AAC file as "audiofiletype" says,
// and the conversion ends with 0. Two outputs under one name would write one working file and
// leave a broken meeting.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "IKpx2Player.h"
#include "IKpxSpliter.h"
#include "kpx2player.h"
#include "media_probe.h"
#include "meeting_recording.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;

// Runs a converter given its outputs to its end and destroys it; its finished result, -1 when
// that did not come within a minute (a wait for the machine: the conversions go at their
// recordings' pace, 2 to 3 s). whileRunning is called once the transfer has started.
int runToEnd(IKpxTransfer* t, const std::function<void()>& whileRunning = nullptr) {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  int result = -1;
  t->setFinishedCallback([&](void*, int r, const std::string&) {
    std::lock_guard<std::mutex> g(m);
    result = r;
    done = true;
    cv.notify_all();
  });
  EXPECT_TRUE(t->transfer(IKpxTransfer::ProgressCb(), 100));
  if (whileRunning) whileRunning();
  {
    std::unique_lock<std::mutex> g(m);
    cv.wait_for(g, std::chrono::seconds(60), [&] { return done; });
  }
  IKpxTransfer::destroy(t);
  return done ? result : -1;
}

// Converts with the main output at `output`; with switchOnLater the companion is asked for once
// the conversion runs.
int convert(const std::string& kpx, const std::string& output, bool switchOnLater) {
  IKpx2Player* p = IKpx2Player::create(kpx, false);
  if (!p) return -2;
  EXPECT_TRUE(p->setOutputFile(output, false));
  // The conversion goes at its recording's pace from its start, whenever a busy machine lets the
  // test's thread ask for the companion: its read loop goes no further than its first pause
  // until the test's thread is there, so that the companion is asked for near the recording's
  // start on any machine. (Let go before the call: the switch takes the converter's lock, which
  // the read loop may hold in a pause.)
  std::atomic<bool> switching{!switchOnLater};
  static_cast<CKpx2Player*>(p)->setSleepFunction([&switching](int ms) {
    while (!switching.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  });
  return runToEnd(p, [&] {
    switching = true;
    if (switchOnLater) { EXPECT_TRUE(p->setAudioAloneOutput(true, mp4, CKpx2Player::aacAloneCodec())); }
  });
}

std::set<std::string> filesIn(const std::string& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// The file's streams as "codec,kind", sorted; each once (ffprobe lists an MPEG-TS file's
// streams again under its program).
std::vector<std::string> streamsOf(const std::string& file) {
  const auto r = testutil::runProcess(
      {"ffprobe", "-v", "error", "-show_entries", "stream=index,codec_name,codec_type", "-of", "csv=p=0", file});
  std::set<std::string> lines;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.insert(line);
  std::vector<std::string> out;
  for (const auto& l : lines) out.push_back(l.substr(l.find(',') + 1));
  std::sort(out.begin(), out.end());
  return out;
}

struct Case {
  const char* label;
  std::string fileType;  // metadata "audiofiletype"; empty: none (the default, AAC)
  bool later;            // switched on while converting, not by the recording
  std::string output;    // as given to setOutputFile
  std::string main, companion;
  std::string mainFormat, companionCodec;
  std::string folder = "out";  // of the outputs, in the test's own folder
};

// One pair converted and judged; a fatal failure ends only its own case.
void convertAndJudge(const Case& k) {
  testutil::TempDir dir("companion");
  recordings::MeetingOptions o = recordings::smallMeeting(3000);
  if (!k.later && !k.companion.empty()) o.metadata.push_back({"audiofile", "true"});
  if (!k.fileType.empty()) o.metadata.push_back({"audiofiletype", k.fileType});
  const recordings::MeetingRecording rec = recordings::writeMeetingRecording(dir.file("meet"), o);
  ASSERT_TRUE(rec.ok) << rec.error;
  const std::string out = dir.file(k.folder);
  ASSERT_TRUE(fs::create_directory(out));

  EXPECT_EQ(convert(rec.path, out + "/" + k.output, k.later), 0);
  std::set<std::string> media = filesIn(out);
  media.erase("rec_info.json");
  std::set<std::string> expected{k.main, k.companion};
  expected.erase("");
  EXPECT_EQ(media, expected);

  const std::string main = out + "/" + k.main, companion = out + "/" + k.companion;
  const auto format = testutil::runProcess(
      {"ffprobe", "-v", "error", "-show_entries", "format=format_name", "-of", "default=nw=1:nk=1", main});
  EXPECT_EQ(format.out, k.mainFormat + "\n") << k.main;
  EXPECT_EQ(streamsOf(main), (std::vector<std::string>{"aac,audio", "h264,video"})) << k.main;
  const mixtest::MediaInfo m = mixtest::probe(main);
  ASSERT_TRUE(m.ok) << k.main;
  EXPECT_NEAR(m.duration, 3.0, 0.5) << k.main;
  EXPECT_EQ(mixtest::decodeErrors(main), "") << k.main;
  if (k.companion.empty()) return;

  EXPECT_EQ(streamsOf(companion), std::vector<std::string>{k.companionCodec + ",audio"}) << k.companion;
  const mixtest::MediaInfo c = mixtest::probe(companion);
  ASSERT_TRUE(c.ok) << k.companion;
  if (k.companionCodec == "pcm_s16le") { EXPECT_EQ(testutil::readFile(companion).substr(0, 4), "RIFF"); }
  EXPECT_GT(c.duration, k.later ? 1.0 : 2.5) << k.companion;
  EXPECT_EQ(mixtest::decodeErrors(companion), "") << k.companion;
}

}  // namespace

TEST(ConverterCompanion, EachOutputOfAPairHasItsOwnNameAndIsWhole) {
  const Case cases[] = {
      {"WAV beside an MP4", "wav", false, "meet.mp4", "meet.mp4", "meet.wav", "mov,mp4,m4a,3gp,3g2,mj2", "pcm_s16le"},
      {"AAC beside an MP4", "", false, "meet.mp4", "meet.mp4", "meet.mp3", "mov,mp4,m4a,3gp,3g2,mj2", "aac"},
      {"WAV beside an MP4 named without extension", "wav", false, "meet", "meet.mp4", "meet.wav",
       "mov,mp4,m4a,3gp,3g2,mj2", "pcm_s16le"},
      {"AAC beside an MPEG-TS", "", false, "meet.ts", "meet.ts", "meet.mp3", "mpegts", "aac"},
      {"WAV beside an MPEG-TS", "wav", false, "meet.ts", "meet.ts", "meet.wav", "mpegts", "pcm_s16le"},
      {"MPEG-TS alone", "", false, "meet.ts", "meet.ts", "", "mpegts", ""},
      {"AAC beside an MP4 named .mp3", "", false, "meet.mp3", "meet.mp3", "meet_audio.mp3", "mov,mp4,m4a,3gp,3g2,mj2",
       "aac"},
      {"AAC switched on while converting", "", true, "meet.mp4", "meet.mp4", "meet.mp3", "mov,mp4,m4a,3gp,3g2,mj2",
       "aac"},
      // The dot of a folder is no extension: the companion stays beside the main output.
      {"WAV beside an MP4 named without extension in a folder with a dot", "wav", false, "meet", "meet.mp4", "meet.wav",
       "mov,mp4,m4a,3gp,3g2,mj2", "pcm_s16le", "my.folder"},
      {"AAC switched on while converting, in a folder with a dot", "", true, "meet", "meet.mp4", "meet.mp3",
       "mov,mp4,m4a,3gp,3g2,mj2", "aac", "my.folder"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.label);
    convertAndJudge(k);
  }
}

namespace {

// Splits the recording into the folder out; the converter's result.
int split(const std::string& recording, const std::string& out) {
  IKpxSpliter* s = IKpxSpliter::create(recording, false);
  if (!s) return -2;
  EXPECT_TRUE(s->setPath(out));
  return runToEnd(s);
}

}  // namespace

// Streams of a split conversion whose names come out alike (two cameras a recording names the
// same, a name that is another stream's id) still get a file each: the later one takes its
// stream's id besides.
TEST(ConverterCompanion, SplitStreamsNamedAlikeGetAFileEach) {
  struct Case {
    const char* label;
    std::vector<std::string> descriptions;
    std::set<std::string> videoFiles;
  } cases[] = {
      {"two cameras named alike", {"{\"filename\":\"cam\"}", "{\"filename\":\"cam\"}"}, {"cam.mp4", "cam_v2.mp4"}},
      {"a name that is the other stream's id", {"{\"filename\":\"v2\"}", ""}, {"v2.mp4", "v2_v2.mp4"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.label);
    testutil::TempDir dir("splitalike");
    recordings::MeetingOptions o = recordings::smallMeeting(2000);
    o.videoDescriptions = k.descriptions;
    const recordings::MeetingRecording rec = recordings::writeMeetingRecording(dir.file("meet"), o);
    ASSERT_TRUE(rec.ok) << rec.error;
    const std::string out = dir.file("out");
    ASSERT_EQ(split(rec.path, out), 0);
    std::set<std::string> videos;
    for (const auto& name : filesIn(out))
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".mp4") == 0) videos.insert(name);
    EXPECT_EQ(videos, k.videoFiles);
    for (const auto& v : videos) {
      SCOPED_TRACE(v);
      EXPECT_EQ(streamsOf(out + "/" + v), std::vector<std::string>{"h264,video"});
      EXPECT_EQ(mixtest::decodeErrors(out + "/" + v), "");
    }
  }
}
