#pragma once
// Time, file, path and text helpers. Paths are UTF-8 texts with the native separator "/";
// "wide" text is UTF-16.

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "comm/comm_export.h"

namespace vexo {

// ---- formatting and clock

// printf into buffer (size at least 1); the length, or size - 1 when the text was cut or the
// formatter failed (the buffer is then terminated at size - 1).
int formatToBuffer(char* buffer, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));

// UTC now in whole Unix seconds.
COMM_API uint64_t utcsec4now();
// UTC now as Unix seconds and the microseconds within that second.
void nowSecondsMicros(int64_t& seconds, int64_t& micros);
// Local time now as "YYYY-mm-dd-HH-MM-SS".
std::string nowFileTimeString();
// Local time of a Unix time: "YYYY-mm-dd HH:MM:SS" with the date, "HH:MM:SS" without;
// seconds receives the seconds field. An unrepresentable time gives an empty text and 0.
COMM_API std::string time2StringJudegSecond(uint64_t time, bool withDate, int& seconds);
COMM_API std::string time2String(uint64_t time, bool withDate);

// ---- number texts

std::string uintToString(unsigned value);
// "0x" and the address in lower-case hex, at full width of the platform's pointers.
std::string pointerToString(const void* ptr);
// "1234ms", "51s", "1:5s", "2:0:10s"
std::string durationToString(uint32_t milliseconds);
// "512b", "1.50k", "3.25m", "1.00g"
std::string byteSizeToString(uint64_t bytes);
// "900kb", "1.512mb" (whole MiB, then the remaining whole KiB)
std::string kbSizeToString(uint64_t bytes);

// ---- log texts

// A media name as a log may show it. A network address (a scheme other than "file") keeps its
// scheme, host and port and the first element of its path when more follow (an RTMP
// application, a folder); its user part, query and the rest of its path (a stream key, a
// token) become "***". A lone path element is masked too, except in an RTMP address, where it
// is the application and never the key. Any other name, a file path above all, is returned as
// it is: the logs need its folders.
std::string logSafeName(const std::string& name);

// ---- files and paths

// Appends the names (without folder) of the files in folder that end with extension (all
// files when it is empty; case-sensitive); sub-folders are skipped. 0, or 1008 when folder
// is empty; an unreadable folder gives 0 and no names.
COMM_API int getFilesInDir(const std::string& folder, const std::string& extension, std::vector<std::string>& names);
// Separators to the native one; with trailingSeparator, one is appended when missing.
COMM_API void normalizePathname(std::string& path, bool trailingSeparator);
// Replaces the path's extension (if any) by suffix + extension: "d/a.kpx" with ".mp4" and
// "_1" gives "d/a_1.mp4".
COMM_API void normalizeFileNameWithExt(std::string& path, const std::string& extension, const std::string& suffix);
// Renames or moves a file; a failure leaves it where it was.
COMM_API void moveFile(const std::string& from, const std::string& to);
// "d/a.kpx" with "_bak" becomes "d/a_bak.kpx".
COMM_API void moveFileWithAppend(const std::string& path, const std::string& suffix);
// The system's temporary folder (with its separator), prefix and the Unix seconds now.
COMM_API std::string getTempFilename(const std::string& prefix);

// A debug dump file getTempFilename(prefix) + suffix, created anew (never an existing file or
// a link) for reading and writing.
class DumpFile {
 public:
  DumpFile() = default;
  ~DumpFile();
  DumpFile(const DumpFile&) = delete;
  DumpFile& operator=(const DumpFile&) = delete;

  // True when open (already or now).
  bool open(const std::string& prefix, const std::string& suffix);
  // fclose's result, or 0 when nothing was open.
  int close();
  FILE* file() const { return file_; }
  const std::string& path() const { return path_; }

 private:
  FILE* file_ = nullptr;
  std::string path_;
};

// Whether the entry is "." or "..".
bool isDotEntry(const std::filesystem::directory_entry& entry);

// ---- text conversion and samples

// UTF-8 to UTF-16; invalid sequences become U+FFFD.
COMM_API std::u16string Utf82Unicode(const std::string& text);
// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
COMM_API std::string Unicode2Utf8(const std::u16string& text);
std::u16string utf8ToWide(const std::string& text);
std::string wideToUtf8(const std::u16string& text);

// True when every sample is 0 (also for count 0).
COMM_API bool ismemoZero(const int16_t* samples, size_t count);

COMM_API void setGpuEnable(bool enable);
COMM_API bool gpuEnable();

// ASCII kept; each ideograph U+4E00..U+9FA5 replaced by its first reading without tone,
// first letter upper-cased; everything else dropped. Appends to out.
void toPinyinInitialCaps(const std::u16string& text, std::string& out);
// The first reading of one ideograph without its tone digit ("zhong"), or empty.
std::string pinyinOf(char16_t unit);
// The table entry of one ideograph: its readings with tone digits, blank-separated
// ("zhong1 zhong4"); null outside U+4E00..U+9FA5.
const char* pinyinEntry(char16_t unit);

}  // namespace vexo

// Opens the stream on a UTF-8 file name: success clears the stream's state, failure sets its
// fail bit; a name that is not a usable file name leaves the stream as it was and logs it.
void ofstream_open(std::fstream& stream, const std::string& fileName, std::ios_base::openmode mode);
