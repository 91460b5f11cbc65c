// Writes and reads a large recording and compares the rates with a plain sequential write and
// read of the same bytes on the same disk, in one run.
//   bench_kpx [folder] [megabytes]     (defaults: the system's temporary folder, 1024)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "IKpxFile.h"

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

}  // namespace

int main(int argc, char** argv) {
  std::string dir = argc > 1 ? argv[1] : (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
  uint64_t megabytes = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1024;
  const uint64_t items = megabytes * 1024 * 1024 / kPayload;
  const std::string params = IKpxFile::videoparm2string(vexo::ovk::kH264, 1280, 720, 0, false);
  const uint64_t bytes = items * (kPayload + params.size() + 15);
  std::vector<uint8_t> payload(kPayload);
  for (uint32_t i = 0; i < kPayload; ++i) payload[i] = static_cast<uint8_t>(i * 7);

  // Plain sequential I/O of the same number of bytes in 64 KiB system calls: the best a
  // program can do on this disk.
  std::string plain = dir + "/bench_kpx_plain.bin";
  std::vector<uint8_t> chunk(65536, 1);
  auto t0 = std::chrono::steady_clock::now();
  {
    int fd = ::open(plain.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return 1;
    for (uint64_t done = 0; done < bytes;) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(chunk.size(), bytes - done));
      if (::write(fd, chunk.data(), n) != static_cast<ssize_t>(n)) return 1;
      done += n;
    }
    ::fsync(fd);
    ::close(fd);
  }
  double plainWrite = seconds(t0);
  t0 = std::chrono::steady_clock::now();
  uint64_t plainRead = 0;
  {
    int fd = ::open(plain.c_str(), O_RDONLY);
    ssize_t n;
    while ((n = ::read(fd, chunk.data(), chunk.size())) > 0) plainRead += static_cast<uint64_t>(n);
    ::close(fd);
  }
  double plainReadS = seconds(t0);
  // For context: the same file read back record by record through stdio, as a simple program
  // that walks the items would.
  t0 = std::chrono::steady_clock::now();
  {
    FILE* f = std::fopen(plain.c_str(), "rb");
    std::vector<uint8_t> rec(kPayload + params.size() + 15);
    while (std::fread(rec.data(), 1, rec.size(), f) == rec.size()) {
    }
    std::fclose(f);
  }
  double stdioReadS = seconds(t0);
  std::remove(plain.c_str());

  // The container.
  std::string rec = dir + "/bench_kpx_rec";
  t0 = std::chrono::steady_clock::now();
  {
    IKpxWriter* w = IKpxWriter::create(rec, false);
    if (!w || w->addMid2Ssrc("v", 1, "") != 0) return 2;
    for (uint64_t i = 0; i < items; ++i)
      if (w->addMediaData(1u, 2, payload.data(), kPayload, params) != 0) return 3;
    IKpxWriter::destroy(w);
    syncFile(rec + ".kpx");
  }
  double kpxWrite = seconds(t0);
  t0 = std::chrono::steady_clock::now();
  uint64_t kpxItems = 0, kpxBytes = 0;
  {
    IKpxReader* r = IKpxReader::create(rec + ".kpx", false);
    if (!r) return 4;
    std::vector<uint8_t> buf(IKpxFile::maxLenofData());
    for (;;) {
      uint32_t ssrc, t, len = static_cast<uint32_t>(buf.size());
      int kind;
      std::string p;
      if (r->getMediaData(ssrc, kind, t, buf.data(), len, p) != 0) break;
      ++kpxItems;
      kpxBytes += len + p.size() + 15;
    }
    IKpxReader::destroy(r);
  }
  double kpxRead = seconds(t0);
  std::remove((rec + ".kpx").c_str());
  if (kpxItems != items || plainRead != bytes) {
    std::printf("read back %llu of %llu items\n", (unsigned long long)kpxItems, (unsigned long long)items);
    return 5;
  }

  double mb = bytes / 1048576.0;
  std::printf("bench_kpx: %llu items, %.0f MB\n", (unsigned long long)items, mb);
  std::printf("write: kpx %.1f MB/s  plain %.1f MB/s  ratio %.2fx (goal <= 1.5x)\n", mb / kpxWrite, mb / plainWrite,
              kpxWrite / plainWrite);
  std::printf("read:  kpx %.1f MB/s  plain %.1f MB/s  ratio %.2fx (goal <= 1.5x)\n", mb / kpxRead, mb / plainReadS,
              kpxRead / plainReadS);
  std::printf("read, item-sized stdio records of the same file: %.1f MB/s\n", mb / stdioReadS);
  return 0;
}
