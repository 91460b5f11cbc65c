// Feeds arbitrary bytes to the recording reader: as a finished file, as an unfinished file
// read through its cache folder, and to the layout-value decoders.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "IKpxFile.h"

namespace {

std::string g_dir;

void put(const std::string& path, const uint8_t* d, size_t n) {
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    if (n) std::fwrite(d, 1, n, f);
    std::fclose(f);
  }
}

void drain(const std::string& path) {
  IKpxReader* r = IKpxReader::create(path, false);
  if (!r) return;
  static std::vector<uint8_t> buf(IKpxFile::maxLenofData());
  r->setCb([](const std::string& type, const std::string& value, uint32_t t) { vexo::uiLayoutToText(t, type, value); });
  for (int i = 0; i < 10000; ++i) {
    std::string mid, params;
    int kind;
    uint32_t t, len = static_cast<uint32_t>(i % 7 == 3 ? 16 : buf.size());
    int rv = r->getMediaData(mid, kind, t, buf.data(), len, params);
    if (rv != 0 && rv != 1008) break;
  }
  for (uint16_t i = 0; i < r->uiLayoutCount(); ++i) {
    std::string type, value;
    uint32_t t;
    r->getUiLayout(i, type, value, t);
    vexo::uiLayoutToText(t, type, value);
  }
  uint16_t a, v;
  r->getStreamCounts(a, v);
  IKpxReader::destroy(r);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Every input is written to a file first: in memory (/dev/shm) that costs a few system calls,
  // on a disk a journal entry each.
  struct stat st;
  std::string tmpl = (stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode)) ? "/dev/shm/kpxfuzz-XXXXXX" : "/tmp/kpxfuzz-XXXXXX";
  g_dir = mkdtemp(&tmpl[0]);
  // The scratch folder goes when the run ends, so that runs in CI leave nothing behind.
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(g_dir, ec);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0] % 3;
  ++data;
  --size;
  if (mode == 0) {
    put(g_dir + "/f.kpx", data, size);
    drain(g_dir + "/f.kpx");
  } else if (mode == 1) {
    // Four cache files cut from the input by the lengths in its leading bytes; the recording
    // itself holds the rest.
    std::string folder = g_dir + "/c_1/";
    mkdir(folder.c_str(), 0755);
    size_t at = 0;
    for (int i = 0; i < 4; ++i) {
      size_t n = at < size ? data[at++] : 0;
      n = std::min(n, size - std::min(size, at));
      put(folder + "section_" + std::to_string(i), data + at, n);
      at += n;
    }
    // The header's data offset decides where the media start; no zero MiB is needed in front.
    at = std::min(at, size);
    put(g_dir + "/c.kpx", data + at, size - at);
    drain(g_dir + "/c.kpx");
  } else {
    std::string v(reinterpret_cast<const char*>(data), size);
    std::string mid, text;
    uint16_t z, id, fs;
    float x, y, w, h;
    uint8_t rgb[3];
    bool on;
    vexo::ovk::VideoCodec vc;
    vexo::ovk::AudioCodec ac;
    IKpxFile::videoadd4string(v, mid, z, x, y, w, h, text);
    IKpxFile::osdtxtadd4string(v, id, text, x, y, fs, rgb);
    IKpxFile::osdimgadd4string(v, id, text, x, y);
    IKpxFile::audioadd4string(v, mid, text);
    IKpxFile::videotype4string(v, mid, z);
    IKpxFile::autolayout4string(v, on);
    IKpxFile::autoparams4string(v, x, y, w, h);
    IKpxFile::videoparm4string(v, vc, z, id, fs, on);
    IKpxFile::audioparm4string(v, ac);
    for (const char* type : {"mergeview", "video-add", "video-type", "osdtxt-add", "osdimg-add", "autolayout",
                             "autoparams4main", "osd-rmv", "audio-add", "other"})
      vexo::uiLayoutToText(0, type, v);
  }
  return 0;
}
