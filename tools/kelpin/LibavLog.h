#pragma once
// Where the program sends libav's own messages. Left to libav, every message of its default level
// reaches standard error: a dump of each MP4's H.264 parameter sets, the AAC encoder's closing
// figures. The program's standard error carries only the errors it documents ("error <code>:
// <file> ..."), so libav's messages go to the media library's log instead, as its other lines
// do: written where that log is set up, dropped where it is not.
namespace kpx {

// Installs, for the whole process, a libav log callback that gathers each message's pieces into
// whole lines and hands each line, with libav's "[codec @ address]" prefix, to the media
// library's log: libav's errors (and worse) as errors, its warnings as warnings, its information
// as information; its verbose and debug messages are dropped. Call before any conversion starts.
void sendLibavMessagesToLibraryLog();

}  // namespace kpx
