#pragma once
// The media items of a recording file read back in file order, as the recording reader hands
// them out: what the live-conversion tests replay and the engine's tests count. Names no type
// of the recording library, so that files which cannot include its headers may use it.
#include <cstdint>
#include <string>
#include <vector>

class IKpxReader;

namespace recordings {

struct FileItem {
  uint32_t ssrc = 0;
  int kind = 0;         // 1 audio, 2 video
  uint32_t timeMs = 0;  // from the first item
  std::string data;     // the item as stored (a whole RTP packet for RTP media)
};

// Every media item the open reader has left, in file order, until its first refusal.
std::vector<FileItem> readItems(IKpxReader& reader);

}  // namespace recordings
