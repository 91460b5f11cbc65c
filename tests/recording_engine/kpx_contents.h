#pragma once
// What a recording file holds, read back through brisel's recording reader. Kept in a file of
// its own: brisel's headers and the engine's declare types of the same names.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "recording_items.h"

namespace recengine {

using KpxItem = recordings::FileItem;

struct KpxLayoutEvent {
  std::string type;    // "mergeview", "video-add", "video-rmv", "audio-add", ...
  std::string mid;     // of a video or audio record
  float x = 0, y = 0, w = 0, h = 0;   // of a "video-add"
  uint16_t z = 0;                       // of a "video-add": its place in the stack
};

struct KpxContents {
  bool ok = false;     // the reader opened the file
  uint16_t audioStreams = 0;
  uint16_t videoStreams = 0;
  int mergeWidth = 0;
  int mergeHeight = 0;
  std::map<std::string, uint32_t> ssrcOfMid;
  std::vector<KpxItem> items;
  std::vector<KpxLayoutEvent> layout;

  // Items of one kind and SSRC.
  int count(int kind, uint32_t ssrc) const;
  // The longest time between two neighbouring items.
  uint32_t longestGap() const;
  uint32_t span() const { return items.empty() ? 0 : items.back().timeMs; }
};

KpxContents readKpx(const std::string& path);

}  // namespace recengine
