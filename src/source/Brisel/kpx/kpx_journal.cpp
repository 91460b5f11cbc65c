// The recording writer's journal: how items wait in the mapped file, move into the recording,
// reserve its space, and come back after a kill (kpx_journal.h says why).
#include "kpx_journal.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "kpx_sys.h"

// The journal file: this header, then the ring from kRingOffset on. The numbers are in this
// machine's byte order (the journal is only ever read where it was written; the magic tells).
struct KpxJournal::Header {
  uint32_t magic;
  uint32_t capacity;
  uint64_t base;  // recording offset up to which the recording holds every byte
  uint64_t end;   // recording offset up to which the bytes are acknowledged
};

namespace {

constexpr uint32_t kMagic = 0x4a58504b;  // "KPXJ" in little-endian order
constexpr uint32_t kRingOffset = 4096;
constexpr uint64_t kJournalBytes = kRingOffset + KpxJournal::kCapacity;
constexpr uint32_t kRingMask = KpxJournal::kCapacity - 1;
static_assert((KpxJournal::kCapacity & kRingMask) == 0, "the ring's capacity is a power of two");
static_assert(KpxJournal::kCapacity >= 2 * KpxJournal::kPiece, "a piece moves out while the next one fills");

// Stores a position where a restore looks after a kill: after every store before it and
// before every store after it in this thread's order, which is all a killed process leaves
// behind; an aligned 8-byte store is never seen half done.
void publish(uint64_t* at, uint64_t value) {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  __atomic_store_n(at, value, __ATOMIC_RELAXED);
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

// The whole range or false, through short writes and interruptions.
bool writeAll(int fd, const uint8_t* data, size_t n, int64_t offset = -1) {
  while (n > 0) {
    const ssize_t got = offset < 0 ? ::write(fd, data, n) : ::pwrite(fd, data, n, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    data += got;
    n -= static_cast<size_t>(got);
    if (offset >= 0) offset += got;
  }
  return true;
}

}  // namespace

bool KpxJournal::open(const std::string& recording, const std::string& journalPath, uint64_t reserveStep) {
  close();
  failed_ = false;
  reserveStep_ = std::max<uint64_t>(reserveStep, 1);
  written_ = committed_ = end_ = reserved_ = 0;
  fd_ = ::open(recording.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd_ < 0) {
    KPX_LOG(kWarning) << "cannot create the recording, err:" << std::strerror(errno);
    return false;
  }
  rlimit limit;
  fileLimit_ = ::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY ? limit.rlim_cur : ~0ull;
  journaled_ = !journalPath.empty() && mapJournal(journalPath);
  if (!journaled_) {
    memory_.reset(new uint8_t[kJournalBytes]());
    header_ = reinterpret_cast<Header*>(memory_.get());
    ring_ = memory_.get() + kRingOffset;
    KPX_LOG(kInfo) << "no journal file: every item is written on its own";
  }
  return true;
}

bool KpxJournal::mapJournal(const std::string& path) {
  const int jfd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (jfd < 0) {
    KPX_LOG(kWarning) << "cannot create the journal " << path << " err:" << std::strerror(errno);
    return false;
  }
  // Real blocks first: a mapped page the disk cannot hold would end the process on its first
  // store.
  const int reserved = ::posix_fallocate(jfd, 0, kJournalBytes);
  void* map = reserved == 0 ? ::mmap(nullptr, kJournalBytes, PROT_READ | PROT_WRITE, MAP_SHARED, jfd, 0) : MAP_FAILED;
  const int err = reserved != 0 ? reserved : errno;
  ::close(jfd);
  if (map == MAP_FAILED) {
    KPX_LOG(kWarning) << "cannot map the journal " << path << " err:" << std::strerror(err);
    ::unlink(path.c_str());
    return false;
  }
  map_ = static_cast<uint8_t*>(map);
  header_ = reinterpret_cast<Header*>(map_);
  ring_ = map_ + kRingOffset;
  header_->capacity = kCapacity;
  header_->base = header_->end = 0;
  publish(&header_->end, 0);
  header_->magic = kMagic;
  journalPath_ = path;
  return true;
}

void KpxJournal::unmapJournal(bool remove) {
  if (map_) {
    ::munmap(map_, kJournalBytes);
    if (remove) ::unlink(journalPath_.c_str());
  }
  map_ = nullptr;
  memory_.reset();
  header_ = nullptr;
  ring_ = nullptr;
  journalPath_.clear();
}

bool KpxJournal::fail() {
  failed_ = true;
  return false;
}

// The space is reserved without growing the file, so that the recording on the disk always
// ends with what was written; the file-size limit is not checked by a reservation and is kept
// here.
bool KpxJournal::reserve(uint64_t to) {
  if (to > fileLimit_) {
    KPX_LOG(kWarning) << "the file-size limit " << fileLimit_ << " has no room up to " << to;
    return false;
  }
  if (to <= reserved_) return true;
  const uint64_t step = std::min((to + reserveStep_ - 1) / reserveStep_ * reserveStep_, fileLimit_);
  if (::fallocate(fd_, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(reserved_), static_cast<off_t>(step - reserved_)) == 0) {
    reserved_ = step;
    return true;
  }
  if (errno == EOPNOTSUPP || errno == ENOSYS) {
    // Nothing can be reserved here: the system's answer to each write is the only safe one.
    KPX_LOG(kInfo) << "the file system reserves no space: every item is written on its own";
    journaled_ = false;
    reserved_ = ~0ull;
    return true;
  }
  // Close to a full disk: only what this write needs.
  if (step > to && ::fallocate(fd_, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(reserved_),
                               static_cast<off_t>(to - reserved_)) == 0) {
    reserved_ = to;
    return true;
  }
  KPX_LOG(kWarning) << "no room on the disk up to " << to << " err:" << std::strerror(errno);
  return false;
}

bool KpxJournal::moveOut(uint64_t to) {
  while (written_ < to) {
    const uint32_t at = static_cast<uint32_t>(written_ & kRingMask);
    const uint32_t span = static_cast<uint32_t>(std::min<uint64_t>(to - written_, kCapacity - at));
    if (!writeAll(fd_, ring_ + at, span)) {
      KPX_LOG(kError) << "write to the recording failed at " << written_ << " err:" << std::strerror(errno);
      return fail();
    }
    written_ += span;
  }
  publish(&header_->base, written_);
  return true;
}

bool KpxJournal::write(const uint8_t* data, uint32_t n) {
  if (!good()) return false;
  if (!reserve(end_ + n)) return fail();
  if (n > kCapacity - (end_ - written_) && !moveOut(end_)) return false;
  if (n > kCapacity) {
    // The journal is empty now: the system has these bytes once the write returns.
    if (!writeAll(fd_, data, n)) {
      KPX_LOG(kError) << "write to the recording failed at " << written_ << " err:" << std::strerror(errno);
      return fail();
    }
    end_ += n;
    written_ = end_;
    publish(&header_->base, written_);
    return true;
  }
  const uint32_t at = static_cast<uint32_t>(end_ & kRingMask);
  const uint32_t first = std::min(n, kCapacity - at);
  std::memcpy(ring_ + at, data, first);
  std::memcpy(ring_, data + first, n - first);
  end_ += n;
  const uint64_t piece = end_ / kPiece * kPiece;
  return piece < written_ + kPiece || moveOut(piece);
}

bool KpxJournal::commit() {
  if (!good()) return false;
  committed_ = end_;
  publish(&header_->end, committed_);
  return journaled_ || moveOut(end_);
}

bool KpxJournal::flush() { return commit() && moveOut(end_); }

void KpxJournal::close() {
  if (fd_ < 0) return;
  if (!failed_) flush();
  // A bad stream's last, refused write is no item: the recording ends with the last commit (a
  // stream that failed before its first keeps what reached the file, as a plain one would).
  if (failed_ && written_ < committed_) moveOut(committed_);
  const uint64_t keep = !failed_ ? end_ : committed_ > 0 ? std::min(written_, committed_) : written_;
  // Also gives back the space reserved past the end.
  if (::ftruncate(fd_, static_cast<off_t>(keep)) != 0)
    KPX_LOG(kWarning) << "cannot cut the recording at " << keep << " err:" << std::strerror(errno);
  ::close(fd_);
  fd_ = -1;
  // A journal whose acknowledged bytes never reached the recording stays for a restore.
  unmapJournal(written_ >= committed_);
}

int KpxJournal::load(const std::string& journalPath, Header& h, std::vector<uint8_t>& journal) {
  const int jfd = ::open(journalPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (jfd < 0) return errno == ENOENT ? 0 : -1;
  journal.assign(kJournalBytes, 0);
  const ssize_t got = ::pread(jfd, journal.data(), journal.size(), 0);
  ::close(jfd);
  if (got < static_cast<ssize_t>(sizeof h)) return 0;  // killed before its header was there
  std::memcpy(&h, journal.data(), sizeof h);
  if (h.magic == 0) return 0;
  if (h.magic != kMagic || h.capacity != kCapacity || got != static_cast<ssize_t>(kJournalBytes) ||
      (h.end > h.base && h.end - h.base > kCapacity)) {
    KPX_LOGF(kWarning) << "not a journal this program wrote: " << journalPath;
    return -1;
  }
  return 1;
}

int64_t KpxJournal::replay(const std::string& journalPath, const std::string& recording) {
  Header h;
  std::vector<uint8_t> journal;
  const int loaded = load(journalPath, h, journal);
  if (loaded <= 0) return loaded;
  const uint64_t missing = h.end > h.base ? h.end - h.base : 0;
  const int fd = ::open(recording.c_str(), O_WRONLY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0 || (missing && static_cast<uint64_t>(st.st_size) < h.base)) {
    KPX_LOGF(kWarning) << "the recording lacks what precedes the journal: " << recording;
    if (fd >= 0) ::close(fd);
    return -1;
  }
  bool ok = true;
  for (uint64_t x = h.base; ok && x < h.end;) {
    const uint32_t at = static_cast<uint32_t>(x & kRingMask);
    const uint32_t span = static_cast<uint32_t>(std::min<uint64_t>(h.end - x, kCapacity - at));
    ok = writeAll(fd, journal.data() + kRingOffset + at, span, static_cast<int64_t>(x));
    x += span;
  }
  // Also gives back the space the writer had reserved past the end.
  const uint64_t size = std::max<uint64_t>(static_cast<uint64_t>(st.st_size), h.end);
  ok = ok && ::ftruncate(fd, static_cast<off_t>(size)) == 0;
  ::close(fd);
  if (!ok) {
    KPX_LOGF(kWarning) << "cannot write the journal into " << recording << " err:" << std::strerror(errno);
    return -1;
  }
  if (missing) KPX_LOGF(kInfo) << "put " << missing << " acknowledged bytes from the journal at " << h.base;
  return static_cast<int64_t>(missing);
}

bool KpxJournal::readAcknowledged(const std::string& journalPath, const std::string& recording, std::string& out) {
  out.clear();
  Header h{};
  std::vector<uint8_t> journal;
  const int loaded = load(journalPath, h, journal);
  if (loaded < 0) return false;
  if (FILE* in = std::fopen(recording.c_str(), "rb")) {
    char buf[65536];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, in)) > 0) out.append(buf, got);
    const bool failed = std::ferror(in) != 0;
    std::fclose(in);
    if (failed) return false;
  } else if (errno != ENOENT) {
    return false;
  }
  if (loaded == 0 || h.end <= h.base) return true;
  if (out.size() < h.base) {
    KPX_LOGF(kWarning) << "the recording lacks what precedes the journal: " << recording;
    return false;
  }
  if (out.size() < h.end) out.resize(h.end);
  for (uint64_t x = h.base; x < h.end;) {
    const uint32_t at = static_cast<uint32_t>(x & kRingMask);
    const uint32_t span = static_cast<uint32_t>(std::min<uint64_t>(h.end - x, kCapacity - at));
    std::memcpy(&out[x], journal.data() + kRingOffset + at, span);
    x += span;
  }
  return true;
}
