// The mixed converter applying arbitrary layout events: a converter over a small recording of
// two videos (so that its merger and composer exist from the start) takes the events the input
// holds, each a type (picked by a byte from the types a recording may hold, or a name of its
// own), a length byte and the value, as it takes them from a recording while converting.
// One converter serves every input: after each, it forgets the input's events and makes its
// merger anew, so that an input meets the converter as it was opened without paying
// for the outputs, the reader and the threads a new converter would start and stop.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "IKpxFile.h"
#include "comm/comm_log.h"
#include "kpx2player.h"

namespace {

std::string g_dir;
std::string g_recording;
CKpx2Player* g_converter = nullptr;

const char* const kTypes[] = {"video-add",  "video-rmv",  "video-type", "mergeview",       "autolayout",
                              "osdtxt-add", "osdimg-add", "osdtsi-add", "osd-rmv",         "audio-add",
                              "audio-rmv",  "autoparams4main", "autoparams4subv"};
constexpr size_t kTypeCount = sizeof kTypes / sizeof kTypes[0];

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  struct stat st;
  std::string tmpl = (stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode)) ? "/dev/shm/layoutfuzz-XXXXXX" : "/tmp/layoutfuzz-XXXXXX";
  g_dir = mkdtemp(&tmpl[0]);
  std::atexit([] {
    if (g_converter) IKpxTransfer::destroy(g_converter);
    std::error_code ec;
    std::filesystem::remove_all(g_dir, ec);
  });
  vexo::setLogParamsSink("info", [](const std::string&) {});
  IKpxWriter* w = IKpxWriter::create(g_dir + "/layout", false);
  if (!w) std::abort();
  w->addMetaData("starttime", "1700000000");
  w->addMid2Ssrc("v1", 11, "");
  w->addMid2Ssrc("v2", 22, "");
  w->addMid2Ssrc("a1", 33, "channel:1");
  w->addUiLayout("mergeview", IKpxFile::mergeview2string(320, 180));
  w->addUiLayout("video-add", IKpxFile::videoadd2string("v1", 0, 0, 0, 0.5f, 1));
  w->addUiLayout("video-add", IKpxFile::videoadd2string("v2", 1, 0.5f, 0, 0.5f, 1));
  IKpxWriter::destroy(w);
  g_recording = g_dir + "/layout.kpx";
  g_converter = static_cast<CKpx2Player*>(IKpx2Player::create(g_recording, false));
  if (!g_converter || !g_converter->hasMerger()) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16 * 1024) return 0;
  CKpx2Player* c = g_converter;
  size_t at = 0;
  unsigned time = 0;
  while (at + 2 <= size) {
    const uint8_t pick = data[at++];
    std::string type;
    if (pick < 0xF0) {
      type = kTypes[pick % kTypeCount];
    } else {
      const size_t n = std::min<size_t>(pick - 0xF0, size - at);
      type.assign(reinterpret_cast<const char*>(data + at), n);
      at += n;
    }
    size_t n = 0;
    if (at < size) {
      n = data[at++];
      n = std::min(n, size - at);
    }
    const std::string value(reinterpret_cast<const char*>(data + at), n);
    at += n;
    c->uiLayoutEvent(type, value, time += 40);
  }
  // Forgotten at the end, not before the next input: what this input made is freed within its
  // own run, so libFuzzer's count of allocations and frees does not read it as a leak and run
  // the input a second time to make sure.
  if (!c->forgetLayoutEvents() || !c->hasMerger()) std::abort();
  return 0;
}
