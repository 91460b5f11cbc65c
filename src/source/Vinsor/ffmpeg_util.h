#pragma once
// FFmpeg's side of the player's log: error texts, "FFmpeg:" lines, the hook that forwards
// FFmpeg's own log into the library log, and the defaults that stand in for invalid picture
// sizes and formats read from a source.

#include <cstdint>
#include <string>

// "FFmpeg: <av_strerror text> err:<code>".
std::string ffmpegErrorText(int32_t code);
// The error text of a code alone (av_strerror, or the system's text when FFmpeg has none).
std::string avErrorString(int32_t code);
// Logs ffmpegErrorText(code) at error.
void ffmpegLogErrorCode(int32_t code);
// "FFmpeg:" + text at error, warning or info.
void ffmpegLogError(const std::string& text);
void ffmpegLogWarning(const std::string& text);
void ffmpegLogInfo(const std::string& text);

// Each always returns true. A width below 1 becomes 640, a height below 1 becomes 480 and a
// pixel format below 0 becomes AV_PIX_FMT_YUVJ420P, each with an error line.
bool checkWidth(int32_t& width);
bool checkHeight(int32_t& height);
bool checkPixelFormat(int32_t& format);

// Routes FFmpeg's messages up to information level into the library log (once per process;
// later calls do nothing) and sets FFmpeg's level to information.
void installFFmpegLogHook();

// The hook's line assembly, apart from av_log so that tests can drive it: a text without a
// line end is held; one with a line end completes the held line, which is logged at the
// severity of the FFmpeg level (error up to 16, warning up to 24, info up to 32; higher levels
// are dropped). Returns the completed line, or an empty text while it is still held.
std::string ffmpegLogLine(int level, const std::string& text);
