// A recorder killed at any moment keeps its layout events as surely as its media: every event
// written more than 200 ms before the kill comes back with the restore, at the start of a
// meeting (where the whole layout is written at once) and after a join burst mid-meeting, and
// the restored meeting converts to an MP4 with its video.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "IKpxFile.h"
#include "kpx_player_api.h"
#include "media_probe.h"
#include "meeting_recording.h"
#include "rtc_base/time_utils.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;

constexpr int kMarginMs = 200;
constexpr int kBurstAtMs = 3000;

struct Event {
  uint32_t time;  // the writer's clock
  std::string type, value;
};

// Two participants, joined by two more at kBurstAtMs when burst is set: their streams first,
// then the layout events that place them, as a client writes a join.
recordings::MeetingOptions meeting(bool burst, int durationMs) {
  recordings::MeetingOptions o = recordings::smallMeeting(durationMs);
  if (burst) {
    o.atTime = [](IKpxWriter& w, int ms) {
      if (ms != kBurstAtMs) return;
      for (int i = 3; i <= 4; ++i) {
        const std::string n = std::to_string(i);
        ASSERT_EQ(w.addMid2Ssrc("v" + n, 0x30000 + uint32_t(i), ""), 0);
        ASSERT_EQ(w.addMid2Ssrc("a" + n, 0x40000 + uint32_t(i), "channel:1"), 0);
      }
      for (int i = 3; i <= 4; ++i) {
        const std::string n = std::to_string(i);
        ASSERT_EQ(w.addUiLayout("video-add", IKpxFile::videoadd2string("v" + n, uint16_t(i), 0.5f * float(i - 3), 0.5f,
                                                                       0.5f, 0.5f)),
                  0);
        ASSERT_EQ(w.addUiLayout("audio-add", IKpxFile::audioadd2string("a" + n, "channel:1")), 0);
      }
    };
  }
  return o;
}

std::vector<Event> layoutsOf(const std::string& kpx) {
  std::vector<Event> out;
  IKpxReader* r = IKpxReader::create(kpx, false);
  if (!r) return out;
  for (uint16_t i = 0; i < r->uiLayoutCount(); ++i) {
    Event e{};
    if (r->getUiLayout(i, e.type, e.value, e.time) == 0) out.push_back(e);
  }
  IKpxReader::destroy(r);
  return out;
}

std::string describe(const std::vector<Event>& events) {
  std::string t;
  for (const auto& e : events) t += e.type + " ";
  return t;
}

// Records the meeting in a child process and kills it (SIGKILL) as the meeting's time reaches
// killAtMs; true when the child died of that signal.
bool recordAndKill(const std::string& path, bool burst, int killAtMs) {
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    recordings::MeetingOptions o = meeting(burst, killAtMs + 2000);
    auto add = o.atTime;
    o.atTime = [add, killAtMs](IKpxWriter& w, int ms) {
      if (add) add(w, ms);
      if (ms >= killAtMs) ::raise(SIGKILL);
    };
    recordings::writeMeetingRecording(path, o);
    ::_exit(3);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return false;
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

std::string cacheFolderIn(const std::string& dir) {
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_directory()) return e.path().string();
  return std::string();
}

// The mixed conversion as the converter program runs it; false when it did not end in time (a
// wait for the machine: the conversion goes at the recording's own pace, a few seconds).
bool convert(const std::string& kpx, const std::string& mp4) {
  IKpx2Player* h = kpx_player_create(kpx.c_str(), false);
  if (!h) return false;
  bool ok = kpx_player_setOutputFile(&h, mp4.c_str(), false) && kpx_player_setMixSoleVideo(&h, true) &&
            kpx_player_transfer(&h, nullptr, 100);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (ok && kpx_player_isTransferring(&h)) {
    if (std::chrono::steady_clock::now() > until) ok = false;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  kpx_player_destroy(&h);
  return ok;
}

TEST(KpxLayoutKill, EveryLayoutEventOlderThan200msIsRestoredAndTheMeetingConvertsWithVideo) {
  struct Case {
    bool burst;
    int killAtMs;
  } cases[] = {{false, 250}, {false, 700}, {false, 1300}, {false, 1900},
               {true, kBurstAtMs + 250}, {true, kBurstAtMs + 700}};
  for (const Case& k : cases) {
    const std::string name = std::string(k.burst ? "after a join burst at 3000 ms" : "from the start") +
                             ", killed at " + std::to_string(k.killAtMs) + " ms";
    SCOPED_TRACE(name);
    testutil::TempDir dir("kpxlaykill");

    // The same meeting recorded whole: the events and the times the writer gave them.
    const recordings::MeetingRecording whole =
        recordings::writeMeetingRecording(dir.file("whole"), meeting(k.burst, k.killAtMs + 2000));
    ASSERT_TRUE(whole.ok) << whole.error;
    const std::vector<Event> all = layoutsOf(whole.path);
    ASSERT_FALSE(all.empty());
    std::vector<Event> due;
    for (const auto& e : all)
      if (int64_t(e.time) - int64_t(all.front().time) <= k.killAtMs - kMarginMs) due.push_back(e);
    ASSERT_EQ(due.size(), k.burst ? 9u : 5u) << describe(all);

    const std::string killed = dir.file("meet");
    ::mkdir(killed.c_str(), 0755);
    ASSERT_TRUE(recordAndKill(killed + "/meet", k.burst, k.killAtMs)) << "the recorder was not killed";
    const std::string folder = cacheFolderIn(killed);
    ASSERT_FALSE(folder.empty()) << "a killed recorder leaves its cache folder";
    ASSERT_TRUE(IKpxFile::restoreFromCache(folder, nullptr)) << folder;

    const std::vector<Event> restored = layoutsOf(killed + "/meet.kpx");
    EXPECT_GE(restored.size(), due.size()) << "restored: " << describe(restored) << "\nwritten: " << describe(due);
    for (size_t i = 0; i < std::min(due.size(), restored.size()); ++i) {
      EXPECT_EQ(restored[i].type, due[i].type) << "event " << i;
      EXPECT_EQ(restored[i].value, due[i].value) << "event " << i;
    }

    const std::string mp4 = killed + "/meet.mp4";
    ASSERT_TRUE(convert(killed + "/meet.kpx", mp4));
    const mixtest::MediaInfo info = mixtest::probe(mp4);
    ASSERT_TRUE(info.ok) << "no MP4 for " << name;
    ASSERT_EQ(info.video.size(), 1u) << "the restored meeting has its video";
    EXPECT_EQ(info.video[0].codec, "h264");
    EXPECT_EQ(info.audio.size(), 1u);
  }
}

}  // namespace

namespace {

// A recording closed as a folder keeps only its section files: the layout log goes once the
// layout section holds every event, a burst within half a second included.
TEST(KpxLayoutKill, AFolderRecordingKeepsOnlyItsSectionFilesWithEveryEvent) {
  rtc::ScopedFakeClock clock;
  clock.AdvanceTimeMillis(1000);
  testutil::TempDir dir("kpxlaylog");
  IKpxWriter* w = IKpxWriter::create(dir.file("lay"), false);
  ASSERT_NE(w, nullptr);
  w->addMetaData("kpxmgfile", "false");
  ASSERT_EQ(w->addMid2Ssrc("v1", 5, ""), 0);
  const uint8_t item[4] = {1, 2, 3, 4};
  ASSERT_EQ(w->addMediaData(5, kKpxMediaVideo, item, sizeof item, ""), 0);
  const std::string folder = cacheFolderIn(dir.path());
  ASSERT_FALSE(folder.empty());
  for (int i = 0; i < 21; ++i) {
    clock.AdvanceTimeMillis(10);
    ASSERT_EQ(w->addUiLayout("mergeview", IKpxFile::mergeview2string(uint16_t(640 + 2 * i), 360)), 0);
  }
  auto count = [&dir] {
    IKpxReader* r = IKpxReader::create(dir.file("lay.kpx"), false);
    if (!r) return -1;
    const int n = r->uiLayoutCount();
    IKpxReader::destroy(r);
    return n;
  };
  IKpxWriter::destroy(w);
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(folder)) files.push_back(e.path().filename().string());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"section_0", "section_1", "section_2", "section_3"}));
  EXPECT_EQ(count(), 21) << "read through the folder";
}

}  // namespace
