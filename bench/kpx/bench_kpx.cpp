// Writes and reads a large recording and compares the times with a plain sequential write and
// read of the same bytes on the same disk (64 KiB system calls: the best a program can do), in
// pairs whose order alternates (plain first in the even pairs, the recording first in the odd
// ones), so that neither side always meets a disk and page cache left busy by the other. Both
// sides are one thread and unpaced (a recording is written as its items come, read as fast as
// it can be). The recording's items are 1000 bytes of video each, every one acknowledged as a
// recorder's is; both writes end with an fsync, and the reads come from the page cache (the
// fastest of three reads of each file counts). Printed: the medians with their spread, wall time
// (the goal is the disk's rate) and CPU time.
//   bench_kpx [folder] [megabytes]     (defaults: the system's temporary folder, 1024)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "IKpxFile.h"
#include "bench_pairs.h"

namespace {

constexpr uint32_t kPayload = 1000;

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void syncFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

struct Times {
  double writeWall = -1, readWall = -1, writeCpu = -1, readCpu = -1;
};

// A read of the whole file from the page cache lasts a tenth of a second or so, short enough
// for another program's burst to double it: each side reads its file this many times and the
// fastest read counts (its wall and CPU seconds). A read that fails counts as failed.
constexpr int kReadPasses = 3;

void fastestRead(Times& t, const std::function<bool()>& read) {
  for (int pass = 0; pass < kReadPasses; ++pass) {
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = benchutil::threadCpuSeconds();
    if (!read()) {
      t.readWall = t.readCpu = -1;
      return;
    }
    const double wall = seconds(t0), cpu = benchutil::threadCpuSeconds() - c0;
    if (pass == 0 || wall < t.readWall) {
      t.readWall = wall;
      t.readCpu = cpu;
    }
  }
}

// Plain sequential I/O of `bytes` in 64 KiB system calls.
Times plainRun(const std::string& dir, uint64_t bytes) {
  Times t;
  const std::string plain = dir + "/bench_kpx_plain.bin";
  std::vector<uint8_t> chunk(65536, 1);
  auto t0 = std::chrono::steady_clock::now();
  double c0 = benchutil::threadCpuSeconds();
  int fd = ::open(plain.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return t;
  for (uint64_t done = 0; done < bytes;) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(chunk.size(), bytes - done));
    if (::write(fd, chunk.data(), n) != static_cast<ssize_t>(n)) {
      ::close(fd);
      return t;
    }
    done += n;
  }
  ::fsync(fd);
  ::close(fd);
  t.writeWall = seconds(t0);
  t.writeCpu = benchutil::threadCpuSeconds() - c0;
  fastestRead(t, [&] {
    uint64_t read = 0;
    const int in = ::open(plain.c_str(), O_RDONLY);
    ssize_t n;
    while (in >= 0 && (n = ::read(in, chunk.data(), chunk.size())) > 0) read += static_cast<uint64_t>(n);
    if (in >= 0) ::close(in);
    return read == bytes;
  });
  std::remove(plain.c_str());
  return t;
}

// The same number of bytes as items of the container.
Times kpxRun(const std::string& dir, uint64_t items, const std::string& params, const std::vector<uint8_t>& payload) {
  Times t;
  const std::string rec = dir + "/bench_kpx_rec";
  auto t0 = std::chrono::steady_clock::now();
  double c0 = benchutil::threadCpuSeconds();
  {
    IKpxWriter* w = IKpxWriter::create(rec, false);
    if (!w || w->addMid2Ssrc("v", 1, "") != 0) return t;
    for (uint64_t i = 0; i < items; ++i)
      if (w->addMediaData(1u, 2, payload.data(), kPayload, params) != 0) {
        IKpxWriter::destroy(w);
        return t;
      }
    IKpxWriter::destroy(w);
    syncFile(rec + ".kpx");
  }
  t.writeWall = seconds(t0);
  t.writeCpu = benchutil::threadCpuSeconds() - c0;
  fastestRead(t, [&] {
    uint64_t got = 0;
    IKpxReader* r = IKpxReader::create(rec + ".kpx", false);
    if (!r) return false;
    std::vector<uint8_t> buf(IKpxFile::maxLenofData());
    for (;;) {
      uint32_t ssrc, time, len = static_cast<uint32_t>(buf.size());
      int kind;
      // A text of its own for every item, as the converter's read loop has.
      std::string p;
      if (r->getMediaData(ssrc, kind, time, buf.data(), len, p) != 0) break;
      ++got;
    }
    IKpxReader::destroy(r);
    if (got != items) std::printf("read back %llu of %llu items\n", (unsigned long long)got, (unsigned long long)items);
    return got == items;
  });
  std::remove((rec + ".kpx").c_str());
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = argc > 1 ? argv[1] : (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
  uint64_t megabytes = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1024;
  const uint64_t items = megabytes * 1024 * 1024 / kPayload;
  const std::string params = IKpxFile::videoparm2string(vexo::ovk::kH264, 1280, 720, 0, false);
  const uint64_t bytes = items * (kPayload + params.size() + 15);
  std::vector<uint8_t> payload(kPayload);
  for (uint32_t i = 0; i < kPayload; ++i) payload[i] = static_cast<uint8_t>(i * 7);

  const int pairs = benchutil::pairCount();
  std::vector<double> writeWall, readWall, writeCpu, readCpu;
  for (int i = 0; i < pairs; ++i) {
    Times plain, kpx;
    if (i % 2 == 0) {
      plain = plainRun(dir, bytes);
      kpx = kpxRun(dir, items, params, payload);
    } else {
      kpx = kpxRun(dir, items, params, payload);
      plain = plainRun(dir, bytes);
    }
    if (kpx.writeWall < 0 || kpx.readWall < 0 || plain.writeWall < 0 || plain.readWall < 0) return 5;
    writeWall.push_back(kpx.writeWall / plain.writeWall);
    readWall.push_back(kpx.readWall / plain.readWall);
    if (plain.writeCpu > 0) writeCpu.push_back(kpx.writeCpu / plain.writeCpu);
    if (plain.readCpu > 0) readCpu.push_back(kpx.readCpu / plain.readCpu);
  }
  const double mb = bytes / 1048576.0;
  std::printf("bench_kpx: %llu items, %.0f MB, %d pairs in alternating order, one thread each; kpx/plain:\n",
              (unsigned long long)items, mb, pairs);
  std::printf("  write: wall %s, CPU %s\n", benchutil::spreadText(benchutil::spreadOf(writeWall)).c_str(),
              benchutil::spreadText(benchutil::spreadOf(writeCpu)).c_str());
  std::printf("  read:  wall %s, CPU %s\n", benchutil::spreadText(benchutil::spreadOf(readWall)).c_str(),
              benchutil::spreadText(benchutil::spreadOf(readCpu)).c_str());
  benchutil::reportRatio("bench_kpx", "recording write, wall kpx/plain I/O", benchutil::spreadOf(writeWall), 1.5);
  benchutil::reportRatio("bench_kpx", "recording read, wall kpx/plain I/O", benchutil::spreadOf(readWall), 1.5);
  benchutil::reportRatio("bench_kpx", "recording write, CPU kpx/plain I/O", benchutil::spreadOf(writeCpu), 0);
  benchutil::reportRatio("bench_kpx", "recording read, CPU kpx/plain I/O", benchutil::spreadOf(readCpu), 0);
  return 0;
}
