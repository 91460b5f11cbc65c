/*
 * General helpers for text, time, files and character sets. Most number and time texts go through
 * formatToBuffer, which bounds them to a local buffer. getTempFilename only makes up a name, and
 * DumpFile::open creates the file exclusively under it. The two UTF converters replace bad input
 * instead of failing, which ofstream_open uses to detect names that are not valid UTF-8. The GPU
 * switch is the one piece of changeable state shared between calls.
 */
#include "comm/comm_utils.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <ctime>

#include "comm/arg_check.h"
#include "comm/comm_log.h"
#include "comm/pinyin_table.h"
#include "rtc_base/pathname.h"

namespace vexo {

namespace fs = std::filesystem;

namespace {

std::atomic<bool> g_gpuEnable{false};

const char16_t kReplacement = 0xFFFD;

// False for times that time_t cannot hold: the first test catches values that would turn negative,
// the second those cut off by a narrower time_t.
bool localTime(uint64_t time, struct tm* out) {
  if (time > static_cast<uint64_t>(INT64_MAX)) return false;
  const time_t t = static_cast<time_t>(time);
  if (static_cast<uint64_t>(t) != time) return false;
  return localtime_r(&t, out) != nullptr;
}

}  // namespace

// Returns the number of characters stored, without the final NUL. Text that is too long is cut:
// "12345" into 4 bytes leaves "123" and returns 3.
int formatToBuffer(char* buffer, size_t size, const char* format, ...) {
  if (!buffer || size == 0) return 0;
  va_list args;
  va_start(args, format);
  const int written = std::vsnprintf(buffer, size, format, args);
  va_end(args);
  // vsnprintf reports the length the whole text would need, so a value equal to size already means
  // that the last character was lost.
  if (written < 0 || static_cast<size_t>(written) >= size) {
    buffer[size - 1] = '\0';
    return static_cast<int>(size - 1);
  }
  return written;
}

uint64_t utcsec4now() { return static_cast<uint64_t>(std::time(nullptr)); }

void nowSecondsMicros(int64_t& seconds, int64_t& micros) {
  struct timeval tv {};
  gettimeofday(&tv, nullptr);
  seconds = tv.tv_sec;
  micros = tv.tv_usec;
}

std::string nowFileTimeString() {
  const time_t now = std::time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%d-%H-%M-%S", &local);
  return buf;
}

// A time that cannot be converted gives an empty string and 0 seconds, so the output is set on
// both paths.
std::string time2StringJudegSecond(uint64_t time, bool withDate, int& seconds) {
  struct tm local {};
  if (!localTime(time, &local)) {
    seconds = 0;
    return std::string();
  }
  char buf[64];
  if (withDate) {
    formatToBuffer(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                   local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  } else {
    formatToBuffer(buf, sizeof buf, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
  }
  seconds = local.tm_sec;
  return buf;
}

std::string time2String(uint64_t time, bool withDate) {
  int seconds = 0;
  return time2StringJudegSecond(time, withDate, seconds);
}

std::string uintToString(unsigned value) {
  char buf[32];
  formatToBuffer(buf, sizeof buf, "%u", value);
  return buf;
}

std::string pointerToString(const void* ptr) {
  char buf[32];
  formatToBuffer(buf, sizeof buf, "0x%" PRIxPTR, reinterpret_cast<uintptr_t>(ptr));
  return buf;
}

// The limits belong to the smaller unit: 50000 gives "50000ms", 50001 "50s", 60000 "60s" and 60001
// "1:0s". Fields are not padded and fractions are dropped: 3725000 gives "1:2:5s".
std::string durationToString(uint32_t ms) {
  char buf[32];
  if (ms <= 50000) {
    formatToBuffer(buf, sizeof buf, "%ums", ms);
  } else if (ms <= 60000) {
    formatToBuffer(buf, sizeof buf, "%us", ms / 1000);
  } else if (ms <= 3600000) {
    formatToBuffer(buf, sizeof buf, "%u:%us", ms / 60000, (ms % 60000) / 1000);
  } else {
    formatToBuffer(buf, sizeof buf, "%u:%u:%us", ms / 3600000, (ms % 3600000) / 60000, (ms % 60000) / 1000);
  }
  return buf;
}

// A unit starts above its size, not at it: 1024 gives "1024b", 1025 "1.00k" and 1536 "1.50k".
std::string byteSizeToString(uint64_t bytes) {
  char buf[32];
  const uint64_t kKb = 1024, kMb = kKb * 1024, kGb = kMb * 1024;
  if (bytes > kGb) {
    formatToBuffer(buf, sizeof buf, "%.2fg", static_cast<double>(static_cast<float>(bytes) / static_cast<float>(kGb)));
  } else if (bytes > kMb) {
    formatToBuffer(buf, sizeof buf, "%.2fm", static_cast<double>(static_cast<float>(bytes) / static_cast<float>(kMb)));
  } else if (bytes > kKb) {
    formatToBuffer(buf, sizeof buf, "%.2fk", static_cast<double>(static_cast<float>(bytes) / static_cast<float>(kKb)));
  } else {
    formatToBuffer(buf, sizeof buf, "%" PRIu64 "b", bytes);
  }
  return buf;
}

std::string kbSizeToString(uint64_t bytes) {
  char buf[48];
  const uint64_t kb = bytes / 1024;
  if (kb >= 1025) {
    // The part after the dot is the count of remaining whole kilobytes, 0 to 1023, not a decimal
    // fraction: 1572864 bytes give "1.512mb".
    formatToBuffer(buf, sizeof buf, "%" PRIu64 ".%" PRIu64 "mb", bytes / (1024 * 1024), (bytes % (1024 * 1024)) / 1024);
  } else {
    formatToBuffer(buf, sizeof buf, "%" PRIu64 "kb", kb);
  }
  return buf;
}

namespace {

// Only the name is lowered, so the scheme must be passed in lower case. With prefixOnly a longer
// scheme matches too, as "rtmps" does for "rtmp".
bool schemeIs(const std::string& name, size_t schemeEnd, const char* scheme, bool prefixOnly) {
  const size_t n = std::strlen(scheme);
  if (schemeEnd < n || (!prefixOnly && schemeEnd != n)) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(name[i])) != scheme[i]) return false;
  return true;
}

}  // namespace

std::string logSafeName(const std::string& name) {
  const size_t schemeEnd = name.find("://");
  const bool address = schemeEnd != std::string::npos && schemeEnd > 0 && !schemeIs(name, schemeEnd, "file", false);
  if (!address) return name;
  const size_t start = schemeEnd + 3;
  std::string out = name;
  size_t slash = out.find_first_of("/?", start);
  // A user part before the host is a credential as well.
  const size_t at = out.find('@', start);
  // An @ behind the first slash or question mark belongs to the path or query, not to a user part.
  if (at != std::string::npos && (slash == std::string::npos || at < slash)) {
    out = out.substr(0, start) + "***" + out.substr(at);
    // Masking the user part changed the length, so the old position no longer holds.
    slash = out.find_first_of("/?", start);
  }
  if (slash == std::string::npos) return out;
  if (out[slash] == '?') return out.substr(0, slash) + "?***";
  const size_t firstEnd = out.find_first_of("/?", slash + 1);
  if (firstEnd != std::string::npos) return out.substr(0, firstEnd) + "/***";
  if (slash + 1 == out.size() || schemeIs(out, schemeEnd, "rtmp", true)) return out;
  return out.substr(0, slash) + "/***";
}

// Appends to names without clearing it and does not enter subfolders. The extension is compared as
// a case-sensitive ending, and an empty one accepts every file. A folder that cannot be opened
// gives 0 and no names.
int getFilesInDir(const std::string& folder, const std::string& extension, std::vector<std::string>& names) {
  KZM_RETURN_IF_FAILED("vexo::getFilesInDir", InputStringArgValid(folder));
  std::string dir = folder;
  normalizePathname(dir, true);

  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return 0;
  // The error_code form of increment does not throw on a read error; the names found up to then
  // are kept.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::directory_entry& entry = *it;
    if (isDotEntry(entry)) continue;
    std::error_code typeError;
    // If the type cannot be read, is_directory answers false and the entry is treated as a file.
    if (entry.is_directory(typeError)) continue;
    const std::string name = entry.path().filename().string();
    KZM_LOG_FUNC(LS_VERBOSE, "vexo::getFilesInDir") << "item: " << name;
    if (extension.empty() ||
        (name.size() >= extension.size() && name.compare(name.size() - extension.size(), extension.size(), extension) == 0)) {
      names.push_back(name);
    }
  }
  return 0;
}

void normalizePathname(std::string& path, bool trailingSeparator) {
  // "/" is the native separator here: nothing to convert.
  if (trailingSeparator && (path.empty() || path.back() != '/')) {
    path.push_back('/');
  }
}

// The extension must bring its own dot, as nothing is put between the parts: base name "b" with
// suffix "_1" and extension ".mp3" ends in "b_1.mp3".
void normalizeFileNameWithExt(std::string& path, const std::string& extension, const std::string& suffix) {
  rtc::Pathname name(path);
  path = name.folder() + name.basename() + suffix + extension;
  normalizePathname(path, false);
}

void moveFile(const std::string& from, const std::string& to) {
  // Never replaces an existing file: a failed move leaves both files as they were.
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
  // Only a move across file systems goes on to the copy. Other errors, an existing target among
  // them, end here, and the caller learns of them only through the log.
  if (errno != EXDEV) {
    KZM_LOG_FUNC(LS_WARNING, "vexo::moveFile") << "rename failed. errno=" << errno << " from=" << from << " to=" << to;
    return;
  }
  // Another file system: copy, then remove the source once the copy is complete.
  std::error_code ec;
  // With copy_options::none an existing target is an error, so this path does not replace files
  // either.
  if (!fs::copy_file(from, to, fs::copy_options::none, ec)) {
    KZM_LOG_FUNC(LS_WARNING, "vexo::moveFile") << "copy failed: " << ec.message() << " from=" << from << " to=" << to;
    return;
  }
  fs::remove(from, ec);
}

void moveFileWithAppend(const std::string& path, const std::string& suffix) {
  rtc::Pathname name(path);
  name.SetBasename(name.basename() + suffix);
  moveFile(path, name.pathname());
}

// Creates nothing and has a resolution of one second: two calls with the same prefix in the same
// second give the same name.
std::string getTempFilename(const std::string& prefix) {
  std::error_code ec;
  std::string folder = fs::temp_directory_path(ec).string();
  if (ec || folder.empty()) folder = "/tmp";
  normalizePathname(folder, true);
  char seconds[32];
  formatToBuffer(seconds, sizeof seconds, "%" PRIu64, utcsec4now());
  return folder + prefix + seconds;
}

DumpFile::~DumpFile() { close(); }

bool DumpFile::open(const std::string& prefix, const std::string& suffix) {
  // An open file is kept and the arguments are ignored, so close() has to come before a new name
  // can take effect.
  if (file_) return true;
  const std::string name = getTempFilename(prefix) + suffix;
  // Created anew and private: an existing file or a planted link is never written through.
  const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    KZM_LOG_FUNC(LS_WARNING, "vexo::DumpFile::open") << "cannot create " << name << " errno=" << errno;
    return false;
  }
  // On success the FILE owns the descriptor. On failure it is still ours, so it is closed and the
  // new empty file removed.
  file_ = fdopen(fd, "w+b");
  if (!file_) {
    ::close(fd);
    ::unlink(name.c_str());
    return false;
  }
  path_ = name;
  return true;
}

int DumpFile::close() {
  if (!file_) return 0;
  const int result = std::fclose(file_);
  // Cleared so that the destructor, or a second close(), does not close the same FILE again.
  file_ = nullptr;
  return result;
}

bool isDotEntry(const fs::directory_entry& entry) {
  const std::string name = entry.path().filename().string();
  return name == "." || name == "..";
}

// Gives UTF-16, with U+FFFD in place of invalid bytes. For E2 82 AC the lead byte leaves 2, then
// (2 << 6) | 2 = 0x82, then (0x82 << 6) | 0x2C = 0x20AC.
std::u16string utf8ToWide(const std::string& text) {
  std::u16string out;
  out.reserve(text.size());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out.push_back(c);
      ++i;
      continue;
    }
    int extra;
    uint32_t cp;
    // C0 and C1 could only start overlong forms and bytes from F5 up only values beyond U+10FFFF.
    // Like stray continuation bytes, they fall through to one replacement each.
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      cp = c & 0x07;
    } else {
      out.push_back(kReplacement);
      ++i;
      continue;
    }
    // The second byte's range excludes overlong forms, surrogates and values above U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
    size_t j = i + 1;
    bool ok = true;
    for (int k = 0; k < extra; ++k) {
      const unsigned char b = j < n ? static_cast<unsigned char>(text[j]) : 0;
      if (j >= n || b < lo || b > hi) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (b & 0x3F);
      ++j;
      // Only the second byte has a narrowed range; later ones may be anything from 80 to BF.
      lo = 0x80;
      hi = 0xBF;
    }
    if (!ok) {
      // One replacement for the broken sequence; the byte that broke it starts anew.
      out.push_back(kReplacement);
      // j is at least i + 1, so the loop always advances. E2 82 41 gives one U+FFFD and then "A".
      i = j;
      continue;
    }
    if (cp >= 0x10000) {
      // Splits the value into a surrogate pair: U+1F600 leaves 0xF600, whose upper bits 0x3D give
      // D83D and lower ten bits 0x200 give DE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i = j;
  }
  return out;
}

std::string wideToUtf8(const std::u16string& text) {
  std::string out;
  // Three bytes per unit is the most needed: a surrogate pair takes four bytes for its two units.
  out.reserve(text.size() * 3);
  auto put = [&out](uint32_t cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t u = text[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // The reverse of the split in utf8ToWide: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
      // 0x1F600. The extra step of i skips the low half.
      put(0x10000 + ((static_cast<uint32_t>(u) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      // A surrogate without its partner has no valid UTF-8 form.
      put(kReplacement);
    } else {
      put(u);
    }
  }
  return out;
}

std::u16string Utf82Unicode(const std::string& text) { return utf8ToWide(text); }

std::string Unicode2Utf8(const std::u16string& text) { return wideToUtf8(text); }

// An empty range counts as zero.
bool ismemoZero(const int16_t* samples, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (samples[i] != 0) return false;
  }
  return true;
}

void setGpuEnable(bool enable) { g_gpuEnable.store(enable); }

bool gpuEnable() { return g_gpuEnable.load(); }

const char* pinyinEntry(char16_t unit) {
  if (unit < kPinyinTableFirst || unit > kPinyinTableLast) return nullptr;
  return kPinyinTable[unit - kPinyinTableFirst];
}

// Takes the first of the blank-separated readings and drops one closing digit: an entry "zhong1
// zhong4" would give "zhong". Empty when the unit lies outside the table.
std::string pinyinOf(char16_t unit) {
  const char* entry = pinyinEntry(unit);
  if (!entry) return std::string();
  std::string first(entry);
  const size_t blank = first.find(' ');
  if (blank != std::string::npos) first.resize(blank);
  if (!first.empty() && std::isdigit(static_cast<unsigned char>(first.back()))) first.pop_back();
  return first;
}

void toPinyinInitialCaps(const std::u16string& text, std::string& out) {
  for (char16_t unit : text) {
    if (unit < 0x80) {
      out.push_back(static_cast<char>(unit));
      continue;
    }
    std::string reading = pinyinOf(unit);
    // Characters without a reading vanish from the result. The test also protects the access to
    // reading[0] below.
    if (reading.empty()) continue;
    reading[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(reading[0])));
    out += reading;
  }
}

}  // namespace vexo

namespace {

// What the file system accepts as a name: not empty, no NUL, valid UTF-8.
bool usableFileName(const std::string& name) {
  if (name.empty() || name.find('\0') != std::string::npos) return false;
  // Invalid bytes become U+FFFD on the way to UTF-16, so the text that comes back differs from the
  // name. Valid UTF-8 survives the round trip unchanged.
  return vexo::wideToUtf8(vexo::utf8ToWide(name)) == name;
}

}  // namespace

void ofstream_open(std::fstream& stream, const std::string& fileName, std::ios_base::openmode mode) {
  if (!usableFileName(fileName)) {
    KZM_LOG_FUNC(LS_ERROR, "ofstream_open") << "Utf8ToWindowsFilename failed. filename=" << fileName;
    // The stream's flags are left as they were here, so is_open() is what tells whether a file was
    // opened.
    return;
  }
  if (stream.rdbuf()->open(fileName, mode)) {
    // Opening through rdbuf() bypasses the stream's own flag handling, so errors left from earlier
    // use are cleared here.
    stream.clear();
  } else {
    stream.setstate(std::ios_base::failbit);
  }
}
