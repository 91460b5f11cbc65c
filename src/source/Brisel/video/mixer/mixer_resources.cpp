/*
 * Finds the mixer's font file and the picture files that recordings name. Two process-wide folder
 * settings, guarded by one mutex, feed the lookups; each lookup copies its setting under the lock
 * and does its file system work after letting go. An empty setting falls back to the folder of the
 * loaded binary.
 */
#include "mixer_resources.h"

#include <dlfcn.h>

#include <filesystem>
#include <mutex>
#include <system_error>

#include "comm/comm_log.h"

namespace fs = std::filesystem;

namespace {

std::mutex g_lock;
// guarded by g_lock:
std::string g_resource_folder;
std::string g_picture_folder;

const char kFontName[] = "conf/hwxs.ttf";
const char kFallbackFont[] = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";

// The folder of the binary that holds this code (the library, or a program linking it in).
std::string libraryFolder() {
  Dl_info info;
  // The function's own address serves as the probe: dladdr reports the file it was loaded from.
  if (dladdr(reinterpret_cast<const void*>(&libraryFolder), &info) && info.dli_fname) {
    std::error_code ec;
    fs::path p = fs::canonical(info.dli_fname, ec);
    if (!ec) return p.parent_path().string();
  }
  return std::string();
}

}  // namespace

namespace vexo {

void setMixerResourceFolder(const std::string& folder) {
  std::lock_guard<std::mutex> lock(g_lock);
  g_resource_folder = folder;
}

std::string mixerFontPath() {
  std::string base;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    base = g_resource_folder;
  }
  if (base.empty()) base = libraryFolder();
  std::error_code ec;
  if (!base.empty()) {
    fs::path candidate = fs::path(base) / kFontName;
    if (fs::is_regular_file(candidate, ec)) return candidate.string();
  }
  return kFallbackFont;
}

void setMixerPictureFolder(const std::string& folder) {
  std::lock_guard<std::mutex> lock(g_lock);
  g_picture_folder = folder;
}

int resolveMixerPicture(const std::string& name, std::string* out) {
  if (name.empty() || !out) return 1008;
  const fs::path rel(name);
  if (rel.is_absolute() || rel.has_root_name() || rel.has_root_directory()) {
    KZM_LOG_FUNC(LS_WARNING, "resolveMixerPicture") << "absolute picture path refused: " << name;
    return 1008;
  }
  // Refuses every "..", even in a name such as "a/../b.png" that would stay inside.
  for (const auto& part : rel) {
    if (part == "..") {
      KZM_LOG_FUNC(LS_WARNING, "resolveMixerPicture") << "picture path leaves its folder: " << name;
      return 1008;
    }
  }
  std::string base;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    base = g_picture_folder;
  }
  if (base.empty()) base = libraryFolder();
  if (base.empty()) return 1008;
  std::error_code ec;
  const fs::path root = fs::weakly_canonical(fs::path(base), ec);
  if (ec) return 1008;
  // weakly_canonical also takes a path whose end does not exist, so success does not mean the file
  // is there.
  const fs::path full = fs::weakly_canonical(root / rel, ec);
  if (ec) return 1008;
  // A link inside the folder may still point out of it.
  auto mismatch = std::mismatch(root.begin(), root.end(), full.begin(), full.end());
  // Compares whole path components: with root /a/pics, /a/pics/x.png runs through all of root,
  // while /a/pics2/x.png stops at pics against pics2, which a plain string prefix test would
  // accept.
  if (mismatch.first != root.end()) {
    KZM_LOG_FUNC(LS_WARNING, "resolveMixerPicture") << "picture path leaves its folder: " << name;
    return 1008;
  }
  *out = full.string();
  return 0;
}

}  // namespace vexo
