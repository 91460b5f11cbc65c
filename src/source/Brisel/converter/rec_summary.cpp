#include "rec_summary.h"

#include <json/writer.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "comm/comm_utils.h"

namespace {

// Written next to the target and renamed over it, so a reader never sees half a file and a
// failed write leaves the previous one as it was. The file written first has a name of its own,
// made exclusively: a file someone keeps beside the target is never taken.
bool replaceFile(const std::string& path, const std::string& text) {
  std::string tmp;
  int fd = -1;
  for (int n = 0; fd < 0 && n < 100; ++n) {
    tmp = n == 0 ? path + ".tmp" : path + "." + std::to_string(n) + ".tmp";
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;
  bool ok = true;
  for (size_t done = 0; ok && done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) ok = false;
  if (ok) ok = std::rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) std::remove(tmp.c_str());
  return ok;
}

}  // namespace

Json::Value recInfoRoot(const IKpxTransfer::Stats& stats, IKpxReader* reader) {
  Json::Value root(Json::objectValue);
  root["roomid"] = stats.room;
  const uint32_t seconds = stats.duration / 1000;
  root["duration"] = Json::UInt(seconds);
  if (stats.start != 0) {
    root["start"] = vexo::time2String(static_cast<uint64_t>(stats.start), true);
    root["end"] = vexo::time2String(static_cast<uint64_t>(stats.start) + seconds, true);
  }
  if (reader) {
    const std::string name = reader->getMetaData("name");
    const std::string appdata = reader->getMetaData("appdata");
    if (!name.empty()) root["name"] = name;
    if (!appdata.empty()) root["appdata"] = appdata;
  }
  return root;
}

bool writeRecInfoFile(const std::string& dir, const Json::Value& root) {
  if (dir.empty()) return false;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  Json::StyledWriter writer;  // indentation 3, right margin 74, final newline
  const std::string text = writer.write(root);
#pragma GCC diagnostic pop
  return replaceFile(dir + "rec_info.json", text);
}

std::string baseNameOf(const std::string& path) {
  const size_t at = path.find_last_of("/\\");
  return at == std::string::npos ? path : path.substr(at + 1);
}

std::string folderOf(const std::string& path) {
  const size_t at = path.find_last_of("/\\");
  return at == std::string::npos ? std::string() : path.substr(0, at + 1);
}

std::string playlistPathFor(const std::string& firstSegment) {
  const size_t at = firstSegment.rfind(".mp4");
  return (at == std::string::npos ? firstSegment : firstSegment.substr(0, at)) + ".m3u8";
}

std::string playlistText(const std::vector<RecSegment>& segments) {
  // Players refuse a media playlist without its longest segment's duration.
  int longest = 0;
  for (const auto& s : segments) longest = std::max(longest, s.span);
  char line[48];
  vexo::formatToBuffer(line, sizeof(line), "#EXTM3U\n#EXT-X-TARGETDURATION:%d\n", longest);
  std::string text = line;
  for (const auto& s : segments) {
    vexo::formatToBuffer(line, sizeof(line), "#EXTINF:%d\n", s.span);
    text += line;
    text += "./" + baseNameOf(s.file) + "\n";
  }
  text += "#EXT-X-ENDLIST\n";
  return text;
}

bool writePlaylist(const std::vector<RecSegment>& segments) {
  if (segments.size() < 2) return false;
  return replaceFile(playlistPathFor(segments.front().file), playlistText(segments));
}
