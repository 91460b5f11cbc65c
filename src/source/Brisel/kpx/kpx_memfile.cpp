// Memory recordings: the media pass through a growing circular buffer that a reader in the
// same process drains while the writer fills it.
#include "kpx_file.h"

CKpxMemfile::CKpxMemfile() { KPX_LOG(kInfo) << " os:" << static_cast<const void*>(&stream_); }

CKpxMemfile::~CKpxMemfile() { KPX_LOG(kInfo) << ""; }

bool CKpxMemfile::openStream() {
  stream_.open(name_, std::ios_base::binary);
  return true;
}

void CKpxMemfile::onClose() { stream_.close(); }

void CKpxMemfile::onReadTime(uint32_t time) {
  CKpxfile::onReadTime(time);
  int64_t now = kpxsys::nowMs();
  int64_t late = static_cast<int64_t>(static_cast<uint32_t>(now) - time);
  if (static_cast<uint32_t>(now) - time > 5000 && now - lastDelayReport_ > 1000) {
    lastDelayReport_ = now;
    KPX_LOG(kInfo) << "memo stream delay too long:" << late;
  }
}
