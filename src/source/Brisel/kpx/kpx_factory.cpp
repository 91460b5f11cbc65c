// Making and freeing recording files, the registry that lets a reader in the same process
// attach to a memory recording, and the small exported statics.
#include <cstdio>
#include <ctime>
#include <map>

#include "comm/comm_log.h"
#include "comm/comm_utils.h"
#include "comm/sdk_version.h"
#include "MediaFile.h"
#include "kpx_file.h"
#include "log_safe_name.h"

namespace {
kpxsys::Lock g_registryLock;
// The open memory recordings by name. guarded by g_registryLock
std::map<std::string, CKpxfile*>& registry() {
  static auto* r = new std::map<std::string, CKpxfile*>();
  return *r;
}
bool g_backup = false;
std::string g_backupDir;

CKpxfile* asFile(IKpxFile* f) { return static_cast<CKpxfile*>(f); }
}  // namespace

IKpxFile* KpxFile_create(const std::string& name, bool isRead, bool isMemory) {
  KPX_LOGF(kInfo) << "isMemory=" << (isMemory ? 1 : 0) << " " << vexo::nowFileTimeString() << " filename=" << logSafeName(name);
  if (name.empty()) return nullptr;
  if (!isMemory) {
    CKpxfile* f = new rtc::RefCountedObject<CKpxDiskfile>();
    f->AddRef();
    if (f->open(name, isRead) != 0) {
      f->Release();
      return nullptr;
    }
    return f;
  }
  CKpxfile* f = nullptr;
  {
    kpxsys::ScopedLock l(&g_registryLock);
    auto it = registry().find(name);
    if (it != registry().end()) {
      if (isRead) {
        it->second->AddRef();
        return it->second;
      }
      KPX_LOGF(kError) << "cann't open has exist out file. filename=" << logSafeName(name);
      return nullptr;
    }
    if (isRead) {
      KPX_LOGF(kError) << "cann't open no exist in file. filename=" << logSafeName(name);
      return nullptr;
    }
    f = new rtc::RefCountedObject<CKpxMemfile>();
    f->AddRef();
    KPX_LOGF(kInfo) << "obj=" << static_cast<const void*>(f) << " filename=" << logSafeName(name);
    f->AddRef();
    registry()[name] = f;
  }
  if (f->open(name, false) != 0) {
    // A recording that never opened must not keep its name taken.
    {
      kpxsys::ScopedLock l(&g_registryLock);
      auto it = registry().find(name);
      if (it != registry().end() && it->second == f) {
        registry().erase(it);
        f->Release();
      }
    }
    f->Release();
    return nullptr;
  }
  return f;
}

// The last user of a memory recording (the caller and the registry hold the only
// references) takes it out of the registry and closes it. The count is judged and the
// caller's reference dropped under the registry lock, so two users releasing at once cannot
// both believe the other one is still there.
void IKpxFile::release(IKpxFile* file) {
  if (!file) return;
  CKpxfile* f = asFile(file);
  f->AddRef();
  if (f->isMemory()) {
    bool last = false;
    {
      kpxsys::ScopedLock l(&g_registryLock);
      auto it = registry().find(f->fileName());
      bool registered = it != registry().end() && it->second == f;
      if (registered && f->RefCount() <= 3) {
        registry().erase(it);
        last = true;
      }
      f->Release();  // the caller's reference
    }
    if (last) {
      f->close();
      f->Release();  // the registry's reference
    }
  } else {
    f->close();
    f->Release();
  }
  f->Release();
}

IKpxWriter* IKpxWriter::create(const std::string& name, bool isMemory) {
  IKpxFile* f = KpxFile_create(name, false, isMemory);
  return f ? static_cast<CKpxfile*>(f) : nullptr;
}
IKpxReader* IKpxReader::create(const std::string& name, bool isMemory) {
  IKpxFile* f = KpxFile_create(name, true, isMemory);
  return f ? static_cast<CKpxfile*>(f) : nullptr;
}
void IKpxWriter::destroy(IKpxWriter* w) {
  if (w) IKpxFile::release(static_cast<CKpxfile*>(w));
}
void IKpxReader::destroy(IKpxReader* r) {
  if (r) IKpxFile::release(static_cast<CKpxfile*>(r));
}
IKpxFile* IKpxWriter::getFile(IKpxWriter* w) { return w ? static_cast<CKpxfile*>(w) : nullptr; }
IKpxFile* IKpxReader::getFile(IKpxReader* r) { return r ? static_cast<CKpxfile*>(r) : nullptr; }

bool IKpxFile::is_backup_memokpx() { return g_backup; }

void IKpxFile::enable_backup_memokpx(bool enable) {
  if (enable) {
    KPX_LOGF(kWarning) << "no used global backup memo kpx, must use api control.";
    return;
  }
  if (g_backup) {
    g_backup = false;
    KPX_LOGF(kInfo) << "enable=" << 0 << " dir=" << g_backupDir;
  }
}

void IKpxFile::set_backup_memokpx_dir(const std::string& dir) {
  g_backupDir = dir;
  for (char& c : g_backupDir)
    if (c == '\\') c = '/';
  if (!g_backupDir.empty() && g_backupDir.back() != '/') g_backupDir += '/';
  KPX_LOGF(kInfo) << "enable=" << (g_backup ? 1 : 0) << " dir=" << g_backupDir;
}

std::string IKpxFile::get_backup_memokpx_dir() { return g_backupDir; }

const char* IKpxFile::kpxVersion() {
  static char buf[64];
  static bool once = (std::snprintf(buf, sizeof buf, "kpx_%d.%d", 1, 7), true);
  (void)once;
  return buf;
}
const char* IKpxFile::fileType() { return "kpx"; }
const char* IKpxFile::fileTypeName() { return "zorv temporary media stream file"; }
uint32_t IKpxFile::maxLenofData() { return CKpxfile::kMaxData; }
uint32_t IKpxFile::r_g_b2rgba(uint8_t r, uint8_t g, uint8_t b) {
  return (uint32_t(r) << 24) | (uint32_t(g) << 16) | (uint32_t(b) << 8) | 255u;
}
std::string IKpxFile::dllVersion() { return vexo::sdkFullVersion(); }

// The media-file library writes the converted files, so its log follows this library's settings;
// its own result is not ours to report.
int IKpxFile::setLogParams(const std::string& params, std::function<void(const std::string&)> sink) {
  const int rv = vexo::setLogParamsSink(params, sink);
  MediaFile::setLogParams(params, std::move(sink));
  return rv;
}
int IKpxFile::setLogParams(const std::string& params, const std::string& fileName) {
  const int rv = vexo::setLogParamsFile(params, fileName);
  MediaFile::setLogParams(params, fileName);
  return rv;
}
void IKpxFile::enableLogicLog(bool on) {
  vexo::enableLogicLog(on);
  MediaFile::enableLogicLog(on);
}
