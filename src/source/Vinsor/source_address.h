#pragma once
// What the player reads from a source's name: whether it is a live stream, which protocols
// FFmpeg may use to open it, and the form in which it may be written to a log.

#include <string>

// A live source: the name begins with "rtsp", "rtmp", "rtp", "sdp" or "udp", or begins with
// "http" and ends with ".m3u8". Every other name, plain HTTP downloads included, is a file.
bool isStreamUrl(const char* name);

// A live source whose protocol has no end of its own (all but HTTP playlists, which end at
// their last segment): when its data ends, the stream was broken off.
bool streamHasNoEnd(const std::string& name);

// Whether the name is a network address: "scheme://" with a scheme other than "file".
bool isRemoteName(const std::string& name);

// A local name (a path or "file:" address) of something that exists and is no regular file:
// a pipe, a device, a socket or a folder. Opening a pipe without a writer waits in the
// kernel, where no time-out reaches.
bool isLocalNonRegularFile(const std::string& name);

// The protocols FFmpeg may open for a source: network protocols only for a network address
// (never "file", "pipe", "concat" or "subfile", so that a playlist cannot reach local files);
// for a local session description (".sdp") the file and the RTP/UDP streams it describes;
// "file" alone for any other local name.
const char* protocolWhitelist(const std::string& name);

// The name as a log may show it: for a network address the user part, everything after the
// first path element (a stream key) and the query are replaced by "***"; local names as they are.
std::string redactAddress(const std::string& name);

// A text (such as one of FFmpeg's log lines) with every address in it redacted as above.
std::string redactAddressesIn(const std::string& text);
