#pragma once
// The two text files a conversion can leave beside its outputs: the recording summary
// "rec_info.json" and, when the recorder output was cut into several mp4 files, a playlist of
// those files. Both are written whole: a second conversion into the same folder replaces them
// instead of appending a second document that no reader could parse.
#include <json/value.h>

#include <string>
#include <vector>

#include "IKpxFile.h"
#include "IKpxTransfer.h"

struct RecSegment {
  std::string file;
  int span = 0;  // seconds
};

// The summary's common part: room, duration, start and end (when the start is known), and the
// recording's name and application data (when a reader is given and they are set).
Json::Value recInfoRoot(const IKpxTransfer::Stats& stats, IKpxReader* reader);
// Writes the document as dir + "rec_info.json"; false (nothing written) when dir is empty or
// the file cannot be written.
bool writeRecInfoFile(const std::string& dir, const Json::Value& root);
// The playlist's path for a first segment: its name without the last ".mp4" and what follows,
// plus ".m3u8".
std::string playlistPathFor(const std::string& firstSegment);
// The name after the last separator ('/' or '\').
std::string baseNameOf(const std::string& path);
// The folder part of a path, separator included ("" when it has none).
std::string folderOf(const std::string& path);
std::string playlistText(const std::vector<RecSegment>& segments);
// Writes the playlist of two or more segments; false when there are fewer or it cannot be written.
bool writePlaylist(const std::vector<RecSegment>& segments);
