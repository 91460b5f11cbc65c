#pragma once
// A small file system in-process: while a FileSizeLimit lives, no file of the process grows
// past the limit (a write beyond it fails with EFBIG instead of raising SIGXFSZ), as when the
// disk fills up. Children started meanwhile inherit it: let it go before running tools.
#include <signal.h>
#include <sys/resource.h>

#include <cstdint>
#include <fstream>
#include <string>

namespace mixtest {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(uint64_t bytes) {
    oldHandler_ = signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &old_);
    rlimit l = old_;
    l.rlim_cur = bytes;
    ok_ = setrlimit(RLIMIT_FSIZE, &l) == 0;
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    signal(SIGXFSZ, oldHandler_);
  }
  bool ok() const { return ok_; }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit old_{};
  sighandler_t oldHandler_ = SIG_DFL;
  bool ok_ = false;
};

// The size of an ISO media file's top-level box of this type (its index "moov"); 0 when the
// file has none.
inline uint64_t topLevelBoxSize(const std::string& file, const char type[4]) {
  std::ifstream in(file, std::ios::binary);
  unsigned char h[16];
  while (in.read(reinterpret_cast<char*>(h), 8)) {
    uint64_t size = (uint64_t(h[0]) << 24) | (uint64_t(h[1]) << 16) | (uint64_t(h[2]) << 8) | h[3];
    uint64_t header = 8;
    if (size == 1) {
      if (!in.read(reinterpret_cast<char*>(h + 8), 8)) return 0;
      size = 0;
      for (int i = 8; i < 16; ++i) size = (size << 8) | h[i];
      header = 16;
    }
    if (std::string(reinterpret_cast<char*>(h + 4), 4) == std::string(type, 4)) return size;
    if (size < header) return 0;
    in.seekg(static_cast<std::streamoff>(size - header), std::ios::cur);
  }
  return 0;
}

}  // namespace mixtest
