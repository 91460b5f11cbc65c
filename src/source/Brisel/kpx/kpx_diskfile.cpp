// Disk recordings: the first MiB stays zero while recording and the header and sections live
// in a cache folder beside the file, written when the file opens and whenever a section
// changes, and refreshed every two seconds with the items, so that a crashed recording can be
// read and rebuilt; at close they are joined into the file and the folder goes. Layout events,
// which may come many a second, are kept like the items: each goes into a log in the folder
// through a journal mapped into memory, and the restore takes them from there.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "comm/comm_utils.h"
#include "kpx_bytes.h"
#include "kpx_file.h"
#include "log_safe_name.h"

namespace {
constexpr int64_t kRefreshMs = 2000;
// Where the items wait until the recording has them (KpxJournal).
const char kJournalFile[] = "media_journal";
// Every layout event, each as an entry of the layout section, and its journal.
const char kLayoutLog[] = "layout_events";
const char kLayoutJournal[] = "layout_journal";
const char* const kCacheFiles[] = {"section_0",   "section_1",  "section_2",    "section_3",
                                   "section_media", kJournalFile, kLayoutJournal, kLayoutLog};
// A cache file is written under this suffix and then renamed over the old one, so that a
// writer killed while writing leaves the previous whole file in place.
const char kNewSuffix[] = ".new";
// Layout events can come many a second and their section only grows: while the layout log
// keeps them, the section is rewritten at once at most this often, otherwise with the next
// refresh.
constexpr int64_t kLayoutCacheMs = 500;
// A recording larger than this is called a big file in the log of its joining.
constexpr uint64_t kBigFile = 1073741824;

std::string dirOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}
std::string fileOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}
std::string baseOf(const std::string& path) {
  std::string f = fileOf(path);
  size_t dot = f.find_last_of('.');
  return dot == std::string::npos ? f : f.substr(0, dot);
}
bool isDir(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
bool fileExists(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
uint64_t fileSize(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}
bool allDigits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}
// The entries of a folder besides "." and ".."; -1 when it cannot be listed.
int countEntries(const std::string& folder) {
  DIR* d = ::opendir(folder.c_str());
  if (!d) return -1;
  int n = 0;
  while (dirent* e = ::readdir(d))
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) ++n;
  ::closedir(d);
  return n;
}
std::string withSlash(std::string p) {
  if (!p.empty() && p.back() != '/') p += '/';
  return p;
}
}  // namespace

std::string CKpxDiskfile::applyNameRule(const std::string& name) {
  std::string dir = dirOf(name), file = fileOf(name);
  size_t dot = file.find_last_of('.');
  if (dot != std::string::npos) file.resize(dot);
  return dir + file + "." + IKpxFile::fileType();
}

CKpxDiskfile::CKpxDiskfile() { KPX_LOG(kInfo) << " os:" << static_cast<const void*>(&stream_); }

CKpxDiskfile::~CKpxDiskfile() {
  KPX_LOG(kInfo) << "";
  stream_.close();
}

void CKpxDiskfile::setKpxMerge(bool merge) {
  if (merge == merge_) return;
  merge_ = merge;
  KPX_LOG(kInfo) << (merge ? "merge" : "folder");
}

bool CKpxDiskfile::openStream() {
  name_ = applyNameRule(name_);
  refreshStarted_ = false;
  layoutLog_.close();
  layoutLogTried_ = false;
  if (!readMode_) {
    cacheFolder_ = dirOf(name_) + baseOf(name_) + "_" + std::to_string(kpxsys::nowMs()) + "/";
    const bool folder = ::mkdir(cacheFolder_.c_str(), 0755) == 0 || errno == EEXIST;
    if (!folder) KPX_LOG(kWarning) << "create cachedir failed: " << cacheFolder_ << " err:" << std::strerror(errno);
    stream_.setJournal(folder ? cacheFolder_ + kJournalFile : std::string());
    stream_.open(name_, std::ios_base::out | std::ios_base::binary);
    if (stream_.isOpen()) {
      std::vector<uint8_t> zeros(65536, 0);
      for (uint32_t done = 0; done < kDataOffset; done += 65536) stream_.write(zeros.data(), 65536);
    }
    return true;
  }
  if (fileExists(name_)) {
    stream_.open(name_, std::ios_base::in | std::ios_base::binary);
    if (stream_.isOpen()) {
      if (readHeader(stream_)) {
        if (readMetadatas(stream_) && readMid2ssrcs(stream_) && readUilayouts(stream_) && seekMediaArea(stream_) &&
            readMediaFormats(stream_) && stream_.good())
          return true;
      }
      stream_.close();
    }
  }
  return joinedOnly_ ? false : opendirfile();
}

// Only a folder named exactly <base>_<digits> belongs to this recording: a bare prefix test
// would also take the folder of m10 for m1. Of several, the newest one is taken.
bool CKpxDiskfile::opendirfile() {
  std::string dir = dirOf(name_), base = baseOf(name_);
  std::string best;
  uint64_t bestStamp = 0;
  if (DIR* d = ::opendir(dir.empty() ? "." : dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n.size() <= base.size() + 1 || n.compare(0, base.size(), base) != 0 || n[base.size()] != '_') continue;
      std::string digits = n.substr(base.size() + 1);
      if (!allDigits(digits) || !isDir(dir + n)) continue;
      uint64_t stamp = std::strtoull(digits.c_str(), nullptr, 10);
      if (best.empty() || stamp > bestStamp) {
        best = n;
        bestStamp = stamp;
      }
    }
    ::closedir(d);
  }
  if (best.empty()) {
    KPX_LOG(kError) << "invalid cachedir!";
    return false;
  }
  if (!opendirmeta(dir + best)) {
    KPX_LOG(kError) << "opendirmeta failed!";
    return false;
  }
  std::string media = name_;
  if (header_.major < 1 || (header_.major == 1 && header_.minor <= 6)) media = cacheFolder_ + "section_media";
  stream_.open(media, std::ios_base::in | std::ios_base::binary);
  if (stream_.good() && seekMediaArea(stream_) && readMediaFormats(stream_)) return true;
  stream_.close();
  return false;
}

bool CKpxDiskfile::opendirmeta(const std::string& folder) {
  cacheFolder_ = withSlash(folder);
  KPX_LOG(kInfo) << "cachedir=" << cacheFolder_;
  resetTables();
  {
    kpxsys::ScopedLock l(&lock_);
    for (uint8_t id = 1; id <= 3; ++id) sections_[id] = Section{true, 0};
  }
  if (!cache2sections()) {
    KPX_LOG(kError) << "cache2sections failed.";
    return false;
  }
  loadLayoutLog();
  return true;
}

// Read as it lies, the journal's bytes laid over the log: a reader may open the folder of a
// recording still being written.
void CKpxDiskfile::loadLayoutLog() {
  std::string entries;
  if (!KpxJournal::readAcknowledged(cacheFolder_ + kLayoutJournal, cacheFolder_ + kLayoutLog, entries)) {
    KPX_LOG(kWarning) << "the layout log cannot be read: " << cacheFolder_;
    return;
  }
  if (!entries.empty()) takeLayoutLog(entries);
}

bool CKpxDiskfile::cache2sections() {
  kpxsys::ScopedLock l(&lock_);
  {
    KpxFileStream hs(false);
    hs.open(cacheFolder_ + "section_0", std::ios_base::in | std::ios_base::binary);
    if (hs.isOpen()) readHeader(hs);
  }
  // A header file may list unknown section ids; only the three sections are read.
  for (auto& e : sections_) e.second.changed = true;
  bool result = true;
  std::string err;
  for (auto& e : sections_) {
    if (e.first < 1 || e.first > 3) continue;
    std::string path = cacheFolder_ + "section_" + std::to_string(e.first);
    KpxFileStream ss(false);
    ss.open(path, std::ios_base::in | std::ios_base::binary);
    bool ok = false;
    if (ss.isOpen() && result) {
      ok = e.first == 3 ? readUilayouts(ss) : e.first == 2 ? readMid2ssrcs(ss) : readMetadatas(ss);
      ss.rewind();
      e.second.changed = false;
      uint64_t size = fileSize(path);
      if (size > 65534) {
        e.second.length = 65535;
        KPX_LOG(kWarning) << "cache section:" << int(e.first) << " invalid len:" << size;
      } else {
        e.second.length = static_cast<uint16_t>(size);
      }
      if (ok) KPX_LOG(kInfo) << "cache section:" << int(e.first) << " len:" << e.second.length;
    }
    if (!ok) {
      if (result) err = std::strerror(errno);
      result = false;
      KPX_LOG(kWarning) << "open section failed. cache section:" << int(e.first) << " " << path << " err:" << err;
    }
  }
  return result;
}

void CKpxDiskfile::onTick() {
  int64_t now = kpxsys::nowMs();
  if (!refreshStarted_) {
    refreshStarted_ = true;
    lastRefresh_ = now;
    return;
  }
  if (now - lastRefresh_ <= kRefreshMs) return;
  lastRefresh_ = now;
  // Items are pushed to the disk together with the sections, so that a crash loses nothing
  // that was written before the refresh.
  {
    kpxsys::ScopedLock l(&lock_);
    stream_.flush();
  }
  sections2cache();
}

bool CKpxDiskfile::writeCacheFile(const std::string& file, bool (CKpxfile::*write)(KpxStream&)) {
  const std::string path = cacheFolder_ + file, fresh = path + kNewSuffix;
  bool ok;
  {
    KpxFileStream fs(false);
    fs.open(fresh, std::ios_base::out | std::ios_base::trunc | std::ios_base::binary);
    ok = fs.isOpen() && (this->*write)(fs) && fs.flush();
  }
  if (ok && ::rename(fresh.c_str(), path.c_str()) == 0) return true;
  KPX_LOG(kWarning) << "write cache file failed: " << path << " err:" << std::strerror(errno);
  ::unlink(fresh.c_str());
  return false;
}

// A recording killed before its first refresh still has what describes it in the folder.
// Metadata and streams, by which the items are read, go at once; layouts, which their log
// keeps, at most every kLayoutCacheMs.
void CKpxDiskfile::onSectionChanged(uint8_t id) {
  if (!opened_ || readMode_ || cacheFolder_.empty()) return;
  if (id == 3 && layoutLog_.good() && kpxsys::nowMs() - layoutCachedAt_ < kLayoutCacheMs) return;
  sections2cache();
}

// Without a log (it could not be created) the section goes to the folder with each event.
bool CKpxDiskfile::keepLayoutEvent(const LayoutEvent& e) {
  if (readMode_ || cacheFolder_.empty()) return true;
  if (!layoutLogTried_) {
    layoutLogTried_ = true;
    // The log never outgrows the layout section's room in the first MiB: its space is
    // reserved a piece at a time.
    if (!layoutLog_.open(cacheFolder_ + kLayoutLog, cacheFolder_ + kLayoutJournal, KpxJournal::kPiece))
      KPX_LOG(kWarning) << "no layout log: the layout section goes to the cache folder with each event";
  }
  if (!layoutLog_.isOpen()) return true;
  std::string b;
  putLayoutEntry(b, e);
  if (layoutLog_.write(reinterpret_cast<const uint8_t*>(b.data()), static_cast<uint32_t>(b.size())) &&
      layoutLog_.commit())
    return true;
  KPX_LOG(kWarning) << "layout event not kept: " << e.type;
  return false;
}

void CKpxDiskfile::closeLayoutLog() {
  kpxsys::ScopedLock l(&lock_);
  if (!layoutLog_.isOpen()) return;
  layoutLog_.close();
  auto section = sections_.find(3);
  if (section != sections_.end() && !section->second.changed) ::unlink((cacheFolder_ + kLayoutLog).c_str());
}

void CKpxDiskfile::sections2cache() {
  writeCacheFile("section_0", &CKpxfile::writeHeader);
  kpxsys::ScopedLock l(&lock_);
  for (auto& e : sections_) {
    if (!e.second.changed || e.first < 1 || e.first > 3) continue;
    bool ok = writeCacheFile("section_" + std::to_string(e.first), e.first == 3   ? &CKpxfile::writeUilayouts
                                                                     : e.first == 2 ? &CKpxfile::writeMid2ssrcs
                                                                                    : &CKpxfile::writeMetadatas);
    if (ok) {
      e.second.changed = false;
      if (e.first == 3) layoutCachedAt_ = kpxsys::nowMs();
      KPX_LOG(kInfo) << "cache section:" << int(e.first) << " len:" << e.second.length;
    }
  }
}

// The sections always reach the cache folder at close, so that a recording kept as a folder
// (joining switched off) can still be read and restored.
void CKpxDiskfile::onClose() {
  if (!readMode_) {
    {
      kpxsys::ScopedLock l(&lock_);
      ensureMediaFormatsWritten(stream_);
    }
    sections2cache();
    closeLayoutLog();
    if (merge_) concatenate();
  }
  stream_.close();
}

bool CKpxDiskfile::concatenate(bool removeCache) {
  kpxsys::ScopedLock l(&lock_);
  stream_.close();
  int64_t t0 = kpxsys::nowMs();
  const uint64_t mediaSize = getStats().size;
  KPX_LOG(kInfo) << "begin... duration:" << vexo::durationToString(header_.lastTime - header_.firstTime)
                 << " media size:" << vexo::byteSizeToString(mediaSize) << (mediaSize > kBigFile ? " big file" : "");
  KpxFileStream js(false);
  js.open(name_, std::ios_base::in | std::ios_base::out | std::ios_base::binary);
  if (!js.isOpen()) {
    KPX_LOG(kWarning) << "open failed. filename=" << logSafeName(name_);
    return false;
  }
  // The joined file says its sections are all written.
  std::map<uint8_t, Section> saved = sections_;
  for (auto& e : sections_) e.second.changed = false;
  const char* failed = nullptr;
  if (!writeHeader(js))
    failed = "write header failed. filename=";
  else if (!writeMetadatas(js))
    failed = "write meta data failed. filename=";
  else if (!writeMid2ssrcs(js))
    failed = "write mid2ssrc failed. filename=";
  else if (!writeUilayouts(js))
    failed = "write ui layout failed. filename=";
  if (failed) {
    sections_ = saved;
    js.close();
    KPX_LOG(kWarning) << failed << name_;
    return false;
  }
  const bool good = js.flush();
  uint64_t size = 0;
  if (!good)
    KPX_LOG(kWarning) << "mergefile not good!   err:" << std::strerror(errno);
  else
    size = fileSize(name_);
  js.close();
  KPX_LOG(kInfo) << "merge file close, media size:" << vexo::byteSizeToString(size)
                 << " time:" << vexo::durationToString(static_cast<uint32_t>(kpxsys::nowMs() - t0));
  // A recording whose header did not reach it keeps the cache folder it can be restored from.
  if (!good) return false;
  const bool listed = !removeCache || removeCacheFolder();
  KPX_LOG(kInfo) << "end. time:" << vexo::durationToString(static_cast<uint32_t>(kpxsys::nowMs() - t0));
  return listed;
}

// Only the files this container puts there are removed, whatever else lies in the folder; the
// folder itself goes only when nothing else is left in it.
bool CKpxDiskfile::removeCacheFolder() {
  const int entries = countEntries(cacheFolder_);
  if (entries < 0) {
    KPX_LOG(kWarning) << "IterateDirectory failed.";
    return false;
  }
  for (const char* f : kCacheFiles) {
    ::unlink((cacheFolder_ + f).c_str());
    ::unlink((cacheFolder_ + f + kNewSuffix).c_str());
  }
  if (::rmdir(cacheFolder_.c_str()) != 0) {
    KPX_LOG(kWarning) << "some unknow files in dir, cann't remove dir:" << cacheFolder_
                      << " files:" << std::max(countEntries(cacheFolder_), 0);
  } else {
    KPX_LOG(kInfo) << "remove dir:" << cacheFolder_ << " files:" << entries;
  }
  return true;
}

int CKpxDiskfile::restore4Dir(const std::string& folder, uint32_t& duration) {
  duration = 0;
  if (folder.empty()) {
    KPX_LOG(kWarning) << "invalid params. cachedir=" << folder;
    return kKpxInvalidParam;
  }
  readMode_ = false;
  std::string f = folder;
  while (f.size() > 1 && f.back() == '/') f.pop_back();
  size_t us = f.find_last_of('_');
  size_t slash = f.find_last_of('/');
  if (us != std::string::npos && (slash == std::string::npos || us > slash)) f.resize(us);
  const std::string name = applyNameRule(f);
  // A recorder that ended during its close may have joined the recording already and removed
  // part of its cache: the recording stands as it is, and what is left of the cache goes.
  if (joinedReadsBack(name, duration)) {
    KPX_LOG(kInfo) << "the recording was joined before its recorder ended, cache removed: " << folder;
    cacheFolder_ = withSlash(folder);
    removeCacheFolder();
    return 0;
  }
  duration = 0;
  if (!opendirmeta(folder)) {
    KPX_LOG(kError) << "opendir sections failed.";
    return kKpxOpenFailed;
  }
  name_ = name;
  // The items acknowledged since the recording last grew are in the folder's journal.
  if (KpxJournal::replay(cacheFolder_ + kJournalFile, name_) < 0)
    KPX_LOG(kWarning) << "the journal could not be put into the recording: " << folder;
  if (!keepWholeItems()) {
    KPX_LOG(kWarning) << "the recording's items could not be checked, cache kept: " << folder;
    return kKpxOpenFailed;
  }
  // A recording whose items never reached the disk cannot be made again: the cache is kept.
  const int times = timesFromItems();
  if (times != 0) {
    KPX_LOG(kWarning) << "no whole item in the recording (" << times << "), cache kept: " << folder;
    return times;
  }
  duration = header_.lastTime - header_.firstTime;
  if (!concatenate(false)) return kKpxOpenFailed;
  // Only a recording that reads back by itself replaces its cache.
  uint32_t joinedSpan = 0;
  if (!joinedReadsBack(name_, joinedSpan)) {
    KPX_LOG(kWarning) << "the restored recording does not read back, cache kept: " << folder;
    duration = 0;
    return kKpxBadStream;
  }
  removeCacheFolder();
  return 0;
}

bool CKpxDiskfile::joinedReadsBack(const std::string& name, uint32_t& duration) {
  auto* f = new rtc::RefCountedObject<CKpxDiskfile>();
  f->AddRef();
  f->joinedOnly_ = true;
  // A recording not joined yet begins with zeros: not opened, so no failure is logged for it.
  char magic[4] = {0};
  if (FILE* in = std::fopen(name.c_str(), "rb")) {
    if (std::fread(magic, 1, sizeof(magic), in) != sizeof(magic)) magic[0] = 0;
    std::fclose(in);
  }
  bool ok = std::memcmp(magic, "TKPX", sizeof(magic)) == 0 && f->open(name, true) == 0;
  if (ok) {
    std::vector<uint8_t> buf(kMaxData);
    uint32_t ssrc = 0, time = 0, length = static_cast<uint32_t>(buf.size());
    int kind = 0;
    std::string params;
    ok = f->getMediaData(ssrc, kind, time, buf.data(), length, params) == 0;
    if (ok) duration = f->header().lastTime - f->header().firstTime;
  }
  IKpxFile::release(f);
  return ok;
}

namespace {

// Reads n bytes at offset; false on a short read.
bool readAt(int fd, uint64_t offset, uint8_t* data, size_t n) {
  while (n > 0) {
    const ssize_t got = ::pread(fd, data, n, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    data += got;
    n -= static_cast<size_t>(got);
    offset += static_cast<uint64_t>(got);
  }
  return true;
}

// The offset just past the last whole item from `at` on (the first item) to `size`, each item
// as this library's writer makes it: a length of at least the nine bytes of time, number and
// kind, the two bytes of the parameter's count beyond it, a number and a kind that are not 0,
// a parameter of at most kTextMax bytes and a payload the reader takes. The first item
// that is not one, or does not end within the file, ends the walk: nothing after it can be
// trusted.
uint64_t wholeItemsEnd(int fd, uint64_t at, uint64_t size, bool shortLength) {
  const uint32_t lengthBytes = shortLength ? 2 : 4;
  for (;;) {
    uint8_t b[4 + 11];
    if (size - at < lengthBytes + 11 || !readAt(fd, at, b, lengthBytes + 11)) return at;
    const uint32_t length = shortLength ? kpx::getU16(b) : kpx::getU32(b);
    const uint8_t* head = b + lengthBytes;
    const uint32_t ssrc = kpx::getU32(head + 4);
    const uint8_t kind = head[8];
    const uint16_t params = kpx::getU16(head + 9);
    if (length < 9 || params > CKpxfile::kTextMax || params > length - 9) return at;
    const uint32_t payload = length - 9 - params;
    if (ssrc == 0 || kind == 0 || payload > KpxFileStream::kMaxIo) return at;
    const uint64_t whole = uint64_t(lengthBytes) + length + 2;
    if (size - at < whole) return at;
    at += whole;
  }
}

}  // namespace

bool CKpxDiskfile::keepWholeItems() {
  std::string media = name_;
  uint64_t start = 0;
  if (header_.major < 1 || (header_.major == 1 && header_.minor <= 6))
    media = cacheFolder_ + "section_media";
  else
    start = static_cast<uint64_t>(header_.dataOffset);
  // Without a place for its media the recording is not walked (and never cut into its table).
  if (media == name_ && start == 0) return true;
  const int fd = ::open(media.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    KPX_LOG(kWarning) << "open failed. filename=" << media;
    return false;
  }
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0;
  const uint64_t size = ok ? static_cast<uint64_t>(st.st_size) : 0;
  // The media-format list comes first: its count, then one byte a kind.
  uint8_t count[2] = {0, 0};
  if (ok && size >= start + sizeof count && readAt(fd, start, count, sizeof count) && kpx::getU16(count) <= 3) {
    const uint64_t first = start + sizeof count + kpx::getU16(count);
    const uint64_t end = first <= size ? wholeItemsEnd(fd, first, size, header_.shortItemLength()) : size;
    if (end < size) {
      KPX_LOG(kWarning) << "no whole item after offset " << end << " of " << size << ", the rest dropped: " << media;
      ok = ::ftruncate(fd, static_cast<off_t>(end)) == 0;
    }
  }
  ::close(fd);
  return ok;
}

// The header in the folder is as old as the last refresh, and one written before the first
// item has no times at all; the items that reached the disk decide the range.
int CKpxDiskfile::timesFromItems() {
  std::string media = name_;
  if (header_.major < 1 || (header_.major == 1 && header_.minor <= 6)) media = cacheFolder_ + "section_media";
  KpxFileStream ms(true);
  ms.open(media, std::ios_base::in | std::ios_base::binary);
  uint32_t first = 0, last = 0;
  if (!ms.good()) return kKpxOpenFailed;
  if (!seekMediaArea(ms) || !itemTimeRange(ms, first, last)) return kKpxNoData;
  kpxsys::ScopedLock l(&lock_);
  KPX_LOG(kInfo) << "items from " << first << " to " << last << ", header said " << header_.firstTime << " to "
                 << header_.lastTime;
  header_.firstTime = first;
  header_.lastTime = last;
  if (header_.startTime == 0) header_.startTime = std::strtoll(getMetaData("starttime").c_str(), nullptr, 10);
  return 0;
}
