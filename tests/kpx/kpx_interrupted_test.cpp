// A recording interrupted by a full disk or a killed process: every item the writer
// acknowledged reads back, and a restore says ok only over a file the reader opens; one that
// cannot make such a file says so and keeps the cache.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "IKpxFile.h"
#include "kpx_test_helpers.h"
#include "rtc_base/time_utils.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kItemBytes = 1000;

// Items read from the recording until its reader stops; -1 when it does not open.
int readableItems(const std::string& path) {
  IKpxReader* r = IKpxReader::create(path, false);
  if (!r) return -1;
  std::vector<uint8_t> buf(IKpxFile::maxLenofData());
  int items = 0;
  for (;;) {
    uint32_t ssrc, t, len = static_cast<uint32_t>(buf.size());
    int kind;
    std::string p;
    if (r->getMediaData(ssrc, kind, t, buf.data(), len, p) != 0) break;
    ++items;
  }
  IKpxReader::destroy(r);
  return items;
}

// In a child process: records up to maxItems audio items, stopping at the first refused one,
// then closes the recording normally (close) or is killed at once (kill). Before that the
// child may limit the size of the files it writes. With stillClock the library's clock moves
// only by the items' 2 ms, so that no refresh of the cache folder comes between them. Returns
// the items acknowledged with 0.
int recordInChild(const std::string& path, int maxItems, bool kill, rlim_t fileLimit, bool stillClock = false) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    if (fileLimit) {
      ::signal(SIGXFSZ, SIG_IGN);
      rlimit lim{fileLimit, fileLimit};
      ::setrlimit(RLIMIT_FSIZE, &lim);
    }
    std::unique_ptr<rtc::ScopedFakeClock> clock;
    if (stillClock) {
      clock.reset(new rtc::ScopedFakeClock());
      clock->AdvanceTimeMillis(1000);
    }
    IKpxWriter* w = IKpxWriter::create(path, false);
    int acked = 0;
    if (w && w->addMid2Ssrc("a", 1, "") == 0) {
      std::string payload(kItemBytes, '\x5a');
      for (int i = 0; i < maxItems; ++i) {
        payload[0] = static_cast<char>(i);
        if (w->addMediaData(1u, kKpxMediaAudio, reinterpret_cast<const uint8_t*>(payload.data()), kItemBytes, "x") != 0)
          break;
        ++acked;
        // Distinct item times, as a live recording has.
        if (clock)
          clock->AdvanceTimeMillis(2);
        else
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
    (void)!::write(fds[1], &acked, sizeof(acked));
    if (kill) ::raise(SIGKILL);
    if (w) IKpxWriter::destroy(w);
    ::_exit(0);
  }
  ::close(fds[1]);
  int acked = -1;
  if (::read(fds[0], &acked, sizeof(acked)) != sizeof(acked)) acked = -1;
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return acked;
}

// The cache folder a writer left beside its recording; empty when there is none.
std::string cacheFolderIn(const std::string& dir) {
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_directory()) return e.path().string();
  return std::string();
}

// Where recordInChild's items lie: the media area at 1 MiB opens with the media-format list
// (a 2-byte count and 3 kinds), then each item takes its 4-byte length, 4 bytes of time, 4 of
// stream number, 1 of kind, the parameter "x" after its 2-byte count, and the payload.
constexpr uint64_t kFirstItem = 1048576 + 2 + 3;
constexpr uint64_t kItemSpan = 4 + 4 + 4 + 1 + 2 + 1 + kItemBytes;

// Reads a recording as strictly as its layout allows, apart from the library's reader: the
// version and data offset from the header, the media-format list, then items up to the very
// end of the file, each whole and as recordInChild wrote it (stream 1, audio, parameter "x",
// kItemBytes bytes opening with its index). The items read, or the first fault.
struct StrictRead {
  int items = 0;
  std::string fault;  // empty when the whole file read
};
StrictRead strictRead(const std::string& path) {
  StrictRead r;
  const std::string b = testutil::readFile(path);
  auto u16 = [&](size_t at) { return uint16_t(uint8_t(b[at]) | (uint8_t(b[at + 1]) << 8)); };
  auto u32 = [&](size_t at) { return uint32_t(u16(at)) | (uint32_t(u16(at + 2)) << 16); };
  if (b.size() < 46 || b.compare(0, 4, "TKPX") != 0 || b[4] != 1 || b[5] < 7) {
    r.fault = "no recording of version 1.7 or later";
    return r;
  }
  const uint64_t dataOffset = uint64_t(u32(38)) | (uint64_t(u32(42)) << 32);
  if (dataOffset + 2 > b.size() || u16(dataOffset) != 3) {
    r.fault = "no media-format list at " + std::to_string(dataOffset);
    return r;
  }
  for (size_t at = dataOffset + 5; at < b.size(); ++r.items) {
    const std::string where = "item " + std::to_string(r.items) + " at " + std::to_string(at) + ": ";
    if (b.size() - at < 4) {
      r.fault = where + "short read of its length";
      return r;
    }
    const uint32_t length = u32(at);
    if (length < 9 || b.size() - at - 4 < uint64_t(length) + 2) {
      r.fault = where + "short read: length " + std::to_string(length) + ", " + std::to_string(b.size() - at - 4) +
                " bytes left";
      return r;
    }
    const uint32_t ssrc = u32(at + 8);
    const int kind = uint8_t(b[at + 12]);
    const uint16_t params = u16(at + 13);
    if (params > length - 9) {
      r.fault = where + "a parameter longer than its item";
      return r;
    }
    const std::string payload = b.substr(at + 15 + params, length - 9 - params);
    const std::string expected = std::string(1, static_cast<char>(r.items)) + std::string(kItemBytes - 1, '\x5a');
    if (ssrc != 1 || kind != kKpxMediaAudio || params != 1 || b[at + 15] != 'x' || payload != expected) {
      r.fault = where + "not the item written there";
      return r;
    }
    at += 4 + length + 2;
  }
  return r;
}

}  // namespace

// A cache damaged after its writer was killed (its journal gone or empty, the recording's media
// cut to half, bytes of the journal flipped) restores to a recording of whole items only: the
// torn last item, and all from the first item that is no item the writer wrote, are dropped
// before the restore says ok.
TEST(KpxInterrupted, ADamagedCacheRestoresOnlyWholeItems) {
  const int items = 150;  // 2 pieces of 65536 bytes in the recording, the rest in the journal
  struct Header {
    uint32_t magic, capacity;
    uint64_t base, end;
  };
  enum class Damage { kJournalMissing, kJournalEmpty, kJournalKept, kLengthFlipped, kParamCountFlipped };
  const struct {
    const char* name;
    Damage damage;
  } cases[] = {
      {"journal missing, media cut to half", Damage::kJournalMissing},
      {"journal empty, media cut to half", Damage::kJournalEmpty},
      {"journal kept, media cut to half", Damage::kJournalKept},
      {"an item's length flipped in the journal", Damage::kLengthFlipped},
      {"an item's parameter count flipped in the journal", Damage::kParamCountFlipped},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testutil::TempDir dir("kpxdamaged");
    const std::string path = dir.file("damaged.kpx");
    ASSERT_EQ(recordInChild(path, items, true, 0, true), items);
    const std::string cache = cacheFolderIn(dir.path());
    const std::string journal = cache + "/media_journal";
    ASSERT_TRUE(fs::exists(journal)) << "the killed writer's journal holds its last items";
    int whole = 0;  // the items the restore can keep
    if (c.damage == Damage::kLengthFlipped || c.damage == Damage::kParamCountFlipped) {
      std::string j = testutil::readFile(journal);
      ASSERT_GE(j.size(), 4096u + 131072u);
      Header h;
      std::memcpy(&h, j.data(), sizeof h);
      ASSERT_GT(h.end, h.base);
      // The first item that lies in the journal.
      whole = static_cast<int>((h.base - kFirstItem + kItemSpan - 1) / kItemSpan);
      const uint64_t item = kFirstItem + whole * kItemSpan;
      ASSERT_LT(item + 15, h.end);
      const uint64_t from = c.damage == Damage::kLengthFlipped ? item : item + 13;
      const int count = c.damage == Damage::kLengthFlipped ? 4 : 2;
      for (uint64_t x = from; x < from + count; ++x) j[4096 + x % 131072] ^= '\xff';
      ASSERT_TRUE(testutil::writeFile(journal, j));
    } else {
      if (c.damage == Damage::kJournalMissing) {
        ASSERT_TRUE(fs::remove(journal));
      }
      if (c.damage == Damage::kJournalEmpty) fs::resize_file(journal, 0);
      const uint64_t half = 1048576 + (fs::file_size(path) - 1048576) / 2;
      fs::resize_file(path, half);
      whole = static_cast<int>((half - kFirstItem) / kItemSpan);
      ASSERT_NE((half - kFirstItem) % kItemSpan, 0u) << "the cut tears an item";
    }
    ASSERT_GT(whole, 0);
    uint32_t duration = 0;
    ASSERT_TRUE(IKpxFile::restoreFromCache(cache, duration, nullptr));
    const StrictRead r = strictRead(path);
    EXPECT_EQ(r.fault, "") << "a restore that says ok leaves whole items only";
    EXPECT_EQ(r.items, whole);
    EXPECT_EQ(readableItems(path), whole);
    EXPECT_EQ(duration, 2u * (whole - 1));
  }
}

TEST(KpxInterrupted, ItemsAcknowledgedOnAFullDiskReadBack) {
  // The file system is "full" 40 items past the reserved first MiB.
  const rlim_t limit = 1048576 + 40 * (kItemBytes + 16);
  testutil::TempDir dir("kpxfull");
  const std::string path = dir.file("full.kpx");
  const int acked = recordInChild(path, 200, false, limit);
  ASSERT_GT(acked, 0);
  EXPECT_LT(acked, 200) << "the limit must have been reached";
  EXPECT_GE(readableItems(path), acked);
  // Closed although its stream had failed: joined, its cache folder gone.
  EXPECT_EQ(testutil::readFile(path).substr(0, 4), "TKPX");
  EXPECT_TRUE(cacheFolderIn(dir.path()).empty());
}

TEST(KpxInterrupted, ARestoreThatSaysOkLeavesARecordingThatReads) {
  for (int items : {0, 6, 8, 11, 40}) {
    SCOPED_TRACE("killed after item " + std::to_string(items));
    testutil::TempDir dir("kpxkill");
    const std::string path = dir.file("killed.kpx");
    ASSERT_EQ(recordInChild(path, items, true, 0), items);
    const std::string cache = cacheFolderIn(dir.path());
    ASSERT_FALSE(cache.empty()) << "a killed writer leaves its cache";
    uint32_t duration = 0;
    const bool ok = IKpxFile::restoreFromCache(cache, duration, nullptr);
    if (items == 0) {
      EXPECT_FALSE(ok) << "nothing was recorded";
      EXPECT_TRUE(fs::exists(cache)) << "a failed restore keeps the cache";
      continue;
    }
    // Every item was acknowledged before the kill, so every one is on the disk.
    ASSERT_TRUE(ok);
    EXPECT_EQ(readableItems(path), items);
    EXPECT_FALSE(fs::exists(cache));
  }
}

TEST(KpxInterrupted, ItemsAcknowledgedOnAFullDiskSurviveAKill) {
  const rlim_t limit = 1048576 + 40 * (kItemBytes + 16);
  testutil::TempDir dir("kpxfullkill");
  const std::string path = dir.file("full.kpx");
  const int acked = recordInChild(path, 200, true, limit);
  ASSERT_GT(acked, 0);
  EXPECT_LT(acked, 200) << "the limit must have been reached";
  uint32_t duration = 0;
  ASSERT_TRUE(IKpxFile::restoreFromCache(cacheFolderIn(dir.path()), duration, nullptr));
  EXPECT_EQ(readableItems(path), acked);
}

// Handing every item to the system on its own made recording four times as costly as plain
// sequential writing: the recording grows by whole 65536-byte pieces, and the items
// acknowledged since the last piece are kept apart until a restore puts them in.
TEST(KpxInterrupted, TheRecordingGrowsInWholePiecesYetAKillLosesNoAcknowledgedItem) {
  const int items = 300;  // each 1016 bytes with its head: several pieces and a rest
  testutil::TempDir dir("kpxpieces");
  const std::string path = dir.file("pieces.kpx");
  ASSERT_EQ(recordInChild(path, items, true, 0, true), items);
  const uint64_t onDisk = fs::file_size(path);
  EXPECT_EQ(onDisk % 65536, 0u) << onDisk << " bytes: not a whole number of pieces";
  EXPECT_LT(onDisk, 1048576u + 5 + items * (kItemBytes + 16)) << "the last items wait apart";
  uint32_t duration = 0;
  ASSERT_TRUE(IKpxFile::restoreFromCache(cacheFolderIn(dir.path()), duration, nullptr));
  EXPECT_EQ(readableItems(path), items);
  EXPECT_EQ(duration, 2u * (items - 1));
}

// A recording made again under the same name leaves one cache folder per attempt beside it
// (<name>_<clock ms>). Its reader takes the newest of the folders that are its own (the clock
// compared as a number: 1000 is newer than 999), never a folder of another recording, one whose
// stamp is no number or a file; and a restore of that folder joins the recording as the newest
// attempt left it, while the older folder stays as it was.
TEST(KpxInterrupted, OfSeveralCacheFoldersTheNewestOwnOneIsTaken) {
  testutil::TempDir dir("kpxfolders");
  const std::string path = dir.file("meet.kpx");
  rtc::ScopedFakeClock clock;
  // Recordings whose tables stay in their cache folder, as one interrupted before its join.
  auto record = [&](int64_t at, const std::string& mid, int items) {
    clock.SetTimeNanos(at * 1000000);
    IKpxWriter* w = IKpxWriter::create(path, false);
    ASSERT_NE(w, nullptr);
    w->addMetaData("kpxmgfile", "false");
    ASSERT_EQ(w->addMid2Ssrc(mid, 7, ""), 0);
    const std::string item(100, '\x33');
    for (int i = 0; i < items; ++i) {
      clock.AdvanceTimeMillis(20);
      ASSERT_EQ(w->addMediaData(7u, kKpxMediaAudio, reinterpret_cast<const uint8_t*>(item.data()), 100, ""), 0);
    }
    IKpxWriter::destroy(w);
  };
  ASSERT_NO_FATAL_FAILURE(record(999, "older", 2));
  ASSERT_NO_FATAL_FAILURE(record(1000, "newer", 3));
  ASSERT_TRUE(fs::is_directory(dir.file("meet_999"))) << "the first attempt's folder";
  ASSERT_TRUE(fs::is_directory(dir.file("meet_1000"))) << "the second attempt's folder";
  // What is not this recording's: another recording's folder, a stamp that is no number, and
  // a file; each with a larger stamp, and a copy of the older attempt's tables in it.
  for (const char* other : {"meet10_5000", "meet_5000x"}) {
    fs::copy(dir.file("meet_999"), dir.file(other));
  }
  ASSERT_TRUE(testutil::writeFile(dir.file("meet_6000"), "not a folder"));

  auto midsOf = [](const std::string& recording, int* items) {
    std::vector<std::string> mids;
    *items = -1;
    IKpxReader* r = IKpxReader::create(recording, false);
    if (!r) return mids;
    for (uint16_t i = 0; i < r->mid2ssrcCount(); ++i) {
      std::string mid, info;
      uint32_t ssrc = 0;
      if (r->getMid2Ssrc(i, mid, ssrc, info) == 0) mids.push_back(mid);
    }
    *items = 0;
    std::vector<uint8_t> buf(IKpxFile::maxLenofData());
    for (;;) {
      uint32_t ssrc, t, len = static_cast<uint32_t>(buf.size());
      int kind;
      std::string p;
      if (r->getMediaData(ssrc, kind, t, buf.data(), len, p) != 0) break;
      ++*items;
    }
    IKpxReader::destroy(r);
    return mids;
  };
  int items = 0;
  EXPECT_EQ(midsOf(path, &items), std::vector<std::string>{"newer"}) << "the newest own folder's tables";
  EXPECT_EQ(items, 3);

  uint32_t duration = 0;
  ASSERT_TRUE(IKpxFile::restoreFromCache(dir.file("meet_1000"), duration, nullptr));
  EXPECT_EQ(duration, 40u);
  EXPECT_FALSE(fs::exists(dir.file("meet_1000"))) << "the folder restored is joined and goes";
  EXPECT_TRUE(fs::is_directory(dir.file("meet_999"))) << "the older attempt's folder is left alone";
  EXPECT_EQ(midsOf(path, &items), std::vector<std::string>{"newer"});
  EXPECT_EQ(items, 3);
}

// A cache folder an older writer left (up to version 1.6 the items lie in the folder's own media
// file; up to 1.1 each with a 2-byte length) is walked as a new one is: whether the restore joins
// it or keeps the cache, the recording reads the items before the first that is no whole item
// the writer makes (the last one torn by the kill, or one whose kind was flipped to 0), and none
// after them.
TEST(KpxInterrupted, AnOlderWritersCacheKeepsItsWholeItemsThroughARestore) {
  using namespace kpxtest;
  const struct {
    int minor;
    bool flipMiddle;  // the second item's kind is 0: only the first is whole
    int whole;
  } cases[] = {{6, false, 3}, {2, false, 3}, {1, false, 3}, {6, true, 1}, {1, true, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE("version 1." + std::to_string(c.minor) + (c.flipMiddle ? ", second item's kind 0" : ", last item torn"));
    testutil::TempDir dir("kpxolder");
    FileSpec spec;
    spec.minor = c.minor;
    spec.streams = {{"a1", 11, ""}};
    for (uint32_t i = 0; i < 3; ++i) spec.items.push_back({100 + 20 * i, 11, kKpxMediaAudio, "x", pattern(40, i)});
    if (c.flipMiddle) spec.items[1].kind = 0;
    const Item torn{160, 11, kKpxMediaAudio, "x", pattern(40, 3)};
    std::string media;
    u16(media, 3);
    for (uint8_t v : spec.formats) u8(media, v);
    for (const auto& it : spec.items) media += itemBytes(spec, it);
    media += itemBytes(spec, torn).substr(0, 30);

    const std::string folder = dir.file("old_1000") + "/";
    ASSERT_TRUE(fs::create_directory(folder));
    std::string metas, streams, layouts;
    u16(metas, 1);
    str16(metas, "starttime");
    str16(metas, "1700000000");
    u16(streams, 1);
    str16(streams, "a1");
    u32(streams, 11);
    if (c.minor > 0) str16(streams, "");
    u16(layouts, 0);
    ASSERT_TRUE(testutil::writeFile(folder + "section_0", headerBytes(spec)));
    ASSERT_TRUE(testutil::writeFile(folder + "section_1", metas));
    ASSERT_TRUE(testutil::writeFile(folder + "section_2", streams));
    ASSERT_TRUE(testutil::writeFile(folder + "section_3", layouts));
    ASSERT_TRUE(testutil::writeFile(folder + "section_media", media));

    uint32_t duration = 0;
    const bool restored = IKpxFile::restoreFromCache(folder, duration, nullptr);
    SCOPED_TRACE(restored ? "restored" : "cache kept");
    EXPECT_EQ(readableItems(dir.file("old.kpx")), c.whole);
  }
}

// A cache whose header names no place for the media (a data offset of 0) cannot say where the
// items lie: its restore fails and keeps the cache, the recording is never walked from its head
// as if items began there (which would cut it to the zeros before its data offset): every
// byte of it stays there.
TEST(KpxInterrupted, ACacheWithoutADataOffsetLeavesTheRecordingAsItIs) {
  testutil::TempDir dir("kpxnooffset");
  const std::string path = dir.file("nooffset.kpx");
  ASSERT_EQ(recordInChild(path, 20, true, 0, true), 20);
  const std::string cache = cacheFolderIn(dir.path());
  std::string header = testutil::readFile(cache + "/section_0");
  ASSERT_GE(header.size(), 46u);
  ASSERT_EQ(kpxtest::rd32(header, 38), 1048576u) << "the data offset of a new writer's header";
  header.replace(38, 8, std::string(8, '\0'));
  ASSERT_TRUE(testutil::writeFile(cache + "/section_0", header));
  const uint64_t size = fs::file_size(path);

  uint32_t duration = 0;
  std::ostringstream out;
  EXPECT_FALSE(IKpxFile::restoreFromCache(cache, duration, &out));
  EXPECT_NE(out.str().find("restoring failed"), std::string::npos) << out.str();
  EXPECT_GE(fs::file_size(path), size) << "the recording is not cut";
  EXPECT_TRUE(fs::exists(cache + "/section_0")) << "a failed restore keeps the cache";
}
