/*
 * Copies each item out of one buffer that the reader refills, and turns its time into an offset
 * from the first item read here, so the first entry is at 0 ms.
 */
#include "recording_items.h"

#include "IKpxFile.h"

namespace recordings {

std::vector<FileItem> readItems(IKpxReader& reader) {
  std::vector<FileItem> items;
  std::vector<uint8_t> buf(IKpxFile::maxLenofData());
  uint32_t first = 0;
  for (;;) {
    FileItem item;
    uint32_t time = 0, length = static_cast<uint32_t>(buf.size());
    std::string params;
    if (reader.getMediaData(item.ssrc, item.kind, time, buf.data(), length, params) != 0) break;
    if (items.empty()) first = time;
    item.timeMs = time - first;
    item.data.assign(reinterpret_cast<const char*>(buf.data()), length);
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace recordings
