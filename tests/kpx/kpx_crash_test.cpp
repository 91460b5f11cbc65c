// A recorder that dies mid-recording leaves a file with zeros where the header goes and a
// cache folder beside it; the recording is read and rebuilt from that folder.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <functional>

#include "IKpxFile.h"
#include "kpx_file.h"
#include "kpx_test_helpers.h"
#include "rtc_base/time_utils.h"
#include "test_util.h"

namespace {

std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") out.push_back(e->d_name);
    closedir(d);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string cacheFolderOf(const std::string& dir, const std::string& base) {
  for (const auto& e : entries(dir))
    if (e.rfind(base + "_", 0) == 0) return dir + "/" + e;
  return std::string();
}

// Changes with every refresh of the header file, which carries the time of the latest item
// (the file's own time may not: two refreshes can fall in one tick of the file system's clock).
std::string headerStamp(const std::string& path) { return testutil::readFile(path); }

std::string payloadOf(int i) { return kpxtest::pattern(300 + i, i); }

// The recorder: writes items with a clock that moves 100 ms per item, notes how many items
// were written before the latest refresh of the cache folder, tells the parent and waits to be
// killed.
[[noreturn]] void recorder(const std::string& dir, int fd) {
  rtc::ScopedFakeClock clock;
  IKpxWriter* w = IKpxWriter::create(dir + "/rec", false);
  if (!w || w->addMid2Ssrc("a1", 77, "channel:1") != 0 ||
      w->addUiLayout("mergeview", IKpxFile::mergeview2string(640, 360)) != 0)
    _exit(3);
  std::string header = cacheFolderOf(dir, "rec") + "/section_0";
  std::string lastSeen = headerStamp(header);
  int beforeRefresh = 0;
  for (int i = 0; i < 50; ++i) {
    clock.AdvanceTimeMillis(100);
    std::string p = payloadOf(i);
    if (w->addMediaData("a1", 1, reinterpret_cast<const uint8_t*>(p.data()), static_cast<uint32_t>(p.size()),
                        IKpxFile::audioparm2string(vexo::ovk::kOpus)) != 0)
      _exit(4);
    std::string m = headerStamp(header);
    if (m != lastSeen) {
      lastSeen = m;
      beforeRefresh = i;  // the refresh ran in this call, before item i was written
    }
  }
  std::string msg = std::to_string(beforeRefresh) + "\n";
  if (write(fd, msg.data(), msg.size()) < 0) _exit(5);
  for (;;) pause();
}

// Runs a recorder in a child process, takes the one line it writes when it is done, then
// kills it the hard way.
struct Killed {
  std::string line;
  bool bySignal = false;
  int exitCode = 0;
};
Killed runAndKill(const std::function<void(int fd)>& recorder) {
  Killed k;
  int fds[2];
  if (pipe(fds) != 0) return k;
  pid_t pid = fork();
  if (pid < 0) return k;
  if (pid == 0) {
    close(fds[0]);
    recorder(fds[1]);
    _exit(6);
  }
  close(fds[1]);
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') k.line += c;
  close(fds[0]);
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  k.bySignal = WIFSIGNALED(status);
  k.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
  return k;
}

int expectItems(IKpxReader* r, int atLeast) {
  std::vector<uint8_t> buf(4096);
  int n = 0;
  for (;;) {
    uint32_t len = static_cast<uint32_t>(buf.size()), t;
    int kind;
    std::string mid, p;
    int rv = r->getMediaData(mid, kind, t, buf.data(), len, p);
    if (rv != 0) {
      EXPECT_EQ(rv, 1021);
      break;
    }
    EXPECT_EQ(mid, "a1");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf.data()), len), payloadOf(n)) << n;
    ++n;
  }
  EXPECT_GE(n, atLeast);
  return n;
}

TEST(KpxCrash, KilledRecorderIsRestored) {
  testutil::TempDir dir("kpxkill");
  Killed k = runAndKill([&dir](int fd) { recorder(dir.path(), fd); });
  ASSERT_TRUE(k.bySignal) << "recorder ended on its own with " << k.exitCode;
  const std::string msg = k.line;
  ASSERT_FALSE(msg.empty());
  int saved = std::stoi(msg);
  ASSERT_GT(saved, 20) << "at least two refreshes ran";

  std::string folder = cacheFolderOf(dir.path(), "rec");
  ASSERT_FALSE(folder.empty());
  std::string raw = testutil::readFile(dir.file("rec.kpx"));
  ASSERT_GT(raw.size(), 1048576u);
  EXPECT_EQ(raw.substr(0, 1048576), std::string(1048576, '\0'));

  // Readable as it is, through the folder.
  IKpxReader* r = IKpxReader::create(dir.file("rec.kpx"), false);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->uiLayoutCount(), 1);
  expectItems(r, saved);
  IKpxReader::destroy(r);

  // Rebuilt into a finished file.
  auto* disk = new rtc::RefCountedObject<CKpxDiskfile>();
  disk->AddRef();
  uint32_t duration = 0;
  EXPECT_EQ(disk->restore4Dir(folder, duration), 0);
  // Every acknowledged item is on the disk, those after the last refresh too: the
  // duration runs from the first to the last of them.
  EXPECT_GE(duration, 100u * (saved - 1)) << "first to last item before the refresh, at least";
  disk->Release();
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"rec.kpx"}) << "the folder is gone";
  std::string joined = testutil::readFile(dir.file("rec.kpx"));
  EXPECT_EQ(joined.substr(0, 4), "TKPX");
  r = IKpxReader::create(dir.file("rec.kpx"), false);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->mid2ssrcCount(), 1);
  const int restored = expectItems(r, saved);
  EXPECT_EQ(duration, 100u * static_cast<uint32_t>(restored - 1)) << "first to last item on the disk";
  IKpxReader::destroy(r);
}

TEST(KpxCrash, RestoreRemovesOnlyItsOwnFiles) {
  testutil::TempDir dir("kpxrest");
  const uint8_t b[4] = {1, 2, 3, 4};
  ASSERT_NO_FATAL_FAILURE(kpxtest::writeFolderRecording(dir.file("m1"), "a", 1, b));
  std::string folder = cacheFolderOf(dir.path(), "m1");
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(entries(folder), (std::vector<std::string>{"section_0", "section_1", "section_2"}));
  ASSERT_TRUE(testutil::writeFile(folder + "/keep.txt", "mine"));

  auto* disk = new rtc::RefCountedObject<CKpxDiskfile>();
  disk->AddRef();
  uint32_t duration = 1;
  EXPECT_EQ(disk->restore4Dir("", duration), 1008);
  EXPECT_EQ(duration, 0u);
  EXPECT_EQ(disk->restore4Dir(folder, duration), 0);
  disk->Release();
  EXPECT_EQ(entries(folder), std::vector<std::string>{"keep.txt"}) << "the caller's file stays";
  IKpxReader* r = IKpxReader::create(dir.file("m1.kpx"), false);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->mid2ssrcCount(), 1);
  IKpxReader::destroy(r);

  // A folder whose recording is gone cannot be joined.
  IKpxWriter* w = IKpxWriter::create(dir.file("m2"), false);
  ASSERT_NE(w, nullptr);
  w->addMetaData("kpxmgfile", "false");
  IKpxWriter::destroy(w);
  ASSERT_EQ(::unlink(dir.file("m2.kpx").c_str()), 0);
  disk = new rtc::RefCountedObject<CKpxDiskfile>();
  disk->AddRef();
  {
    kpxtest::LogLines log;
    EXPECT_EQ(disk->restore4Dir(cacheFolderOf(dir.path(), "m2"), duration), 1001);
    EXPECT_EQ(log.with("open failed. filename=" + dir.file("m2.kpx")).size(), 1u);
  }
  disk->Release();
}

// Joining at close tells its figures as texts (a duration, byte sizes) and how many files the
// removed cache folder held; a cache folder that is gone by then cannot be listed, and says so.
TEST(KpxCrash, JoiningTellsItsFiguresAndTheFolderItRemoved) {
  testutil::TempDir dir("kpxjoinlog");
  rtc::ScopedFakeClock clock;
  clock.AdvanceTimeMillis(1000);
  const std::string p = kpxtest::pattern(3000, 4);
  auto record = [&](const std::string& name) {
    IKpxWriter* w = IKpxWriter::create(dir.file(name), false);
    EXPECT_NE(w, nullptr);
    EXPECT_EQ(w->addMid2Ssrc("a", 1, ""), 0);
    for (int i = 0; i < 3; ++i) {
      clock.AdvanceTimeMillis(40);
      EXPECT_EQ(w->addMediaData(1u, 1, reinterpret_cast<const uint8_t*>(p.data()), 3000, ""), 0);
    }
    return w;
  };
  {
    IKpxWriter* w = record("j1");
    ASSERT_NE(w, nullptr);
    kpxtest::LogLines log;
    IKpxWriter::destroy(w);
    auto begin = log.with("begin... duration:");
    ASSERT_EQ(begin.size(), 1u);
    EXPECT_NE(begin[0].find("begin... duration:80ms media size:"), std::string::npos) << begin[0];
    auto merged = log.with("merge file close, media size:");
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_NE(merged[0].find("media size:1.0"), std::string::npos) << "a little over a MiB: " << merged[0];
    EXPECT_NE(merged[0].find("m time:"), std::string::npos) << merged[0];
    EXPECT_EQ(log.with(" files:3").size(), 1u) << "section_0, section_1 and section_2 were there";
    EXPECT_EQ(log.with("remove dir:").size(), 1u);
    auto end = log.with("end. time:");
    ASSERT_EQ(end.size(), 1u);
    EXPECT_EQ(end[0].substr(end[0].size() - 2), "ms") << end[0];
    EXPECT_TRUE(cacheFolderOf(dir.path(), "j1").empty());
  }
  {
    IKpxWriter* w = record("j2");
    ASSERT_NE(w, nullptr);
    const std::string folder = cacheFolderOf(dir.path(), "j2");
    ASSERT_FALSE(folder.empty());
    for (const auto& e : entries(folder)) ASSERT_EQ(::unlink((folder + "/" + e).c_str()), 0);
    ASSERT_EQ(::rmdir(folder.c_str()), 0);
    kpxtest::LogLines log;
    IKpxWriter::destroy(w);
    EXPECT_EQ(log.with("IterateDirectory failed.").size(), 1u);
    IKpxReader* r = IKpxReader::create(dir.file("j2.kpx"), false);
    ASSERT_NE(r, nullptr) << "the recording is joined all the same";
    IKpxReader::destroy(r);
  }
}

// A recorder killed before the first two-second refresh: 5.5 KB every 10 ms (the rate of a
// real meeting's media), killed at a chosen moment of its own clock.
constexpr uint32_t kEarlyPayload = 5500;
constexpr int kEarlyStepMs = 10;

std::string earlyPayloadOf(int i) { return kpxtest::pattern(kEarlyPayload, 1000 + i); }

[[noreturn]] void earlyRecorder(const std::string& dir, int killAtMs, int fd) {
  rtc::ScopedFakeClock clock;
  IKpxWriter* w = IKpxWriter::create(dir + "/early", false);
  if (!w || w->addMetaData("roomid", "room-7") != 0 || w->addMid2Ssrc("v1", 91, "") != 0 ||
      w->addUiLayout("mergeview", IKpxFile::mergeview2string(640, 360)) != 0)
    _exit(3);
  const std::string params = IKpxFile::videoparm2string(vexo::ovk::kH264, 640, 360, 0, false);
  for (int t = kEarlyStepMs, i = 0; t <= killAtMs; t += kEarlyStepMs, ++i) {
    clock.AdvanceTimeMillis(kEarlyStepMs);
    std::string p = earlyPayloadOf(i);
    if (w->addMediaData("v1", 2, reinterpret_cast<const uint8_t*>(p.data()), kEarlyPayload, params) != 0) _exit(4);
  }
  if (write(fd, "written\n", 8) != 8) _exit(5);
  for (;;) pause();
}

TEST(KpxCrash, RecorderKilledBeforeFirstRefreshIsRestored) {
  const uint32_t itemBytes =
      4 + 9 + 2 + static_cast<uint32_t>(IKpxFile::videoparm2string(vexo::ovk::kH264, 640, 360, 0, false).size()) +
      kEarlyPayload;
  for (int killAt : {300, 1000, 1900}) {
    SCOPED_TRACE("killed at " + std::to_string(killAt) + " ms");
    testutil::TempDir dir("kpxearly");
    Killed k = runAndKill([&dir, killAt](int fd) { earlyRecorder(dir.path(), killAt, fd); });
    ASSERT_TRUE(k.bySignal) << "recorder ended on its own with " << k.exitCode;
    ASSERT_EQ(k.line, "written");

    // What reached the recording itself: the zeroed header room, the format list and items;
    // the items acknowledged since wait in the cache folder.
    const uint64_t onDisk = testutil::readFile(dir.file("early.kpx")).size();
    ASSERT_GT(onDisk, 1048576u + 5 + itemBytes) << "the recorder's buffer went to the disk at least once";
    // Every item written was acknowledged before the kill.
    const int written = killAt / kEarlyStepMs;

    std::string folder = cacheFolderOf(dir.path(), "early");
    ASSERT_FALSE(folder.empty());
    auto* disk = new rtc::RefCountedObject<CKpxDiskfile>();
    disk->AddRef();
    uint32_t duration = 0;
    EXPECT_EQ(disk->restore4Dir(folder, duration), 0);
    disk->Release();
    EXPECT_EQ(duration, uint32_t(kEarlyStepMs) * (written - 1)) << "first to last item restored";

    auto* f = new rtc::RefCountedObject<CKpxDiskfile>();
    f->AddRef();
    ASSERT_EQ(f->open(dir.file("early.kpx"), true), 0);
    EXPECT_EQ(f->getMetaData("roomid"), "room-7");
    EXPECT_FALSE(f->getMetaData("starttime").empty());
    EXPECT_EQ(f->mid2ssrcCount(), 1);
    EXPECT_EQ(f->uiLayoutCount(), 1);
    EXPECT_NE(f->header().startTime, 0);
    std::vector<uint8_t> buf(IKpxFile::maxLenofData());
    int n = 0;
    uint32_t first = 0, last = 0;
    for (;;) {
      uint32_t len = static_cast<uint32_t>(buf.size()), t;
      int kind;
      std::string mid, p;
      if (f->getMediaData(mid, kind, t, buf.data(), len, p) != 0) break;
      EXPECT_EQ(mid, "v1");
      if (std::string(reinterpret_cast<char*>(buf.data()), len) != earlyPayloadOf(n)) {
        ADD_FAILURE() << "item " << n << " differs";
        break;
      }
      if (n == 0) first = t;
      last = t;
      ++n;
    }
    EXPECT_EQ(n, written);
    EXPECT_EQ(f->header().firstTime, first);
    EXPECT_EQ(f->header().lastTime, last);
    f->close();
    f->Release();
  }
}

// Streams reach the cache folder as they are added; layout events, which can come many a
// second, at most every half second, and the rest with the next refresh.
TEST(KpxCrash, LayoutEventsReachTheCacheAtMostEveryHalfSecond) {
  rtc::ScopedFakeClock clock;
  clock.AdvanceTimeMillis(1000);
  testutil::TempDir dir("kpxlayoutcache");
  IKpxWriter* w = IKpxWriter::create(dir.file("lay"), false);
  ASSERT_NE(w, nullptr);
  const std::string folder = cacheFolderOf(dir.path(), "lay");
  ASSERT_FALSE(folder.empty());
  const std::string layouts = folder + "/section_3", streams = folder + "/section_2";
  auto sizeOf = [](const std::string& path) { return testutil::readFile(path).size(); };
  const std::string view = IKpxFile::mergeview2string(640, 360);

  ASSERT_EQ(w->addUiLayout("mergeview", view), 0);
  const size_t one = sizeOf(layouts);
  ASSERT_GT(one, 0u) << "the first layout goes at once";
  for (int i = 0; i < 20; ++i) ASSERT_EQ(w->addUiLayout("mergeview", view), 0);
  EXPECT_EQ(sizeOf(layouts), one) << "layouts within half a second wait";
  // A stream goes at once, and takes what waits with it.
  ASSERT_EQ(w->addMid2Ssrc("v1", 5, ""), 0);
  EXPECT_GT(sizeOf(streams), 0u);
  const size_t withStream = sizeOf(layouts);
  EXPECT_GT(withStream, one * 10) << "all 21 layouts";

  clock.AdvanceTimeMillis(499);
  ASSERT_EQ(w->addUiLayout("mergeview", view), 0);
  EXPECT_EQ(sizeOf(layouts), withStream);
  clock.AdvanceTimeMillis(1);
  ASSERT_EQ(w->addUiLayout("mergeview", view), 0);
  const size_t all = sizeOf(layouts);
  EXPECT_GT(all, withStream) << "half a second after the last write";

  // One that waits reaches the folder with the next refresh.
  ASSERT_EQ(w->addUiLayout("mergeview", view), 0);
  EXPECT_EQ(sizeOf(layouts), all);
  uint8_t b[10] = {1};
  for (int i = 0; i < 3; ++i) {
    clock.AdvanceTimeMillis(1100);
    ASSERT_EQ(w->addMediaData("v1", 2, b, sizeof b, ""), 0);
  }
  EXPECT_GT(sizeOf(layouts), all);
  IKpxWriter::destroy(w);
}

// A recorder killed during its close, after it joined the recording and while it removed its
// cache files one by one, leaves a whole recording and part of its folder: the restore says it
// succeeded, keeps the recording as it is and takes away what is left of the cache.
TEST(KpxCrash, RestoreAfterACloseThatJoinedTheRecordingSucceeds) {
  testutil::TempDir dir("kpxclosekill");
  // The files of the cache folder in the order the close removes them.
  const std::vector<std::string> cacheFiles = {"section_0", "section_1", "section_2", "section_3"};
  for (size_t removed = 0; removed <= cacheFiles.size(); ++removed) {
    SCOPED_TRACE(std::to_string(removed) + " cache files removed");
    const std::string base = "rec" + std::to_string(removed);
    {
      rtc::ScopedFakeClock clock;
      clock.AdvanceTimeMillis(1000);
      IKpxWriter* w = IKpxWriter::create(dir.file(base), false);
      ASSERT_NE(w, nullptr);
      w->addMetaData("kpxmgfile", "false");  // the folder stays, to be put back below
      ASSERT_EQ(w->addMid2Ssrc("a1", 77, "channel:1"), 0);
      for (int i = 0; i < 10; ++i) {
        clock.AdvanceTimeMillis(100);
        const std::string p = payloadOf(i);
        ASSERT_EQ(w->addMediaData("a1", 1, reinterpret_cast<const uint8_t*>(p.data()),
                                  static_cast<uint32_t>(p.size()), ""),
                  0);
      }
      IKpxWriter::destroy(w);
    }
    const std::string folder = cacheFolderOf(dir.path(), base);
    ASSERT_FALSE(folder.empty());
    std::vector<std::pair<std::string, std::string>> kept;
    for (const auto& f : entries(folder)) kept.emplace_back(f, testutil::readFile(folder + "/" + f));
    auto restore = [&folder](uint32_t& duration) {
      auto* disk = new rtc::RefCountedObject<CKpxDiskfile>();
      disk->AddRef();
      const int ret = disk->restore4Dir(folder, duration);
      disk->Release();
      return ret;
    };
    uint32_t duration = 0;
    ASSERT_EQ(restore(duration), 0) << "joined as the close joins it";
    ASSERT_EQ(duration, 900u);
    const std::string joined = testutil::readFile(dir.file(base + ".kpx"));
    // What the killed close left: the joined recording and the cache files it had not removed.
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    for (const auto& f : kept)
      if (std::find(cacheFiles.begin(), cacheFiles.begin() + long(removed), f.first) == cacheFiles.begin() + long(removed)) {
        ASSERT_TRUE(testutil::writeFile(folder + "/" + f.first, f.second));
      }

    duration = 0;
    EXPECT_EQ(restore(duration), 0);
    EXPECT_EQ(duration, 900u);
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{base + ".kpx"}) << "the rest of the cache is gone";
    EXPECT_EQ(testutil::readFile(dir.file(base + ".kpx")), joined) << "the recording stays as it was";
    IKpxReader* r = IKpxReader::create(dir.file(base + ".kpx"), false);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(expectItems(r, 10), 10);
    IKpxReader::destroy(r);
    ::unlink(dir.file(base + ".kpx").c_str());
  }
}

}  // namespace
