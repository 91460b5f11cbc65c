#pragma once
// Builders of recording-file bytes for the tests, written independently of the container so
// that its reader is checked against the layout rather than against itself.
#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "IKpxFile.h"
#include "comm/comm_log.h"

namespace kpxtest {

inline void u8(std::string& s, uint8_t v) { s.push_back(static_cast<char>(v)); }
inline void u16(std::string& s, uint16_t v) {
  u8(s, v & 0xff);
  u8(s, v >> 8);
}
inline void u32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) u8(s, (v >> (8 * i)) & 0xff);
}
inline void u64(std::string& s, uint64_t v) {
  for (int i = 0; i < 8; ++i) u8(s, (v >> (8 * i)) & 0xff);
}
inline void str16(std::string& s, const std::string& t) {
  u16(s, static_cast<uint16_t>(t.size()));
  s += t;
}
inline uint32_t rd32(const std::string& s, size_t at) {
  return uint8_t(s[at]) | (uint8_t(s[at + 1]) << 8) | (uint8_t(s[at + 2]) << 16) | (uint32_t(uint8_t(s[at + 3])) << 24);
}
inline uint16_t rd16(const std::string& s, size_t at) { return uint16_t(uint8_t(s[at]) | (uint8_t(s[at + 1]) << 8)); }

struct Item {
  uint32_t time;
  uint32_t ssrc;
  uint8_t kind;
  std::string params;
  std::string payload;
};

// A whole recording of the given version: header, the three sections, (from 1.7) zero bytes up
// to the data offset, the media-format list and the items.
struct FileSpec {
  int major = 1, minor = 7;
  std::vector<std::pair<std::string, std::string>> meta = {{"starttime", "1700000000"}};
  struct Stream {
    std::string mid;
    uint32_t ssrc;
    std::string info;
  };
  std::vector<Stream> streams = {{"a1", 11, "channel:2"}, {"v1", 22, ""}};
  struct Layout {
    uint32_t time;
    std::string type, value;
  };
  std::vector<Layout> layouts;
  uint8_t formats[3] = {0, 1, 0};
  std::vector<Item> items;
  uint64_t dataOffset = 1048576;
};

inline bool has16(const FileSpec& f) { return f.major > 1 || (f.major == 1 && f.minor > 5); }
inline bool has17(const FileSpec& f) { return f.major > 1 || (f.major == 1 && f.minor > 6); }

inline std::string headerBytes(const FileSpec& f) {
  std::string s = "TKPX";
  u8(s, f.major);
  u8(s, f.minor);
  s.append(16, '\0');
  if (has16(f)) {
    u64(s, 1700000000);
    u32(s, f.items.empty() ? 0 : f.items.front().time);
    u32(s, f.items.empty() ? 0 : f.items.back().time);
  }
  if (has17(f)) u64(s, f.dataOffset);
  u16(s, 3);
  for (int id = 1; id <= 3; ++id) {
    u8(s, id);
    u16(s, 0);
    u16(s, 0);
  }
  return s;
}

inline std::string sectionBytes(const FileSpec& f) {
  std::string s;
  u16(s, static_cast<uint16_t>(f.meta.size()));
  for (auto& m : f.meta) {
    str16(s, m.first);
    str16(s, m.second);
  }
  u16(s, static_cast<uint16_t>(f.streams.size()));
  for (auto& st : f.streams) {
    str16(s, st.mid);
    u32(s, st.ssrc);
    if (f.major > 1 || (f.major == 1 && f.minor > 0)) str16(s, st.info);
  }
  u16(s, static_cast<uint16_t>(f.layouts.size()));
  for (auto& l : f.layouts) {
    u32(s, l.time);
    str16(s, l.type);
    str16(s, l.value);
  }
  return s;
}

inline std::string itemBytes(const FileSpec& f, const Item& it) {
  std::string s;
  uint32_t len = static_cast<uint32_t>(it.payload.size() + it.params.size() + 9);
  if (f.major < 1 || (f.major == 1 && f.minor <= 1))
    u16(s, static_cast<uint16_t>(len));
  else
    u32(s, len);
  u32(s, it.time);
  u32(s, it.ssrc);
  u8(s, it.kind);
  str16(s, it.params);
  s += it.payload;
  return s;
}

inline std::string fileBytes(const FileSpec& f) {
  std::string s = headerBytes(f) + sectionBytes(f);
  if (has17(f)) s.resize(f.dataOffset, '\0');
  u16(s, 3);
  for (uint8_t v : f.formats) u8(s, v);
  for (auto& it : f.items) s += itemBytes(f, it);
  return s;
}

inline std::string pattern(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((seed * 131 + i * 7) & 0xff);
  return s;
}

// The library's log lines (verbose and up) while it lives; errors only afterwards.
class LogLines {
 public:
  LogLines() {
    vexo::setLogParamsSink("verbose", [this](const std::string& line) {
      std::lock_guard<std::mutex> g(m_);
      lines_.push_back(line);
    });
  }
  ~LogLines() { vexo::setLogParamsSink("error", nullptr); }
  LogLines(const LogLines&) = delete;
  LogLines& operator=(const LogLines&) = delete;
  // The lines holding the text, in the order written.
  std::vector<std::string> with(const std::string& text) {
    std::lock_guard<std::mutex> g(m_);
    std::vector<std::string> out;
    for (const auto& l : lines_)
      if (l.find(text) != std::string::npos) out.push_back(l);
    return out;
  }
  // The index of the first line holding the text, or -1.
  int indexOf(const std::string& text) {
    std::lock_guard<std::mutex> g(m_);
    for (size_t i = 0; i < lines_.size(); ++i)
      if (lines_[i].find(text) != std::string::npos) return static_cast<int>(i);
    return -1;
  }

 private:
  std::mutex m_;
  std::vector<std::string> lines_;  // guarded by m_
};

// Writes a recording in folder mode ("kpxmgfile" false: its tables live in a cache folder
// beside it) at `path`, with one stream `mid` of SSRC `ssrc` holding one audio item of 4 bytes.
inline void writeFolderRecording(const std::string& path, const std::string& mid, uint32_t ssrc, const uint8_t (&item)[4]) {
  IKpxWriter* w = IKpxWriter::create(path, false);
  ASSERT_NE(w, nullptr);
  w->addMetaData("kpxmgfile", "false");
  ASSERT_EQ(w->addMid2Ssrc(mid, ssrc, ""), 0);
  ASSERT_EQ(w->addMediaData(ssrc, 1, item, 4, ""), 0);
  IKpxWriter::destroy(w);
}

}  // namespace kpxtest
