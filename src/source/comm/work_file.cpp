#include "comm/work_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "comm/comm_log.h"
#include "comm/comm_utils.h"
#include "comm/result_codes.h"

namespace vexo {

namespace {

std::string folderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The folder's flock for the few system calls of a claim, so that two writers claiming one
// final name at the same moment take turns: the second then sees the first's working file.
// Best effort: a folder that cannot be opened or stays locked (someone else's use of it)
// leaves the claim to its exclusive create alone.
class FolderLock {
 public:
  explicit FolderLock(const std::string& folder) {
    fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) return;
    // Held by a claim only for microseconds: two seconds is a wait for a busy machine.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() > until) {
        ::close(fd_);
        fd_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  ~FolderLock() {
    if (fd_ >= 0) ::close(fd_);  // closing lets the lock go
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  int fd_ = -1;
};

// A regular file under an exclusive flock: another writer's working file.
bool heldByAnother(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st;
  bool held = false;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

}  // namespace

std::string workFileName(const std::string& finalName, int n) {
  return n == 0 ? finalName + ".part" : finalName + "." + std::to_string(n) + ".part";
}

bool WorkFile::Identity::operator==(const Identity& o) const {
  if (exists != o.exists) return false;
  if (!exists) return true;
  return dev == o.dev && ino == o.ino && size == o.size && mtimeSec == o.mtimeSec && mtimeNsec == o.mtimeNsec;
}

WorkFile::Identity WorkFile::identityOf(const std::string& path) {
  Identity id;
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return id;
  id.exists = true;
  id.dev = st.st_dev;
  id.ino = st.st_ino;
  id.size = static_cast<int64_t>(st.st_size);
  id.mtimeSec = static_cast<int64_t>(st.st_mtim.tv_sec);
  id.mtimeNsec = st.st_mtim.tv_nsec;
  return id;
}

WorkFile::~WorkFile() { discard(); }

int WorkFile::claim(const std::string& finalName) {
  discard();
  if (finalName.empty()) {
    errno = EINVAL;
    return kResultOpenFailed;
  }
  struct stat st;
  if (::stat(finalName.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    KZM_LOG(LS_ERROR) << "WorkFile::claim: a folder has the file's name: " << logSafeName(finalName);
    errno = EISDIR;
    return kResultOpenFailed;
  }
  FolderLock folder(folderOf(finalName));
  // Every working name is looked at, not only the first free one: the writer holding the
  // final name may have had to number its working file.
  int firstFree = -1;
  for (int n = 0; n <= kMaxNumbered; ++n) {
    const std::string candidate = workFileName(finalName, n);
    if (::lstat(candidate.c_str(), &st) != 0) {
      if (firstFree < 0 && errno == ENOENT) firstFree = n;
      continue;
    }
    if (heldByAnother(candidate)) {
      KZM_LOG(LS_WARNING) << "WorkFile::claim: the file is being written by another conversion: "
                          << logSafeName(finalName);
      errno = EBUSY;
      return kResultOutputBusy;
    }
  }
  if (firstFree < 0) {
    KZM_LOG(LS_ERROR) << "WorkFile::claim: every working name is taken: " << logSafeName(finalName);
    errno = EEXIST;
    return kResultOpenFailed;
  }
  for (int n = firstFree; n <= kMaxNumbered; ++n) {
    const std::string candidate = workFileName(finalName, n);
    const int fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;  // made by someone who does not take the folder's lock
      const int failed = errno;
      KZM_LOG(LS_ERROR) << "WorkFile::claim: the working file could not be made, errno " << failed << ": "
                        << logSafeName(candidate);
      errno = failed;
      return kResultOpenFailed;
    }
    // A file of our own making, so nobody else holds it.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int failed = errno;
      ::unlink(candidate.c_str());
      ::close(fd);
      errno = failed;
      return kResultOpenFailed;
    }
    fd_ = fd;
    final_ = finalName;
    work_ = candidate;
    finalAtClaim_ = identityOf(finalName);
    return 0;
  }
  errno = EEXIST;
  return kResultOpenFailed;
}

bool WorkFile::stillOurs() const {
  struct stat mine, named;
  if (fd_ < 0 || ::fstat(fd_, &mine) != 0 || ::lstat(work_.c_str(), &named) != 0) return false;
  return mine.st_dev == named.st_dev && mine.st_ino == named.st_ino;
}

void WorkFile::release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  final_.clear();
  work_.clear();
  finalAtClaim_ = Identity();
}

int WorkFile::checkCommit() const {
  if (fd_ < 0) return 0;
  return stillOurs() && identityOf(final_) == finalAtClaim_ ? 0 : kResultOutputBusy;
}

int WorkFile::commit() {
  if (fd_ < 0) return 0;
  if (!stillOurs()) {
    KZM_LOG(LS_ERROR) << "WorkFile::commit: the working name no longer holds this conversion's file: "
                      << logSafeName(work_);
    release();
    return kResultOutputBusy;
  }
  // Another writer that finished into the final name since the claim (one that does not look
  // for working files) keeps its file: this one does not take the name over it.
  if (!(identityOf(final_) == finalAtClaim_)) {
    KZM_LOG(LS_ERROR) << "WorkFile::commit: the file under the name changed since the conversion began; it stays: "
                      << logSafeName(final_);
    ::unlink(work_.c_str());
    release();
    return kResultOutputBusy;
  }
  if (::rename(work_.c_str(), final_.c_str()) != 0) {
    const int failed = errno;
    KZM_LOG(LS_ERROR) << "WorkFile::commit: the file could not take its name, errno " << failed << ": "
                      << logSafeName(final_);
    ::unlink(work_.c_str());
    release();
    return -failed;
  }
  release();
  return 0;
}

void WorkFile::discard() {
  if (fd_ < 0) return;
  if (stillOurs()) ::unlink(work_.c_str());
  release();
}

}  // namespace vexo
