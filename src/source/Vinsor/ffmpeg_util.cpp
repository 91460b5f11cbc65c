/*
 * Carries FFmpeg's messages into the library log, turns its error codes into text and replaces
 * unusable picture settings with defaults. Once the hook is installed, FFmpeg's log calls arrive
 * at the callback, which formats them and passes them to the line assembler. That one joins pieces
 * until a newline arrives, then redacts addresses and logs the line. The held piece is shared by
 * all threads of the process and guarded by one lock.
 */
#include "ffmpeg_util.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/pixfmt.h>
}

#include "comm/comm_log.h"
#include "source_address.h"

namespace {

constexpr int kDefaultWidth = 640;
constexpr int kDefaultHeight = 480;
constexpr size_t kLogFormatBytes = 2048;

// FFmpeg may log from several of its threads at once; one lock keeps the held line whole.
std::mutex g_hook_lock;
std::string g_pending_line;  // guarded by g_hook_lock

// FFmpeg's levels fall as severity rises, so fatal and panic messages also count as errors.
vexo::LoggingSeverity severityOfLevel(int level) {
  if (level <= AV_LOG_ERROR) return vexo::LS_ERROR;
  if (level <= AV_LOG_WARNING) return vexo::LS_WARNING;
  return vexo::LS_INFO;
}

void ffmpegLogCallback(void* avcl, int level, const char* fmt, va_list args) {
  if (level > AV_LOG_INFO || !fmt) return;
  char buffer[kLogFormatBytes];
  // vsnprintf uses up the argument list it is given, and args may be needed again below.
  va_list copy;
  va_copy(copy, args);
  const int n = vsnprintf(buffer, sizeof(buffer), fmt, copy);
  va_end(copy);
  if (n < 0) return;
  // n is the full length without the NUL, so 2047 characters still fit and 2048 do not.
  if (static_cast<size_t>(n) >= sizeof(buffer)) {
    // Too long for the line buffer: it goes out unchanged rather than cut.
    vfprintf(stdout, fmt, args);
    return;
  }
  ffmpegLogLine(level, buffer);
}

}  // namespace

std::string avErrorString(int32_t code) {
  char text[128] = {0};
  // FFmpeg wraps system errors as negated errno values, so negating the code gives what strerror
  // expects.
  if (av_strerror(code, text, sizeof(text)) < 0) return std::strerror(-code);
  return text;
}

std::string ffmpegErrorText(int32_t code) {
  char text[64] = {0};
  if (av_strerror(code, text, sizeof(text)) < 0) snprintf(text, sizeof(text), "%s", std::strerror(-code));
  return std::string("FFmpeg: ") + text + " err:" + std::to_string(code);
}

void ffmpegLogErrorCode(int32_t code) { KZM_LOG(LS_ERROR) << ffmpegErrorText(code); }
void ffmpegLogError(const std::string& text) { KZM_LOG(LS_ERROR) << "FFmpeg:" << text; }
void ffmpegLogWarning(const std::string& text) { KZM_LOG(LS_WARNING) << "FFmpeg:" << text; }
void ffmpegLogInfo(const std::string& text) { KZM_LOG(LS_INFO) << "FFmpeg:" << text; }

// Corrects the caller's value in place and returns true either way: 0 becomes 640, while 1 is
// kept.
bool checkWidth(int32_t& width) {
  if (width < 1) {
    ffmpegLogError("resolution width invalid, set to default. w:" + std::to_string(width));
    width = kDefaultWidth;
  }
  return true;
}

bool checkHeight(int32_t& height) {
  if (height < 1) {
    ffmpegLogError("resolution height invalid, set to default. h:" + std::to_string(height));
    height = kDefaultHeight;
  }
  return true;
}

bool checkPixelFormat(int32_t& format) {
  if (format < 0) {
    ffmpegLogError("video format invalid, set to default. f:" + std::to_string(format));
    format = AV_PIX_FMT_YUVJ420P;
  }
  return true;
}

std::string ffmpegLogLine(int level, const std::string& text) {
  if (level > AV_LOG_INFO || text.empty()) return std::string();
  std::string line;
  {
    std::lock_guard<std::mutex> lock(g_hook_lock);
    // Text without a final newline is only held: "a" returns nothing, and "b\n" after it completes
    // "ab".
    if (text.back() != '\n') {
      g_pending_line += text;
      return std::string();
    }
    g_pending_line.append(text, 0, text.size() - 1);
    // Takes the finished line and leaves the held text empty for the next one, so the logging
    // below runs without the lock.
    line.swap(g_pending_line);
  }
  // FFmpeg names the addresses it opens: never with their credentials in our log.
  line = redactAddressesIn(line);
  KZM_LOG_V(severityOfLevel(level)) << "FFmpeg:" << line;
  return line;
}

// The level and callback belong to the whole process, so one installation serves all players.
void installFFmpegLogHook() {
  static std::once_flag once;
  std::call_once(once, [] {
    av_log_set_level(AV_LOG_INFO);
    av_log_set_callback(ffmpegLogCallback);
  });
}
