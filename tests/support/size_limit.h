#pragma once
// A small file system in-process: while a FileSizeLimit lives, no file of the process grows
// past the limit (a write beyond it fails with EFBIG instead of raising SIGXFSZ), as when the
// disk fills up. Children started meanwhile inherit it: let it go before running tools.
#include <signal.h>
#include <sys/resource.h>

#include <cstdint>

namespace testutil {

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
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  bool ok() const { return ok_; }

 private:
  rlimit old_{};
  sighandler_t oldHandler_ = SIG_DFL;
  bool ok_ = false;
};

}  // namespace testutil
