#pragma once
// The full-disk runs of the mixed and split conversions: the same table of limits under a
// FileSizeLimit (size_limit.h), and what a run under it must and must not leave.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "size_limit.h"
#include "transfer_outcome.h"

namespace mixtest {

using testutil::FileSizeLimit;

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

// A limit a full-disk test converts under, and whether no run of its recording can fit it.
struct FullDiskCase {
  std::string name;
  uint64_t limit;
  bool tooSmall;
};

// The limits for a conversion whose largest output (`what`) is `largest` bytes with an index
// of `index` bytes written at its end: two that no run fits, and one where the media fit but
// the index does not.
inline std::vector<FullDiskCase> fullDiskCases(const std::string& what, uint64_t largest, uint64_t index) {
  return {
      {"4 KiB", 4096, true},
      {"a third of " + what, largest / 3, true},
      {"all but half the index", largest - index / 2, false},
  };
}

// Runs `convert` into `output(n)` under the n-th limit of `cases`. A run that fails must say
// so in its progress and never report 100; one that succeeds must be allowed by its case, and
// its output then passes `expectWhole`. Either way what the run left passes
// `expectNothingBroken`: no unreadable file lies under a name a good run would give it.
inline void expectFullDiskNeverSucceedsOverBrokenFiles(
    const std::vector<FullDiskCase>& cases, uint64_t largest, const std::function<std::string(int)>& output,
    const std::function<TransferOutcome(const std::string&)>& convert,
    const std::function<void(const std::string&)>& expectWhole,
    const std::function<void(const std::string&)>& expectNothingBroken) {
  int n = 0;
  for (const FullDiskCase& c : cases) {
    SCOPED_TRACE(c.name + ", limit " + std::to_string(c.limit) + " of " + std::to_string(largest));
    const std::string out = output(n++);
    TransferOutcome o;
    {
      FileSizeLimit limit(c.limit);
      ASSERT_TRUE(limit.ok());
      o = convert(out);
    }
    ASSERT_TRUE(o.finished);
    if (o.result == 0) {
      // Only a run that came out smaller than the first one may fit its room, and then whole.
      EXPECT_FALSE(c.tooSmall) << o.progressText();
      EXPECT_TRUE(o.reported(100)) << o.progressText();
      expectWhole(out);
    } else {
      EXPECT_FALSE(o.reported(100)) << o.progressText();
      EXPECT_TRUE(o.reported(-o.result)) << o.progressText();
    }
    expectNothingBroken(out);
  }
}

}  // namespace mixtest
