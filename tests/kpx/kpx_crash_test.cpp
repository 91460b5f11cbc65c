// A recorder that dies mid-recording leaves a file with zeros where the header goes and a
// cache folder beside it; the recording is read and rebuilt from that folder.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

int64_t mtimeNs(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return -1;
  return int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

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
  int64_t lastSeen = mtimeNs(header);
  int beforeRefresh = 0;
  for (int i = 0; i < 50; ++i) {
    clock.AdvanceTimeMillis(100);
    std::string p = payloadOf(i);
    if (w->addMediaData("a1", 1, reinterpret_cast<const uint8_t*>(p.data()), static_cast<uint32_t>(p.size()),
                        IKpxFile::audioparm2string(vexo::ovk::kOpus)) != 0)
      _exit(4);
    int64_t m = mtimeNs(header);
    if (m != lastSeen) {
      lastSeen = m;
      beforeRefresh = i;  // the refresh ran in this call, before item i was written
    }
  }
  std::string msg = std::to_string(beforeRefresh) + "\n";
  if (write(fd, msg.data(), msg.size()) < 0) _exit(5);
  for (;;) pause();
}

void expectItems(IKpxReader* r, int atLeast) {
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
}

TEST(KpxCrash, KilledRecorderIsRestored) {
  testutil::TempDir dir("kpxkill");
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    recorder(dir.path(), fds[1]);
  }
  close(fds[1]);
  std::string msg;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') msg += c;
  close(fds[0]);
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << "recorder ended on its own with " << WEXITSTATUS(status);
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
  EXPECT_EQ(duration, 100u * (saved - 1)) << "first to last item before the refresh";
  disk->Release();
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"rec.kpx"}) << "the folder is gone";
  std::string joined = testutil::readFile(dir.file("rec.kpx"));
  EXPECT_EQ(joined.substr(0, 4), "TKPX");
  r = IKpxReader::create(dir.file("rec.kpx"), false);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->mid2ssrcCount(), 1);
  expectItems(r, saved);
  IKpxReader::destroy(r);
}

TEST(KpxCrash, RestoreRemovesOnlyItsOwnFiles) {
  testutil::TempDir dir("kpxrest");
  IKpxWriter* w = IKpxWriter::create(dir.file("m1"), false);
  ASSERT_NE(w, nullptr);
  w->addMetaData("kpxmgfile", "false");
  ASSERT_EQ(w->addMid2Ssrc("a", 1, ""), 0);
  uint8_t b[4] = {1, 2, 3, 4};
  ASSERT_EQ(w->addMediaData(1u, 1, b, 4, ""), 0);
  IKpxWriter::destroy(w);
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
  w = IKpxWriter::create(dir.file("m2"), false);
  ASSERT_NE(w, nullptr);
  w->addMetaData("kpxmgfile", "false");
  IKpxWriter::destroy(w);
  ASSERT_EQ(::unlink(dir.file("m2.kpx").c_str()), 0);
  disk = new rtc::RefCountedObject<CKpxDiskfile>();
  disk->AddRef();
  EXPECT_EQ(disk->restore4Dir(cacheFolderOf(dir.path(), "m2"), duration), 1001);
  disk->Release();
}

}  // namespace
