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
  // The writer's clock when it wrote the first item: the process's steady clock in whole
  // milliseconds, kept to 32 bits (see writerClockNow). An item's own is this plus its timeMs.
  uint32_t firstWrittenMs = 0;

  // Items of one kind and SSRC.
  int count(int kind, uint32_t ssrc) const;
  // The longest time between two neighbouring items.
  uint32_t longestGap() const;
  uint32_t span() const { return items.empty() ? 0 : items.back().timeMs; }
  uint32_t writtenAt(const KpxItem& i) const { return firstWrittenMs + i.timeMs; }
};

// The recording writer's clock now, as it stamps an item written at this moment.
uint32_t writerClockNow();

KpxContents readKpx(const std::string& path);

}  // namespace recengine
